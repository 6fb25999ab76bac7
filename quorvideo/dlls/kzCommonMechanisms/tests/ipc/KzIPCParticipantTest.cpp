// Participants in one process: joining, the callbacks and the thread they run on, posts
// and sends (also from inside callbacks), refusals, departures, and the receive thread's
// end. Orderings are shown through the records and events, never through times.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <objbase.h>
#include <thread>

#include "KzIPCTestParticipant.h"

namespace {

using Kind = SKzIPCRecord::EKind;

bool Has(CKzIPCTestParticipant& participant, Kind kind, ULONG id, ULONG code = 0)
{
    for (const SKzIPCRecord& record : participant.Records(kind, code))
        if (record.id == id)
            return true;
    return false;
}

TEST(KzIPCParticipant, TheFirstParticipantStartsAloneAndReceivesWhatItPostsToItself)
{
    CKzIPCTestParticipant a("Alone");
    EXPECT_EQ(a.GetParticipantID(), 0u);
    a.InitializeParticipant();
    const ULONG id = a.GetParticipantID();
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(a.Records().empty());
    EXPECT_FALSE(a.PostIPMessage(0, nullptr, 1, 0)); // nobody else

    ASSERT_TRUE(a.PostIPMessage(1, &id, 5, 0x5555));
    ASSERT_TRUE(a.WaitForCount(Kind::Async, 1, 5));
    const SKzIPCRecord record = a.Records(Kind::Async, 5)[0];
    EXPECT_EQ(record.thread, id);
    EXPECT_EQ(record.id, id);
    EXPECT_EQ(record.parameter, 0x5555u);
    EXPECT_TRUE(a.Records(Kind::Sync).empty());
}

TEST(KzIPCParticipant, ASecondParticipantLearnsTheFirstWhichHearsOfItBeforeTheJoinReturns)
{
    CKzIPCTestParticipant a("Pair"), b("Pair");
    a.InitializeParticipant();
    b.InitializeParticipant();
    const std::vector<SKzIPCRecord> heardByA = a.Records();
    ASSERT_EQ(heardByA.size(), 1u);
    EXPECT_EQ(heardByA[0].kind, Kind::Join);
    EXPECT_EQ(heardByA[0].id, b.GetParticipantID());
    EXPECT_TRUE(heardByA[0].joinedNow);
    EXPECT_EQ(heardByA[0].thread, a.GetParticipantID());
    const std::vector<SKzIPCRecord> heardByB = b.Records();
    ASSERT_EQ(heardByB.size(), 1u);
    EXPECT_EQ(heardByB[0].kind, Kind::Join);
    EXPECT_EQ(heardByB[0].id, a.GetParticipantID());
    EXPECT_FALSE(heardByB[0].joinedNow);
    EXPECT_EQ(heardByB[0].thread, b.GetParticipantID());
}

TEST(KzIPCParticipant, ReservedCodesAndAParticipantThatDoesNotRunAreRefused)
{
    CKzIPCTestParticipant a("Refusals"), b("Refusals");
    EXPECT_FALSE(a.PostIPMessage(0, nullptr, 1, 0));
    EXPECT_FALSE(a.SendIPMessage(0, nullptr, 1, 0));
    a.InitializeParticipant();
    b.InitializeParticipant();
    for (ULONG code : {0xFFFF0000u, 0xFFFF0001u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(a.PostIPMessage(0, nullptr, code, 0)) << std::hex << code;
        EXPECT_FALSE(a.SendIPMessage(0, nullptr, code, 0)) << std::hex << code;
    }
    EXPECT_TRUE(a.PostIPMessage(0, nullptr, 0xFFFEFFFFu, 0));
    ASSERT_TRUE(b.WaitForCount(Kind::Async, 1));
    EXPECT_EQ(b.Records(Kind::Async)[0].code, 0xFFFEFFFFu); // nothing refused came before it
    const ULONG stranger = 0x7FFFFFF0;
    EXPECT_FALSE(a.PostIPMessage(1, &stranger, 1, 0));
    EXPECT_FALSE(a.PostIPMessage(0, &stranger, 1, 0));

    a.UninitializeParticipant();
    EXPECT_FALSE(a.PostIPMessage(0, nullptr, 1, 0));
    EXPECT_FALSE(a.SendIPMessage(0, nullptr, 1, 0));
}

TEST(KzIPCParticipant, ASendFromAnotherThreadReturnsOnceEveryRecipientRanItsSyncCallback)
{
    CKzIPCTestParticipant a("Send"), b("Send"), c("Send");
    a.InitializeParticipant();
    b.InitializeParticipant();
    c.InitializeParticipant();
    ASSERT_TRUE(a.SendIPMessage(0, nullptr, 9, 0x99));
    for (CKzIPCTestParticipant* recipient : {&b, &c}) {
        ASSERT_EQ(recipient->Records(Kind::Sync, 9).size(), 1u);
        EXPECT_EQ(recipient->Records(Kind::Sync, 9)[0].id, a.GetParticipantID());
        EXPECT_EQ(recipient->Records(Kind::Sync, 9)[0].parameter, 0x99u);
        ASSERT_TRUE(recipient->WaitForCount(Kind::Async, 1, 9));
        const std::vector<SKzIPCRecord> records = recipient->Records();
        EXPECT_EQ(records[records.size() - 2].kind, Kind::Sync);
        EXPECT_EQ(records.back().kind, Kind::Async);
    }

    const ULONG onlyC = c.GetParticipantID();
    ASSERT_TRUE(a.SendIPMessage(1, &onlyC, 10, 0));
    EXPECT_EQ(c.Records(Kind::Sync, 10).size(), 1u);
    ASSERT_TRUE(b.PostIPMessage(1, &onlyC, 11, 0)); // after the send in the ring
    ASSERT_TRUE(c.WaitForCount(Kind::Async, 1, 11));
    EXPECT_TRUE(b.Records(Kind::Sync, 10).empty());
}

// A sends to B from inside a callback; B, inside its callback for it, sends back to A.
// A serves its receive event while it waits, so both sends complete.
TEST(KzIPCParticipant, SendsFromInsideCallbacksThatSendBackComplete)
{
    std::atomic<bool> aSent{false}, aSeenBack{false}, bSent{false}, bSeenBack{false};
    CKzEvent done(true);
    std::unique_ptr<CKzIPCTestParticipant> a, b;
    a = std::make_unique<CKzIPCTestParticipant>("Nested", [&](const SKzIPCRecord& record) {
        if (record.kind != Kind::Async || record.code != 20)
            return;
        const ULONG to = b->GetParticipantID();
        aSent = a->SendIPMessage(1, &to, 21, 0);
        aSeenBack = !a->Records(Kind::Sync, 22).empty();
        done.Set();
    });
    b = std::make_unique<CKzIPCTestParticipant>("Nested", [&](const SKzIPCRecord& record) {
        if (record.kind != Kind::Sync || record.code != 21)
            return;
        const ULONG to = a->GetParticipantID();
        bSent = b->SendIPMessage(1, &to, 22, 0);
        bSeenBack = !a->Records(Kind::Sync, 22).empty();
    });
    a->InitializeParticipant();
    b->InitializeParticipant();
    const ULONG to = a->GetParticipantID();
    ASSERT_TRUE(b->PostIPMessage(1, &to, 20, 0));
    ASSERT_TRUE(done.Wait(kKzIPCTestWaitMs));
    EXPECT_TRUE(aSent);
    EXPECT_TRUE(bSent);
    EXPECT_TRUE(bSeenBack); // B's send returned on A's acknowledgement
    EXPECT_TRUE(aSeenBack); // A's send returned after it had served B's
    b.reset();
    a.reset();
}

// A, inside its callback for B's send, sends to itself: the nested message is taken and
// finished on its own, so its acknowledgement comes at once, and B stays waiting until
// A's callback for B's message has returned.
TEST(KzIPCParticipant, ASendToItselfFromInsideASyncCallbackKeepsEachAcknowledgementWithItsMessage)
{
    std::atomic<bool> innerSent{false}, innerServed{false}, outerReleasedEarly{true}, outerReturned{false};
    std::unique_ptr<CKzIPCTestParticipant> a;
    a = std::make_unique<CKzIPCTestParticipant>("SelfSend", [&](const SKzIPCRecord& record) {
        if (record.kind != Kind::Sync || record.code != 30)
            return;
        const ULONG self = a->GetParticipantID();
        innerSent = a->SendIPMessage(1, &self, 31, 0);
        innerServed = !a->Records(Kind::Sync, 31).empty();
        outerReleasedEarly = outerReturned.load();
    });
    CKzIPCTestParticipant b("SelfSend");
    a->InitializeParticipant();
    b.InitializeParticipant();
    const ULONG to = a->GetParticipantID();
    ASSERT_TRUE(b.SendIPMessage(1, &to, 30, 0));
    outerReturned = true;
    EXPECT_TRUE(innerSent);
    EXPECT_TRUE(innerServed);
    EXPECT_FALSE(outerReleasedEarly);
    a.reset();
}

TEST(KzIPCParticipant, CallbacksRunOnTheReceiveThreadInASingleThreadedApartment)
{
    std::atomic<HRESULT> multithreaded{S_OK};
    CKzEvent asked(true);
    std::unique_ptr<CKzIPCTestParticipant> a;
    a = std::make_unique<CKzIPCTestParticipant>("Apartment", [&](const SKzIPCRecord& record) {
        if (record.kind != Kind::Async)
            return;
        multithreaded = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        asked.Set();
    });
    a->InitializeParticipant();
    const ULONG self = a->GetParticipantID();
    ASSERT_TRUE(a->PostIPMessage(1, &self, 40, 0));
    ASSERT_TRUE(asked.Wait(kKzIPCTestWaitMs));
    EXPECT_EQ(multithreaded.load(), RPC_E_CHANGED_MODE);
    EXPECT_EQ(a->Records(Kind::Async)[0].thread, self);
    a.reset();
}

TEST(KzIPCParticipant, ALeaverIsReportedToEveryOtherAndRejoinsWithANewId)
{
    CKzIPCTestParticipant a("Leave"), b("Leave"), c("Leave");
    a.InitializeParticipant();
    b.InitializeParticipant();
    c.InitializeParticipant();
    const ULONG left = c.GetParticipantID();
    c.UninitializeParticipant();
    ASSERT_TRUE(a.WaitForCount(Kind::Quit, 1));
    ASSERT_TRUE(b.WaitForCount(Kind::Quit, 1));
    EXPECT_TRUE(Has(a, Kind::Quit, left));
    EXPECT_TRUE(Has(b, Kind::Quit, left));
    EXPECT_FALSE(a.PostIPMessage(1, &left, 1, 0));
    ASSERT_TRUE(a.SendIPMessage(0, nullptr, 12, 0));
    EXPECT_EQ(b.Records(Kind::Sync, 12).size(), 1u);

    c.InitializeParticipant();
    EXPECT_NE(c.GetParticipantID(), left);
    EXPECT_TRUE(Has(a, Kind::Join, c.GetParticipantID()));
    EXPECT_TRUE(Has(b, Kind::Join, c.GetParticipantID()));
    EXPECT_EQ(c.Records(Kind::Join).size(), 4u); // a and b, the first time and again
}

// Posts to all others from another thread read the list of others while the receive
// thread rebuilds it for a participant that keeps joining and leaving: every post that
// was queued reached the participant that stays.
TEST(KzIPCParticipant, PostsFromAnotherThreadWhileTheListChangesReachTheOthersTheyWereQueuedFor)
{
    CKzIPCTestParticipant a("Churn"), b("Churn"), c("Churn");
    a.InitializeParticipant();
    b.InitializeParticipant();
    std::atomic<bool> stop{false};
    std::atomic<size_t> queued{0};
    // One post in the ring at a time, so that the joins always find room.
    std::thread poster([&] {
        for (ULONGLONG i = 0; !stop; ++i)
            if (a.PostIPMessage(0, nullptr, 80, i) && !b.WaitForCount(Kind::Async, ++queued, 80))
                return;
    });
    for (int round = 0; round < 20; ++round) {
        c.InitializeParticipant();
        c.UninitializeParticipant();
    }
    stop = true;
    poster.join();
    EXPECT_GT(queued.load(), 0u);
    ASSERT_TRUE(b.WaitForCount(Kind::Async, queued.load(), 80));
    EXPECT_EQ(b.Records(Kind::Async, 80).size(), queued.load());
}

TEST(KzIPCParticipant, UninitialisingFromInsideACallbackEndsTheThreadAfterTheCallback)
{
    std::unique_ptr<CKzIPCTestParticipant> b;
    std::atomic<bool> stoppedInside{false};
    b = std::make_unique<CKzIPCTestParticipant>("StopInside", [&](const SKzIPCRecord& record) {
        if (record.kind != Kind::Async || record.code != 50)
            return;
        b->UninitializeParticipant();
        stoppedInside = true;
    });
    CKzIPCTestParticipant a("StopInside");
    a.InitializeParticipant();
    b->InitializeParticipant();
    const ULONG bID = b->GetParticipantID();
    ASSERT_TRUE(a.PostIPMessage(1, &bID, 50, 0));
    ASSERT_TRUE(a.WaitForCount(Kind::Quit, 1));
    EXPECT_TRUE(stoppedInside);
    EXPECT_TRUE(Has(a, Kind::Quit, bID));
    EXPECT_FALSE(b->PostIPMessage(0, nullptr, 1, 0));
    b.reset();
}

TEST(KzIPCParticipant, DestructionWaitsForTheCallbackThatIsRunning)
{
    CKzEvent entered(true), release(true);
    std::atomic<bool> destroyed{false}, destroyedDuringCallback{true};
    std::unique_ptr<CKzIPCTestParticipant> b = std::make_unique<CKzIPCTestParticipant>(
        "Destroy", [&](const SKzIPCRecord& record) {
            if (record.kind != Kind::Async)
                return;
            entered.Set();
            release.Wait(kKzIPCTestWaitMs);
            destroyedDuringCallback = destroyed.load();
        });
    CKzIPCTestParticipant a("Destroy");
    a.InitializeParticipant();
    b->InitializeParticipant();
    const ULONG bID = b->GetParticipantID();
    ASSERT_TRUE(a.PostIPMessage(1, &bID, 60, 0));
    ASSERT_TRUE(entered.Wait(kKzIPCTestWaitMs));
    CKzEvent destroying(true);
    std::thread destroyer([&] {
        destroying.Set();
        b.reset();
        destroyed = true;
    });
    ASSERT_TRUE(destroying.Wait(kKzIPCTestWaitMs));
    release.Set();
    destroyer.join();
    EXPECT_FALSE(destroyedDuringCallback);
    ASSERT_TRUE(a.WaitForCount(Kind::Quit, 1));
}

// The one test that runs into the 25000 ms limit of a send: the acknowledgement of the
// timed-out send comes while a later send waits, and must not release that one.
TEST(KzIPCParticipant, ALateAcknowledgementOfATimedOutSendDoesNotReleaseALaterSend)
{
    CKzEvent release(true), laterQueued(true);
    std::unique_ptr<CKzIPCTestParticipant> b = std::make_unique<CKzIPCTestParticipant>(
        "LateAcknowledgement", [&](const SKzIPCRecord& record) {
            if (record.kind == Kind::Sync && record.code == 70)
                release.Wait(3 * kKzIPCTestWaitMs);
            // Not needed for the outcome: gives a send that a stray acknowledgement
            // released the time to return before B takes its message.
            if (record.kind == Kind::Async && record.code == 70)
                Sleep(200);
        });
    std::unique_ptr<CKzIPCTestParticipant> c = std::make_unique<CKzIPCTestParticipant>(
        "LateAcknowledgement", [&](const SKzIPCRecord& record) {
            if (record.kind == Kind::Sync && record.code == 71)
                laterQueued.Set();
        });
    CKzIPCTestParticipant a("LateAcknowledgement");
    a.InitializeParticipant();
    b->InitializeParticipant();
    c->InitializeParticipant();
    const ULONG to = b->GetParticipantID();
    ASSERT_TRUE(a.SendIPMessage(1, &to, 70, 0)); // returns after the limit, B still inside
    EXPECT_TRUE(b->Records(Kind::Async, 70).empty());
    // The pool hands out its ten elements in return order: after nine more sends the
    // timed-out send's element would be next, had it gone back to the pool.
    const ULONG other = c->GetParticipantID();
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(a.SendIPMessage(1, &other, 72, 0));

    std::atomic<bool> laterSent{false}, laterHandledFirst{false};
    std::thread later([&] {
        const ULONG both[2] = {to, other};
        laterSent = a.SendIPMessage(2, both, 71, 0);
        laterHandledFirst = !b->Records(Kind::Sync, 71).empty();
    });
    // The later send waits (C has its message); now B finishes 70, whose acknowledgement
    // is due, and then takes 71.
    EXPECT_TRUE(laterQueued.Wait(kKzIPCTestWaitMs));
    release.Set();
    later.join();
    EXPECT_TRUE(laterSent);
    EXPECT_TRUE(laterHandledFirst);
    b.reset();
    c.reset();
}

} // namespace
