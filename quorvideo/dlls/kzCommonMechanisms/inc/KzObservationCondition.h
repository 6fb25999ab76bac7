// The base of the system's condition classes: a light COM object (one reference held by
// its creator) whose interface forwards to its owner. Subclasses supply operator==.
#pragma once

#include "IKzObservationCondition.h"
#include "KzUnknown.h"

class KZCOMMONMECHANISMS_API CKzObservationCondition : public CKzLightUnknown, public IKzObservationCondition
{
public:
    CKzObservationCondition();
    ~CKzObservationCondition() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

private:
    // Conditions are never copied.
    CKzObservationCondition(const CKzObservationCondition&) = delete;
    CKzObservationCondition& operator=(const CKzObservationCondition&) = delete;
};
