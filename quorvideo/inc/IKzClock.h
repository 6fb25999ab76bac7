// The engine's system clock: the board's 64-bit time counter (100-nanosecond units), the
// event pulsed at every clock tick, and advise requests that pulse the caller's event once
// at a time or at every field or frame boundary of a video standard.
#pragma once

#include <unknwn.h>

#include <KzResolutionInfo.h>

// {8A53BE68-99E6-435B-ABBC-FFA7B7ED3383}
KZ_DEFINE_GUID(IID_IKzClock, 0x8A53BE68, 0x99E6, 0x435B, 0xAB, 0xBC, 0xFF, 0xA7, 0xB7, 0xED, 0x33, 0x83);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzClock : public IUnknown
{
    // The event pulsed at every tick; the clock keeps ownership.
    STDMETHOD(GetClockEvent)(HANDLE* clockEvent) PURE;
    STDMETHOD(GetTime)(ULONGLONG* time) PURE;
    // Pulses the event once, at the first tick at or after time.
    STDMETHOD(AdviseTime)(ULONGLONG time, HANDLE event) PURE;
    // Pulses the event at every field or frame boundary of the resolution from startTime on.
    STDMETHOD(AdvisePeriodic)(ULONGLONG startTime, const SKzResolutionInfo* resolution, HANDLE event) PURE;
    // Cancels the first request made with this handle.
    STDMETHOD(Unadvise)(HANDLE event) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
