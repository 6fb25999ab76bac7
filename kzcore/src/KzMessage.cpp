/*
 * Holds one message record: three numbers, a reference-counted payload and a details block. The
 * record owns one reference to its payload for as long as it holds it, and each getter that gives
 * the payload out adds another for the receiver to release. Copies share the payload object but
 * hold their own reference.
 */
#include "KzMessage.h"

#include <cstring>

namespace {

// The size is set after the clear, which would otherwise wipe it.
void ClearDetails(SKzMessageDetails* details)
{
    std::memset(details, 0, sizeof(*details));
    details->dwSize = sizeof(SKzMessageDetails);
}

// Stores the payload with a reference of the receiver's own.
void HandOut(IUnknown* payload, IUnknown** out)
{
    if (payload != nullptr)
        payload->AddRef();
    *out = payload;
}

} // namespace

CKzMessage::CKzMessage(LONG kind, LONG interpretation, HRESULT code, IUnknown* payload)
    : m_lKind(kind)
    , m_lInterpretation(interpretation)
    , m_hrCode(code)
    , m_pPayload(payload)
{
    if (m_pPayload != nullptr)
        m_pPayload->AddRef();
    ClearDetails(&m_sDetails);
}

// The member copy duplicates only the pointer; without the AddRef two destructors would release
// one reference.
CKzMessage::CKzMessage(const CKzMessage& other)
    : IKzMessage()
    , m_lKind(other.m_lKind)
    , m_lInterpretation(other.m_lInterpretation)
    , m_hrCode(other.m_hrCode)
    , m_pPayload(other.m_pPayload)
    , m_sDetails(other.m_sDetails)
{
    if (m_pPayload != nullptr)
        m_pPayload->AddRef();
}

CKzMessage& CKzMessage::operator=(const CKzMessage& other)
{
    // The new reference first, so assigning a record to itself keeps its payload alive.
    if (other.m_pPayload != nullptr)
        other.m_pPayload->AddRef();
    if (m_pPayload != nullptr)
        m_pPayload->Release();
    m_lKind = other.m_lKind;
    m_lInterpretation = other.m_lInterpretation;
    m_hrCode = other.m_hrCode;
    m_pPayload = other.m_pPayload;
    m_sDetails = other.m_sDetails;
    return *this;
}

CKzMessage::~CKzMessage()
{
    if (m_pPayload != nullptr) {
        m_pPayload->Release();
        m_pPayload = nullptr;
    }
}

STDMETHODIMP CKzMessage::GetMessageInfo(LONG* kind, LONG* interpretation, HRESULT* code, IUnknown** payload)
{
    // The required pointers are tested before the first write, so a refused call leaves the
    // outputs untouched; payload alone is optional.
    if (kind == nullptr || interpretation == nullptr || code == nullptr)
        return E_INVALIDARG;
    *kind = m_lKind;
    *interpretation = m_lInterpretation;
    *code = m_hrCode;
    if (payload != nullptr)
        HandOut(m_pPayload, payload);
    return S_OK;
}

STDMETHODIMP_(LONG) CKzMessage::GetKind()
{
    return m_lKind;
}

STDMETHODIMP_(LONG) CKzMessage::GetInterpretation()
{
    return m_lInterpretation;
}

STDMETHODIMP_(HRESULT) CKzMessage::GetCode()
{
    return m_hrCode;
}

STDMETHODIMP CKzMessage::GetPayload(IUnknown** payload)
{
    if (payload == nullptr)
        return E_INVALIDARG;
    // A record without a payload still succeeds and hands out null.
    HandOut(m_pPayload, payload);
    return S_OK;
}

STDMETHODIMP_(SKzMessageDetails*) CKzMessage::GetDetails(SKzMessageDetails* details)
{
    // Copies the full block without looking at the caller's dwSize, so the destination must be a
    // whole SKzMessageDetails.
    if (details != nullptr)
        std::memcpy(details, &m_sDetails, sizeof(m_sDetails));
    return details;
}
