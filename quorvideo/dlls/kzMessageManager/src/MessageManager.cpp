// The message manager.
#include "MessageManager.h"

#include "KzProcessObject.h"

#include <cstring>
#include <mutex>
#include <new>
#include <objbase.h>

#include "KzLog.h"
#include "KzMessage.h"
#include "KzResultCodes.h"

namespace {

constexpr char kSettingsFolder[] = "MessageManager";
constexpr char kInitialContextsName[] = "ui8NumberOfInitialContexts";
constexpr char kMaxMessagesName[] = "ui8MaxNumberOfMessages";
constexpr UCHAR kDefaultInitialContexts = 32;
constexpr UCHAR kDefaultMaxMessages = 8;

// Guards Initialize, which builds the table once. Constant-initialised and without a
// destructor, so it serves until the module unloads.
std::mutex& InitializeLock()
{
    static constinit std::mutex lock;
    return lock;
}

// The default goes to the settings manager and is also returned on failure, so whatever a failed
// call left in value is ignored.
UCHAR ReadUChar(IKzSettingsManager* settings, LPCSTR name, UCHAR defaultValue)
{
    UCHAR value = defaultValue;
    if (FAILED(settings->GetUChar(kSettingsFolder, name, &value, defaultValue)))
        return defaultValue;
    return value;
}

// The capacity the stacks can take: at least two slots (the wrap goes to slot 1), at most
// what a signed byte holds.
INT8 ClampCapacity(UCHAR value)
{
    // Both tests run on the unsigned value before the cast: a setting of 1 becomes 2 and 200
    // becomes 127, whereas 200 cast directly to a signed byte would give -56.
    if (value < CMessageStack::kMinCapacity)
        return CMessageStack::kMinCapacity;
    if (value > CMessageStack::kMaxCapacity)
        return CMessageStack::kMaxCapacity;
    return static_cast<INT8>(value);
}

// At most count characters of text and a terminator.
void CopyBounded(char* destination, LPCSTR text, size_t count)
{
    // The destination must hold count + 1 bytes. A null text gives an empty string, and the text
    // needs no terminator within its first count characters.
    const size_t length = text ? strnlen(text, count) : 0;
    // A null text has length 0, and memcpy may not be given a null pointer even for zero bytes.
    if (length)
        std::memcpy(destination, text, length);
    destination[length] = '\0';
}

} // namespace


// Leaves the object empty: the managers and the table come from Initialize, and a null table is
// how the other operations know that it has not succeeded yet.
CMessageManager::CMessageManager(HRESULT* result)
    : CKzUnknown(u"OrluneVideo Message Manager", nullptr, result), m_pLogManager(nullptr), m_pSettingsManager(nullptr),
      m_pTable(nullptr)
{
}

CMessageManager::~CMessageManager()
{
    if (m_pSettingsManager)
        m_pSettingsManager->Release();
    // The table holds its own reference on the log manager, so this delete and the release below
    // do not depend on each other.
    delete m_pTable.exchange(nullptr);
    if (m_pLogManager)
        m_pLogManager->Release();
}

INonDelegatingUnknown* CMessageManager::CreateInstance(IUnknown* outer, HRESULT* result)
{
    return TKzProcessObject<CMessageManager>::GetOrCreate(outer, result);
}

STDMETHODIMP CMessageManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Each interface base has its own vtable pointer, so the cast must name the base that matches
    // the identifier asked for.
    if (riid == IID_IKzManagerInitializer)
        return KzGetInterface(static_cast<IKzManagerInitializer*>(this), ppv);
    if (riid == IID_IKzMessageManagerInternal)
        return KzGetInterface(static_cast<IKzMessageManagerInternal*>(this), ppv);
    if (riid == IID_IKzMessageManager)
        return KzGetInterface(static_cast<IKzMessageManager*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CMessageManager::NonDelegatingRelease()
{
    return TKzProcessObject<CMessageManager>::Release(this, &m_cRef);
}

STDMETHODIMP CMessageManager::Initialize()
{
    // Two threads may both get here first: the second waits, then finds the table and answers
    // S_FALSE. The other operations do not take this lock, which is why the table pointer is
    // atomic.
    std::lock_guard<std::mutex> lock(InitializeLock());
    if (m_pTable.load())
        return S_FALSE;

    IKzSettingsManager* settings = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KzSettingsManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzSettingsManager,
                                  reinterpret_cast<void**>(&settings));
    // Nothing has been stored yet, so a later call can try again from the start.
    if (FAILED(hr))
        return hr;
    // Not clamped, unlike the capacity: 0 is valid and leaves the pool empty, with stacks then
    // made on demand.
    const UCHAR initialContexts = ReadUChar(settings, kInitialContextsName, kDefaultInitialContexts);
    const INT8 capacity = ClampCapacity(ReadUChar(settings, kMaxMessagesName, kDefaultMaxMessages));

    IKzLogManager* logManager = nullptr;
    const HRESULT logResult = CoCreateInstance(CLSID_KzLogManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzLogManager,
                                               reinterpret_cast<void**>(&logManager));
    // Going on without a log manager is allowed: LogReport and the table both test for null.
    if (FAILED(logResult))
        logManager = nullptr;

    CMessageStackTable* table = nullptr;
    try {
        table = new CMessageStackTable(logManager, initialContexts, capacity);
    } catch (const std::bad_alloc&) {
        // The two references still belong to the locals, so they are released here and the members
        // stay null for another attempt.
        if (logManager)
            logManager->Release();
        settings->Release();
        return KZ_E_OUT_OF_MEMORY;
    }
    m_pSettingsManager = settings;
    m_pLogManager = logManager;
    // Stored last, because ReportMessage reads m_pLogManager without a lock once it sees a table.
    // Storing the table earlier would let a report run before the log manager is in place.
    m_pTable.store(table);
    // May be a failure code although the table is in place and reports are accepted; the next call
    // then answers S_FALSE.
    return logResult;
}

void CMessageManager::LogReport(IKzMessage* message, DWORD moduleId, DWORD area, LPCSTR text, LPCSTR sourceFile,
                                INT line)
{
    if (!m_pLogManager || KzLogManagerEnableByte(m_pLogManager) != 1)
        return;
    LPCSTR file = sourceFile ? sourceFile : "";
    void* buffer = m_pLogManager->GetLogBuffer(moduleId, area, 1, KZ_LOG_LEVEL_NORMAL, file, line, "", 1);
    // A null buffer drops only this line; the second one is still tried.
    if (buffer) {
        CopyBounded(static_cast<char*>(buffer), text, KZ_LOG_TEXT_CHARS);
        KzCompleteLogRecord(buffer);
    }
    char codeText[56];
    // The longest result is 17 + 8 + 21 + 8 + 1 = 55 characters, reached when the interpretation
    // takes eight hex digits. _snprintf writes no terminator when the text fills its count of 55,
    // so the last byte is set by hand.
    _snprintf(codeText, sizeof(codeText) - 1, "Message Code = 0x%08x, Interpretation = 0x%x\n",
              static_cast<UINT>(message->GetCode()), static_cast<UINT>(message->GetInterpretation()));
    codeText[sizeof(codeText) - 1] = '\0';
    buffer = m_pLogManager->GetLogBuffer(moduleId, area, 1, KZ_LOG_LEVEL_NORMAL, file, line, "", 1);
    if (buffer) {
        CopyBounded(static_cast<char*>(buffer), codeText, KZ_LOG_TEXT_CHARS);
        KzCompleteLogRecord(buffer);
    }
}

STDMETHODIMP CMessageManager::ReportMessage(IKzMessage* message, DWORD moduleId, DWORD area, LPCSTR text,
                                            LPCSTR sourceFile, INT line)
{
    CMessageStackTable* table = m_pTable.load();
    if (!table)
        return KZ_E_NOT_INITIALIZED;
    if (!message)
        return KZ_E_INVALID_PARAMETER;
    // Logged before the push and outside the table's lock, so a report reaches the log even when
    // no stack can be made for the thread. The text goes to the log only; the stack keeps the
    // codes and the source position.
    LogReport(message, moduleId, area, text, sourceFile, line);

    SKzMessageDetails details;
    std::memset(&details, 0, sizeof(details));
    details.dwSize = sizeof(SKzMessageDetails);
    details.dwModuleId = moduleId;
    details.dwArea = area;
    CopyBounded(details.szSourceFile, sourceFile, sizeof(details.szSourceFile) - 1);
    details.nLine = line;
    return table->Push(message, &details);
}

STDMETHODIMP_(void) CMessageManager::ReleaseThreadMessageStack()
{
    if (CMessageStackTable* table = m_pTable.load())
        table->ReleaseThreadStack();
}

STDMETHODIMP CMessageManager::GetLastMessage(IKzMessage** message)
{
    CMessageStackTable* table = m_pTable.load();
    // With no table, KZ_E_NOT_INITIALIZED takes precedence even over a null out pointer.
    if (!message)
        return table ? KZ_E_INVALID_PARAMETER : KZ_E_NOT_INITIALIZED;
    *message = nullptr;
    if (!table)
        return KZ_E_NOT_INITIALIZED;
    // The result points into the thread's own stack without a reference; a reset, or a push that
    // wraps round to that slot, changes what it shows.
    return table->GetLastMessage(message);
}

STDMETHODIMP CMessageManager::GetMessageStack(IKzMessageStack** stack)
{
    CMessageStackTable* table = m_pTable.load();
    if (!stack)
        return table ? KZ_E_INVALID_PARAMETER : KZ_E_NOT_INITIALIZED;
    *stack = nullptr;
    if (!table)
        return KZ_E_NOT_INITIALIZED;
    // On success the caller owns a reference and must release it.
    return table->GetThreadStack(stack);
}

// Together with AttachMessageContext this carries a message history from one thread to another:
// the first detaches and passes on the identifier, the second attaches it. On failure contextId is
// left unwritten.
STDMETHODIMP CMessageManager::DetachMessageContext(USHORT* contextId)
{
    CMessageStackTable* table = m_pTable.load();
    if (!table)
        return KZ_E_NOT_INITIALIZED;
    if (!contextId)
        return KZ_E_INVALID_PARAMETER;
    return table->Detach(contextId);
}

STDMETHODIMP CMessageManager::AttachMessageContext(USHORT contextId)
{
    CMessageStackTable* table = m_pTable.load();
    if (!table)
        return KZ_E_NOT_INITIALIZED;
    return table->Attach(contextId);
}

STDMETHODIMP CMessageManager::DumpMessageStacks(HANDLE file)
{
    CMessageStackTable* table = m_pTable.load();
    if (!table)
        return KZ_E_NOT_INITIALIZED;
    // The handle is only written to and stays the caller's to close.
    return table->Dump(file);
}
