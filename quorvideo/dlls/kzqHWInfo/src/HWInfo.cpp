/*
 * Answers questions about the boards of one profile by passing them to a list of CDevice objects.
 * Initialize and InitializeFromEngine settle the profile record in different ways, then share
 * ListDevices to fill the list; until one of them has succeeded, device calls answer
 * CO_E_NOTINITIALIZED. Later calls go through OnDevice, which picks the CDevice, and a lambda then
 * checks the caller's arguments before the request. State and index errors therefore win over
 * argument errors. The profile enumerator stands apart: it needs no initialisation, only COM on
 * the calling thread.
 */
#include "HWInfo.h"

#include <new>

#include <IKzHardwareProfileEnumerator.h>
#include <IKzQuorEngine.h>
#include <IKzQuorEngineCreator.h>
#include <objbase.h>
#include <KzResultCodes.h>
#include <KzqDeviceEnumeratorWin.h>

INonDelegatingUnknown* CHWInfo::CreateInstance(IUnknown* outer, HRESULT* result)
{
    CHWInfo* made = new (std::nothrow) CHWInfo(outer);
    if (made == nullptr) {
        // The result is written on failure only; on success the caller's value stays as it was.
        if (result != nullptr)
            *result = E_OUTOFMEMORY;
        return nullptr;
    }
    return static_cast<CKzUnknown*>(made);
}

CHWInfo::CHWInfo(IUnknown* outer) : CKzUnknown(u"HWInfo", outer) {}

CHWInfo::~CHWInfo() = default;

STDMETHODIMP CHWInfo::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Each interface is a separate base with its own address inside the object, so the cast must
    // name the right one before the pointer goes out as void.
    if (riid == IID_IKzHardwareInformation)
        return KzGetInterface(static_cast<IKzHardwareInformation*>(this), ppv);
    if (riid == IID_IKzHardwareInformationPrivate)
        return KzGetInterface(static_cast<IKzHardwareInformationPrivate*>(this), ppv);
    if (riid == IID_IKzHardwareProfileEnumerator)
        return GetProfileEnumerator(ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The profile list belongs to the engine creator: the answer is the creator's own
// enumerator, and this object keeps no reference to the creator.
HRESULT CHWInfo::GetProfileEnumerator(void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IUnknown* creator = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_KzQuorEngineCreator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IKzQuorEngineCreator, reinterpret_cast<void**>(&creator));
    // Missing COM initialisation keeps a code of its own, since the caller can cure it; other
    // failures, and a success without an object, share the second code.
    if (FAILED(hr) || !creator)
        return hr == CO_E_NOTINITIALIZED ? KZ_E_CO_INITIALIZE_NOT_DONE : KZ_E_CANNOT_CREATE_ENGINE_CREATOR;
    const HRESULT answer = creator->QueryInterface(IID_IKzHardwareProfileEnumerator, ppv);
    // Drops the only reference held here, whether or not the query succeeded; a returned
    // enumerator has its own.
    creator->Release();
    return answer;
}

HRESULT CHWInfo::ListDevices()
{
    // Destroys the former devices, so no CDevice pointer from FindDevice may outlive the lock it
    // was obtained under.
    m_apDevices.clear();
    const SKzqProfileIdentification identification = {m_sProfile.dwSize, m_sProfile.ulProfileType,
                                                      m_sProfile.ulBoardIndex};
    // Starts as a failure, so that an enumerator which reports nothing is not taken for a good
    // one.
    HRESULT hr = E_FAIL;
    CKzqDeviceEnumeratorWin enumerator(&identification, &hr);
    if (FAILED(hr))
        return hr;
    ULONG count = 0;
    hr = enumerator.GetDeviceCount(GUID_KzkBoardServices, &count);
    if (FAILED(hr))
        return hr;
    // A count of 0 is no error: the loop is skipped and the profile has an empty list. A failure
    // midway leaves the earlier devices in the list, where the callers' lowered m_bInitialized
    // keeps them out of reach.
    for (ULONG i = 0; i < count; ++i) {
        SKzqDeviceDescription description{};
        description.dwSize = KZQ_DEVICE_DESCRIPTION_SIZE;
        hr = enumerator.GetDeviceDescription(GUID_KzkBoardServices, i, &description);
        if (FAILED(hr))
            return hr;
        std::unique_ptr<CDevice> device(new (std::nothrow) CDevice(description));
        if (!device)
            return E_OUTOFMEMORY;
        m_apDevices.push_back(std::move(device));
    }
    return S_OK;
}

STDMETHODIMP CHWInfo::Initialize(ULONG profileType, ULONG boardIndex)
{
    // Held during the whole enumeration, so another thread's device call waits and can't meet a
    // half-built list.
    CKzAutoLock lock(&m_oLock);
    m_sProfile = {};
    m_sProfile.dwSize = sizeof m_sProfile;
    m_sProfile.ulProfileType = profileType;
    m_sProfile.ulBoardIndex = boardIndex;
    // Lowered before the list is touched: a failed call leaves the object uninitialised even if it
    // was ready before.
    m_bInitialized = false;
    const HRESULT hr = ListDevices();
    if (FAILED(hr))
        return hr;
    m_bInitialized = true;
    return S_OK;
}

STDMETHODIMP CHWInfo::InitializeFromEngine(IKzQuorEngine* engine)
{
    if (!engine)
        return E_POINTER;
    CKzAutoLock lock(&m_oLock);
    SKzHardwareProfileInformation information{};
    information.dwSize = sizeof information;
    HRESULT hr = engine->GetProfileInfo(&information);
    // An engine that fails here changes nothing: an earlier profile, its devices and the
    // initialised state all remain.
    if (FAILED(hr))
        return hr;
    m_sProfile = information.sHeader;
    m_bInitialized = false;
    hr = ListDevices();
    if (FAILED(hr))
        return hr;
    m_bInitialized = true;
    return S_OK;
}

HRESULT CHWInfo::FindDevice(ULONG device, CDevice** found)
{
    if (!m_bInitialized)
        return CO_E_NOTINITIALIZED;
    // With two devices, indexes 0 and 1 pass and 2 is refused; with an empty list even 0 is
    // refused.
    if (device >= m_apDevices.size())
        return KZ_E_INVALID_DEVICE_INDEX;
    *found = m_apDevices[device].get();
    return S_OK;
}

// The device operations' common part: under the lock, the device found, then the request.
template <class TRequest>
HRESULT CHWInfo::OnDevice(ULONG device, TRequest request)
{
    // Stays held until the request has returned, which keeps the borrowed device pointer valid
    // against a concurrent initialisation.
    CKzAutoLock lock(&m_oLock);
    CDevice* d = nullptr;
    const HRESULT hr = FindDevice(device, &d);
    if (FAILED(hr))
        return hr;
    return request(*d);
}

STDMETHODIMP CHWInfo::GetNumberOfDevices(ULONG* count)
{
    CKzAutoLock lock(&m_oLock);
    if (!m_bInitialized)
        return CO_E_NOTINITIALIZED;
    if (!count)
        return E_POINTER;
    *count = static_cast<ULONG>(m_apDevices.size());
    return S_OK;
}

STDMETHODIMP CHWInfo::GetNumberOfSensors(ULONG device, ULONG* count)
{
    return OnDevice(device, [&](CDevice& d) {
        return count ? d.GetNumberOfSensors(count) : E_POINTER;
    });
}

STDMETHODIMP CHWInfo::GetSensorReading(ULONG device, ULONG sensor, SKzSensorReading* reading, ULONG readingSize)
{
    return OnDevice(device, [&](CDevice& d) {
        // Demands the exact size, not a minimum, and is tested before the pointer: a wrong size
        // with a null reading gives E_INVALIDARG.
        if (readingSize != sizeof(SKzSensorReading))
            return E_INVALIDARG;
        return reading ? d.GetSensorReading(sensor, reading) : E_POINTER;
    });
}

STDMETHODIMP CHWInfo::GetSensorEventName(ULONG device, ULONG sensor, CHAR* name)
{
    // No length comes with name, so the caller must provide the full 64 bytes that CDevice asks
    // for.
    return OnDevice(device, [&](CDevice& d) {
        return name ? d.GetSensorEventName(sensor, name) : E_POINTER;
    });
}

STDMETHODIMP CHWInfo::GetBoardInformation(ULONG device, ULONG type, void* data, ULONG dataSize)
{
    return OnDevice(device, [&](CDevice& d) {
        // The type and the size are checked before the request: the driver sees known types only.
        const ULONG size = KzBoardInformationSize(type);
        // The test for 0 is needed by itself: without it, a type that has no size would pass when
        // the caller also gave a dataSize of 0.
        if (size == 0 || dataSize != size)
            return E_INVALIDARG;
        return data ? d.GetBoardInformation(type, data, size) : E_POINTER;
    });
}

STDMETHODIMP CHWInfo::GetNumberOfNotifications(ULONG device, ULONG* count)
{
    return OnDevice(device, [&](CDevice& d) {
        return count ? d.GetNumberOfNotifications(count) : E_POINTER;
    });
}

STDMETHODIMP CHWInfo::GetNotification(ULONG device, ULONG index, SKzNotificationDescription* description)
{
    return OnDevice(device, [&](CDevice& d) {
        return description ? d.GetNotification(index, description) : E_POINTER;
    });
}

STDMETHODIMP CHWInfo::GetIOModuleConfiguration(ULONG device, SKzIOModuleConfiguration* configuration)
{
    return OnDevice(device, [&](CDevice& d) {
        return configuration ? d.GetIOModuleConfiguration(configuration) : E_POINTER;
    });
}

STDMETHODIMP CHWInfo::SetIOModuleConfiguration(ULONG device, const SKzIOModuleConfiguration* configuration)
{
    return OnDevice(device, [&](CDevice& d) {
        return configuration ? d.SetIOModuleConfiguration(configuration) : E_POINTER;
    });
}
