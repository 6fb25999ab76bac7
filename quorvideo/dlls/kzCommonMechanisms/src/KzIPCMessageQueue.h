// The message queue of a channel: the shared block "TKzInterProcessArray" + C +
// "_Message_Queue" of 401 words. After the marker come 400 data words: the read position
// (data index 0), the write position (1), and a ring of 398 words (2 .. 399) holding the
// message entries. Positions are data indices; advancing wraps past 399 back to 2; read
// equal to write is an empty ring, and one ring word always stays free.
//
// An entry at position p for n recipients, each field one word at wrap(p + offset):
//   0 n | 1+2k recipient k's id | 2+2k its state (0 new, 1 taken, 2 done) |
//   2n+1 sender | 2n+2 code | 2n+3 parameter high | 2n+4 parameter low |
//   2n+5 acknowledgement id low | 2n+6 acknowledgement id high
// so an entry takes 2n + 7 words.
//
// Every process of the channel writes the block, so nothing read from it is trusted: a
// read or write position outside 2 .. 399 makes the queue read as empty and refuse new
// entries; the walk over the entries stops at the first entry whose recipient count is 0
// or whose 2n + 7 words do not fit in the used part of the ring, and treats everything
// from there as absent. No read or write leaves the block and every walk ends.
//
// The caller holds the channel mutex around every operation.
#pragma once

#include <memory>

#include "KzIPCMessage.h"
#include "KzInterProcessArray.h"

class CkzIPCMessageQueue
{
public:
    static const DWORD kDataWords = 400;
    static const DWORD kReadIndex = 0;
    static const DWORD kWriteIndex = 1;
    static const DWORD kRingFirst = 2;
    static const DWORD kRingWords = 398;
    // FinishMessage's position for "the first entry with a taken slot of the id".
    static const DWORD kAnyEntry = 0;

    // Opens or creates the block of the channel name.
    explicit CkzIPCMessageQueue(LPCSTR channelName);

    // When the marker is 0: marker 1, read and write positions 2, the ring zeroed; true
    // when this call initialised the block.
    bool InitializeWhenNew();

    // Writes the entry for n recipients (every state 0) at the write position and
    // advances the write position. False, writing nothing, when n is 0, ids or message is
    // null, the positions are invalid or the ring has fewer than 2n + 7 free words.
    bool PushMessage(ULONG n, const ULONG* ids, const CkzIPCMessage* message);
    // The first recipient slot of id in state 0 becomes 1; the entry's sender, code,
    // parameter and acknowledgement id are copied to message, and its position to
    // position when given. False when there is none.
    bool TakeMessage(ULONG id, CkzIPCMessage* message, DWORD* position = nullptr);
    // The first recipient slot of id in state 1 (only in the entry at position, unless
    // position is kAnyEntry) becomes 2. sender and acknowledgeID are set to 0, or, when
    // every recipient of the entry is now done and its acknowledgement id is not 0, to
    // the entry's sender and acknowledgement id. Then PurgeMessages. False when there is
    // no such slot.
    bool FinishMessage(ULONG id, ULONG* sender, ULONGLONG* acknowledgeID, DWORD position = kAnyEntry);
    // Advances the read position over the entries at its head whose recipients are all
    // done; an entry with a recipient in state 0 or 1 stops it.
    void PurgeMessages();

    // The 400 data words (read, write, ring).
    volatile DWORD* GetData() { return m_oArray.GetData(); }
    volatile DWORD& Marker() { return m_oArray.Marker(); }

    // wrap(x): x below 400, otherwise x - 398.
    static DWORD Wrap(DWORD x) { return x < kDataWords ? x : x - kRingWords; }

private:
    // One entry as the walk found it.
    struct SEntry
    {
        DWORD position;
        DWORD recipients;
    };

    // Reads both positions; false when either lies outside the ring.
    bool ReadPositions(DWORD* read, DWORD* write);
    // Ring words from read up to write.
    static DWORD UsedWords(DWORD read, DWORD write);
    // The entry at position with remaining used words ahead of it; false when it is
    // malformed (no recipient, or longer than what remains).
    bool ReadEntry(DWORD position, DWORD remaining, SEntry* entry);
    // Calls visit(entry) for each well-formed entry from the read position, in order,
    // until visit answers true; the answer is whether it did.
    template <class Visit>
    bool ForEachEntry(Visit visit);
    // The first slot of id in the wanted state of the entry; false when none.
    bool FindSlot(const SEntry& entry, ULONG id, DWORD state, DWORD* stateIndex);
    bool AllDone(const SEntry& entry);
    void ReadMessage(const SEntry& entry, CkzIPCMessage* message);

    DWORD Word(DWORD offsetFromPosition, DWORD position) { return GetData()[Wrap(position + offsetFromPosition)]; }

    TKzInterProcessArray<DWORD> m_oArray;
};
