// The message ring of a channel, worked on directly: initialisation, space, the entry
// layout across the ring's end, the purge order, finishing a named entry, and blocks
// that another process has corrupted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KzIPCMessageQueue.h"

namespace {

const ULONG kA = 0x1001;
const ULONG kB = 0x1002;
const ULONG kC = 0x1003;

CkzIPCMessage Message(ULONG sender, ULONG code, ULONGLONG parameter, ULONGLONG acknowledgeID)
{
    CkzIPCMessage message;
    message.m_ulSenderID = sender;
    message.m_ulCode = code;
    message.m_ui64Parameter = parameter;
    message.m_ui64AcknowledgeID = acknowledgeID;
    return message;
}

class KzIPCMessageQueue : public testing::Test
{
protected:
    KzIPCMessageQueue() : m_oQueue("QueueTest") { m_oQueue.InitializeWhenNew(); }

    DWORD Read() { return m_oQueue.GetData()[CkzIPCMessageQueue::kReadIndex]; }
    DWORD Write() { return m_oQueue.GetData()[CkzIPCMessageQueue::kWriteIndex]; }
    void SetPositions(DWORD read, DWORD write)
    {
        m_oQueue.GetData()[CkzIPCMessageQueue::kReadIndex] = read;
        m_oQueue.GetData()[CkzIPCMessageQueue::kWriteIndex] = write;
    }
    bool Push(std::vector<ULONG> ids, const CkzIPCMessage& message)
    {
        return m_oQueue.PushMessage(static_cast<ULONG>(ids.size()), ids.data(), &message);
    }
    // Takes and finishes id's next message.
    void Process(ULONG id)
    {
        CkzIPCMessage message;
        ASSERT_TRUE(m_oQueue.TakeMessage(id, &message));
        ASSERT_TRUE(m_oQueue.FinishMessage(id, nullptr, nullptr));
    }

    CkzIPCMessageQueue m_oQueue;
};

TEST_F(KzIPCMessageQueue, ANewBlockIsInitialisedOnceAndASecondObjectSeesItsContents)
{
    EXPECT_EQ(m_oQueue.Marker(), 1u);
    EXPECT_EQ(Read(), 2u);
    EXPECT_EQ(Write(), 2u);
    ASSERT_TRUE(Push({kA}, Message(kB, 7, 0, 0)));

    CkzIPCMessageQueue second("QueueTest");
    EXPECT_FALSE(second.InitializeWhenNew());
    EXPECT_EQ(second.GetData()[CkzIPCMessageQueue::kWriteIndex], 11u);
    CkzIPCMessage message;
    ASSERT_TRUE(second.TakeMessage(kA, &message));
    EXPECT_EQ(message.m_ulCode, 7u);
}

TEST_F(KzIPCMessageQueue, FiftyRecipientEntriesTakeOneHundredSevenWordsAndOnlyThreeFit)
{
    std::vector<ULONG> fifty;
    for (ULONG k = 0; k < 50; ++k)
        fifty.push_back(0x2000 + k);
    for (DWORD i = 1; i <= 3; ++i) {
        ASSERT_TRUE(Push(fifty, Message(kA, i, 0, 0)));
        EXPECT_EQ(Write(), 2 + 107 * i);
    }
    EXPECT_FALSE(Push(fifty, Message(kA, 4, 0, 0)));
    EXPECT_EQ(Write(), 323u);
    // The 76 words left take one more entry of 34 recipients (75 words) but not of 35.
    EXPECT_FALSE(Push(std::vector<ULONG>(35, kA), Message(kA, 5, 0, 0)));
    EXPECT_TRUE(Push(std::vector<ULONG>(34, kA), Message(kA, 5, 0, 0)));
    EXPECT_EQ(Write(), 398u);
}

TEST_F(KzIPCMessageQueue, AnEntryCrossingTheRingEndContinuesAtTwoAndReadsBackUnchanged)
{
    SetPositions(395, 395);
    ASSERT_TRUE(Push({kA, kB}, Message(kC, 0x12345678, 0x0102030405060708ull, 0x1112131415161718ull)));
    EXPECT_EQ(Write(), 8u);

    volatile DWORD* data = m_oQueue.GetData();
    const std::vector<DWORD> expected = {2, kA, 0, kB, 0, // 395 .. 399
                                         kC, 0x12345678, 0x01020304, 0x05060708, 0x15161718, 0x11121314}; // 2 .. 7
    const std::vector<DWORD> indices = {395, 396, 397, 398, 399, 2, 3, 4, 5, 6, 7};
    for (size_t i = 0; i < indices.size(); ++i)
        EXPECT_EQ(data[indices[i]], expected[i]) << "data index " << indices[i];

    for (ULONG id : {kA, kB}) {
        CkzIPCMessage message;
        ASSERT_TRUE(m_oQueue.TakeMessage(id, &message));
        EXPECT_EQ(message.m_ulSenderID, kC);
        EXPECT_EQ(message.m_ulCode, 0x12345678u);
        EXPECT_EQ(message.m_ui64Parameter, 0x0102030405060708ull);
        EXPECT_EQ(message.m_ui64AcknowledgeID, 0x1112131415161718ull);
    }
    ULONG sender;
    ULONGLONG acknowledgeID;
    ASSERT_TRUE(m_oQueue.FinishMessage(kA, &sender, &acknowledgeID));
    EXPECT_EQ(acknowledgeID, 0u);
    ASSERT_TRUE(m_oQueue.FinishMessage(kB, &sender, &acknowledgeID));
    EXPECT_EQ(sender, kC);
    EXPECT_EQ(acknowledgeID, 0x1112131415161718ull);
    EXPECT_EQ(Read(), 8u);
}

TEST_F(KzIPCMessageQueue, APurgeStopsAtAnEntryWithARecipientStillTakingIt)
{
    ASSERT_TRUE(Push({kA, kB}, Message(kC, 1, 0, 0)));
    ASSERT_TRUE(Push({kA}, Message(kC, 2, 0, 0)));
    Process(kA);
    Process(kA);
    CkzIPCMessage message;
    ASSERT_TRUE(m_oQueue.TakeMessage(kB, &message)); // states 2, 1; the later entry is done
    m_oQueue.PurgeMessages();
    EXPECT_EQ(Read(), 2u);

    ASSERT_TRUE(m_oQueue.FinishMessage(kB, nullptr, nullptr));
    EXPECT_EQ(Read(), Write());
}

TEST_F(KzIPCMessageQueue, OnlyTheLastRecipientToFinishASentMessageReportsItsAcknowledgement)
{
    ASSERT_TRUE(Push({kA, kB}, Message(kC, 1, 0, 0xABCDull)));
    ASSERT_TRUE(Push({kA}, Message(kC, 2, 0, 0))); // posted: never acknowledged
    CkzIPCMessage message;
    ASSERT_TRUE(m_oQueue.TakeMessage(kA, &message));
    ASSERT_TRUE(m_oQueue.TakeMessage(kB, &message));
    ULONG sender = 99;
    ULONGLONG acknowledgeID = 99;
    ASSERT_TRUE(m_oQueue.FinishMessage(kB, &sender, &acknowledgeID));
    EXPECT_EQ(sender, 0u);
    EXPECT_EQ(acknowledgeID, 0u);
    ASSERT_TRUE(m_oQueue.FinishMessage(kA, &sender, &acknowledgeID));
    EXPECT_EQ(sender, kC);
    EXPECT_EQ(acknowledgeID, 0xABCDull);

    ASSERT_TRUE(m_oQueue.TakeMessage(kA, &message));
    ASSERT_TRUE(m_oQueue.FinishMessage(kA, &sender, &acknowledgeID));
    EXPECT_EQ(acknowledgeID, 0u);
    EXPECT_FALSE(m_oQueue.TakeMessage(kA, &message));
    EXPECT_FALSE(m_oQueue.FinishMessage(kA, &sender, &acknowledgeID));
}

// A send made from inside a callback takes and finishes a later message while the
// first is still taken: finishing by position keeps each acknowledgement with its entry.
TEST_F(KzIPCMessageQueue, FinishingTheEntryTakenAtAPositionLeavesEarlierTakenOnesTaken)
{
    ASSERT_TRUE(Push({kA}, Message(kB, 1, 0, 0x11)));
    ASSERT_TRUE(Push({kA}, Message(kC, 2, 0, 0x22)));
    CkzIPCMessage message;
    DWORD first = 0, second = 0;
    ASSERT_TRUE(m_oQueue.TakeMessage(kA, &message, &first));
    ASSERT_TRUE(m_oQueue.TakeMessage(kA, &message, &second));
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(second, 11u);

    ULONG sender;
    ULONGLONG acknowledgeID;
    ASSERT_TRUE(m_oQueue.FinishMessage(kA, &sender, &acknowledgeID, second));
    EXPECT_EQ(sender, kC);
    EXPECT_EQ(acknowledgeID, 0x22u);
    EXPECT_FALSE(m_oQueue.FinishMessage(kA, &sender, &acknowledgeID, second)); // done already
    EXPECT_FALSE(m_oQueue.FinishMessage(kA, &sender, &acknowledgeID, 5));      // no entry starts there
    EXPECT_EQ(Read(), 2u);
    ASSERT_TRUE(m_oQueue.FinishMessage(kA, &sender, &acknowledgeID, first));
    EXPECT_EQ(acknowledgeID, 0x11u);
    EXPECT_EQ(Read(), Write());
}

TEST_F(KzIPCMessageQueue, PushRefusesNoRecipientsMissingArgumentsAndCountsWhoseSizeWouldOverflow)
{
    const CkzIPCMessage message = Message(kA, 1, 0, 0);
    const ULONG id = kB;
    EXPECT_FALSE(m_oQueue.PushMessage(0, &id, &message));
    EXPECT_FALSE(m_oQueue.PushMessage(1, nullptr, &message));
    EXPECT_FALSE(m_oQueue.PushMessage(1, &id, nullptr));
    // 2n + 7 is 7 in 32-bit arithmetic: refused before a single id is read.
    EXPECT_FALSE(m_oQueue.PushMessage(0x80000000u, &id, &message));
    EXPECT_EQ(Write(), 2u);
}

// A block that another process has written wrongly: the queue reads it as empty from the
// first bad word on, refuses to add to bad positions, and never leaves the block.
struct SCorruptCase
{
    const char* name;
    std::vector<std::pair<DWORD, DWORD>> words; // data index, value, written after one good entry
    bool pushRefused;
};

class KzIPCMessageQueueCorrupted : public KzIPCMessageQueue, public testing::WithParamInterface<SCorruptCase>
{
};

TEST_P(KzIPCMessageQueueCorrupted, ReadsAsEmptyAndNeverLeavesTheBlock)
{
    ASSERT_TRUE(Push({kA}, Message(kB, 1, 0, 0x5)));
    for (const auto& word : GetParam().words)
        m_oQueue.GetData()[word.first] = word.second;
    const DWORD read = Read(), write = Write();

    CkzIPCMessage message;
    EXPECT_FALSE(m_oQueue.TakeMessage(kA, &message));
    EXPECT_FALSE(m_oQueue.FinishMessage(kA, nullptr, nullptr));
    m_oQueue.PurgeMessages();
    EXPECT_EQ(Read(), read);
    EXPECT_EQ(m_oQueue.PushMessage(1, &kA, &message), !GetParam().pushRefused);
    if (GetParam().pushRefused) {
        EXPECT_EQ(Write(), write);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, KzIPCMessageQueueCorrupted,
    testing::Values(SCorruptCase{"ReadBelowTheRing", {{0, 1}}, true}, SCorruptCase{"ReadPastTheRing", {{0, 400}}, true},
                    SCorruptCase{"WriteBelowTheRing", {{1, 0}}, true},
                    SCorruptCase{"WriteFarOut", {{1, 0xFFFFFFFFu}}, true},
                    SCorruptCase{"NoRecipients", {{2, 0}}, false},
                    SCorruptCase{"LongerThanTheUsedWords", {{2, 2}}, false},
                    SCorruptCase{"CountWhoseSizeOverflows", {{2, 0x80000001u}}, false},
                    SCorruptCase{"HugeCount", {{2, 0xFFFFFFFFu}}, false}),
    [](const testing::TestParamInfo<SCorruptCase>& info) { return std::string(info.param.name); });

// An entry that fits the used words but whose successor does not: the first is served,
// the walk stops at the second.
TEST_F(KzIPCMessageQueue, TheWalkServesTheEntriesBeforeABadOne)
{
    ASSERT_TRUE(Push({kA}, Message(kB, 1, 0, 0)));
    ASSERT_TRUE(Push({kA}, Message(kB, 2, 0, 0)));
    m_oQueue.GetData()[11] = 50; // the second entry's count: 107 words, 9 used
    CkzIPCMessage message;
    ASSERT_TRUE(m_oQueue.TakeMessage(kA, &message));
    EXPECT_EQ(message.m_ulCode, 1u);
    EXPECT_FALSE(m_oQueue.TakeMessage(kA, &message));
    ASSERT_TRUE(m_oQueue.FinishMessage(kA, nullptr, nullptr));
    EXPECT_EQ(Read(), 11u); // past the good entry, stopped at the bad one
}

} // namespace
