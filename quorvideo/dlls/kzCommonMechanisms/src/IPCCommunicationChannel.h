// One participant's view of a named inter-process channel C: the channel mutex
// C + "_Mutex", the participant block "TKzInterProcessGrowArray" + C +
// "_Participant_IDs_Array" (52 words: marker, count n of 0 to 50, then the ids in join
// order) and the message queue block (see CkzIPCMessageQueue), with local entries for
// the participants it has met (id, the object that shows whether the participant's
// receive thread lives, and its receive event).
//
// Every operation but the constructor, the destructor, Lock and Unlock answers false
// unless the calling thread holds the channel through Lock. The channel mutex serialises
// every read and write of both blocks, across processes and between the threads of one
// process, and the signalling of receive and acknowledgement events that follows.
//
// The participant block is written by every process of the channel: a count above 50
// makes the block read as holding nobody, and joins are refused while it lasts. A listed
// id whose thread can no longer be opened is a participant that has departed; it is
// removed as RemoveParticipant removes one.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "KzIPCMessageQueue.h"
#include "KzInterProcessArray.h"
#include "KzSync.h"

class CIPCCommunicationChannel
{
public:
    static const ULONG kMaxParticipants = 50;

    // Creates or opens the channel's mutex and blocks under the mutex, initialising each
    // block whose marker is 0, and makes local entries for the participants listed.
    explicit CIPCCommunicationChannel(LPCSTR channelName);
    // Releases both blocks under the mutex, then the mutex and the local entries.
    ~CIPCCommunicationChannel();
    CIPCCommunicationChannel(const CIPCCommunicationChannel&) = delete;
    CIPCCommunicationChannel& operator=(const CIPCCommunicationChannel&) = delete;

    // Waits without time-out for the channel mutex (one left by a process that ended
    // holding it counts as taken) and marks the channel locked by the calling thread.
    // False, taking nothing, when the thread holds it already: the lock does not nest.
    bool Lock();
    // Clears the mark and releases the mutex; false when the calling thread does not
    // hold the channel.
    bool Unlock();

    // Whether id stands among the listed participants; its place through position.
    bool IsParticipant(ULONG id, ULONG* position = nullptr);
    // The listed ids in block order and, for each, the liveness object of its local
    // entry (owned by the channel until the entry goes); the slots after them up to the
    // capacity are cleared. *count is the capacity on entry and the number listed on
    // return. False when more are listed than the capacity holds.
    bool GetParticipants(ULONG* count, ULONG* ids, CKzHandleSyncObject** liveness);
    // Lists ownID after the others and sends the join message {ownID, KZ_IPC_JOIN_CODE,
    // 0, acknowledgeID} to the earlier participants, whose last one to process it sets
    // acknowledgeEvent; the first participant's event is set at once. False when
    // acknowledgeID is 0, the event is null, ownID is listed already, 50 are listed, or
    // the join message cannot be queued (ownID is then not listed).
    bool RegisterParticipant(ULONG ownID, ULONGLONG acknowledgeID, CKzEvent* acknowledgeEvent);
    // Finishes everything still addressed to id, new or taken, setting the
    // acknowledgements that become due, drops its local entry and unlists it. A
    // participant that ended inside a callback leaves an entry it had taken; finishing
    // it too lets the ring move past it and releases its sender.
    bool RemoveParticipant(ULONG id);
    // Queues message for the n recipients (all listed) and sets their receive events.
    // False, queueing nothing, when a recipient is not listed or has departed (it is then
    // removed), n is 0, or the ring is too full.
    bool AddMessage(ULONG n, const ULONG* ids, const CkzIPCMessage* message);
    // Takes the next message addressed to the listed id (see TakeMessage).
    bool GetNextMessage(ULONG id, CkzIPCMessage* message, DWORD* position = nullptr);
    // Finishes id's taken message, the one taken at position when given; when that makes
    // an acknowledgement due and its sender is still listed, sets the sender's
    // acknowledgement event. True when a message was finished.
    bool MessageProcessed(ULONG id, DWORD position = CkzIPCMessageQueue::kAnyEntry);

private:
    friend class CIPCCommunicationChannelTestAccess;

    struct SLocalEntry
    {
        ULONG id;
        std::unique_ptr<CKzHandleSyncObject> liveness;
        std::unique_ptr<CKzEvent> receiveEvent;
    };

    bool IsLockedHere() const;
    // The listed count, false when the block holds more than 50.
    bool ListedCount(DWORD* count);
    volatile DWORD* ParticipantWords() { return m_pParticipants->GetData(); }
    // When the marker is 0: marker 1, count 0, every id 0.
    void InitializeParticipantsWhenNew();

    SLocalEntry* FindEntry(ULONG id);
    // Null when the participant's thread cannot be opened: it has departed.
    SLocalEntry* FindOrCreateEntry(ULONG id);
    void DropEntry(ULONG id);
    // Makes local entries for the listed ids and removes those that have departed.
    void RemoveDeparted();
    // Sets the acknowledgement event of id when sender is listed.
    void Acknowledge(ULONG sender, ULONGLONG acknowledgeID);

    CKzMutex m_oMutex;
    std::atomic<DWORD> m_ulLockOwner;
    std::unique_ptr<TKzInterProcessGrowArray<DWORD>> m_pParticipants;
    std::unique_ptr<CkzIPCMessageQueue> m_pQueue;
    std::vector<std::unique_ptr<SLocalEntry>> m_oEntries;
};
