// AV-content pools: the client face (IKzAVContentPoolManager), the face that linked
// contents call back through (IKzAVContentPoolManagerPrivate), the receivers that requests
// deliver to and the observer that sees each content once per completion cycle.
// A content whose reference count falls to 1 (only the pool's reference left) returns
// itself to its owning pool, which waits for its reads and writes before it reuses it.
#pragma once

#include <list>
#include <string>

#include <unknwn.h>

#include "IKzAVContent.h"

// {45467048-39A5-4BC2-B15A-1C8FE33529FE}
KZ_DEFINE_GUID(IID_IKzAVContentPoolManager, 0x45467048, 0x39A5, 0x4BC2, 0xB1, 0x5A, 0x1C, 0x8F, 0xE3, 0x35, 0x29, 0xFE);
// {ADCAEE55-FA00-40FA-9274-80D64FBE2825}
KZ_DEFINE_GUID(IID_IKzAVContentPoolManagerPrivate, 0xADCAEE55, 0xFA00, 0x40FA, 0x92, 0x74, 0x80, 0xD6, 0x4F, 0xBE, 0x28,
               0x25);

// {DE31B6F8-6A95-41F7-92E7-18B5B935CD57}
KZ_DEFINE_GUID(IID_IKzAVContentReceiver, 0xDE31B6F8, 0x6A95, 0x41F7, 0x92, 0xE7, 0x18, 0xB5, 0xB9, 0x35, 0xCD, 0x57);
// {8B54BCFF-FE27-4068-8B31-33B9D17B3450}
KZ_DEFINE_GUID(IID_IKzAVContentCompletionObserver, 0x8B54BCFF, 0xFE27, 0x4068, 0x8B, 0x31, 0x33, 0xB9, 0xD1, 0x7B, 0x34,
               0x50);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Receives a content that a request asked for, with no lock of the pool held; the pool
// holds a reference across the call, so a receiver that keeps the content adds its own.
interface IKzAVContentReceiver : public IUnknown
{
    STDMETHOD(ReceiveAVContent)(IKzAVContent* content) PURE;
};

// Sees a pooled content once per completion cycle, after its reads and writes are done and
// before it is flushed; a reference is held across the call.
interface IKzAVContentCompletionObserver : public IUnknown
{
    STDMETHOD(OnAVContentCompletion)(IKzAVContent* content) PURE;
};

// The client face of a pool. Contents taken out (GetAVContent, WaitForAVContent) carry one
// reference for the caller; releasing it sends the content home.
interface IKzAVContentPoolManager : public IUnknown
{
    STDMETHOD(LinkAVContent)(IKzAVContent* content) PURE;
    // Never waits: KZ_E_OUT_OF_MEMORY when nothing is linked or unused.
    STDMETHOD(GetAVContent)(IKzAVContent** content) PURE;
    // Waits without limit until a content comes home.
    STDMETHOD(WaitForAVContent)(IKzAVContent** content) PURE;
    STDMETHOD(RequestToUnlinkAVContent)(IKzAVContentReceiver* receiver) PURE;
    STDMETHOD(RequestToUseAVContent)(IKzAVContentReceiver* receiver) PURE;
    STDMETHOD_(ULONG, GetNumberOfLinkedAVContent)() PURE;
    STDMETHOD(LogInformation)() PURE;
    // All four pointers are required.
    STDMETHOD(GetPoolManagerStatus)(ULONG* linked, ULONG* outOfPool, ULONG* unused, ULONG* pendingReceivers) PURE;
    // Appends the name recorded for each content out of the pool.
    STDMETHOD(GetOutOfPoolAVContentNames)(std::list<std::u16string>* names) PURE;
    // KZ_E_TIME_OUT when no content came home within the time-out (milliseconds).
    STDMETHOD(WaitForAVContent)(IKzAVContent** content, ULONG timeOut) PURE;
    STDMETHOD(EnableDetailedLogging)(bool enable) PURE;
};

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
