// A participant of a named inter-process channel: it joins the channel, learns which
// other participants exist and when they join or leave (also when their process dies),
// posts messages, sends messages that wait for every recipient's acknowledgement, and
// receives messages through four callbacks of the derived class. A message carries the
// sender's participant id, a 32-bit code below 0xFFFF0000 and a 64-bit parameter (a
// pointer in it means something in the sender's process only).
//
// Each participant runs one receive thread, in a single-threaded COM apartment, that does
// all the channel work and runs every callback, one at a time. A callback may post and
// send (a send then serves the receive thread's own events while it waits). Posts, sends
// and GetParticipantID may be called from any thread.
//
// Destruction waits for the receive thread to end, so a participant is never destroyed
// from inside its own callbacks. A derived class calls UninitializeParticipant in its own
// destructor: until the receive thread has ended, it may call the derived class's
// callbacks.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "KzCommonMechanisms.h"
#include "KzEventWaiter.h"
#include "KzSync.h"

class CKzThread;
class CIPCCommunicationChannel;
class CKzIPCAcknowledgeEventPoolElement;
class CkzIPCMessage;

class KZCOMMONMECHANISMS_API CkzIPCParticipant
{
public:
    // The most participants a channel lists.
    static const ULONG kMaxParticipants = 50;

    // channelName is held, not copied: it must stay valid for the participant's life.
    // Nothing touches the channel yet; posts and sends answer false.
    explicit CkzIPCParticipant(LPCSTR channelName);
    // As UninitializeParticipant when initialised; waits for the receive thread to end.
    virtual ~CkzIPCParticipant();
    CkzIPCParticipant(const CkzIPCParticipant&) = delete;
    CkzIPCParticipant& operator=(const CkzIPCParticipant&) = delete;

    // Starts the receive thread, which joins the channel and reports the participants
    // present through OnJoin(id, false). Returns once every earlier participant has
    // processed the join (OnJoin(own id, true) in each), or after at most 25000 ms for
    // the start and 25000 ms for the join.
    void InitializeParticipant();
    // Makes the receive thread leave the channel (what is still addressed to it is
    // finished and acknowledged) and waits for it to end. Called from one of the
    // participant's own callbacks, it only asks the thread to end after the callback.
    void UninitializeParticipant();

    // 0 until the receive thread starts, then the receive thread's id.
    ULONG GetParticipantID() const;

    // Queues the message for count recipients, or, with a null array, for every other
    // participant as this participant knows them. False, queueing nothing, when the
    // participant is not running, for a code of 0xFFFF0000 or above, an unlisted
    // recipient, no recipient, or a full ring.
    bool PostIPMessage(ULONG count, const ULONG* recipients, ULONG code, ULONGLONG parameter);
    // As PostIPMessage, then waits until every recipient has processed the message
    // (OnReceiveSyncMessage has returned in each) or 25000 ms have passed; true when the
    // message was queued.
    bool SendIPMessage(ULONG count, const ULONG* recipients, ULONG code, ULONGLONG parameter);

protected:
    // All four run on the receive thread. A participant present at the start (joinedNow
    // false) or joining later (true).
    virtual void OnJoin(ULONG participantID, bool joinedNow) = 0;
    // A participant that left or whose process ended.
    virtual void OnQuit(ULONG participantID) = 0;
    // A sent message, before its sender is released.
    virtual void OnReceiveSyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter) = 0;
    // Every message: a posted one once its entry is finished, a sent one after its
    // OnReceiveSyncMessage.
    virtual void OnReceiveAsyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter) = 0;

private:
    bool StartWaitingThread();
    void StopWaitingThread();
    static unsigned __stdcall ThreadWaitOnEvents(void* argument);
    bool ThreadWaitOnEvents();
    // Serves the wait set with the acknowledgement event added until it is set (true),
    // the quit event is seen, or a wait of 25000 ms passes without any signal.
    bool WaitOnEvents(CKzEvent* acknowledgeEvent);
    void OnInternalReceive();
    void OnInternalJoin(ULONG participantID);
    void OnInternalQuit(ULONG participantID);
    bool PreProcessSyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter);
    bool PreProcessAsyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter);
    bool AddMessageToChannel(ULONG count, const ULONG* recipients, const CkzIPCMessage& message);
    // Refreshes the list of others from the channel (locked by the caller); the ids that
    // left the list without this participant seeing them end go to departed.
    void UpdateListOfOtherParticipants(std::vector<ULONG>* departed);
    void ReconstructEventWaiter();
    // OnQuit for each departed id but except.
    void ReportDeparted(const std::vector<ULONG>& departed, ULONG except);
    bool IsOtherParticipant(ULONG participantID);
    bool IsReceiveThread() const;
    // Unlists this participant and destroys the channel object (receive thread, at its end).
    void LeaveChannel();

    LPCSTR m_pszChannelName;
    std::atomic<ULONG> m_ulParticipantID;
    // Created and destroyed by the receive thread under m_pChannelLock, which posts and
    // sends of other threads hold while they use it.
    std::unique_ptr<CIPCCommunicationChannel> m_pChannel;
    std::unique_ptr<CKzCriticalSection> m_pChannelLock;
    std::unique_ptr<CKzEvent> m_pStartedEvent;
    std::unique_ptr<CKzEvent> m_pQuitEvent;
    std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> m_pJoinElement;
    std::unique_ptr<CKzEvent> m_pReceiveEvent;
    // The list of others, in participant-block order; written by the receive thread,
    // count and ids read by other threads under m_pOthersLock.
    ULONG m_ulOtherCount;
    ULONG m_aulOtherIDs[kMaxParticipants];
    CKzHandleSyncObject* m_apOtherLiveness[kMaxParticipants];
    std::unique_ptr<CKzCriticalSection> m_pOthersLock;
    std::unique_ptr<CKzEventWaiter> m_pEventWaiter;
    std::unique_ptr<CKzMutex> m_pReceiveThreadMarker;
    std::unique_ptr<CKzThread> m_pReceiveThread;
    // The receive thread's id while its routine runs, 0 otherwise: how a send or a stop
    // knows that it runs on the receive thread (the marker also yields to any thread
    // while no receive thread holds it).
    std::atomic<ULONG> m_ulReceiveThreadID;
    std::atomic<bool> m_bStopped;
    bool m_bInitialized;
};
