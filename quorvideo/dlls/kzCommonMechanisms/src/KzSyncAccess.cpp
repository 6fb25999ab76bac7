// The reader/writer guards.
#include "KzSyncAccess.h"

#include <algorithm>

namespace {

// Gives back a mutex obtained by the caller when the scope is left early (a refusal, a
// time-out or an exception), unless the caller keeps it.
class CKzHeldMutex
{
public:
    explicit CKzHeldMutex(CKzMutex& mutex, bool held = true) : m_rMutex(mutex), m_bHeld(held) {}
    ~CKzHeldMutex()
    {
        if (m_bHeld) {
            try {
                m_rMutex.Release();
            } catch (const CKzBaseException&) {
            }
        }
    }
    CKzHeldMutex(const CKzHeldMutex&) = delete;
    CKzHeldMutex& operator=(const CKzHeldMutex&) = delete;

    void Keep() { m_bHeld = false; }

private:
    CKzMutex& m_rMutex;
    bool m_bHeld;
};

} // namespace

// --- CKzSingleReadAccess ---

bool CKzSingleReadAccess::BeginRead(DWORD timeoutMs)
{
    return m_oMutex.Wait(timeoutMs);
}

bool CKzSingleReadAccess::EndRead()
{
    m_oMutex.Release();
    return true;
}

bool CKzSingleReadAccess::BeginWrite(DWORD timeoutMs)
{
    return m_oMutex.Wait(timeoutMs);
}

bool CKzSingleReadAccess::EndWrite()
{
    m_oMutex.Release();
    return true;
}

// --- CKzMultipleReadAccess ---

CKzMultipleReadAccess::CKzMultipleReadAccess() : m_oReadersGone(false), m_lReaderCount(0) {}

std::vector<CKzMultipleReadAccess::SKzReader>::iterator CKzMultipleReadAccess::FindReader(DWORD threadId)
{
    return std::find_if(m_vReaders.begin(), m_vReaders.end(),
                        [threadId](const SKzReader& reader) { return reader.m_dwThreadId == threadId; });
}

bool CKzMultipleReadAccess::HoldsRead(DWORD threadId)
{
    CKzAutoLock lock(&m_oReadersLock);
    return FindReader(threadId) != m_vReaders.end();
}

bool CKzMultipleReadAccess::BeginRead(DWORD timeoutMs)
{
    const DWORD self = GetCurrentThreadId();
    // A nested read passes the writer gate, so that a writer waiting for this thread's
    // first read cannot lock it out. Only this thread adds or removes its own entry, so
    // the answer holds until the read is counted.
    const bool nested = HoldsRead(self);
    if (!nested && !m_oWriterGate.Wait(timeoutMs))
        return false;
    CKzHeldMutex gate(m_oWriterGate, !nested);
    if (!m_oGuardMutex.Wait(timeoutMs))
        return false;
    CKzHeldMutex guard(m_oGuardMutex);
    {
        CKzAutoLock lock(&m_oReadersLock);
        auto reader = FindReader(self);
        if (reader != m_vReaders.end())
            ++reader->m_dwDepth;
        else
            m_vReaders.push_back({self, 1});
    }
    ++m_lReaderCount;
    return true;
}

bool CKzMultipleReadAccess::EndRead()
{
    const DWORD self = GetCurrentThreadId();
    {
        CKzAutoLock lock(&m_oReadersLock);
        auto reader = FindReader(self);
        if (reader == m_vReaders.end())
            return false;
        if (--reader->m_dwDepth == 0)
            m_vReaders.erase(reader);
    }
    m_oGuardMutex.Wait(INFINITE);
    CKzHeldMutex guard(m_oGuardMutex);
    if (--m_lReaderCount == 0)
        m_oReadersGone.Set();
    return true;
}

bool CKzMultipleReadAccess::BeginWrite(DWORD timeoutMs)
{
    if (HoldsRead(GetCurrentThreadId()))
        return false;
    if (!m_oWriterGate.Wait(timeoutMs))
        return false;
    CKzHeldMutex gate(m_oWriterGate);
    bool obtained = m_oGuardMutex.Wait(timeoutMs);
    while (obtained && m_lReaderCount != 0) {
        m_oGuardMutex.Release();
        // The event may still be set from readers that left before; the count is then
        // checked again and the wait repeated.
        CKzHandleSyncObject* readersGone = &m_oReadersGone;
        if (WaitForAny(&readersGone, 1, timeoutMs) != 0)
            return false;
        obtained = m_oGuardMutex.Wait(timeoutMs);
    }
    if (!obtained)
        return false;
    gate.Keep();
    return true;
}

bool CKzMultipleReadAccess::EndWrite()
{
    m_oGuardMutex.Release();
    m_oWriterGate.Release();
    return true;
}

// --- CKzSyncAccessHold ---

CKzSyncAccessHold::CKzSyncAccessHold(CKzSyncAccess* access, EKind kind)
    : m_pAccess(access)
    , m_eKind(kind)
    , m_bObtained(true)
{
    if (m_pAccess)
        m_bObtained = kind == keRead ? m_pAccess->BeginRead(INFINITE) : m_pAccess->BeginWrite(INFINITE);
}

CKzSyncAccessHold::~CKzSyncAccessHold()
{
    if (!m_pAccess || !m_bObtained)
        return;
    try {
        if (m_eKind == keRead)
            m_pAccess->EndRead();
        else
            m_pAccess->EndWrite();
    } catch (const CKzBaseException&) {
    }
}

std::unique_ptr<CKzSyncAccess> KzCreateSyncAccess(ESyncMemoryAccessUsage usage)
{
    switch (usage) {
    case keKzSyncMemoryAccessNone:
        return nullptr;
    case keKzSyncMemoryAccessSingle:
        return std::make_unique<CKzSingleReadAccess>();
    default:
        return std::make_unique<CKzMultipleReadAccess>();
    }
}
