/*
 * Copies the internal timecode attached to a surface's content into the surface's status block. It
 * reads the current block, asks the content for its timecode object, merges the value and writes
 * the block back.
 */
#include "KzContentTimecode.h"

#include <cstring>

#include <IKzqInternalTimeCode.h>

#include "KzSmartPtr.h"

HRESULT KzqApplyContentTimecode(IKzSurface* surface)
{
    if (surface == nullptr)
        return E_POINTER;

    SKzTimecodeStatusBlock block{};
    block.dwSize = sizeof(SKzTimecodeStatusBlock);
    SKzqInternalTimeCodeInfo info{};
    info.dwSize = sizeof(SKzqInternalTimeCodeInfo);

    // The two block types share one byte image; copying it carries dwSize into the call and avoids
    // a pointer cast between types.
    SKzSynchroStatusBlock raw;
    std::memcpy(&raw, &block, sizeof(raw));
    (void)surface->GetStatusBlock(&raw);
    std::memcpy(&block, &raw, sizeof(block));

    TKzSmartPtr<IKzAVContent> content;
    (void)surface->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&content));
    TKzSmartPtr<IUnknown> object;
    HRESULT hr = content->GetCustomObject(&IID_IKzqInternalTimeCode, &object);
    if (SUCCEEDED(hr) && static_cast<IUnknown*>(object) != nullptr) {
        TKzSmartPtr<IKzqInternalTimeCode> timeCode;
        hr = object->QueryInterface(IID_IKzqInternalTimeCode, reinterpret_cast<void**>(&timeCode));
        if (SUCCEEDED(hr) && static_cast<IKzqInternalTimeCode*>(timeCode) != nullptr)
            (void)timeCode->GetTimeCodeInfo(&info);
    }

    const ULONGLONG t = info.ui64TimeCode;
    if (info.bSecond != 0) {
        // Timecodes already valid in the block are kept unless bStart is set.
        if (info.bStart != 0 || (block.bLtcValid == 0 && block.bVitcValid == 0)) {
            block.ui64LtcTimeCode = t;
            block.ui64VitcTimeCode = t;
            block.bVitcValid = 1;
            block.bThirdValid = 1;
        }
    } else {
        block.ui64LtcTimeCode = t;
        block.bThirdValid = 1;
    }

    std::memcpy(&raw, &block, sizeof(raw));
    (void)surface->SetStatusBlock(&raw);
    // This is the lookup's result; the status block calls do not affect it.
    return hr;
}
