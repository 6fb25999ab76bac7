#include "KzqAVContentCompletionObserver.h"

#include <new>
#include <vector>

#include "KzResultCodes.h"

CKzqAVContentCompletionObserver::CKzqAVContentCompletionObserver()
    : CKzUnknown(u"CKzqAVContentCompletionObserver", nullptr)
{
}

CKzqAVContentCompletionObserver::~CKzqAVContentCompletionObserver() = default;

STDMETHODIMP CKzqAVContentCompletionObserver::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzAVContentCompletionObserver))
        return KzGetInterface(static_cast<IKzAVContentCompletionObserver*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKzqAVContentCompletionObserver::AddCompletionObserver(IKzAVContentCompletionObserver* observer)
{
    if (observer == nullptr)
        return KZ_E_INVALID_POINTER;
    try {
        CKzAutoLock lock(&m_oLock);
        auto inserted = m_oObservers.try_emplace(observer);
        if (inserted.second)
            inserted.first->second = observer;
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    } catch (const CKzBaseException&) {
        return KZ_E_FAIL;
    }
    return S_OK;
}

HRESULT CKzqAVContentCompletionObserver::RemoveCompletionObserver(IKzAVContentCompletionObserver* observer)
{
    if (observer == nullptr)
        return KZ_E_INVALID_POINTER;
    // The registration's reference is dropped after the lock: the observer's destruction
    // may reach back into this pool.
    TKzSmartPtr<IKzAVContentCompletionObserver> removed;
    try {
        CKzAutoLock lock(&m_oLock);
        auto found = m_oObservers.find(observer);
        if (found != m_oObservers.end()) {
            removed = found->second;
            m_oObservers.erase(found);
        }
    } catch (const CKzBaseException&) {
        return KZ_E_FAIL;
    }
    return S_OK;
}

STDMETHODIMP CKzqAVContentCompletionObserver::OnAVContentCompletion(IKzAVContent* content)
{
    try {
        CKzAutoLock lock(&m_oLock);
        // The calls go to the observers registered when the completion arrived, each held
        // by a reference of its own, so an observer that changes the registrations from
        // within its call (the lock is recursive) cannot break the walk.
        std::vector<TKzSmartPtr<IKzAVContentCompletionObserver>> observers;
        observers.reserve(m_oObservers.size());
        for (const auto& entry : m_oObservers)
            observers.push_back(entry.second);
        for (const auto& observer : observers)
            (void)observer->OnAVContentCompletion(content);
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    } catch (const CKzBaseException&) {
        return KZ_E_FAIL;
    }
    return S_OK;
}
