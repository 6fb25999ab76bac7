// The level meter class: a COM object serving IKzVuMeter over its own level-meter engine,
// so every created object is an independent meter.
#pragma once

#include <IKzVuMeter.h>

#include "KzUnknown.h"
#include "KzaVUMeter.h"

class CKzVuMeter : public IKzVuMeter, public CKzUnknown
{
public:
    // The class-table create routine: a new meter for every request; E_OUTOFMEMORY when
    // it cannot be allocated.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IKzVuMeter
    STDMETHODIMP GetStereoLevels(IKzAudioSamples* samples, SKzVuMeterStereoLevels* levels) override;
    STDMETHODIMP GetLevels(IKzAudioSamples* samples, SKzVuMeterLevel* records, ULONG recordCount) override;
    STDMETHODIMP Reset() override;

private:
    explicit CKzVuMeter(IUnknown* outer);

    CKzaVUMeter m_meter;
};
