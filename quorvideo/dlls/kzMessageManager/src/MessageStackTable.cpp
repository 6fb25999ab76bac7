// The stack table.
#include "MessageStackTable.h"

#include <new>
#include <utility>

#include "KzResultCodes.h"

namespace {

// Writes one line of the stack dump and keeps the first failure.
class CDumpWriter
{
public:
    explicit CDumpWriter(HANDLE file) : m_hFile(file), m_hResult(S_OK) {}

    void Write(const char* format, ...)
    {
        // Once a write has failed the later calls do nothing, so Dump can run to its end and ask
        // for the result once.
        if (m_hFile == INVALID_HANDLE_VALUE || FAILED(m_hResult))
            return;
        char line[512];
        va_list args;
        va_start(args, format);
        const int length = _vsnprintf_s(line, sizeof(line), _TRUNCATE, format, args);
        va_end(args);
        // On truncation the formatter returns -1 and leaves 511 characters with a terminator, so
        // the length is then measured from the buffer.
        const DWORD bytes = static_cast<DWORD>(length < 0 ? strnlen(line, sizeof(line)) : static_cast<size_t>(length));
        DWORD written = 0;
        // WriteFile accepts a null count pointer only with an overlapped structure, so written is
        // passed although its value is not used.
        if (!WriteFile(m_hFile, line, bytes, &written, nullptr)) {
            const DWORD error = GetLastError();
            // E_FAIL stands in when no error code was set, since converting ERROR_SUCCESS would
            // give S_OK for a failed write.
            m_hResult = error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
        }
    }

    HRESULT Result() const { return m_hResult; }

private:
    HANDLE m_hFile;
    HRESULT m_hResult;
};

// The texts are passed to the formatter as they are; "% u" and "% i" are the system's own
// conversions (a blank before a signed value).
const char* const kDumpStart = "Start dumping message stacks:\r\n.\r\n";
const char* const kDumpMessage = "Thread id: % u, hr: 0x%08x, filename: %s, line number: %i\r\n";
const char* const kDumpPosition = "Orlune package: % i, Orlune functionnality: %i\r\n.\r\n";
const char* const kDumpDone = "Done dumping message stacks.\r\n";

// Goes from the oldest message to the newest, the opposite of DumpMessageContent, and moves the
// stack's cursor. The key is a thread identifier or a context identifier, printed under the same
// label.
void DumpStack(CDumpWriter& writer, DWORD key, CMessageStack* stack)
{
    IKzMessage* message = nullptr;
    stack->GetFirst(&message);
    while (message) {
        SKzMessageDetails details;
        message->GetDetails(&details);
        writer.Write(kDumpMessage, static_cast<UINT>(key), static_cast<UINT>(message->GetCode()),
                     details.szSourceFile, details.nLine);
        writer.Write(kDumpPosition, static_cast<INT>(details.dwModuleId), static_cast<INT>(details.dwArea));
        stack->GetNext(&message);
    }
}

} // namespace

CMessageStackTable::CMessageStackTable(IKzLogManager* logManager, UCHAR initialContexts, INT8 capacity)
    : m_lContextCounter(0), m_cCapacity(capacity), m_pLogManager(logManager)
{
    if (m_pLogManager)
        m_pLogManager->AddRef();
    for (UCHAR i = 0; i < initialContexts; ++i) {
        CMessageStack* stack = CMessageStack::Create(m_cCapacity);
        // A short pool is no error: the table works with the stacks it got and TakeFromPool makes
        // more when needed.
        if (!stack)
            break;
        try {
            m_oPool.push_back(stack);
        } catch (const std::bad_alloc&) {
            stack->Release();
            break;
        }
    }
}

// Takes no lock, so no other operation may still be running on the table.
CMessageStackTable::~CMessageStackTable()
{
    // Released rather than deleted: a caller of GetThreadStack may still hold a stack.
    for (auto& entry : m_oThreadStacks)
        entry.second->Release();
    for (auto& entry : m_oContextStacks)
        entry.second->Release();
    for (CMessageStack* stack : m_oPool)
        stack->Release();
    if (m_pLogManager)
        m_pLogManager->Release();
}

CMessageStack* CMessageStackTable::TakeFromPool()
{
    // The pool's size is no limit: when it is empty a new stack is made, and that one joins the
    // pool when it is returned.
    if (m_oPool.empty())
        return CMessageStack::Create(m_cCapacity);
    CMessageStack* stack = m_oPool.back();
    m_oPool.pop_back();
    return stack;
}

void CMessageStackTable::ReturnToPool(CMessageStack* stack)
{
    // Reset on the way in, so idle stacks hold no payload references and TakeFromPool can hand
    // them out as empty.
    stack->Reset();
    try {
        m_oPool.push_back(stack);
    } catch (const std::bad_alloc&) {
        stack->Release();
    }
}

CMessageStack* CMessageStackTable::FindThreadStack()
{
    // Windows may give the identifier of an ended thread to a new one, so a thread should release
    // its stack before it ends; otherwise the new thread finds the old messages.
    const DWORD threadId = GetCurrentThreadId();
    auto found = m_oThreadStacks.find(threadId);
    if (found != m_oThreadStacks.end())
        return found->second;
    CMessageStack* stack = TakeFromPool();
    if (!stack)
        return nullptr;
    try {
        m_oThreadStacks.emplace(threadId, stack);
    } catch (const std::bad_alloc&) {
        // The map did not take the stack, so it goes back to the pool and is not lost.
        ReturnToPool(stack);
        return nullptr;
    }
    return stack;
}

HRESULT CMessageStackTable::Push(IKzMessage* message, const SKzMessageDetails* details)
{
    CKzAutoLock lock(&m_oLock);
    CMessageStack* stack = FindThreadStack();
    if (!stack)
        return KZ_E_OUT_OF_MEMORY;
    return stack->Push(message, details);
}

void CMessageStackTable::ReleaseThreadStack()
{
    CKzAutoLock lock(&m_oLock);
    auto found = m_oThreadStacks.find(GetCurrentThreadId());
    if (found == m_oThreadStacks.end())
        return;
    CMessageStack* stack = found->second;
    // Erased first, so the map never refers to a stack that another thread could take from the
    // pool.
    m_oThreadStacks.erase(found);
    ReturnToPool(stack);
}

HRESULT CMessageStackTable::GetLastMessage(IKzMessage** message)
{
    CKzAutoLock lock(&m_oLock);
    // A thread that has reported nothing gets an empty stack entered here, and the answer is then
    // S_OK with a null message.
    CMessageStack* stack = FindThreadStack();
    if (!stack) {
        *message = nullptr;
        return KZ_E_OUT_OF_MEMORY;
    }
    return stack->GetTop(message);
}

HRESULT CMessageStackTable::GetThreadStack(IKzMessageStack** stack)
{
    CKzAutoLock lock(&m_oLock);
    CMessageStack* own = FindThreadStack();
    *stack = own;
    if (!own)
        return KZ_E_OUT_OF_MEMORY;
    // This reference keeps the object alive but not its place in the table: once the thread
    // releases its stack, the same object may serve another thread.
    own->AddRef();
    return S_OK;
}

HRESULT CMessageStackTable::Detach(USHORT* contextId)
{
    CKzAutoLock lock(&m_oLock);
    CMessageStack* stack = nullptr;
    auto own = m_oThreadStacks.find(GetCurrentThreadId());
    if (own != m_oThreadStacks.end()) {
        // The table's reference moves along with the pointer, so no count changes. The thread is
        // left without a stack and gets another at its next report.
        stack = own->second;
        m_oThreadStacks.erase(own);
    } else {
        // A thread without a stack can detach too; its identifier then stands for an empty
        // history.
        stack = TakeFromPool();
        if (!stack)
            return KZ_E_OUT_OF_MEMORY;
    }
    // The first identifier is 1; count 65535 gives 65535, 65536 gives 0 and 65537 gives 1 again.
    const USHORT id = static_cast<USHORT>(InterlockedIncrement(&m_lContextCounter) & 0xFFFF);
    try {
        // An existing entry is left as it was, so the old stack can be swapped out and returned to
        // the pool.
        auto [entry, inserted] = m_oContextStacks.try_emplace(id, stack);
        if (!inserted) {
            // The identifiers went round: the context still entered under this one is dropped.
            ReturnToPool(std::exchange(entry->second, stack));
        }
    } catch (const std::bad_alloc&) {
        // The thread's entry is already erased, so the stack goes to the pool and its messages are
        // dropped.
        ReturnToPool(stack);
        return KZ_E_OUT_OF_MEMORY;
    }
    *contextId = id;
    return S_OK;
}

HRESULT CMessageStackTable::Attach(USHORT contextId)
{
    CKzAutoLock lock(&m_oLock);
    auto context = m_oContextStacks.find(contextId);
    if (context == m_oContextStacks.end())
        return KZ_E_INVALID_PARAMETER;
    try {
        // The one step that can run out of memory comes first, with a null placeholder, so on
        // failure both the thread's stack and the context are still in place. The placeholder is
        // replaced before the lock is released.
        auto [entry, inserted] = m_oThreadStacks.try_emplace(GetCurrentThreadId(), nullptr);
        if (!inserted)
            ReturnToPool(entry->second);
        entry->second = context->second;
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    }
    // The stack now belongs to the thread, so the identifier works only once.
    m_oContextStacks.erase(context);
    return S_OK;
}

HRESULT CMessageStackTable::Dump(HANDLE file)
{
    // Held during all the file writes, so reports from other threads wait until the dump ends.
    CKzAutoLock lock(&m_oLock);
    CDumpWriter writer(file);
    writer.Write(kDumpStart);
    for (auto& entry : m_oThreadStacks)
        DumpStack(writer, entry.first, entry.second);
    for (auto& entry : m_oContextStacks)
        DumpStack(writer, entry.first, entry.second);
    writer.Write(kDumpDone);
    return writer.Result();
}
