// The internal timecode that the file writer generates for a frame, attached to the
// frame's surface as a custom object under IID_IKzqInternalTimeCode. A pooled element:
// the writer takes one from its pool, sets the record and attaches it. The record is
// copied whole in both directions, without a lock: one writer thread fills it before the
// object is attached, and readers only read it afterwards.
#pragma once

#include <IKzqInternalTimeCode.h>
#include <KzPoolManager.h>
#include <KzUnknown.h>

class CKzqInternalTimeCodeCustomData : public CKzPoolElement, public IKzqInternalTimeCode
{
public:
    // The record starts with size 24 and every other byte 0.
    CKzqInternalTimeCodeCustomData();

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Copies the whole record, whatever the caller's size word; E_POINTER for null.
    STDMETHODIMP GetTimeCodeInfo(SKzqInternalTimeCodeInfo* info) override;
    // Copies the caller's 24 bytes, its size word included; E_POINTER for null.
    STDMETHODIMP SetTimeCodeInfo(const SKzqInternalTimeCodeInfo* info) override;

private:
    SKzqInternalTimeCodeInfo m_sInfo;
};
