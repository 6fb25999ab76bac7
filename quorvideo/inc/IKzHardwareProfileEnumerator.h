// The engine creator's list of hardware profiles: one profile per usable configuration of
// one board, and the software-only profile.
#pragma once

#include <unknwn.h>

#include "KzQuorEngineRecords.h"

// {69B61FDF-531D-4272-8362-288DD7E4F5EA}
KZ_DEFINE_GUID(IID_IKzHardwareProfileEnumerator, 0x69B61FDF, 0x531D, 0x4272, 0x83, 0x62, 0x28, 0x8D, 0xD7, 0xE4, 0xF5,
               0xEA);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzHardwareProfileEnumerator : public IUnknown
{
    // Copies up to count descriptions from the cursor on and advances the cursor; the
    // first element's size must read 544 (KZ_E_INVALID_STRUCTURE_SIZE); fetched is
    // required. KZ_E_END_OF_ENUM when nothing is left (see each implementation).
    STDMETHOD(Next)(ULONG count, SKzHardwareProfileDescription* descriptions, ULONG* fetched) PURE;
    // Cursor back to the first profile.
    STDMETHOD(Reset)() PURE;
    // Cursor advanced by count, without a bound.
    STDMETHOD(Skip)(ULONG count) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
