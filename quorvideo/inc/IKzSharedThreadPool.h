// The engine's shared thread pools: long-lived worker threads, one per processor index,
// that run the slices of one job in parallel. A caller hands a slice to a thread
// by its index (index 0 is the thread of a caller's main share) and waits on the done
// events the pool returns; each slice's result lands in the caller's result variable
// before its done event is signalled.
#pragma once

#include <unknwn.h>

// {D34F268A-049B-4130-BB2F-5F852066D4CD}
KZ_DEFINE_GUID(IID_IKzSharedThreadPool, 0xD34F268A, 0x049B, 0x4130, 0xBB, 0x2F, 0x5F, 0x85, 0x20, 0x66, 0xD4, 0xCD);
// {36EAA6FE-6705-443A-B992-E29D63442D16}
KZ_DEFINE_GUID(IID_IKzThreadable, 0x36EAA6FE, 0x6705, 0x443A, 0xB9, 0x92, 0xE2, 0x9D, 0x63, 0x44, 0x2D, 0x16);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The work a caller hands to the pool; both functions run on a pool thread with the
// context given to the run.
interface IKzThreadable : public IUnknown
{
    // A slice, run by RunThread.
    STDMETHOD(RunWorkFunction)(void* context) PURE;
    // The main share, run by RunMainThread on thread 0.
    STDMETHOD(RunMainWorkFunction)(void* context) PURE;
};

interface IKzSharedThreadPool : public IUnknown
{
    // Runs threadable->RunWorkFunction(context) on the thread of that index. *doneEvent is
    // the thread's done event (the pool's: never closed or signalled by the caller), reset
    // before the run starts; *result holds the run's result once it is signalled. A
    // request on a busy thread waits for its current run to end. KZ_E_NOT_FOUND for an
    // index beyond the pool, KZ_E_FAIL for a null threadable or context and
    // KZ_E_INVALID_PARAMETER for a null output; nothing is signalled then.
    STDMETHOD(RunThread)(ULONG threadIndex, IKzThreadable* threadable, void* context, HANDLE* doneEvent,
                         HRESULT* result) PURE;
    // The same for threadable->RunMainWorkFunction(context) on thread 0.
    STDMETHOD(RunMainThread)(IKzThreadable* threadable, void* context, HANDLE* doneEvent, HRESULT* result) PURE;
    // The priority the pool was made for: the key the engine finds it by.
    STDMETHOD_(ULONG, GetPriority)() PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
