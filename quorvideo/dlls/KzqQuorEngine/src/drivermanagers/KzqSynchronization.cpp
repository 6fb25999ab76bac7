/*
 * Implements the object behind one table entry: a shared record, two named events and a link to at
 * most one source. Follow raises the source's read count and lists the follower there. The count
 * comes down again either when the source's write completes or when the follower leaves early, and
 * m_bReleased makes sure that only one of the two happens. Completion runs down the chain from
 * source to followers, while write information can also pass one step up from an alias to its
 * source.
 */
#include "drivermanagers/KzqSynchronization.h"

#include <algorithm>
#include <cstring>

#include <windows.h>

#include <KzResultCodes.h>
#include <KzSync.h>

namespace
{
constexpr ULONGLONG kLow32Limit = 0x100000000ULL;
// Offsets of the two flag words inside the write information.
constexpr size_t kFirstFlagOffset = 16;
constexpr size_t kSecondFlagOffset = 32;

DWORD FlagAt(const SKzSynchroStatusBlock& block, size_t offset)
{
    // Copying the bytes reads the flag without assuming that the offset is aligned for a DWORD or
    // that a DWORD is declared there.
    DWORD value = 0;
    std::memcpy(&value, reinterpret_cast<const BYTE*>(&block) + offset, sizeof(value));
    return value;
}

// Exchanging 0 for 0 never changes the value, so this is an atomic read of a field that others
// write.
LONG Read(LONG* field) { return InterlockedCompareExchange(field, 0, 0); }

// Creates one manual-reset named event, not signalled, as "Global\" + name.
HANDLE CreateDoneEvent(const CHAR* name, bool* nameTaken)
{
    // The prefix takes 7 characters and the name's size already counts its terminator, so 8 extra
    // bytes are enough.
    CHAR globalName[KZ_SYNCHRO_EVENT_NAME_BYTES + 8];
    sprintf_s(globalName, sizeof(globalName), "Global\\%s", name);
    HANDLE event = CreateEventA(KzSharedObjectSecurity(), TRUE, FALSE, globalName);
    // For an existing name CreateEventA succeeds and opens the other event. Keeping that handle
    // would let two objects signal each other, so it is closed and reported as a clash. The last
    // error must be read before another call can change it.
    if (event && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        *nameTaken = true;
        return nullptr;
    }
    return event;
}
}  // namespace

CKzqSynchronization::CKzqSynchronization(DWORD processId, DWORD threadId, ULONG kind, ULONGLONG sequence,
                                         bool* nameTaken, HRESULT* result)
    : CKzLightUnknown(u"CKzqSynchronization", nullptr, result),
      m_hReadEvent(nullptr),
      m_hWriteEvent(nullptr),
      m_szWriteName{},
      m_szReadName{},
      m_ui64Sequence(sequence),
      m_sRecord{},
      m_ulKind(kind),
      m_dwProcessId(processId),
      m_bReleased(false),
      m_pSource(nullptr)
{
    *nameTaken = false;
    m_sRecord.dwSize = sizeof(SKzSynchroObjectRecord);
    // PassWriteInformation copies only from a block that carries this size.
    m_sRecord.sStatusBlock.dwSize = sizeof(SKzSynchroStatusBlock);
    // The handles stay null and the names empty; code that signals an event tests its handle
    // first.
    if (kind == keKzSynchroObjectNoEvents)
        return;

    // Process 12, thread 0x1A and sequence 5 give "Read12Thread0000001AEvent00000005"; sequence
    // 0x100000002 ends in "Ev0000000100000002" instead.
    if (sequence < kLow32Limit) {
        const DWORD seq = static_cast<DWORD>(sequence);
        sprintf_s(m_szReadName, sizeof(m_szReadName), "Read%dThread%08lXEvent%08lX", processId, threadId, seq);
        sprintf_s(m_szWriteName, sizeof(m_szWriteName), "Write%dThread%08lXEvent%08lX", processId, threadId, seq);
    } else {
        const DWORD high = static_cast<DWORD>(sequence >> 32);
        const DWORD low = static_cast<DWORD>(sequence);
        sprintf_s(m_szReadName, sizeof(m_szReadName), "Read%dThread%08lXEv%08lX%08lX", processId, threadId, high,
                  low);
        sprintf_s(m_szWriteName, sizeof(m_szWriteName), "Write%dThread%08lXEv%08lX%08lX", processId, threadId, high,
                  low);
    }
    m_hReadEvent = CreateDoneEvent(m_szReadName, nameTaken);
    if (m_hReadEvent)
        m_hWriteEvent = CreateDoneEvent(m_szWriteName, nameTaken);
    // Half a pair counts as failure; the destructor closes the event that was made.
    if (!m_hReadEvent || !m_hWriteEvent)
        *result = KZ_E_FAIL;
}

CKzqSynchronization::~CKzqSynchronization()
{
    // A follower that goes while still counted stops counting, so its source is not held
    // back for ever.
    if (m_pSource) {
        // Detaching also takes this object out of the source's list of plain pointers. It must
        // come before the release, which may destroy the source.
        if (FollowsInCount())
            m_pSource->DetachFollower(this);
        m_pSource->NonDelegatingRelease();
        m_pSource = nullptr;
    }
    if (m_hReadEvent)
        CloseHandle(m_hReadEvent);
    if (m_hWriteEvent)
        CloseHandle(m_hWriteEvent);
}

bool CKzqSynchronization::FollowsInCount() const
{
    return m_pSource && !m_bReleased && m_ulKind == keKzSynchroObjectAlias &&
           Read(const_cast<LONG*>(&m_sRecord.lAliasType)) == keKzAliasReadOnly;
}

HRESULT CKzqSynchronization::Follow(CKzqSynchronization* source)
{
    if (m_pSource)
        return KZ_E_INVALID_PARAMETER;
    // Walks up from the proposed source. If B follows A and A is now asked to follow B, the walk
    // goes B, then A, and is refused; a ring of references would never be freed.
    for (const CKzqSynchronization* above = source; above; above = above->m_pSource) {
        if (above == this)
            return KZ_E_INVALID_PARAMETER;
    }
    source->NonDelegatingAddRef();
    m_pSource = source;
    // Any other kind of object holds its source without being counted, so it starts as released;
    // only a read-only alias clears the mark below.
    m_bReleased = true;
    if (m_ulKind == keKzSynchroObjectAlias && Read(&m_sRecord.lAliasType) == keKzAliasReadOnly) {
        m_bReleased = false;
        InterlockedIncrement(&source->m_sRecord.lReadCount);
        source->m_oFollowers.push_back(this);
    }
    return S_OK;
}

HRESULT CKzqSynchronization::EndFollowing(CKzqSynchronization* source)
{
    if (!m_pSource)
        return S_OK;
    if (m_pSource != source)
        return KZ_E_INVALID_PARAMETER;
    HRESULT hr = S_OK;
    // Must run before m_pSource is cleared, because FollowsInCount tests it. A failed detach is
    // reported, but the relation ends all the same.
    if (FollowsInCount())
        hr = source->DetachFollower(this);
    m_pSource = nullptr;
    m_bReleased = false;
    source->NonDelegatingRelease();
    return hr;
}

HRESULT CKzqSynchronization::DetachFollower(CKzqSynchronization* follower)
{
    auto entry = std::find(m_oFollowers.begin(), m_oFollowers.end(), follower);
    if (entry != m_oFollowers.end())
        m_oFollowers.erase(entry);
    // Set even when the count proves wrong, so the follower is not taken off a second time.
    follower->m_bReleased = true;
    if (Read(&m_sRecord.lReadCount) == 0) {
        KeepStatus(KZ_SYNCHRO_STATUS_COUNT_ERROR);
        return KZ_E_FAIL;
    }
    DecrementPending(0);
    return S_OK;
}

void CKzqSynchronization::KeepStatus(LONG status)
{
    // Stores the status only over 0, so the first one recorded stays.
    if (status != 0)
        InterlockedCompareExchange(&m_sRecord.lSecondError, status, 0);
}

void CKzqSynchronization::DecrementPending(LONG status)
{
    // A count going from 2 to 1 signals nothing; from 1 to 0 it sets the read-done event. The test
    // and the decrement are separate steps, so the result can still fall to -1 and is then put
    // back to 0.
    if (Read(&m_sRecord.lReadCount) == 0) {
        KeepStatus(KZ_SYNCHRO_STATUS_COUNT_ERROR);
        return;
    }
    KeepStatus(status);
    const LONG count = InterlockedDecrement(&m_sRecord.lReadCount);
    if (count == 0) {
        if (m_hReadEvent)
            SetEvent(m_hReadEvent);
    } else if (count < 0) {
        // Another party took the count down meanwhile.
        InterlockedExchange(&m_sRecord.lReadCount, 0);
        // A plain exchange, unlike KeepStatus: the count error replaces a status already there.
        InterlockedExchange(&m_sRecord.lSecondError, KZ_SYNCHRO_STATUS_COUNT_ERROR);
    }
}

void CKzqSynchronization::PassWriteInformation(const SKzSynchroStatusBlock& from, SKzSynchroStatusBlock& to)
{
    if (from.dwSize != sizeof(SKzSynchroStatusBlock))
        return;
    // One new flag is enough to copy the whole block: flags {1, 0} over {0, 0} copy it, over {1,
    // 0} they do not.
    const bool first = FlagAt(from, kFirstFlagOffset) && !FlagAt(to, kFirstFlagOffset);
    const bool second = FlagAt(from, kSecondFlagOffset) && !FlagAt(to, kSecondFlagOffset);
    if (first || second)
        to = from;
}

HRESULT CKzqSynchronization::WriteCompleted()
{
    // Goes up one level only, and only once no write is pending on this alias.
    if (Read(&m_sRecord.lWriteCount) == 0 && m_ulKind == keKzSynchroObjectAlias && m_pSource)
        PassWriteInformation(m_sRecord.sStatusBlock, m_pSource->m_sRecord.sStatusBlock);
    return CompleteFollowers();
}

HRESULT CKzqSynchronization::CompleteFollowers()
{
    // The list is emptied before the followers are completed, so a completion that comes
    // back to this object finds nothing left to do.
    std::vector<CKzqSynchronization*> followers;
    followers.swap(m_oFollowers);
    HRESULT result = S_OK;
    for (CKzqSynchronization* follower : followers) {
        const HRESULT hr = CompleteFromSource(follower);
        // A failing follower does not stop the others; the first failure is the one returned.
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT CKzqSynchronization::CompleteFromSource(CKzqSynchronization* follower)
{
    // Each follower takes one off this object's count, so the last one sets the read-done event if
    // nobody else is counted.
    DecrementPending(0);
    // The follower keeps its own first error.
    InterlockedCompareExchange(&follower->m_sRecord.lLastError, Read(&m_sRecord.lLastError), 0);
    PassWriteInformation(m_sRecord.sStatusBlock, follower->m_sRecord.sStatusBlock);
    // The mark keeps a later EndFollowing or the destructor from lowering the count again. The
    // reference on the source stays until then.
    follower->m_bReleased = true;
    if (follower->m_ulKind != keKzSynchroObjectAlias || Read(&follower->m_sRecord.lWriteCount) != 0)
        return KZ_E_FAIL;
    // Set only after the error and write information are in place, so a woken waiter finds them.
    // The call below carries the completion on: with C following B and B following A, A's write
    // completes B, then C.
    if (follower->m_hWriteEvent)
        SetEvent(follower->m_hWriteEvent);
    return follower->CompleteFollowers();
}
