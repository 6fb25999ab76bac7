// A class of the COM object family for the tests, on either base.
#pragma once

#include "KzUnknown.h"
#include "server/IKzTestProbe.h"

// Counts destructions, and lets a destructor take and drop a reference.
struct SDestructionLog
{
    int destructions = 0;
    ULONG addRefInDestructor = 0;
    ULONG releaseInDestructor = 0;
};

// A class of the family with one interface, following the pattern of every COM class:
// the interface forwards to the owner, the non-delegating query answers the interface.
template <class TBase>
class TProbe : public IKzTestProbe, public TBase
{
public:
    TProbe(IUnknown* outer, SDestructionLog* log = nullptr, bool refInDestructor = false)
        : TBase(u"TProbe", outer)
        , m_log(log)
        , m_refInDestructor(refInDestructor)
    {
    }
    ~TProbe() override
    {
        if (m_refInDestructor) {
            m_log->addRefInDestructor = this->NonDelegatingAddRef();
            m_log->releaseInDestructor = this->NonDelegatingRelease();
        }
        if (m_log != nullptr)
            ++m_log->destructions;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return this->GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return this->GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return this->GetOwner()->Release(); }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzTestProbe))
            return KzGetInterface(static_cast<IKzTestProbe*>(this), ppv);
        return TBase::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetValue(LONG* value) override
    {
        *value = kKzTestProbeValue;
        return S_OK;
    }
    STDMETHODIMP GetLiveObjectCount(LONG* count) override
    {
        *count = KzGetLiveObjectCount();
        return S_OK;
    }

    LONG Count() const { return this->m_cRef; }

private:
    SDestructionLog* m_log;
    bool m_refInDestructor;
};

using CLightProbe = TProbe<CKzLightUnknown>;
using CProbe = TProbe<CKzUnknown>;

// A stand-in for an aggregating outer object: counts its own references.
class COuter : public IUnknown
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_refs); }
    LONG m_refs = 1;
};
