// The per-thread message stack.
#include "MessageStack.h"

#include <cstring>
#include <new>

#include "KzLog.h"
#include "KzResultCodes.h"

namespace {

constexpr char kSourceFile[] = ".\\src\\MessageStack.cpp";
constexpr char kDumpFunction[] = "CMessageStack::DumpMessageContent";
// Fixed values passed as the source line of the dump's log records, so edits to this file do not
// change them.
constexpr INT kDumpHeaderLine = 256;
constexpr INT kDumpMessageLine = 283;

const char* SeverityText(LONG kind)
{
    switch (kind) {
    case 0:
        return "Fatal Error";
    case 1:
        return "Non Fatal Error";
    default:
        return "Message";
    }
}

// One line through a log manager already found enabled: category 1, level 1.
void LogLine(IKzLogManager* logManager, DWORD moduleId, DWORD area, INT line, const char* format, ...)
{
    void* text = logManager->GetLogBuffer(moduleId, area, 1, KZ_LOG_LEVEL_NORMAL, kSourceFile, line, kDumpFunction, 1);
    if (!text)
        return;
    va_list args;
    va_start(args, format);
    KzFormatLogTextV(static_cast<char*>(text), format, args);
    va_end(args);
    KzCompleteLogRecord(text);
}

// The stored source position: size 88, reserved fields 0, the file name cut to 63
// characters.
SKzMessageDetails StoredDetails(const SKzMessageDetails* details)
{
    SKzMessageDetails stored;
    std::memset(&stored, 0, sizeof(stored));
    // The size is set afresh and not copied from the caller's block.
    stored.dwSize = sizeof(SKzMessageDetails);
    if (details) {
        stored.dwModuleId = details->dwModuleId;
        stored.dwArea = details->dwArea;
        stored.nLine = details->nLine;
        // The caller's name may fill its array without a terminator, so the scan stops at 63; the
        // zeroed block supplies the terminator.
        const size_t length = strnlen(details->szSourceFile, sizeof(stored.szSourceFile) - 1);
        std::memcpy(stored.szSourceFile, details->szSourceFile, length);
    }
    return stored;
}

} // namespace

// The slots get their full number here and the vector is never resized, so the pointers handed out
// stay valid as long as the stack lives.
CMessageStack::CMessageStack(INT8 capacity)
    : CKzLightUnknown(u"CKzMessageStack", nullptr), m_oSlots(static_cast<size_t>(capacity)), m_bWrapped(0),
      m_cCapacity(capacity), m_cCursor(0), m_cTop(-1)
{
}

CMessageStack* CMessageStack::Create(INT8 capacity)
{
    // Checked before the constructor turns the capacity into a size_t, where a negative value
    // would become a huge slot count.
    if (capacity < kMinCapacity || capacity > kMaxCapacity)
        return nullptr;
    try {
        return new CMessageStack(capacity);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

INT CMessageStack::GetCount() const
{
    // With N = 8, three pushes leave the top at 2 and give 3. After the wrap the top starts again
    // from 1, so it no longer tells the count.
    return m_bWrapped ? m_cCapacity : m_cTop + 1;
}

STDMETHODIMP CMessageStack::Reset()
{
    // The slots are overwritten in place, so a message pointer handed out earlier still works but
    // now shows a cleared message.
    for (SSlot& slot : m_oSlots)
        slot.oMessage = CKzMessage(0, 0, S_OK, nullptr);
    m_bWrapped = 0;
    m_cCursor = 0;
    m_cTop = -1;
    return S_OK;
}

// With N = 8, wrapped and the top at 3, repeated calls from the top visit 3, 2, 1, 7, 6, 5, 4, 0
// and then give -1. With the top at 7 there is no older part of the ring, so slot 1 leads straight
// to slot 0.
INT8 CMessageStack::OlderThan(INT8 index) const
{
    if (index == 0)
        return -1;
    if (!m_bWrapped)
        return static_cast<INT8>(index - 1);
    // Wrapped: the ring runs top .. 1, then N - 1 .. top + 1, then slot 0.
    if (index == 1)
        return m_cTop == m_cCapacity - 1 ? 0 : static_cast<INT8>(m_cCapacity - 1);
    if (index == m_cTop + 1)
        return 0;
    return static_cast<INT8>(index - 1);
}

INT8 CMessageStack::NewerThan(INT8 index) const
{
    // Must come before the test for slot N - 1: with the top on that slot, the later test would
    // send the walk round to slot 1 again and it would not end.
    if (index == m_cTop)
        return -1;
    if (!m_bWrapped)
        return static_cast<INT8>(index + 1);
    // The reverse of OlderThan: with N = 8 and the top at 3 the walk goes 0, 4, 5, 6, 7, 1, 2, 3.
    if (index == 0)
        return m_cTop == m_cCapacity - 1 ? 1 : static_cast<INT8>(m_cTop + 1);
    if (index == m_cCapacity - 1)
        return 1;
    return static_cast<INT8>(index + 1);
}

HRESULT CMessageStack::HandOut(INT8 index, IKzMessage** message)
{
    // The end of a walk is also S_OK, so callers must test the pointer. As the cursor stays,
    // GetNext after running past the oldest message gives the second oldest.
    if (index < 0) {
        *message = nullptr;
        return S_OK;
    }
    m_cCursor = index;
    *message = &m_oSlots[static_cast<size_t>(index)].oMessage;
    return S_OK;
}

STDMETHODIMP CMessageStack::GetFirst(IKzMessage** message)
{
    if (!message)
        return KZ_E_INVALID_PARAMETER;
    // Slot 0 exists even in an empty stack, so without this test a cleared slot would pass for a
    // message.
    return HandOut(m_cTop < 0 ? -1 : 0, message);
}

STDMETHODIMP CMessageStack::GetTop(IKzMessage** message)
{
    if (!message)
        return KZ_E_INVALID_PARAMETER;
    return HandOut(m_cTop, message);
}

STDMETHODIMP CMessageStack::GetPrevious(IKzMessage** message)
{
    if (!message)
        return KZ_E_INVALID_PARAMETER;
    return HandOut(m_cTop < 0 ? -1 : OlderThan(m_cCursor), message);
}

STDMETHODIMP CMessageStack::GetNext(IKzMessage** message)
{
    if (!message)
        return KZ_E_INVALID_PARAMETER;
    return HandOut(m_cTop < 0 ? -1 : NewerThan(m_cCursor), message);
}

STDMETHODIMP CMessageStack::Push(IKzMessage* message, const SKzMessageDetails* details)
{
    if (!message)
        return KZ_E_INVALID_PARAMETER;
    LONG kind = 0;
    LONG interpretation = 0;
    HRESULT code = S_OK;
    IUnknown* payload = nullptr;
    // Fills the locals before the slot is touched; the payload comes with a reference, which is
    // released below once the slot has its own.
    message->GetMessageInfo(&kind, &interpretation, &code, &payload);

    // With N = 8, pushes 1 to 8 fill slots 0 to 7, the 9th overwrites slot 1, the 15th slot 7 and
    // the 16th slot 1 again. The cursor does not move, so a walk should start anew with GetFirst
    // or GetTop.
    if (m_cTop < m_cCapacity - 1) {
        ++m_cTop;
    } else {
        m_bWrapped = 1;
        m_cTop = 1;
    }
    CKzMessage& slot = m_oSlots[static_cast<size_t>(m_cTop)].oMessage;
    slot = CKzMessage(kind, interpretation, code, payload);
    slot.SetDetails(StoredDetails(details));
    if (payload)
        payload->Release();
    return S_OK;
}

STDMETHODIMP CMessageStack::DumpMessageContent(IKzLogManager* logManager, DWORD moduleId, DWORD area)
{
    if (!logManager || KzLogManagerEnableByte(logManager) != 1)
        return S_OK;
    const INT count = GetCount();
    LogLine(logManager, moduleId, area, kDumpHeaderLine,
            "********* Message Stack Dump -- #of messages: %d, Has overflown: %d ***********", count,
            static_cast<INT>(m_bWrapped));
    IKzMessage* message = nullptr;
    HRESULT hr = GetTop(&message);
    // The null message ends the loop; number is only a label, so three messages are logged as 2,
    // 1, 0. The walk uses the shared cursor and leaves it on the oldest message.
    for (INT number = count - 1; message; --number) {
        SKzMessageDetails details;
        message->GetDetails(&details);
        LogLine(logManager, moduleId, area, kDumpMessageLine,
                "Message%i -- File: %s, Line: %d, Severity: %s, Interpretation: %d, Code: 0x%.8x", number,
                details.szSourceFile, details.nLine, SeverityText(message->GetKind()),
                static_cast<INT>(message->GetInterpretation()), static_cast<UINT>(message->GetCode()));
        hr = GetPrevious(&message);
    }
    return hr;
}
