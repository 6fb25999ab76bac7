/*
 * Stands in for the driver handles by answering control requests in the calling process. IoControl
 * picks the behaviour by slot, and MiscellaneousControl checks the buffers, copies the input into
 * a local record, calls the synchronisation object table and copies results back where the request
 * has any. Initialize only stores the profile type, which the two device queries compare with the
 * reserved one; control requests do not depend on it.
 */
#include "drivermanagers/KzqSoftwareDriverManager.h"

#include <cstring>

#include <windows.h>

#include <IKzQuorEngine.h>
#include <KzAVContentRecords.h>
#include <KzResultCodes.h>

namespace
{
constexpr ULONG kReservedProfileType = 34;

// A request's input record: present, of the record's length and with its own size word.
template <class T>
HRESULT CheckInput(LPVOID input, ULONG inputSize, T* record)
{
    if (!input)
        return KZ_E_INVALID_PARAMETER;
    // The length must match exactly before anything is copied, so memcpy never reads past the
    // caller's buffer. The checks and the later calls then work on the copy, not on the caller's
    // memory.
    if (inputSize != sizeof(T))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    std::memcpy(record, input, sizeof(T));
    if (record->dwSize != sizeof(T))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    return S_OK;
}

// An output that the request may fill: absent, or of the record's length.
template <class T>
HRESULT CheckOptionalOutput(LPVOID output, ULONG outputSize)
{
    // Absent means null with size 0. A null pointer with a size is an invalid parameter, and a
    // pointer with size 0 is a wrong structure size.
    if (!output && outputSize == 0)
        return S_OK;
    if (!output)
        return KZ_E_INVALID_PARAMETER;
    return outputSize == sizeof(T) ? S_OK : KZ_E_INVALID_STRUCTURE_SIZE;
}
}  // namespace

CKzqSoftwareDriverManager::CKzqSoftwareDriverManager()
    : CKzLightUnknown(u"Quor Kernel Driver Manager", nullptr), m_ulProfileType(0)
{
}

CKzqSoftwareDriverManager::~CKzqSoftwareDriverManager() = default;

HRESULT CKzqSoftwareDriverManager::Initialize(IKzQuorEngine* engine)
{
    if (!engine)
        return KZ_E_FAIL;
    SKzHardwareProfileInformation profile{};
    profile.dwSize = sizeof(profile);
    if (FAILED(engine->GetProfileInfo(&profile)))
        return KZ_E_FAIL;
    m_ulProfileType = profile.sHeader.ulProfileType;
    return S_OK;
}

STDMETHODIMP CKzqSoftwareDriverManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IKzqKernelDriverManager)
        return KzGetInterface(static_cast<IKzqKernelDriverManager*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqSoftwareDriverManager::IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input,
                                                  ULONG inputSize, LPVOID output, ULONG outputSize)
{
    switch (deviceIndex) {
    case keKzqDriverMiscellaneous:
        return MiscellaneousControl(controlCode, input, inputSize, output, outputSize);
    case keKzqDriverOnBoardComponents:
        return S_OK;
    default:
        return KZ_E_DEVICE_NOT_PRESENT;
    }
}

HRESULT CKzqSoftwareDriverManager::MiscellaneousControl(ULONG controlCode, LPVOID input, ULONG inputSize,
                                                        LPVOID output, ULONG outputSize)
{
    switch (controlCode) {
    case KZ_IOCTL_MISC_SET_REALTIME_PRIORITY: {
        // The level is accepted without effect.
        if (!input)
            return KZ_E_INVALID_PARAMETER;
        // Only the length is checked; the value is never read.
        return inputSize == sizeof(ULONG) ? S_OK : KZ_E_INVALID_STRUCTURE_SIZE;
    }
    case KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT: {
        SKzSynchroObjectCreate request;
        HRESULT hr = CheckInput(input, inputSize, &request);
        if (FAILED(hr))
            return hr;
        if (!output)
            return KZ_E_INVALID_PARAMETER;
        if (outputSize != sizeof(request))
            return KZ_E_INVALID_STRUCTURE_SIZE;
        // The request runs on the caller's own thread, so the current ids are those of the
        // requester. Create works on the local record, and the caller's output is written only if
        // it succeeds.
        hr = m_oSynchroObjects.Create(&request, GetCurrentProcessId(), GetCurrentThreadId());
        if (SUCCEEDED(hr))
            std::memcpy(output, &request, sizeof(request));
        return hr;
    }
    case KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT:
    case KZ_IOCTL_MISC_WRITE_COMPLETED: {
        SKzSynchroObjectId request;
        const HRESULT hr = CheckInput(input, inputSize, &request);
        if (FAILED(hr))
            return hr;
        if (controlCode == KZ_IOCTL_MISC_WRITE_COMPLETED)
            return m_oSynchroObjects.WriteCompleted(request.ui64Identifier);
        const HRESULT released = m_oSynchroObjects.Release(request.ui64Identifier);
        // The identifier is cleared in the caller's input buffer, which therefore has to be
        // writable. After a failed release it keeps its value. Output arguments are ignored for
        // both of these codes.
        if (SUCCEEDED(released))
            static_cast<SKzSynchroObjectId*>(input)->ui64Identifier = 0;
        return released;
    }
    case KZ_IOCTL_MISC_ASSIGN_ALIAS:
    case KZ_IOCTL_MISC_FLUSH_ALIAS: {
        SKzSynchroObjectAlias request;
        HRESULT hr = CheckInput(input, inputSize, &request);
        // Checked before the table is called, so a bad output buffer leaves the aliases unchanged.
        if (SUCCEEDED(hr))
            hr = CheckOptionalOutput<SKzSynchroObjectAlias>(output, outputSize);
        if (FAILED(hr))
            return hr;
        if (controlCode == KZ_IOCTL_MISC_ASSIGN_ALIAS)
            hr = m_oSynchroObjects.AssignAlias(request.ui64AliasIdentifier, request.ui64ReferenceIdentifier);
        else
            hr = m_oSynchroObjects.FlushAlias(request.ui64AliasIdentifier, request.ui64ReferenceIdentifier);
        // The record goes back whatever the table answered, so hr alone tells whether the alias
        // request worked.
        if (output)
            std::memcpy(output, &request, sizeof(request));
        return hr;
    }
    default:
        // An unknown control code gets the same answer as an absent slot.
        return KZ_E_DEVICE_NOT_PRESENT;
    }
}

STDMETHODIMP CKzqSoftwareDriverManager::GetDeviceDescription(REFGUID, ULONG, SKzqDeviceDescription*)
{
    // Before Initialize the stored type is 0, so both queries refuse.
    return m_ulProfileType == kReservedProfileType ? S_OK : KZ_E_INVALID_PARAMETER;
}

STDMETHODIMP CKzqSoftwareDriverManager::GetDeviceCount(REFGUID, ULONG*)
{
    return m_ulProfileType == kReservedProfileType ? S_OK : KZ_E_INVALID_PARAMETER;
}
