// The face of an AV-content pool that its linked contents call back through: a content
// whose reference count falls to 1 (only the pool's reference left) returns itself to
// its owning pool, which waits for its reads and writes before it reuses it.
#pragma once

#include <list>

#include <unknwn.h>

#include "IKzAVContent.h"

// {45467048-39A5-4BC2-B15A-1C8FE33529FE}
KZ_DEFINE_GUID(IID_IKzAVContentPoolManager, 0x45467048, 0x39A5, 0x4BC2, 0xB1, 0x5A, 0x1C, 0x8F, 0xE3, 0x35, 0x29, 0xFE);
// {ADCAEE55-FA00-40FA-9274-80D64FBE2825}
KZ_DEFINE_GUID(IID_IKzAVContentPoolManagerPrivate, 0xADCAEE55, 0xFA00, 0x40FA, 0x92, 0x74, 0x80, 0xD6, 0x4F, 0xBE, 0x28,
               0x25);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzAVContentPoolManagerPrivate : public IUnknown
{
    // Called by a linked content when its count falls to 1, on the releasing thread.
    STDMETHOD(ReturnAVContent)(IKzAVContent* content) PURE;
    // Null pointers are skipped.
    STDMETHOD(GetPoolManagerMetrics)(ULONG* linked, ULONG* outOfPool, ULONG* pendingWait, ULONG* unused,
                                     ULONG* pendingReceivers) PURE;
    // The buffer must hold the whole name and its terminator.
    STDMETHOD(GetPoolName)(LPWSTR buffer, ULONG size) PURE;
    // Appends the contents out of the pool and the unused ones, without references.
    STDMETHOD(GetAVContentsListsState)(std::list<IKzAVContent*>* outOfPool, std::list<IKzAVContent*>* unused) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
