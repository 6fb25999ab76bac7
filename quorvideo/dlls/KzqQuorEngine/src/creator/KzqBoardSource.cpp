/*
 * Asks the device enumerator how many boards there are, then for each board's number, and passes
 * the numbers on as plain lists. A failed construction or count gives an empty list, so callers
 * cannot tell it from a machine without boards. Hardware-information objects are made through COM,
 * so the calling thread needs COM initialised.
 */
#include "creator/KzqBoardSource.h"

#include <new>

#include <objbase.h>

#include <KzQuorEngineRecords.h>
#include <KzqDeviceEnumeratorWin.h>

std::vector<ULONG> CKzqMachineBoardSource::GetBoardNumbers(ULONG profileType)
{
    std::vector<ULONG> boards;
    // The enumerator reads the three leading fields of a profile header.
    SKzqProfileIdentification profile{KZQ_PROFILE_IDENTIFICATION_SIZE, profileType, 0};
    // Starts as a failure, so a constructor that writes no result counts as failed.
    HRESULT hr = E_FAIL;
    try {
        CKzqDeviceEnumeratorWin enumerator(&profile, &hr);
        if (FAILED(hr))
            return boards;
        ULONG count = 0;
        if (FAILED(enumerator.GetDeviceCount(GUID_KzqBoardEnumeration, &count)))
            return boards;
        for (ULONG n = 0; n < count; ++n) {
            ULONG boardNumber = 0;
            // A board whose number cannot be read is left out, so the list may be shorter than
            // count.
            if (SUCCEEDED(enumerator.GetBoardNumber(profileType, n, &boardNumber)))
                boards.push_back(boardNumber);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory gives no boards instead of a partial list.
        boards.clear();
    }
    return boards;
}

std::vector<ULONG> CKzqMachineBoardSource::GetGpuBoardNumbers()
{
    std::vector<ULONG> boards;
    HRESULT hr = E_FAIL;
    CKzqDeviceEnumeratorDX enumerator(&hr);
    ULONG count = 0;
    if (FAILED(hr) || FAILED(enumerator.GetDeviceCount(&count)))
        return boards;
    for (ULONG n = 0; n < count; ++n) {
        ULONG boardNumber = 0;
        if (SUCCEEDED(enumerator.GetBoardNumber(keKzHardwareProfileGPU, n, &boardNumber)))
            boards.push_back(boardNumber);
    }
    return boards;
}

HRESULT CKzqMachineBoardSource::CreateHardwareInformation(IKzHardwareInformation** information)
{
    if (information == nullptr)
        return E_POINTER;
    *information = nullptr;
    return CoCreateInstance(CLSID_KzHardwareInformation, nullptr, CLSCTX_INPROC_SERVER, IID_IKzHardwareInformation,
                            reinterpret_cast<void**>(information));
}
