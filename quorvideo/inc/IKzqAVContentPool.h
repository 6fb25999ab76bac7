// The face that every client-side pool of AV contents shares: sizing, the observers that
// hear each completion of its contents, its state and its name. The pool keeps one engine
// AV-content pool and hands out its contents already prepared for the caller.
#pragma once

#include <list>
#include <string>

#include <unknwn.h>

#include "IKzAVContentPoolManager.h"

// {75C46968-3893-4BA0-8496-B42ACA5C0C6C}
KZ_DEFINE_GUID(IID_IKzqAVContentPool, 0x75C46968, 0x3893, 0x4BA0, 0x84, 0x96, 0xB4, 0x2A, 0xCA, 0x5C, 0x0C, 0x6C);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzqAVContentPool : public IUnknown
{
    // Makes the pool hold exactly count linked contents: KZ_E_MAX_VALUE_REACHED above the
    // pool's maximum, KZ_E_AVCONTENT_IN_USE when shrinking needs more than is at home.
    STDMETHOD(SetNumberOfAVContents)(ULONG count) PURE;
    // Each registered observer (one reference each, once) hears every completion.
    STDMETHOD(AddCompletionObserver)(IKzAVContentCompletionObserver* observer) PURE;
    STDMETHOD(RemoveCompletionObserver)(IKzAVContentCompletionObserver* observer) PURE;
    // The engine pool's counts; all four pointers are required.
    STDMETHOD(GetPoolManagerStatus)(ULONG* linked, ULONG* outOfPool, ULONG* unused, ULONG* pendingReceivers) PURE;
    // Appends the name of each content out of the pool.
    STDMETHOD(GetOutOfPoolAVContentNames)(std::list<std::u16string>* names) PURE;
    // The pool's name and its terminator; KZ_E_FAIL when it does not fit in size characters.
    STDMETHOD(GetPoolName)(LPWSTR buffer, ULONG size) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
