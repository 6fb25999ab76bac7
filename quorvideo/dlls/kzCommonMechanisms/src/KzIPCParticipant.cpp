// A participant of a named inter-process channel and its receive thread.
#include "KzIPCParticipant.h"

#include <algorithm>
#include <objbase.h>

#include "IPCCommunicationChannel.h"
#include "IPCServiceFactorySingleton.h"
#include "KzIPCMessage.h"
#include "KzThread.h"

namespace {

// Joins a named channel on a receive thread of its own and turns queued messages, joins and
// departures into callbacks on that thread. StartWaitingThread creates the thread and waits until
// it has started and its join is acknowledged; StopWaitingThread signals the quit event and waits
// for its end. The receive thread alone replaces the channel object and the list of others, under
// m_pChannelLock and m_pOthersLock, while posts and sends from other threads read them under the
// same locks. A send made inside a callback keeps serving the thread's events while it waits.
const DWORD kStartTimeoutMs = 25000;
const DWORD kAcknowledgeTimeoutMs = 25000;
const DWORD kReceiveThreadStack = 0x80000;

// Wait-set indices: the quit event, the own receive event, then the others' liveness.
const int kQuitIndex = 0;
const int kReceiveIndex = 1;
const int kFirstOtherIndex = 2;

// The channel lock around one channel operation.
class CChannelLock
{
public:
    // The answer of Lock is kept so that the destructor gives back only a lock that was taken.
    explicit CChannelLock(CIPCCommunicationChannel* channel) : m_pChannel(channel), m_bTaken(channel->Lock()) {}
    ~CChannelLock()
    {
        // An exception leaving a destructor would end the process, so a failed unlock is dropped
        // here.
        try {
            if (m_bTaken)
                m_pChannel->Unlock();
        } catch (const CKzBaseException&) {
        }
    }
    CChannelLock(const CChannelLock&) = delete;
    CChannelLock& operator=(const CChannelLock&) = delete;

private:
    CIPCCommunicationChannel* m_pChannel;
    bool m_bTaken;
};

} // namespace

// m_bStopped starts as true, so posts and sends are refused until the receive thread clears it.
CkzIPCParticipant::CkzIPCParticipant(LPCSTR channelName)
    : m_pszChannelName(channelName)
    , m_ulParticipantID(0)
    , m_pChannelLock(std::make_unique<CKzCriticalSection>())
    , m_ulOtherCount(0)
    , m_aulOtherIDs{}
    , m_apOtherLiveness{}
    , m_pOthersLock(std::make_unique<CKzCriticalSection>())
    , m_pEventWaiter(std::make_unique<CKzEventWaiter>())
    , m_pReceiveThreadMarker(std::make_unique<CKzMutex>())
    , m_ulReceiveThreadID(0)
    , m_bStopped(true)
    , m_bInitialized(false)
{
}

CkzIPCParticipant::~CkzIPCParticipant()
{
    // The thread can outlive m_bInitialized: UninitializeParticipant called from a callback clears
    // the flag but leaves the thread object, and the wait for its end is then made here.
    if (m_bInitialized || m_pReceiveThread) {
        StopWaitingThread();
        m_bInitialized = false;
    }
}

void CkzIPCParticipant::InitializeParticipant()
{
    StartWaitingThread();
    m_bInitialized = true;
}

void CkzIPCParticipant::UninitializeParticipant()
{
    StopWaitingThread();
    m_bInitialized = false;
}

ULONG CkzIPCParticipant::GetParticipantID() const
{
    return m_ulParticipantID.load();
}

bool CkzIPCParticipant::IsReceiveThread() const
{
    return m_ulReceiveThreadID.load() == GetCurrentThreadId();
}

// --- Start and stop ---

bool CkzIPCParticipant::StartWaitingThread()
{
    if (m_pReceiveThread)
        return false; // running already: one receive thread per participant
    CIPCServiceFactorySingleton& services = CIPCServiceFactorySingleton::GetInstance();
    try {
        m_pJoinElement = services.TakeAcknowledgeElement();
        m_pStartedEvent = std::make_unique<CKzEvent>(true);
        m_pQuitEvent = std::make_unique<CKzEvent>(true);
        m_pReceiveThread = std::make_unique<CKzThread>();
        m_pReceiveThread->Create(static_cast<KZ_THREAD_ROUTINE>(&CkzIPCParticipant::ThreadWaitOnEvents), this, false,
                                 kReceiveThreadStack, true);
    } catch (const CKzBaseException&) {
        // The thread never ran, so no join carries the element's id and the element can go back to
        // the pool at once.
        m_pReceiveThread.reset();
        m_pQuitEvent.reset();
        m_pStartedEvent.reset();
        services.ReturnAcknowledgeElement(std::move(m_pJoinElement));
        return false;
    }
    // A receive thread that ends before it has started or joined (its channel could not
    // be opened) ends these waits as well.
    try {
        CKzHandleSyncObject* started[2] = {m_pStartedEvent.get(), m_pReceiveThread.get()};
        if (WaitForAny(started, 2, kStartTimeoutMs) != 0)
            return false;
        CKzHandleSyncObject* joined[2] = {m_pJoinElement->GetEvent(), m_pReceiveThread.get()};
        if (WaitForAny(joined, 2, kAcknowledgeTimeoutMs) == 0)
            services.ReturnAcknowledgeElement(std::move(m_pJoinElement));
        else
            m_pJoinElement.reset(); // its acknowledgement may still come: never reused
    } catch (const CKzBaseException&) {
        return false; // the thread runs on; StopWaitingThread ends it
    }
    return true;
}

void CkzIPCParticipant::StopWaitingThread()
{
    if (m_pReceiveThread) {
        // The thread notices the event at its next wait and sets m_bStopped itself.
        m_pQuitEvent->Set();
        // From a callback the thread cannot wait for its own end: it ends after the
        // callback, and a later call from another thread waits for it.
        if (IsReceiveThread())
            return;
        try {
            m_pReceiveThread->Wait(INFINITE);
        } catch (const CKzBaseException&) {
        }
        m_pReceiveThread.reset();
    }
    // Still held when the start timed out: its acknowledgement may still come.
    m_pJoinElement.reset();
    // The receive thread waits on the quit and receive events and sets the started one, so they
    // are dropped only after the wait for its end.
    m_pQuitEvent.reset();
    m_pStartedEvent.reset();
    m_pReceiveEvent.reset();
}

unsigned __stdcall CkzIPCParticipant::ThreadWaitOnEvents(void* argument)
{
    CkzIPCParticipant* self = static_cast<CkzIPCParticipant*>(argument);
    // A successful call, S_FALSE included, must be balanced by CoUninitialize and a failed one
    // must not, so the result is kept.
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool result = self->ThreadWaitOnEvents();
    if (SUCCEEDED(entered))
        CoUninitialize();
    return result ? 0 : 1;
}

bool CkzIPCParticipant::ThreadWaitOnEvents()
{
    m_ulReceiveThreadID = GetCurrentThreadId();
    m_bStopped = false;
    bool result = true;
    bool marked = false;
    try {
        // Held until the thread has left the channel. When this wait throws, marked stays false
        // and the mutex is not released below.
        marked = m_pReceiveThreadMarker->Wait(INFINITE);
        CIPCServiceFactorySingleton& services = CIPCServiceFactorySingleton::GetInstance();
        const ULONG ownID = services.GetOwnParticipantID();
        // Must be set before the list of others is built, which leaves out the own id by comparing
        // with this member.
        m_ulParticipantID = ownID;
        {
            // Other threads test and use m_pChannel under this lock. The receive thread reads it
            // without the lock elsewhere, because no other thread replaces it.
            CKzAutoLock lock(m_pChannelLock.get());
            m_pChannel = std::make_unique<CIPCCommunicationChannel>(m_pszChannelName);
        }
        {
            // Registration and the first list are made under one hold of the channel lock. No
            // departures are asked for, as the list of others is still empty.
            CChannelLock lock(m_pChannel.get());
            m_pChannel->RegisterParticipant(ownID, m_pJoinElement->GetID(), m_pJoinElement->GetEvent());
            UpdateListOfOtherParticipants(nullptr);
        }
        m_pReceiveEvent = services.CreateReceiveEvent(ownID);
        ReconstructEventWaiter();
        // A copy, because OnJoin may send, and a send on this thread can process joins and
        // departures that rewrite m_aulOtherIDs and m_ulOtherCount during the loop.
        const std::vector<ULONG> present(m_aulOtherIDs, m_aulOtherIDs + m_ulOtherCount);
        for (ULONG id : present)
            OnJoin(id, false);
        // Set after the OnJoin calls above, so time spent in them counts against the 25000 ms that
        // StartWaitingThread allows.
        m_pStartedEvent->Set();
        // A send inside a callback may consume the quit event in its own wait; it then sets
        // m_bStopped, which ends this loop too.
        while (!m_bStopped) {
            const int index = m_pEventWaiter->WaitOnEvents(INFINITE);
            if (index == kQuitIndex)
                m_bStopped = true;
            else if (index == kReceiveIndex)
                OnInternalReceive();
            else if (index >= kFirstOtherIndex && static_cast<ULONG>(index - kFirstOtherIndex) < m_ulOtherCount)
                OnInternalQuit(m_aulOtherIDs[index - kFirstOtherIndex]);
        }
    } catch (const CKzBaseException&) {
        // A failed wait or object: the thread leaves the channel and ends. What it had
        // taken is finished as it leaves, so no sender waits for it.
        m_bStopped = true;
        result = false;
    }
    // Runs on every path, also when the channel was never opened, which LeaveChannel checks for.
    LeaveChannel();
    if (marked)
        m_pReceiveThreadMarker->Release();
    m_ulReceiveThreadID = 0;
    return result;
}

void CkzIPCParticipant::LeaveChannel()
{
    try {
        if (m_pChannel) {
            CChannelLock lock(m_pChannel.get());
            m_pChannel->RemoveParticipant(m_ulParticipantID.load());
        }
    } catch (const CKzBaseException&) {
    }
    {
        // From here on a post or send to everybody finds no recipient and answers false.
        CKzAutoLock lock(m_pOthersLock.get());
        m_ulOtherCount = 0;
    }
    // The waiter holds plain pointers to liveness objects handed out by the channel, so it is
    // emptied before the channel is destroyed.
    m_pEventWaiter->ClearEventWaiter();
    CKzAutoLock lock(m_pChannelLock.get());
    m_pChannel.reset();
}

// --- The receive thread's events ---

void CkzIPCParticipant::OnInternalReceive()
{
    const ULONG ownID = m_ulParticipantID.load();
    // Drains the queue, as one signal may stand for several messages. The channel lock is held
    // only to take and to finish an entry, never during a callback, so callbacks may post and
    // send.
    for (;;) {
        CkzIPCMessage message;
        DWORD position = CkzIPCMessageQueue::kAnyEntry;
        {
            CChannelLock lock(m_pChannel.get());
            if (!m_pChannel->GetNextMessage(ownID, &message, &position))
                return;
        }
        // A message with an acknowledgement id passes through two phases: the sync callback before
        // it is marked processed, while the sender still waits, and the async callback afterwards.
        // One with id 0 gets only the async callback.
        if (message.m_ui64AcknowledgeID != 0 &&
            !PreProcessSyncMessage(message.m_ulSenderID, message.m_ulCode, message.m_ui64Parameter))
            OnReceiveSyncMessage(message.m_ulSenderID, message.m_ulCode, message.m_ui64Parameter);
        {
            // The entry taken above, not the first one taken: a send from inside the
            // callback may have taken and finished later ones meanwhile.
            CChannelLock lock(m_pChannel.get());
            // The position still names the same entry: its slot for this participant is in state
            // 1, and PurgeMessages does not advance past such an entry.
            m_pChannel->MessageProcessed(ownID, position);
        }
        if (!PreProcessAsyncMessage(message.m_ulSenderID, message.m_ulCode, message.m_ui64Parameter))
            OnReceiveAsyncMessage(message.m_ulSenderID, message.m_ulCode, message.m_ui64Parameter);
    }
}

// A join is handled in the sync phase, so this participant has the joiner in its list and has run
// OnJoin before its part of the acknowledgement is given.
bool CkzIPCParticipant::PreProcessSyncMessage(ULONG senderID, ULONG code, ULONGLONG)
{
    if (code != KZ_IPC_JOIN_CODE)
        return false;
    OnInternalJoin(senderID);
    return true;
}

// Swallows the join code, already dealt with in the sync phase, so that it never reaches
// OnReceiveAsyncMessage.
bool CkzIPCParticipant::PreProcessAsyncMessage(ULONG, ULONG code, ULONGLONG)
{
    return code == KZ_IPC_JOIN_CODE;
}

void CkzIPCParticipant::OnInternalJoin(ULONG participantID)
{
    std::vector<ULONG> departed;
    {
        CChannelLock lock(m_pChannel.get());
        UpdateListOfOtherParticipants(&departed);
    }
    // Must come before the callbacks: a callback that sends waits on this waiter and maps its
    // indices through the new m_aulOtherIDs.
    ReconstructEventWaiter();
    ReportDeparted(departed, 0);
    // A joiner that has left again before its join was processed is not announced.
    if (IsOtherParticipant(participantID))
        OnJoin(participantID, true);
}

void CkzIPCParticipant::OnInternalQuit(ULONG participantID)
{
    std::vector<ULONG> departed;
    {
        CChannelLock lock(m_pChannel.get());
        m_pChannel->RemoveParticipant(participantID);
        UpdateListOfOtherParticipants(&departed);
    }
    ReconstructEventWaiter();
    OnQuit(participantID);
    // The participant removed above was still in the old list, so the update reports it as
    // departed too. With others 7 and 9, where 7 has ended and 9 is already unlisted, departed is
    // 7 and 9; OnQuit(7) has been called, and only 9 is left to report.
    ReportDeparted(departed, participantID);
}

void CkzIPCParticipant::ReportDeparted(const std::vector<ULONG>& departed, ULONG except)
{
    for (ULONG id : departed)
        if (id != except)
            OnQuit(id);
}

// Reads the list without m_pOthersLock, which is sound only on the receive thread, the one that
// writes it.
bool CkzIPCParticipant::IsOtherParticipant(ULONG participantID)
{
    return std::find(m_aulOtherIDs, m_aulOtherIDs + m_ulOtherCount, participantID) != m_aulOtherIDs + m_ulOtherCount;
}

// Called on the receive thread with the channel lock held; ReconstructEventWaiter must follow
// before the next wait, or indices and ids no longer match. If the old list is 5, 8 and the
// channel now lists 8, 11, then 5 is removed and reported, and 11 is simply taken over.
void CkzIPCParticipant::UpdateListOfOtherParticipants(std::vector<ULONG>* departed)
{
    // Goes in as the capacity of the arrays and comes back as the number of participants.
    ULONG count = kMaxParticipants;
    ULONG ids[kMaxParticipants];
    CKzHandleSyncObject* liveness[kMaxParticipants];
    if (!m_pChannel->GetParticipants(&count, ids, liveness))
        return;
    const ULONG ownID = m_ulParticipantID.load();
    ULONG others = 0;
    ULONG otherIDs[kMaxParticipants];
    CKzHandleSyncObject* otherLiveness[kMaxParticipants];
    for (ULONG k = 0; k < count; ++k) {
        if (ids[k] == ownID)
            continue;
        otherIDs[others] = ids[k];
        otherLiveness[others] = liveness[k];
        ++others;
    }
    // Participants that another one found departed and unlisted before this thread saw
    // their end: reported here, and their local entries dropped (their ids may come back
    // as new threads).
    for (ULONG k = 0; k < m_ulOtherCount; ++k) {
        if (std::find(otherIDs, otherIDs + others, m_aulOtherIDs[k]) != otherIDs + others)
            continue;
        m_pChannel->RemoveParticipant(m_aulOtherIDs[k]);
        if (departed)
            departed->push_back(m_aulOtherIDs[k]);
    }
    // Ids, liveness objects and count change together under the lock, so a thread copying the list
    // never sees a mixture.
    CKzAutoLock lock(m_pOthersLock.get());
    std::copy(otherIDs, otherIDs + others, m_aulOtherIDs);
    std::copy(otherLiveness, otherLiveness + others, m_apOtherLiveness);
    m_ulOtherCount = others;
}

void CkzIPCParticipant::ReconstructEventWaiter()
{
    // The order of the calls gives the wait indices: quit 0, receive 1, and the other at list
    // index k at 2 + k.
    m_pEventWaiter->ClearEventWaiter();
    m_pEventWaiter->AddEvent(m_pQuitEvent.get());
    m_pEventWaiter->AddEvent(m_pReceiveEvent.get());
    for (ULONG k = 0; k < m_ulOtherCount; ++k)
        m_pEventWaiter->AddEvent(m_apOtherLiveness[k]);
}

// Waits for an acknowledgement on the receive thread while still serving its events. With a plain
// wait, two participants sending to each other from callbacks would each block the other until the
// time-out. The time-out starts anew after each event, so it does not limit the whole wait.
bool CkzIPCParticipant::WaitOnEvents(CKzEvent* acknowledgeEvent)
{
    CKzHandleSyncObject* extra[1] = {acknowledgeEvent};
    while (!m_bStopped) {
        const ULONG others = m_ulOtherCount;
        // The extra event follows the waiter's own objects: with two others they take indices 2
        // and 3, and the acknowledgement answers 4.
        const int index = m_pEventWaiter->WaitOnEvents(kAcknowledgeTimeoutMs, 1, extra);
        if (index < 0)
            return false;
        if (index == kQuitIndex)
            m_bStopped = true;
        else if (index == kReceiveIndex)
            OnInternalReceive();
        else if (static_cast<ULONG>(index) == kFirstOtherIndex + others)
            return true;
        else if (static_cast<ULONG>(index - kFirstOtherIndex) < others)
            OnInternalQuit(m_aulOtherIDs[index - kFirstOtherIndex]);
    }
    return false;
}

// --- Posts and sends ---

bool CkzIPCParticipant::AddMessageToChannel(ULONG count, const ULONG* recipients, const CkzIPCMessage& message)
{
    ULONG others[kMaxParticipants];
    if (!recipients) {
        // Released before the channel lock is taken. The receive thread takes m_pOthersLock while
        // it holds the channel lock, so nesting them the other way round here could deadlock.
        CKzAutoLock lock(m_pOthersLock.get());
        count = m_ulOtherCount;
        std::copy(m_aulOtherIDs, m_aulOtherIDs + count, others);
        recipients = others;
    }
    if (count == 0)
        return false;
    // Held across the whole operation, so LeaveChannel cannot destroy the channel object while it
    // is in use.
    CKzAutoLock lock(m_pChannelLock.get());
    if (!m_pChannel)
        return false;
    CChannelLock channelLock(m_pChannel.get());
    return m_pChannel->AddMessage(count, recipients, &message);
}

// Codes from KZ_IPC_JOIN_CODE upwards are refused, which keeps callers from forging a join. True
// means the message was queued, not that it was received.
bool CkzIPCParticipant::PostIPMessage(ULONG count, const ULONG* recipients, ULONG code, ULONGLONG parameter)
{
    if (m_bStopped || code >= KZ_IPC_JOIN_CODE)
        return false;
    CkzIPCMessage message;
    message.m_ulSenderID = m_ulParticipantID.load();
    message.m_ulCode = code;
    message.m_ui64Parameter = parameter;
    try {
        return AddMessageToChannel(count, recipients, message);
    } catch (const CKzBaseException&) {
        return false;
    }
}

// Answers whether the message was queued, not whether it was acknowledged: a wait that runs out
// still gives true.
bool CkzIPCParticipant::SendIPMessage(ULONG count, const ULONG* recipients, ULONG code, ULONGLONG parameter)
{
    if (m_bStopped || code >= KZ_IPC_JOIN_CODE)
        return false;
    CIPCServiceFactorySingleton& services = CIPCServiceFactorySingleton::GetInstance();
    bool queued = false;
    bool acknowledged = false;
    try {
        std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> element = services.TakeAcknowledgeElement();
        CkzIPCMessage message;
        message.m_ulSenderID = m_ulParticipantID.load();
        message.m_ulCode = code;
        message.m_ui64Parameter = parameter;
        message.m_ui64AcknowledgeID = element->GetID();
        queued = AddMessageToChannel(count, recipients, message);
        if (queued) {
            if (IsReceiveThread()) {
                acknowledged = WaitOnEvents(element->GetEvent());
            } else {
                CKzHandleSyncObject* event[1] = {element->GetEvent()};
                acknowledged = WaitForAll(event, 1, kAcknowledgeTimeoutMs);
            }
        }
        // An element whose acknowledgement may still come is dropped, not reused: the
        // late acknowledgement would release a later send before its recipients ran.
        if (!queued || acknowledged)
            services.ReturnAcknowledgeElement(std::move(element));
    } catch (const CKzBaseException&) {
    }
    return queued;
}
