// The channel's shared state: its named objects, block initialisation, the lock rule,
// joins and their acknowledgements, removal (also of a participant that died holding a
// message), departed ids, and blocks or a mutex that another process left behind bad.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IPCCommunicationChannel.h"
#include "IPCServiceFactorySingleton.h"
#include "KzIPCTestThreads.h"
#include "KzTestProcess.h"

// Exercises a channel both through its public calls and through the raw words of its shared
// blocks, so a test can check what a call left there and plant states that no call here produces.
// The access class reaches those words, and the helpers read them or build messages. The fixture
// holds the channel's lock from construction to destruction, because the operations answer false
// without it, and its participants are ids of real threads. Acknowledgements are seen as events of
// elements taken from the service factory: a wait of 0 ms tells whether one is set, so no outcome
// depends on timing.
class CIPCCommunicationChannelTestAccess
{
public:
    // Word 0 is the number of participants and their ids follow from word 1 in join order; zeros
    // fill a slot that a removal has freed.
    static volatile DWORD* Participants(CIPCCommunicationChannel& channel) { return channel.ParticipantWords(); }
    static volatile DWORD& ParticipantMarker(CIPCCommunicationChannel& channel)
    {
        return channel.m_pParticipants->Marker();
    }
    static CkzIPCMessageQueue& Queue(CIPCCommunicationChannel& channel) { return *channel.m_pQueue; }
};

namespace {

using Access = CIPCCommunicationChannelTestAccess;
using Element = std::unique_ptr<CKzIPCAcknowledgeEventPoolElement>;

// The caller owns the element and has to keep it for as long as it looks at the element's event.
Element TakeElement()
{
    return CIPCServiceFactorySingleton::GetInstance().TakeAcknowledgeElement();
}

// An acknowledgeID of 0 makes a message that nobody waits for; otherwise it is the id of the
// element whose event the last recipient's finish sets.
CkzIPCMessage Message(ULONG sender, ULONG code, ULONGLONG acknowledgeID)
{
    CkzIPCMessage message;
    message.m_ulSenderID = sender;
    message.m_ulCode = code;
    message.m_ui64AcknowledgeID = acknowledgeID;
    return message;
}

// Opens the object instead of creating it, so asking cannot bring the name into being. The handle
// is closed at once because an open one would keep the object alive and spoil a later check that
// it has gone.
bool NameExists(bool mapping, const std::string& name)
{
    HANDLE handle = mapping ? OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str())
                            : OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (handle)
        CloseHandle(handle);
    return handle != nullptr;
}

// Trusts the count in word 0, so it must not be called while a bad count is planted. Words {2, A,
// B} give {A, B}.
std::vector<ULONG> Listed(CIPCCommunicationChannel& channel)
{
    volatile DWORD* words = Access::Participants(channel);
    return std::vector<ULONG>(words + 1, words + 1 + words[0]);
}

// A locked channel with participants registered in order (joins processed).
class KzIPCChannel : public testing::Test
{
protected:
    // The lock belongs to the thread that takes it; gtest builds the fixture and runs the test
    // body on the same thread, so the body may use the channel directly.
    KzIPCChannel() : m_oThreads(4), m_oChannel("ChannelTest") { m_oChannel.Lock(); }
    ~KzIPCChannel() override { m_oChannel.Unlock(); }

    ULONG Id(size_t i) const { return m_oThreads.ids[i]; }
    // Registers the thread's id and has every earlier participant process its join.
    void Join(size_t i)
    {
        Element element = TakeElement();
        ASSERT_TRUE(m_oChannel.RegisterParticipant(Id(i), element->GetID(), element->GetEvent()));
        // Each earlier participant has just this join waiting, so one take and one finish clear
        // it. For i = 2, ids 0 and 1 each process one message, and the second finish releases the
        // newcomer. For i = 0 the loop does not run. The earlier indices must have joined already
        // and have nothing else queued.
        for (size_t k = 0; k < i; ++k) {
            CkzIPCMessage message;
            ASSERT_TRUE(m_oChannel.GetNextMessage(Id(k), &message));
            ASSERT_TRUE(m_oChannel.MessageProcessed(Id(k)));
        }
        EXPECT_TRUE(element->GetEvent()->Wait(0));
    }
    // Compares the read position with the write position. The queue always keeps one word of the
    // ring unused, so equal positions mean empty and not full.
    bool Empty()
    {
        volatile DWORD* data = Access::Queue(m_oChannel).GetData();
        return data[0] == data[1];
    }

    // Declared before the channel, so the threads are destroyed after it and the listed ids stay
    // those of running threads until then.
    SKzIPCTestThreads m_oThreads;
    CIPCCommunicationChannel m_oChannel;
};

TEST(KzIPCChannelBlocks, ANewChannelMakesItsNamedObjectsAndInitialisesBothBlocksOnce)
{
    // Lives outside the inner block so that its id still belongs to a running thread when the
    // second channel reads the list.
    CKzIPCTestThread participant;
    {
        CIPCCommunicationChannel channel("Blocks");
        EXPECT_TRUE(NameExists(false, "Blocks_Mutex"));
        EXPECT_TRUE(NameExists(true, "TKzInterProcessGrowArrayBlocks_Participant_IDs_Array"));
        EXPECT_TRUE(NameExists(false, "TKzInterProcessGrowArrayBlocks_Participant_IDs_Array_mutex"));
        EXPECT_TRUE(NameExists(true, "TKzInterProcessArrayBlocks_Message_Queue"));
        EXPECT_TRUE(NameExists(false, "TKzInterProcessArrayBlocks_Message_Queue_mutex"));
        ASSERT_TRUE(channel.Lock());
        EXPECT_EQ(Access::ParticipantMarker(channel), 1u);
        EXPECT_EQ(Access::Participants(channel)[0], 0u);
        EXPECT_EQ(Access::Queue(channel).Marker(), 1u);
        // Both positions start at 2, the first ring word after the two position words themselves.
        EXPECT_EQ(Access::Queue(channel).GetData()[0], 2u);
        EXPECT_EQ(Access::Queue(channel).GetData()[1], 2u);
        Element element = TakeElement();
        ASSERT_TRUE(channel.RegisterParticipant(participant.GetID(), element->GetID(), element->GetEvent()));
        ASSERT_TRUE(channel.Unlock());

        CIPCCommunicationChannel second("Blocks");
        ASSERT_TRUE(second.Lock());
        // The first object is still alive, so the second opens the same blocks. Had it initialised
        // them again, the count would be 0 here.
        EXPECT_EQ(Listed(second), std::vector<ULONG>{participant.GetID()});
        ASSERT_TRUE(second.Unlock());
    }
    // The last channel object of the name lets the blocks go.
    EXPECT_FALSE(NameExists(true, "TKzInterProcessArrayBlocks_Message_Queue"));
}

TEST(KzIPCChannelLock, OperationsAnswerFalseUnlessTheCallingThreadHoldsTheChannel)
{
    CKzIPCTestThread participant;
    const ULONG id = participant.GetID();
    CIPCCommunicationChannel channel("LockRule");
    Element element = TakeElement();
    CkzIPCMessage message = Message(id, 1, 0);
    ULONG count = 50;
    ULONG ids[50];
    CKzHandleSyncObject* liveness[50];
    // The table is run twice: once with the channel unlocked and once from a second thread while
    // this one holds it. GetParticipants overwrites count with the number found, so its entry sets
    // the capacity again on each run.
    const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
        {"IsParticipant", [&] { return channel.IsParticipant(id); }},
        {"GetParticipants", [&] { count = 50; return channel.GetParticipants(&count, ids, liveness); }},
        {"RegisterParticipant", [&] { return channel.RegisterParticipant(id, element->GetID(), element->GetEvent()); }},
        {"RemoveParticipant", [&] { return channel.RemoveParticipant(id); }},
        {"AddMessage", [&] { return channel.AddMessage(1, &id, &message); }},
        {"GetNextMessage", [&] { return channel.GetNextMessage(id, &message); }},
        {"MessageProcessed", [&] { return channel.MessageProcessed(id); }},
        {"Unlock", [&] { return channel.Unlock(); }},
    };
    for (const auto& operation : operations)
        EXPECT_FALSE(operation.second()) << operation.first << " without the lock";

    ASSERT_TRUE(channel.Lock());
    EXPECT_FALSE(channel.Lock()); // does not nest
    // With the id registered, IsParticipant would answer true for the holder, so its false in the
    // second thread comes from the lock rule and not from an unknown id.
    ASSERT_TRUE(channel.RegisterParticipant(id, element->GetID(), element->GetEvent()));
    std::thread([&] {
        for (const auto& operation : operations)
            EXPECT_FALSE(operation.second()) << operation.first << " from a thread that did not lock";
    }).join();
    // Shows that the other thread's RemoveParticipant and Unlock changed nothing: the id is still
    // listed and this thread still holds the lock.
    EXPECT_TRUE(channel.IsParticipant(id));
    EXPECT_TRUE(channel.Unlock());
    EXPECT_FALSE(channel.Unlock());
}

TEST_F(KzIPCChannel, TheFirstJoinIsAcknowledgedAtOnceAndTheSecondsJoinGoesToTheFirstOnly)
{
    Element first = TakeElement();
    ASSERT_TRUE(m_oChannel.RegisterParticipant(Id(0), first->GetID(), first->GetEvent()));
    // There is nobody to tell about the first join, so its event is set within the call and
    // nothing is queued.
    EXPECT_TRUE(first->GetEvent()->Wait(0));
    EXPECT_TRUE(Empty());

    Element second = TakeElement();
    ASSERT_TRUE(m_oChannel.RegisterParticipant(Id(1), second->GetID(), second->GetEvent()));
    EXPECT_FALSE(second->GetEvent()->Wait(0));
    EXPECT_EQ(Listed(m_oChannel), (std::vector<ULONG>{Id(0), Id(1)}));
    CkzIPCMessage message;
    // A newcomer is not a recipient of its own join message.
    EXPECT_FALSE(m_oChannel.GetNextMessage(Id(1), &message));
    ASSERT_TRUE(m_oChannel.GetNextMessage(Id(0), &message));
    EXPECT_EQ(message.m_ulSenderID, Id(1));
    EXPECT_EQ(message.m_ulCode, KZ_IPC_JOIN_CODE);
    EXPECT_EQ(message.m_ui64Parameter, 0u);
    // The join carries the newcomer's element id, which lets the last recipient to finish it set
    // the right event.
    EXPECT_EQ(message.m_ui64AcknowledgeID, second->GetID());
    ASSERT_TRUE(m_oChannel.MessageProcessed(Id(0)));
    EXPECT_TRUE(second->GetEvent()->Wait(0));
    EXPECT_TRUE(Empty());
}

TEST_F(KzIPCChannel, JoinsAreRefusedWithoutAnAcknowledgementTwiceForOneIdAndPastFiftyParticipants)
{
    Join(0);
    // One element serves all the refused joins, so its event still being unset at the end covers
    // every attempt.
    Element element = TakeElement();
    EXPECT_FALSE(m_oChannel.RegisterParticipant(Id(1), 0, element->GetEvent()));
    EXPECT_FALSE(m_oChannel.RegisterParticipant(Id(1), element->GetID(), nullptr));
    EXPECT_FALSE(m_oChannel.RegisterParticipant(Id(0), element->GetID(), element->GetEvent()));
    EXPECT_EQ(Listed(m_oChannel), std::vector<ULONG>{Id(0)});

    // Real thread ids, since an id whose thread cannot be opened counts as departed; the refusal
    // has to come from the full list alone.
    SKzIPCTestThreads more(50);
    volatile DWORD* words = Access::Participants(m_oChannel);
    // Word 1 already holds Id(0), so the 49 ids go to words 2 to 50 and make fifty in all. Writing
    // them directly queues no join messages.
    for (ULONG k = 0; k < 49; ++k)
        words[2 + k] = more.ids[k];
    words[0] = 50;
    EXPECT_FALSE(m_oChannel.RegisterParticipant(more.ids[49], element->GetID(), element->GetEvent()));
    EXPECT_FALSE(element->GetEvent()->Wait(0));
    EXPECT_EQ(words[0], 50u);
}

TEST_F(KzIPCChannel, RemovingTheSecondOfThreeKeepsTheOthersInOrder)
{
    Join(0);
    Join(1);
    Join(2);
    ASSERT_TRUE(m_oChannel.RemoveParticipant(Id(1)));
    EXPECT_EQ(Listed(m_oChannel), (std::vector<ULONG>{Id(0), Id(2)}));
    // The words go from {3, id0, id1, id2} to {2, id0, id2, 0}: the later id moves down and the
    // slot it leaves is cleared.
    EXPECT_EQ(Access::Participants(m_oChannel)[3], 0u);
    EXPECT_FALSE(m_oChannel.IsParticipant(Id(1)));
}

TEST_F(KzIPCChannel, GetParticipantsRefusesTooSmallACapacityAndClearsTheSlotsAfterTheListed)
{
    Join(0);
    Join(1);
    // The count goes in as the capacity and comes out as the number listed; 1 is too small for two
    // participants.
    ULONG count = 1;
    ULONG ids[5];
    CKzHandleSyncObject* liveness[5];
    EXPECT_FALSE(m_oChannel.GetParticipants(&count, ids, liveness));
    count = 5;
    // A non-zero filling, so the zeros found after the two ids must have been written by the call.
    std::fill(ids, ids + 5, 0xEEEEEEEE);
    ASSERT_TRUE(m_oChannel.GetParticipants(&count, ids, liveness));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::vector<ULONG>(ids, ids + 5), (std::vector<ULONG>{Id(0), Id(1), 0, 0, 0}));
    ASSERT_NE(liveness[1], nullptr);
    EXPECT_EQ(liveness[2], nullptr);
    // A liveness object is unset while the participant's thread runs and becomes set when that
    // thread ends.
    EXPECT_FALSE(liveness[1]->Wait(0));
    m_oThreads.threads[1]->End();
    EXPECT_TRUE(liveness[1]->Wait(0));
}

TEST_F(KzIPCChannel, AMessageSetsEachRecipientsReceiveEventAndAnUnlistedRecipientQueuesNothing)
{
    Join(0);
    Join(1);
    std::unique_ptr<CKzEvent> receive0 = CIPCServiceFactorySingleton::GetInstance().CreateReceiveEvent(Id(0));
    std::unique_ptr<CKzEvent> receive1 = CIPCServiceFactorySingleton::GetInstance().CreateReceiveEvent(Id(1));
    receive0->Reset(); // set by the join messages
    receive1->Reset();
    const CkzIPCMessage message = Message(Id(0), 5, 0);
    // Id(3) is a running thread that never joined. The listed recipient stands first, so the call
    // must check the whole list before it queues a message or sets an event.
    const ULONG withStranger[2] = {Id(1), Id(3)};
    EXPECT_FALSE(m_oChannel.AddMessage(2, withStranger, &message));
    EXPECT_FALSE(m_oChannel.AddMessage(0, withStranger, &message));
    EXPECT_TRUE(Empty());
    EXPECT_FALSE(receive1->Wait(0));

    // The sender may be among its own recipients.
    const ULONG both[2] = {Id(1), Id(0)};
    ASSERT_TRUE(m_oChannel.AddMessage(2, both, &message));
    EXPECT_TRUE(receive0->Wait(0));
    EXPECT_TRUE(receive1->Wait(0));
}

// The departed participant had taken one message (it ended inside its callback) and not
// yet taken another: both are finished, both senders released, and the ring is free.
TEST_F(KzIPCChannel, RemovingADepartedParticipantFinishesItsNewAndTakenMessages)
{
    Join(0);
    Join(1);
    Join(2);
    Element first = TakeElement(), second = TakeElement();
    const ULONG both[2] = {Id(0), Id(2)};
    const CkzIPCMessage sent1 = Message(Id(1), 1, first->GetID());
    const CkzIPCMessage sent2 = Message(Id(1), 2, second->GetID());
    ASSERT_TRUE(m_oChannel.AddMessage(2, both, &sent1));
    ASSERT_TRUE(m_oChannel.AddMessage(2, both, &sent2));
    CkzIPCMessage message;
    // Id(0) finishes both messages, which leaves Id(2) as the only recipient holding them back.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(m_oChannel.GetNextMessage(Id(0), &message));
        ASSERT_TRUE(m_oChannel.MessageProcessed(Id(0)));
    }
    // Taken but not finished: for Id(2) the first message is now in progress and the second still
    // new.
    ASSERT_TRUE(m_oChannel.GetNextMessage(Id(2), &message));
    EXPECT_EQ(message.m_ulCode, 1u);

    // The removal makes Id(2)'s finish the last one for both messages, so both events are set. The
    // sender, Id(1), is still listed, which the acknowledgement requires.
    ASSERT_TRUE(m_oChannel.RemoveParticipant(Id(2)));
    EXPECT_TRUE(first->GetEvent()->Wait(0));
    EXPECT_TRUE(second->GetEvent()->Wait(0));
    EXPECT_TRUE(Empty());
}

TEST_F(KzIPCChannel, AnAcknowledgementDueToASenderNoLongerListedIsDropped)
{
    Join(0);
    Join(1);
    Element element = TakeElement();
    const CkzIPCMessage sent = Message(Id(0), 1, element->GetID());
    ASSERT_TRUE(m_oChannel.AddMessage(1, &m_oThreads.ids[1], &sent));
    // The sender leaves while its message is still waiting for Id(1).
    ASSERT_TRUE(m_oChannel.RemoveParticipant(Id(0)));
    CkzIPCMessage message;
    ASSERT_TRUE(m_oChannel.GetNextMessage(Id(1), &message));
    // Finishing still succeeds and frees the entry; only the setting of the event is left out.
    ASSERT_TRUE(m_oChannel.MessageProcessed(Id(1)));
    EXPECT_FALSE(element->GetEvent()->Wait(0));
    EXPECT_TRUE(Empty());
}

// An id whose thread cannot be opened any more belongs to a participant that has gone.
TEST_F(KzIPCChannel, AListedIdWhoseThreadCannotBeOpenedIsRemovedAsDeparted)
{
    Join(0);
    const ULONG gone = 0x7FFFFFF0;
    volatile DWORD* words = Access::Participants(m_oChannel);
    words[2] = gone;
    words[0] = 2;
    const CkzIPCMessage message = Message(Id(0), 1, 0);
    // The recipient is listed but its thread cannot be opened, so the call refuses the message and
    // takes the id off the list as well.
    EXPECT_FALSE(m_oChannel.AddMessage(1, &gone, &message));
    EXPECT_EQ(Listed(m_oChannel), std::vector<ULONG>{Id(0)});
    EXPECT_TRUE(Empty());

    // The refused message removed the id, so it is planted again for the second call.
    words[2] = gone;
    words[0] = 2;
    ULONG count = 50;
    ULONG ids[50];
    CKzHandleSyncObject* liveness[50];
    // Unlike AddMessage, this call succeeds in spite of the departed id and returns the
    // participants that remain.
    ASSERT_TRUE(m_oChannel.GetParticipants(&count, ids, liveness));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ids[0], Id(0));
}

TEST_F(KzIPCChannel, ACorruptedParticipantCountListsNobodyAndRefusesJoinsAndMessages)
{
    Join(0);
    Join(1);
    // 51 is the first count above the limit of fifty; 0xFFFFFFFF would wrap to 0 if one were added
    // to it in 32 bits.
    for (DWORD bad : {51u, 0xFFFFFFFFu}) {
        Access::Participants(m_oChannel)[0] = bad;
        ULONG count = 50;
        ULONG ids[50];
        CKzHandleSyncObject* liveness[50];
        Element element = TakeElement();
        const CkzIPCMessage message = Message(Id(0), 1, 0);
        CkzIPCMessage taken;
        EXPECT_FALSE(m_oChannel.IsParticipant(Id(0)));
        EXPECT_FALSE(m_oChannel.GetParticipants(&count, ids, liveness));
        EXPECT_FALSE(m_oChannel.RegisterParticipant(Id(2), element->GetID(), element->GetEvent()));
        EXPECT_FALSE(m_oChannel.AddMessage(1, &m_oThreads.ids[1], &message));
        EXPECT_FALSE(m_oChannel.GetNextMessage(Id(1), &taken));
        // Removing answers true even though nobody counts as listed, and the bad count is left as
        // it was.
        EXPECT_TRUE(m_oChannel.RemoveParticipant(Id(1)));
        EXPECT_EQ(Access::Participants(m_oChannel)[0], bad);
        // The lock does not nest, so it is given up while another object of the same name is built
        // and destroyed, then taken again for the next round and for the fixture's destructor.
        m_oChannel.Unlock();
        EXPECT_NO_THROW(CIPCCommunicationChannel another("ChannelTest"));
        m_oChannel.Lock();
    }
}

TEST(KzIPCChannelLock, AChannelMutexLeftByAProcessThatDiedHoldingItIsTaken)
{
    // Held here too, so the mutex outlives the child's handle.
    HANDLE held = CreateMutexA(nullptr, FALSE, "Abandoned_Mutex");
    ASSERT_NE(held, nullptr);
    const char* registry = std::getenv("KZ_REGISTRY");
    const SKzChildResult child = KzRunInChild(registry ? registry : "", [] {
        // Opens the mutex that the parent already made and takes it without waiting. The exit code
        // is 0 only if the child really owned it when it ended.
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "Abandoned_Mutex");
        return mutex && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 ? 0 : 1; // ends holding it
    });
    ASSERT_EQ(child.exitCode, 0);
    CKzIPCTestThread participant;
    CIPCCommunicationChannel channel("Abandoned");
    // Windows reports a mutex whose owner died as abandoned but still gives it to the waiter, and
    // Lock has to count that as success.
    ASSERT_TRUE(channel.Lock());
    Element element = TakeElement();
    EXPECT_TRUE(channel.RegisterParticipant(participant.GetID(), element->GetID(), element->GetEvent()));
    EXPECT_TRUE(channel.Unlock());
    // Given back for good: another thread takes it.
    std::thread([&] {
        // A Windows mutex can be taken again by the thread that owns it, so only a different
        // thread shows that the unlock released it completely.
        EXPECT_TRUE(channel.Lock());
        EXPECT_TRUE(channel.Unlock());
    }).join();
    CloseHandle(held);
}

} // namespace
