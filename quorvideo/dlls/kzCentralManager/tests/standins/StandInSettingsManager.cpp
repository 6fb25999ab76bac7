#include "StandInSettingsManager.h"

#include <new>

CKzStandInSettingsManager::CKzStandInSettingsManager(IUnknown* outer)
    : CKzStandInManager(u"Kz Settings Manager Stand-in", "settings", outer)
{
}

INonDelegatingUnknown* CKzStandInSettingsManager::CreateInstance(IUnknown* outer, HRESULT* /*result*/)
{
    // Null when the allocation fails, with result left unwritten.
    return static_cast<CKzUnknown*>(new (std::nothrow) CKzStandInSettingsManager(outer));
}

STDMETHODIMP CKzStandInSettingsManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Each interface is a separate base, so every branch casts to the one that its IID names; a
    // pointer to another base would lead to the wrong virtual table.
    if (IsEqualIID(riid, IID_IKzSettingsManager))
        return KzGetInterface(static_cast<IKzSettingsManager*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzReadOnlySettingsManager))
        return KzGetInterface(static_cast<IKzReadOnlySettingsManager*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzPerUserSettingsManager))
        return KzGetInterface(static_cast<IKzPerUserSettingsManager*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzSettingsManager2))
        return KzGetInterface(static_cast<IKzSettingsManager2*>(this), ppv);
    return CKzStandInManager::NonDelegatingQueryInterface(riid, ppv);
}
