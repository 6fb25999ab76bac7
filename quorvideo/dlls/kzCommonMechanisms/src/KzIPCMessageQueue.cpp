// The message queue of a channel: a ring of message entries in shared memory.
#include "KzIPCMessageQueue.h"

#include <string>

namespace {

// Each recipient has a state word of its own in the entry, which goes from new to taken to done.
// An entry can leave the ring only when all its recipients are done.
const DWORD kStateNew = 0;
const DWORD kStateTaken = 1;
const DWORD kStateDone = 2;
// Words of an entry besides its recipients: the count, sender, code, two parameter words
// and two acknowledgement words.
const ULONGLONG kEntryFixedWords = 7;

std::string QueueName(LPCSTR channelName)
{
    return std::string(channelName ? channelName : "") + "_Message_Queue";
}

// 2n + 7 in 64 bits: a count read from the block or given by a caller cannot overflow.
ULONGLONG EntryWords(ULONGLONG recipients)
{
    // One recipient takes 9 words, 50 take 107.
    return 2 * recipients + kEntryFixedWords;
}

} // namespace

CkzIPCMessageQueue::CkzIPCMessageQueue(LPCSTR channelName)
    : m_oArray(QueueName(channelName).c_str(), kDataWords)
{
}

bool CkzIPCMessageQueue::InitializeWhenNew()
{
    // The caller holds the channel mutex, so no other process can come between this test and the
    // marker written at the end.
    if (Marker() != 0)
        return false;
    volatile DWORD* data = GetData();
    data[kReadIndex] = kRingFirst;
    data[kWriteIndex] = kRingFirst;
    for (DWORD i = kRingFirst; i < kDataWords; ++i)
        data[i] = 0;
    Marker() = 1;
    return true;
}

bool CkzIPCMessageQueue::ReadPositions(DWORD* read, DWORD* write)
{
    *read = GetData()[kReadIndex];
    *write = GetData()[kWriteIndex];
    // The indexes come from shared memory, so they are checked before use; one outside the ring
    // makes every queue operation built on them fail or do nothing.
    return *read >= kRingFirst && *read < kDataWords && *write >= kRingFirst && *write < kDataWords;
}

DWORD CkzIPCMessageQueue::UsedWords(DWORD read, DWORD write)
{
    // With read at 390 and write wrapped round to 10, 10 + 398 - 390 = 18 words are used, two
    // entries of one recipient. Equal indexes mean an empty ring.
    return write >= read ? write - read : write + kRingWords - read;
}

bool CkzIPCMessageQueue::ReadEntry(DWORD position, DWORD remaining, SEntry* entry)
{
    const DWORD recipients = GetData()[position];
    // An entry is accepted only if it fits in the used words left. This keeps the callers'
    // subtraction from remaining from going below zero and their walk inside the written part.
    if (recipients == 0 || EntryWords(recipients) > remaining)
        return false;
    entry->position = position;
    entry->recipients = recipients;
    return true;
}

// Walks from the oldest entry to the newest until visit answers true. False means that the end was
// reached or that the indexes or an entry did not make sense; callers do not learn which.
template <class Visit>
bool CkzIPCMessageQueue::ForEachEntry(Visit visit)
{
    DWORD read, write;
    if (!ReadPositions(&read, &write))
        return false;
    DWORD position = read;
    DWORD remaining = UsedWords(read, write);
    // Each entry takes at least 9 words of the at most 397 used ones: the walk ends.
    while (remaining > 0) {
        SEntry entry;
        if (!ReadEntry(position, remaining, &entry))
            return false;
        if (visit(entry))
            return true;
        // The step uses the recipient count copied into entry, the one that was checked, not a
        // fresh read of the block.
        const DWORD words = static_cast<DWORD>(EntryWords(entry.recipients));
        remaining -= words;
        position = Wrap(position + words);
    }
    return false;
}

// Slot k of an entry is the pair of id at word 1 + 2k and state at word 2 + 2k. The index returned
// is already wrapped, so the caller can write the new state straight to it.
bool CkzIPCMessageQueue::FindSlot(const SEntry& entry, ULONG id, DWORD state, DWORD* stateIndex)
{
    for (DWORD k = 0; k < entry.recipients; ++k) {
        if (Word(1 + 2 * k, entry.position) == id && Word(2 + 2 * k, entry.position) == state) {
            *stateIndex = Wrap(entry.position + 2 + 2 * k);
            return true;
        }
    }
    return false;
}

bool CkzIPCMessageQueue::AllDone(const SEntry& entry)
{
    for (DWORD k = 0; k < entry.recipients; ++k)
        if (Word(2 + 2 * k, entry.position) != kStateDone)
            return false;
    return true;
}

void CkzIPCMessageQueue::ReadMessage(const SEntry& entry, CkzIPCMessage* message)
{
    const DWORD n2 = 2 * entry.recipients;
    message->m_ulSenderID = Word(n2 + 1, entry.position);
    message->m_ulCode = Word(n2 + 2, entry.position);
    // The parameter is stored high word first but the acknowledgement id low word first;
    // PushMessage writes them in the same order.
    message->m_ui64Parameter = (static_cast<ULONGLONG>(Word(n2 + 3, entry.position)) << 32) | Word(n2 + 4, entry.position);
    message->m_ui64AcknowledgeID =
        Word(n2 + 5, entry.position) | (static_cast<ULONGLONG>(Word(n2 + 6, entry.position)) << 32);
}

bool CkzIPCMessageQueue::PushMessage(ULONG n, const ULONG* ids, const CkzIPCMessage* message)
{
    if (n == 0 || !ids || !message)
        return false;
    DWORD read, write;
    if (!ReadPositions(&read, &write))
        return false;
    // One word always stays free, because a full ring would otherwise look like an empty one. An
    // empty ring thus offers 397 words, enough for three entries of 50 recipients (321) but not
    // four (428).
    const DWORD freeWords = kRingWords - 1 - UsedWords(read, write);
    // Passing this 64-bit test also bounds n, so that 2 * n below cannot overflow.
    if (EntryWords(n) > freeWords)
        return false;
    volatile DWORD* data = GetData();
    const DWORD n2 = 2 * n;
    data[write] = n;
    for (DWORD k = 0; k < n; ++k) {
        data[Wrap(write + 1 + 2 * k)] = ids[k];
        data[Wrap(write + 2 + 2 * k)] = kStateNew;
    }
    data[Wrap(write + n2 + 1)] = message->m_ulSenderID;
    data[Wrap(write + n2 + 2)] = message->m_ulCode;
    data[Wrap(write + n2 + 3)] = static_cast<DWORD>(message->m_ui64Parameter >> 32);
    data[Wrap(write + n2 + 4)] = static_cast<DWORD>(message->m_ui64Parameter);
    data[Wrap(write + n2 + 5)] = static_cast<DWORD>(message->m_ui64AcknowledgeID);
    data[Wrap(write + n2 + 6)] = static_cast<DWORD>(message->m_ui64AcknowledgeID >> 32);
    // The write index moves last: until then the new words lie outside the used part, and an entry
    // left half written is never read.
    data[kWriteIndex] = Wrap(write + n2 + 7);
    return true;
}

bool CkzIPCMessageQueue::TakeMessage(ULONG id, CkzIPCMessage* message, DWORD* position)
{
    if (!message)
        return false;
    // The walk starts at the oldest entry, so each recipient gets its messages in the order they
    // were queued.
    return ForEachEntry([&](const SEntry& entry) {
        DWORD stateIndex;
        if (!FindSlot(entry, id, kStateNew, &stateIndex))
            return false;
        GetData()[stateIndex] = kStateTaken;
        ReadMessage(entry, message);
        // The position goes on naming this entry until it is finished, since an entry with a taken
        // slot is not purged.
        if (position)
            *position = entry.position;
        return true;
    });
}

bool CkzIPCMessageQueue::FinishMessage(ULONG id, ULONG* sender, ULONGLONG* acknowledgeID, DWORD position)
{
    // Both results are cleared first, so on every path zeros tell the caller that no
    // acknowledgement is due.
    if (sender)
        *sender = 0;
    if (acknowledgeID)
        *acknowledgeID = 0;
    bool finished = false;
    ForEachEntry([&](const SEntry& entry) {
        if (position != kAnyEntry && entry.position != position)
            return false;
        DWORD stateIndex;
        // Without a named position the walk goes on to the id's oldest taken entry; with one it
        // stops here and nothing is finished.
        if (!FindSlot(entry, id, kStateTaken, &stateIndex))
            return position != kAnyEntry; // the named entry has no taken slot of the id
        GetData()[stateIndex] = kStateDone;
        finished = true;
        // Only the recipient that finishes last reports the acknowledgement, so the sender is
        // released once, after all of them.
        if (AllDone(entry)) {
            CkzIPCMessage message;
            ReadMessage(entry, &message);
            if (message.m_ui64AcknowledgeID != 0) {
                if (sender)
                    *sender = message.m_ulSenderID;
                if (acknowledgeID)
                    *acknowledgeID = message.m_ui64AcknowledgeID;
            }
        }
        return true;
    });
    if (!finished)
        return false;
    // The purge waits until the walk is over because it moves the read index. It runs even when no
    // acknowledgement is due.
    PurgeMessages();
    return true;
}

void CkzIPCMessageQueue::PurgeMessages()
{
    DWORD read, write;
    if (!ReadPositions(&read, &write))
        return;
    DWORD remaining = UsedWords(read, write);
    SEntry entry;
    // Space is freed from the front only. If A is unfinished and the later B is done, both stay;
    // once A is done, one call removes both.
    while (remaining > 0 && ReadEntry(read, remaining, &entry) && AllDone(entry)) {
        const DWORD words = static_cast<DWORD>(EntryWords(entry.recipients));
        remaining -= words;
        read = Wrap(read + words);
        GetData()[kReadIndex] = read;
    }
}
