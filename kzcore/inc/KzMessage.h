// The message record in which a component reports an error or an event to the process's
// message manager: a kind, an interpretation number, a result code, an optional payload
// interface and a fixed detail block. A record is a plain value owned by its creator
// (usually on its stack); the message manager copies what it keeps.
#pragma once

#include <cstddef>

#include <unknwn.h>

// Where a message was reported. The record fills only the size; the message manager
// fills the rest in its own stored copy.
struct SKzMessageDetails
{
    DWORD dwSize;  // 88
    DWORD dwReserved1;
    DWORD dwModuleId;
    DWORD dwArea;
    CHAR szSourceFile[64];  // at most 63 characters and the terminator
    INT nLine;
    DWORD dwReserved2;
};

static_assert(sizeof(SKzMessageDetails) == 88);
static_assert(offsetof(SKzMessageDetails, dwReserved1) == 4 && offsetof(SKzMessageDetails, dwModuleId) == 8);
static_assert(offsetof(SKzMessageDetails, dwArea) == 12 && offsetof(SKzMessageDetails, szSourceFile) == 16);
static_assert(offsetof(SKzMessageDetails, nLine) == 80 && offsetof(SKzMessageDetails, dwReserved2) == 84);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Not a COM interface: no IUnknown, no reference count of its own.
// The message manager reads kind 0 as a fatal error, 1 as a non-fatal error and any
// other value as a plain message; it only prints the interpretation number.
interface IKzMessage
{
    // E_INVALIDARG when kind, interpretation or code is null (nothing written). A null
    // payload pointer is allowed; otherwise the payload is stored there with a reference
    // the caller releases.
    STDMETHOD(GetMessageInfo)(LONG* kind, LONG* interpretation, HRESULT* code, IUnknown** payload) PURE;
    STDMETHOD_(LONG, GetKind)() PURE;
    STDMETHOD_(LONG, GetInterpretation)() PURE;
    STDMETHOD_(HRESULT, GetCode)() PURE;
    // E_INVALIDARG for a null pointer; otherwise the payload (null, or with a reference
    // the caller releases) and S_OK.
    STDMETHOD(GetPayload)(IUnknown** payload) PURE;
    // Copies the detail block into the caller's 88 bytes and returns the same pointer
    // (null, with nothing copied, for a null pointer).
    STDMETHOD_(SKzMessageDetails*, GetDetails)(SKzMessageDetails* details) PURE;
};

class CKzMessage : public IKzMessage
{
public:
    // Holds one reference on the payload when it is not null.
    CKzMessage(LONG kind, LONG interpretation, HRESULT code, IUnknown* payload);
    // Copies hold their own reference on the payload.
    CKzMessage(const CKzMessage& other);
    CKzMessage& operator=(const CKzMessage& other);
    // Not virtual: a record is destroyed by its owner, never through the interface.
    ~CKzMessage();

    STDMETHODIMP GetMessageInfo(LONG* kind, LONG* interpretation, HRESULT* code, IUnknown** payload) override;
    STDMETHODIMP_(LONG) GetKind() override;
    STDMETHODIMP_(LONG) GetInterpretation() override;
    STDMETHODIMP_(HRESULT) GetCode() override;
    STDMETHODIMP GetPayload(IUnknown** payload) override;
    STDMETHODIMP_(SKzMessageDetails*) GetDetails(SKzMessageDetails* details) override;

    // Replaces the detail block: the message manager fills its stored copy of a reported
    // record with the source position.
    void SetDetails(const SKzMessageDetails& details) { m_sDetails = details; }

private:
    LONG m_lKind;
    LONG m_lInterpretation;
    HRESULT m_hrCode;
    IUnknown* m_pPayload;
    SKzMessageDetails m_sDetails;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

static_assert(sizeof(CKzMessage) == 120);
