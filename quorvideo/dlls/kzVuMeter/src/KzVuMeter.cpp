/*
 * Exposes a level-meter engine as a COM object. Calls on IKzVuMeter pass unchanged to the object's
 * own engine, which checks the arguments and holds the running state.
 */
#include "KzVuMeter.h"

#include <new>

CKzVuMeter::CKzVuMeter(IUnknown* outer) : CKzUnknown(u"CKzVuMeter", outer) {}

INonDelegatingUnknown* CKzVuMeter::CreateInstance(IUnknown* outer, HRESULT* result)
{
    CKzVuMeter* made = new (std::nothrow) CKzVuMeter(outer);
    if (made == nullptr) {
        // Success leaves the result untouched; only this failure writes it.
        if (result != nullptr)
            *result = E_OUTOFMEMORY;
        return nullptr;
    }
    // The pointer converts through the CKzUnknown base, since the IKzVuMeter base is a separate
    // part of the object.
    return static_cast<CKzUnknown*>(made);
}

STDMETHODIMP CKzVuMeter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IKzVuMeter)
        return KzGetInterface(static_cast<IKzVuMeter*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzVuMeter::GetStereoLevels(IKzAudioSamples* samples, SKzVuMeterStereoLevels* levels)
{
    return m_meter.GetStereoLevels(samples, levels);
}

STDMETHODIMP CKzVuMeter::GetLevels(IKzAudioSamples* samples, SKzVuMeterLevel* records, ULONG recordCount)
{
    return m_meter.GetLevels(samples, records, recordCount);
}

STDMETHODIMP CKzVuMeter::Reset() { return m_meter.Reset(); }
