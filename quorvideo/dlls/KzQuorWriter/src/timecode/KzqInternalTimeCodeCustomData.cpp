/*
 * Holds one fixed-size timecode record that is zeroed on construction, overwritten whole by the
 * setter and copied out whole by the getter, and answers one interface beyond those of the pool
 * element.
 */
#include "timecode/KzqInternalTimeCodeCustomData.h"

#include <cstring>

CKzqInternalTimeCodeCustomData::CKzqInternalTimeCodeCustomData()
    : CKzPoolElement(u"CKzqInternalTimeCodeCustomData", nullptr)
{
    std::memset(&m_sInfo, 0, sizeof(m_sInfo));
    // Has to follow the memset, which would clear the size word again.
    m_sInfo.dwSize = sizeof(m_sInfo);
}

STDMETHODIMP CKzqInternalTimeCodeCustomData::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzqInternalTimeCode))
        return KzGetInterface(static_cast<IKzqInternalTimeCode*>(this), ppv);
    return CKzPoolElement::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqInternalTimeCodeCustomData::GetTimeCodeInfo(SKzqInternalTimeCodeInfo* info)
{
    if (info == nullptr)
        return E_POINTER;
    std::memcpy(info, &m_sInfo, sizeof(m_sInfo));
    return S_OK;
}

STDMETHODIMP CKzqInternalTimeCodeCustomData::SetTimeCodeInfo(const SKzqInternalTimeCodeInfo* info)
{
    if (info == nullptr)
        return E_POINTER;
    std::memcpy(&m_sInfo, info, sizeof(m_sInfo));
    return S_OK;
}
