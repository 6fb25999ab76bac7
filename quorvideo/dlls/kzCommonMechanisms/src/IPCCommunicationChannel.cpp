// One participant's view of a named inter-process channel.
#include "IPCCommunicationChannel.h"

#include <algorithm>
#include <string>

#include "IPCServiceFactorySingleton.h"
#include "KzIPCMutexLock.h"

namespace {

// The count word and 50 ids; the block never grows (joins stop at 50).
const DWORD kParticipantCapacity = 51;
const DWORD kParticipantGrowthStep = 20;
// Word 0 of the data holds the count and the id at position k stands in word 1 + k, so 50 ids end
// at word 50, the last of the 51.
const DWORD kCountIndex = 0;
const DWORD kFirstIDIndex = 1;
// More slots than a ring of 398 words can hold (an entry of one recipient takes 9): the
// loops that finish a departed participant's entries end even on a block that another
// process rewrites meanwhile.
const int kSlotBound = 400;

// A null channelName gives the bare suffix; building a std::string from a null pointer would be
// undefined.
std::string Suffixed(LPCSTR channelName, const char* suffix)
{
    return std::string(channelName ? channelName : "") + suffix;
}

} // namespace

CIPCCommunicationChannel::CIPCCommunicationChannel(LPCSTR channelName)
    : m_oMutex(Suffixed(channelName, "_Mutex").c_str())
    , m_ulLockOwner(0)
{
    // The mutex covers both the marker tests and the filling of the blocks, so two processes
    // opening a new channel together cannot both initialise it, nor can one use a block the other
    // is still filling.
    Lock();
    try {
        m_pParticipants = std::make_unique<TKzInterProcessGrowArray<DWORD>>(
            Suffixed(channelName, "_Participant_IDs_Array").c_str(), kParticipantCapacity, kParticipantGrowthStep);
        InitializeParticipantsWhenNew();
        m_pQueue = std::make_unique<CkzIPCMessageQueue>(channelName);
        m_pQueue->InitializeWhenNew();
        // This comes last because removing a departed participant also finishes its queue entries,
        // which needs m_pQueue in place and initialised.
        RemoveDeparted();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the mutex has to be
        // released here. Both blocks go first, while it is still held.
        m_pQueue.reset();
        m_pParticipants.reset();
        Unlock();
        throw;
    }
    Unlock();
}

CIPCCommunicationChannel::~CIPCCommunicationChannel()
{
    try {
        // Lock answers false when this thread holds the channel already, so the test before it
        // makes taken true in that case too, and the hold is then given up below.
        const bool taken = IsLockedHere() || Lock();
        m_pQueue.reset();
        m_pParticipants.reset();
        if (taken)
            Unlock();
    } catch (const CKzBaseException&) {
        m_pQueue.reset();
        m_pParticipants.reset();
    }
}

bool CIPCCommunicationChannel::IsLockedHere() const
{
    // Relaxed order is enough: only the calling thread ever stores its own id, so it finds that id
    // exactly when it holds the lock. Any other value, stale or not, compares unequal.
    return m_ulLockOwner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

bool CIPCCommunicationChannel::Lock()
{
    if (IsLockedHere())
        return false;
    CKzIPCMutexLock::Acquire(&m_oMutex);
    m_ulLockOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    return true;
}

bool CIPCCommunicationChannel::Unlock()
{
    // Only the thread that took the mutex may release it, and the mark tells whether that is the
    // caller.
    if (!IsLockedHere())
        return false;
    // The mark is cleared while the mutex is still held. Cleared after the release, it could wipe
    // out the mark of another thread of this process that had just taken the lock.
    m_ulLockOwner.store(0, std::memory_order_relaxed);
    m_oMutex.Release();
    return true;
}

void CIPCCommunicationChannel::InitializeParticipantsWhenNew()
{
    if (m_pParticipants->Marker() != 0)
        return;
    volatile DWORD* words = ParticipantWords();
    for (DWORD i = 0; i < kParticipantCapacity; ++i)
        words[i] = 0;
    // The marker is written after the words, so a block whose filling was cut short still reads as
    // new and is filled again.
    m_pParticipants->Marker() = 1;
}

bool CIPCCommunicationChannel::ListedCount(DWORD* count)
{
    *count = ParticipantWords()[kCountIndex];
    // The test is made on the caller's copy and not on the shared word, so a caller that loops up
    // to *count stays within the 50 id words even if the block changes meanwhile.
    return *count <= kMaxParticipants;
}

bool CIPCCommunicationChannel::IsParticipant(ULONG id, ULONG* position)
{
    DWORD count;
    if (!IsLockedHere() || !ListedCount(&count))
        return false;
    volatile DWORD* words = ParticipantWords();
    for (DWORD k = 0; k < count; ++k) {
        if (words[kFirstIDIndex + k] == id) {
            if (position)
                *position = k;
            return true;
        }
    }
    return false;
}

bool CIPCCommunicationChannel::GetParticipants(ULONG* count, ULONG* ids, CKzHandleSyncObject** liveness)
{
    DWORD listed;
    // The capacity is compared before departed participants are removed: with 3 listed and room
    // for 2 the call fails, even if one of the 3 has gone.
    if (!IsLockedHere() || !count || !ListedCount(&listed) || listed > *count)
        return false;
    RemoveDeparted();
    // The count is read again because RemoveDeparted may have shortened the list.
    if (!ListedCount(&listed))
        return false;
    volatile DWORD* words = ParticipantWords();
    for (DWORD k = 0; k < *count; ++k) {
        const ULONG id = k < listed ? words[kFirstIDIndex + k] : 0;
        SLocalEntry* entry = k < listed ? FindEntry(id) : nullptr;
        if (ids)
            ids[k] = id;
        if (liveness)
            liveness[k] = entry ? entry->liveness.get() : nullptr;
    }
    *count = listed;
    return true;
}

bool CIPCCommunicationChannel::RegisterParticipant(ULONG ownID, ULONGLONG acknowledgeID, CKzEvent* acknowledgeEvent)
{
    if (!IsLockedHere() || acknowledgeID == 0 || !acknowledgeEvent)
        return false;
    // Clearing out departed participants first frees their places before the limit of 50 is
    // tested.
    RemoveDeparted();
    DWORD listed;
    if (!ListedCount(&listed) || listed >= kMaxParticipants || IsParticipant(ownID))
        return false;
    if (!FindOrCreateEntry(ownID))
        return false;
    volatile DWORD* words = ParticipantWords();
    // The ids are copied before ownID is added, so the join message goes to the earlier
    // participants and not to the newcomer itself.
    ULONG earlier[kMaxParticipants];
    for (DWORD k = 0; k < listed; ++k)
        earlier[k] = words[kFirstIDIndex + k];
    words[kFirstIDIndex + listed] = ownID;
    words[kCountIndex] = listed + 1;
    // With nobody to process a join message no acknowledgement would ever come, so the event is
    // set here.
    if (listed == 0) {
        acknowledgeEvent->Set();
        return true;
    }
    CkzIPCMessage join;
    join.m_ulSenderID = ownID;
    join.m_ulCode = KZ_IPC_JOIN_CODE;
    join.m_ui64AcknowledgeID = acknowledgeID;
    if (AddMessage(listed, earlier, &join))
        return true;
    RemoveParticipant(ownID);
    return false;
}

bool CIPCCommunicationChannel::RemoveParticipant(ULONG id)
{
    if (!IsLockedHere())
        return false;
    // The queue is settled while id is still listed. FinishMessage accepts only taken slots, so
    // the first loop turns the new ones into taken ones and the second finishes them all, passing
    // on each acknowledgement that falls due.
    if (IsParticipant(id)) {
        CkzIPCMessage message;
        for (int i = 0; i < kSlotBound && m_pQueue->TakeMessage(id, &message); ++i) {
        }
        ULONG sender;
        ULONGLONG acknowledgeID;
        for (int i = 0; i < kSlotBound && m_pQueue->FinishMessage(id, &sender, &acknowledgeID); ++i)
            Acknowledge(sender, acknowledgeID);
    }
    DropEntry(id);
    ULONG position;
    DWORD listed;
    // The later ids move down one place to keep join order without gaps: removing 8 from 7, 8, 9
    // finds position 1, moves 9 there, clears the third id word and sets the count to 2.
    if (IsParticipant(id, &position) && ListedCount(&listed)) {
        volatile DWORD* words = ParticipantWords();
        for (DWORD k = position; k + 1 < listed; ++k)
            words[kFirstIDIndex + k] = words[kFirstIDIndex + k + 1];
        words[kFirstIDIndex + listed - 1] = 0;
        words[kCountIndex] = listed - 1;
    }
    return true;
}

bool CIPCCommunicationChannel::AddMessage(ULONG n, const ULONG* ids, const CkzIPCMessage* message)
{
    if (!IsLockedHere() || n == 0 || !ids || !message)
        return false;
    for (ULONG k = 0; k < n; ++k)
        if (!IsParticipant(ids[k]))
            return false;
    // The entries are gathered before the push, so a departed recipient is found while nothing is
    // queued yet. The pointers stay valid when m_oEntries grows, because each entry is a separate
    // heap object.
    std::vector<SLocalEntry*> recipients;
    recipients.reserve(n);
    for (ULONG k = 0; k < n; ++k) {
        SLocalEntry* entry = FindOrCreateEntry(ids[k]);
        if (!entry) {
            RemoveParticipant(ids[k]);
            return false;
        }
        recipients.push_back(entry);
    }
    if (!m_pQueue->PushMessage(n, ids, message))
        return false;
    // The events are set only once the message is in the ring. They are auto-reset, so several
    // messages may give a single wake-up, and a receiver has to go on taking until none is left.
    for (SLocalEntry* entry : recipients)
        entry->receiveEvent->Set();
    return true;
}

bool CIPCCommunicationChannel::GetNextMessage(ULONG id, CkzIPCMessage* message, DWORD* position)
{
    if (!IsParticipant(id))
        return false;
    return m_pQueue->TakeMessage(id, message, position);
}

bool CIPCCommunicationChannel::MessageProcessed(ULONG id, DWORD position)
{
    if (!IsLockedHere())
        return false;
    ULONG sender;
    ULONGLONG acknowledgeID;
    if (!m_pQueue->FinishMessage(id, &sender, &acknowledgeID, position))
        return false;
    // Both values are 0 unless this was the last recipient of a message that wants an
    // acknowledgement; Acknowledge ignores zeros.
    Acknowledge(sender, acknowledgeID);
    return true;
}

void CIPCCommunicationChannel::Acknowledge(ULONG sender, ULONGLONG acknowledgeID)
{
    if (sender == 0 || acknowledgeID == 0 || !IsParticipant(sender))
        return;
    CKzEvent* event = CIPCServiceFactorySingleton::GetInstance().GetAcknowledgeEvent(acknowledgeID);
    if (event)
        event->Set();
}

CIPCCommunicationChannel::SLocalEntry* CIPCCommunicationChannel::FindEntry(ULONG id)
{
    for (const auto& entry : m_oEntries)
        if (entry->id == id)
            return entry.get();
    return nullptr;
}

CIPCCommunicationChannel::SLocalEntry* CIPCCommunicationChannel::FindOrCreateEntry(ULONG id)
{
    // An id already met is answered from its entry without opening the thread again, so a null
    // result speaks only of an id that had no local entry.
    if (SLocalEntry* existing = FindEntry(id))
        return existing;
    CIPCServiceFactorySingleton& services = CIPCServiceFactorySingleton::GetInstance();
    auto entry = std::make_unique<SLocalEntry>();
    entry->id = id;
    // A CKzHandleSyncObjectException here is read as departure; other exceptions reach the caller.
    // The entry joins m_oEntries only when complete, so a failure leaves no half-made one.
    try {
        entry->liveness = services.CreateLivenessObject(id);
    } catch (const CKzHandleSyncObjectException&) {
        return nullptr;
    }
    entry->receiveEvent = services.CreateReceiveEvent(id);
    m_oEntries.push_back(std::move(entry));
    return m_oEntries.back().get();
}

void CIPCCommunicationChannel::DropEntry(ULONG id)
{
    m_oEntries.erase(std::remove_if(m_oEntries.begin(), m_oEntries.end(),
                                    [id](const std::unique_ptr<SLocalEntry>& entry) { return entry->id == id; }),
                     m_oEntries.end());
}

void CIPCCommunicationChannel::RemoveDeparted()
{
    DWORD listed;
    if (!ListedCount(&listed))
        return;
    // The loop works on a copy because RemoveParticipant shifts the ids in the block; walking the
    // block itself would skip the id after each removed one.
    ULONG ids[kMaxParticipants];
    for (DWORD k = 0; k < listed; ++k)
        ids[k] = ParticipantWords()[kFirstIDIndex + k];
    for (DWORD k = 0; k < listed; ++k)
        if (!FindOrCreateEntry(ids[k]))
            RemoveParticipant(ids[k]);
}
