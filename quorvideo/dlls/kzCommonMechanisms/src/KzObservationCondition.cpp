// The base of the system's condition classes.
#include "KzObservationCondition.h"

// Forwards the three IUnknown calls to the owner that the CKzLightUnknown base supplies, so
// reference counting and interface queries on a condition are answered by that owner.
CKzObservationCondition::CKzObservationCondition() : CKzLightUnknown(u"CKzObservationCondition", nullptr) {}

CKzObservationCondition::~CKzObservationCondition() = default;

STDMETHODIMP CKzObservationCondition::QueryInterface(REFIID riid, void** ppv)
{
    return GetOwner()->QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CKzObservationCondition::AddRef()
{
    return GetOwner()->AddRef();
}

STDMETHODIMP_(ULONG) CKzObservationCondition::Release()
{
    return GetOwner()->Release();
}
