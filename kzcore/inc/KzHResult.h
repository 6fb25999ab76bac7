// A result code that logs every failure code given to it as an assertion, so that a
// failure leaves a trace where it first arises. It holds one HRESULT and nothing else.
//
// Constructing one from a code, or assigning a code or another holder to it, stores the
// value and then logs it when it is a failure (sign bit set): one line through the
// process's log manager with the code's table text. Warnings (KZ_W_) and notifications
// (KZ_M_) are success codes and stay silent; a success costs one comparison. A copy
// constructed from another holder is silent. The log never affects the caller.
#pragma once

#include <kzwin/types.h>

class CKzHResult
{
public:
    CKzHResult(HRESULT hr) : m_hr(hr) { _AssertWithFilenameAndLineIfPossible(); }
    CKzHResult(const CKzHResult& other) = default;
    ~CKzHResult() = default;

    CKzHResult& operator=(HRESULT hr)
    {
        m_hr = hr;
        _AssertWithFilenameAndLineIfPossible();
        return *this;
    }
    CKzHResult& operator=(const CKzHResult& other)
    {
        m_hr = other.m_hr;
        _AssertWithFilenameAndLineIfPossible();
        return *this;
    }

    // The stored code, as a method returns it.
    operator HRESULT&() { return m_hr; }
    operator const HRESULT&() const { return m_hr; }

private:
    // Logs the stored code when it is a failure; nothing for a success.
    void _AssertWithFilenameAndLineIfPossible()
    {
        if (m_hr < 0)
            LogAssertion();
    }
    // The assertion line of a failure code.
    void LogAssertion() const;

    HRESULT m_hr;
};

static_assert(sizeof(CKzHResult) == sizeof(HRESULT));
