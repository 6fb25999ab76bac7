// The completion observer of a client pool: its engine pool shows it each content once per
// completion cycle (reads and writes all done, before the flush), and it passes that on to
// every observer registered with the client pool, in increasing order of their pointers.
#pragma once

#include <map>

#include <IKzAVContentPoolManager.h>

#include "KzSmartPtr.h"
#include "KzSync.h"
#include "KzUnknown.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CKzqAVContentCompletionObserver : public CKzUnknown, public IKzAVContentCompletionObserver
{
public:
    CKzqAVContentCompletionObserver();
    ~CKzqAVContentCompletionObserver() override;
    CKzqAVContentCompletionObserver(const CKzqAVContentCompletionObserver&) = delete;
    CKzqAVContentCompletionObserver& operator=(const CKzqAVContentCompletionObserver&) = delete;

    KZ_DECLARE_IUNKNOWN
    // IID_IUnknown and IID_IKzAVContentCompletionObserver.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // KZ_E_INVALID_POINTER for null; registering twice keeps one registration, removing an
    // observer that is not registered succeeds.
    virtual HRESULT AddCompletionObserver(IKzAVContentCompletionObserver* observer);
    virtual HRESULT RemoveCompletionObserver(IKzAVContentCompletionObserver* observer);

    // Calls every registered observer under the lock (their results are ignored); S_OK.
    // An observer that adds or removes observers of the same pool from within the call
    // changes the registrations for the next completion only.
    STDMETHODIMP OnAVContentCompletion(IKzAVContent* content) override;

private:
    using ObserverMap = std::map<IKzAVContentCompletionObserver*, TKzSmartPtr<IKzAVContentCompletionObserver>>;

    CKzCriticalSection m_oLock;
    ObserverMap m_oObservers;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
