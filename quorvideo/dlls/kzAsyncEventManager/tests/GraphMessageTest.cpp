// Graph messages: posted from a client thread, delivered on the event thread to the main
// or the private observers with the poster's message stack, in posting order; refused
// without a message manager.
#include <gtest/gtest.h>

#include <KzManagerSingleton.h>
#include <vector>

#include "AsyncEventTestSupport.h"
#include "IKzTestMessageStackProbe.h"
#include "KzResultCodes.h"

namespace {

using KzGraphMessages = KzAsyncEventManagerTest;

// The calling thread's message stack (no reference kept: the message manager keeps its
// stacks for its whole life).
IKzMessageStack* ThreadStack()
{
    IKzMessageManagerInternal* messages = CKzInternalManagerSingleton::GetInstance()->GetIKzMessageManagerInternal();
    IKzMessageStack* stack = nullptr;
    // A null manager means its class could not be created in this process, and the caller then
    // gets null instead of a stack.
    if (!messages || FAILED(messages->GetMessageStack(&stack)))
        return nullptr;
    stack->Release();
    return stack;
}

ULONG ResetsOf(IKzMessageStack* stack)
{
    IKzTestMessageStackProbe* probe = nullptr;
    if (FAILED(stack->QueryInterface(IID_IKzTestMessageStackProbe, reinterpret_cast<void**>(&probe))))
        return 0;
    const ULONG resets = probe->GetResetCount();
    probe->Release();
    return resets;
}

TEST_F(KzGraphMessages, MainAndPrivateMessagesReachTheirOwnObserversWithThePostersStack)
{
    InOwnProcess([] {
        CKzTestEventObserver mainObserver;
        CKzTestEventObserver privateObserver;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        // Both observers expect the same value, so the value cannot tell the two messages apart;
        // the flag, the context stack and the record counts do.
        mainObserver.ExpectGraph(7);
        privateObserver.ExpectGraph(7);
        ASSERT_EQ(manager.Events()->AttachObserver(&mainObserver), S_OK);
        ASSERT_EQ(manager.Graph()->AttachObserver(&privateObserver), S_OK);

        IKzMessageStack* mainPoster = ThreadStack();
        ASSERT_NE(mainPoster, nullptr);
        // Taken before the post, because a reset may follow on the event thread at any moment
        // after it.
        const ULONG resets = ResetsOf(mainPoster);
        EXPECT_EQ(manager.Graph()->PostGraphMessage(7, true), S_OK);
        // Fetched again because the post took the earlier stack away with the message. If the main
        // message is already finished, the pool may hand the same stack back, so the test does not
        // require the two pointers to differ.
        IKzMessageStack* privatePoster = ThreadStack();
        ASSERT_NE(privatePoster, nullptr);
        EXPECT_EQ(manager.Graph()->PostPrivateGraphMessage(7, false), S_OK);
        // Delivered in posting order: the private message comes last.
        ASSERT_TRUE(privateObserver.WaitForNotifications(1));

        // The wait was on the private observer alone. As that message was posted second, the main
        // one has been fully handled by now and its record needs no wait of its own.
        const std::vector<SKzTestNotification> main = mainObserver.Records();
        ASSERT_EQ(main.size(), 1u);
        EXPECT_EQ(main[0].kind, SKzTestNotification::keGraph);
        EXPECT_EQ(main[0].value, 7);
        EXPECT_TRUE(main[0].equalFromHere);
        ASSERT_TRUE(main[0].graphContext);
        EXPECT_EQ(main[0].contextStack, mainPoster);
        EXPECT_TRUE(main[0].flag);
        EXPECT_NE(main[0].threadStack, mainPoster) << "main observers run without the poster's stack";
        // One delivery adds one reset: a count of 0 before the post must read 1 here.
        EXPECT_EQ(ResetsOf(mainPoster), resets + 1) << "the stack went back to the pool after the message";

        const std::vector<SKzTestNotification> priv = privateObserver.Records();
        ASSERT_EQ(priv.size(), 1u);
        EXPECT_EQ(priv[0].value, 7);
        ASSERT_TRUE(priv[0].graphContext);
        EXPECT_EQ(priv[0].contextStack, privatePoster);
        EXPECT_FALSE(priv[0].flag);
        EXPECT_EQ(priv[0].threadStack, privatePoster) << "private observers run with the poster's stack";
        // One event thread serves both kinds of observer, and it is not the thread that posted.
        EXPECT_EQ(priv[0].threadId, main[0].threadId);
        EXPECT_NE(priv[0].threadId, GetCurrentThreadId());
    });
}

// The value -1 is accepted by both post methods with S_OK but never delivered. To prove an absence
// without a timed wait, the test posts 8 last: delivery keeps posting order, so once 8 has
// arrived, any earlier message would have arrived too.
TEST_F(KzGraphMessages, MessagesWithTheUnsetValueReachNobody)
{
    InOwnProcess([] {
        CKzTestEventObserver observer;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        // Expected on purpose, so that a wrongly delivered -1 counts as a notification and breaks
        // the size check below.
        observer.ExpectGraph(-1);
        observer.ExpectGraph(8);
        ASSERT_EQ(manager.Events()->AttachObserver(&observer), S_OK);
        // The one observer is attached on both sides, so it would notice a main as well as a
        // private delivery.
        ASSERT_EQ(manager.Graph()->AttachObserver(&observer), S_OK);

        EXPECT_EQ(manager.Graph()->PostGraphMessage(-1, false), S_OK);
        EXPECT_EQ(manager.Graph()->PostPrivateGraphMessage(-1, false), S_OK);
        EXPECT_EQ(manager.Graph()->PostGraphMessage(8, false), S_OK);
        ASSERT_TRUE(observer.WaitForNotifications(1));
        const std::vector<SKzTestNotification> records = observer.Records();
        // Three posts, one record: only the 8 came through.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].value, 8);
    });
}

TEST_F(KzGraphMessages, WithoutAMessageManagerNothingIsPosted)
{
    // Must come before the body runs, since the internal singleton creates the message manager
    // once, while it is being built. Removing the class after that would leave the existing
    // manager in use.
    ASSERT_EQ(m_registry.RemoveClass(CLSID_KzMessageManager), S_OK);
    InOwnProcess([] {
        CKzTestEventObserver observer;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        LONG marker = 0;
        // Fills in the index by which the observer recognises the marker event two lines below.
        ASSERT_EQ(manager.Events()->RegisterPunctualEvent("Marker", &marker), S_OK);
        observer.ExpectGraph(5);
        observer.ExpectPunctual(marker);
        ASSERT_EQ(manager.Events()->AttachObserver(&observer), S_OK);
        ASSERT_EQ(manager.Graph()->AttachObserver(&observer), S_OK);

        EXPECT_EQ(manager.Graph()->PostGraphMessage(5, true), KZ_E_FAIL);
        EXPECT_EQ(manager.Graph()->PostPrivateGraphMessage(5, true), KZ_E_FAIL);
        // A queued message would come before the marker: the graph event has the lower index.
        ASSERT_TRUE(KzTestSignal("Marker"));
        // Waits for a single notification, whichever comes first; the checks below then require it
        // to be the marker and not a graph message.
        ASSERT_TRUE(observer.WaitForNotifications(1));
        const std::vector<SKzTestNotification> records = observer.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, SKzTestNotification::kePunctual);
    });
}

} // namespace
