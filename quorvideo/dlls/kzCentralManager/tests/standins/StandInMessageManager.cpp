#include "StandInMessageManager.h"

#include <new>

CKzStandInMessageManager::CKzStandInMessageManager(IUnknown* outer)
    : CKzStandInManager(u"Kz Message Manager Stand-in", "message", outer)
{
}

INonDelegatingUnknown* CKzStandInMessageManager::CreateInstance(IUnknown* outer, HRESULT* /*result*/)
{
    // A failed allocation gives null, which the cast keeps; result is not written.
    return static_cast<CKzUnknown*>(new (std::nothrow) CKzStandInMessageManager(outer));
}

STDMETHODIMP CKzStandInMessageManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzMessageManagerInternal))
        return KzGetInterface(static_cast<IKzMessageManagerInternal*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzMessageManager))
        return KzGetInterface(static_cast<IKzMessageManager*>(this), ppv);
    return CKzStandInManager::NonDelegatingQueryInterface(riid, ppv);
}
