// A pool of alias surfaces: each surface it hands out shows the caller's reference surface
// under the polarity (and scan mode) asked for, without a copy. Releasing the alias sends
// it home; the pool reuses it once its reads and writes are done.
#pragma once

#include "IKzSurface.h"
#include "IKzqAVContentPool.h"

// {F585DCD8-ED41-4AAA-8C5A-8ECA78D9F854}
KZ_DEFINE_GUID(IID_IKzqSurfacePoolManagerAlias, 0xF585DCD8, 0xED41, 0x4AAA, 0x8C, 0x5A, 0x8E, 0xCA, 0x78, 0xD9, 0xF8,
               0x54);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The forms without a scan mode pass 0: the alias takes its reference's scan mode.
interface IKzqSurfacePoolManagerAlias : public IKzqAVContentPool
{
    // Never waits: KZ_E_MAX_VALUE_REACHED when all aliases are out at the maximum.
    STDMETHOD(GetSurface)(ULONG polarity, IKzSurface* reference, IKzSurface** surface) PURE;
    STDMETHOD(GetSurface)(ULONG polarity, ULONG scanMode, IKzSurface* reference, IKzSurface** surface) PURE;
    // At the maximum waits up to timeOut milliseconds for an alias to come home
    // (KZ_E_TIME_OUT).
    STDMETHOD(WaitForSurface)(ULONG polarity, IKzSurface* reference, ULONG timeOut, IKzSurface** surface) PURE;
    STDMETHOD(WaitForSurface)(ULONG polarity, ULONG scanMode, IKzSurface* reference, ULONG timeOut,
                              IKzSurface** surface) PURE;
    // Delivers the bound alias to the receiver, at once or later on another thread, in the
    // order the requests were made.
    STDMETHOD(RequestSurface)(ULONG polarity, IKzSurface* reference, IKzAVContentReceiver* receiver) PURE;
    STDMETHOD(RequestSurface)(ULONG polarity, ULONG scanMode, IKzSurface* reference,
                              IKzAVContentReceiver* receiver) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
