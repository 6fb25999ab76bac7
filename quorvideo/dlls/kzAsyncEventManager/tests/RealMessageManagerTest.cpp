// Graph messages with the message manager itself: the observers see the poster's history
// in the context, and the history is cleared once the message has been delivered.
#include <gtest/gtest.h>

#include <KzManagerSingleton.h>
#include <vector>

#include "AsyncEventTestSupport.h"
#include "KzMessage.h"
#include "KzResultCodes.h"

namespace {

// Runs the graph message path against the registered message manager module, whose stacks hold
// real messages, so the tests can check message codes instead of reset counts.
class KzGraphMessagesWithTheMessageManager : public KzAsyncEventManagerTest
{
protected:
    // Replaces the base fixture's set-up without calling it, so the message manager class comes
    // from the module registered here.
    void SetUp() override
    {
        ASSERT_EQ(m_registry.Register(KzTestAsyncEventManagerPath()), S_OK);
        ASSERT_EQ(m_registry.Register(KZ_MESSAGE_MANAGER_PATH), S_OK);
        ASSERT_EQ(m_registry.Register(KZ_SETTINGS_MANAGER_PATH), S_OK);
    }
};

TEST_F(KzGraphMessagesWithTheMessageManager, ObserversSeeThePostersHistoryWhichIsThenCleared)
{
    InOwnProcess([] {
        CKzTestEventObserver observer;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        observer.ExpectGraph(7);
        observer.ExpectGraph(8);
        ASSERT_EQ(manager.Events()->AttachObserver(&observer), S_OK);
        ASSERT_EQ(manager.Graph()->AttachObserver(&observer), S_OK);
        IKzMessageManagerInternal* messages =
            CKzInternalManagerSingleton::GetInstance()->GetIKzMessageManagerInternal();
        ASSERT_NE(messages, nullptr);

        // Its code, KZ_E_OUT_OF_RANGE, is the mark by which the poster's history is recognised in
        // the first record.
        CKzMessage message(1, 2, KZ_E_OUT_OF_RANGE, nullptr);
        ASSERT_EQ(messages->ReportMessage(&message, 4242, 3, "reported before the post", "Poster.cpp", 10), S_OK);
        IKzMessageStack* poster = nullptr;
        // This reference is kept until the end of the test, so that the stack can still be
        // inspected after the delivery.
        ASSERT_EQ(messages->GetMessageStack(&poster), S_OK);
        EXPECT_EQ(manager.Graph()->PostGraphMessage(7, true), S_OK);
        // The history went with the message: this thread starts a new one.
        IKzMessage* last = &message;
        // The pointer starts out non-null, so the null check after this call proves that the
        // manager wrote the empty answer itself.
        EXPECT_EQ(messages->GetLastMessage(&last), S_OK);
        EXPECT_EQ(last, nullptr);
        EXPECT_EQ(manager.Graph()->PostPrivateGraphMessage(8, false), S_OK);
        // Waiting for the second message also guarantees that the first one is finished, including
        // the clearing of its history, which is checked at the end through the poster's stack.
        ASSERT_TRUE(observer.WaitForNotifications(2));

        const std::vector<SKzTestNotification> records = observer.Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].value, 7);
        EXPECT_EQ(records[0].contextStack, poster);
        EXPECT_EQ(records[0].contextTopCode, KZ_E_OUT_OF_RANGE);
        EXPECT_EQ(records[0].threadTopCode, S_OK) << "main observers run without the poster's history";
        EXPECT_EQ(records[1].value, 8);
        // The second post came from a thread whose history had already left with the first, so its
        // context has no top message and reads S_OK.
        EXPECT_EQ(records[1].contextTopCode, S_OK);

        IKzMessage* top = &message;
        EXPECT_EQ(poster->GetTop(&top), S_OK);
        EXPECT_EQ(top, nullptr) << "the history was cleared after the delivery";
        poster->Release();
    });
}

} // namespace
