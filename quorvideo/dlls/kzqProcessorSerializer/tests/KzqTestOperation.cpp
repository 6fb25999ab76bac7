/*
 * Records what a serializer does with its operations. An operation reports to a journal when its
 * execution starts and ends, and the journal keeps names and threads in order and notes whether
 * two executions overlapped. The test thread blocks in WaitForCount until enough operations have
 * entered and none is inside. Facts about a single operation go into a state object held by shared
 * pointer, which can be read after the operation has deleted itself.
 */
#include "KzqTestOperation.h"

#include <chrono>
#include <cstdio>

// Auto-reset and initially unsignalled: one Leave wakes at most one waiter.
CKzqTestJournal::CKzqTestJournal() : m_hChanged(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

CKzqTestJournal::~CKzqTestJournal() { CloseHandle(m_hChanged); }

void CKzqTestJournal::Enter(const std::string& name)
{
    // fetch_add returns the count before the increment, so anything but 0 means another execution
    // is still inside. Counting before the name is added matters to WaitForCount: a visible name
    // is already counted as running until its Leave.
    if (m_cRunning.fetch_add(1) != 0)
        m_bOverlapped = true;
    std::lock_guard<std::mutex> lock(m_oLock);
    // Name and thread are added under one lock, so the same index in both lists belongs to the
    // same execution.
    m_asNames.push_back(name);
    m_adwThreads.push_back(GetCurrentThreadId());
}

void CKzqTestJournal::Leave()
{
    // Lowered before the event is set, so that a woken waiter finds the new count.
    m_cRunning.fetch_sub(1);
    SetEvent(m_hChanged);
}

std::vector<std::string> CKzqTestJournal::Names() const
{
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_asNames;
}

std::vector<DWORD> CKzqTestJournal::Threads() const
{
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_adwThreads;
}

bool CKzqTestJournal::WaitForCount(size_t count) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            // Enough names alone would not do, as the last operation may still be in its action;
            // the running count must be 0 too.
            if (m_asNames.size() >= count && m_cRunning == 0)
                return true;
        }
        if (std::chrono::steady_clock::now() > end)
            return false;
        // The 10 ms bound makes this a poll as well, so a signal taken by another waiter costs a
        // short delay and not a hang.
        WaitForSingleObject(m_hChanged, 10);
    }
}

CKzqTestOperation* CKzqTestOperation::Make(std::shared_ptr<CKzqTestJournal> journal, ULONGLONG key, std::string name,
                                           HANDLE input)
{
    return new CKzqTestOperation(std::move(journal), key, std::move(name), input);
}

CKzqTestOperation::CKzqTestOperation(std::shared_ptr<CKzqTestJournal> journal, ULONGLONG key, std::string name,
                                     HANDLE input)
    : m_pJournal(std::move(journal))
    , m_ullKey(key)
    , m_sName(std::move(name))
    , m_hInput(input)
    , m_pState(std::make_shared<SState>())
{
}

CKzqTestOperation::~CKzqTestOperation() { m_pState->destroyed = true; }

STDMETHODIMP CKzqTestOperation::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKzSerializedOperation)) {
        *ppv = static_cast<IKzSerializedOperation*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CKzqTestOperation::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CKzqTestOperation::Release()
{
    // Kept in a local because the member is gone after the delete.
    const ULONG count = --m_cRef;
    if (count == 0)
        delete this;
    return count;
}

STDMETHODIMP CKzqTestOperation::Execute()
{
    m_pState->thread = GetCurrentThreadId();
    if (m_pJournal)
        m_pJournal->Enter(m_sName);
    if (m_fnAction)
        m_fnAction();
    // Counted before Leave, so a test that returns from WaitForCount sees the finished number.
    ++m_pState->executions;
    if (m_pJournal)
        m_pJournal->Leave();
    return S_OK;
}

STDMETHODIMP_(HANDLE) CKzqTestOperation::GetWaitHandle()
{
    if (m_bFixed)
        return m_hFixed;
    // INVALID_HANDLE_VALUE says that there is nothing to wait for: no input, or one already
    // signalled. The zero timeout never blocks, and it leaves a manual-reset event signalled,
    // while an auto-reset one would be consumed.
    if (!m_hInput || WaitForSingleObject(m_hInput, 0) == WAIT_OBJECT_0)
        return INVALID_HANDLE_VALUE;
    return m_hInput;
}

STDMETHODIMP_(int) CKzqTestOperation::GetName(LPSTR buffer, ULONG size)
{
    if (!buffer)
        return 0;
    return _snprintf(buffer, size, "%s", m_sName.c_str());
}
