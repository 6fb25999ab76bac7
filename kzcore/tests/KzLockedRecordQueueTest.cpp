// The locked record queue: its three events after every operation, the wanted-record
// search, the order of records between threads, the refusal to construct without its
// events and a push that cannot obtain memory.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "KzLockedRecordQueue.h"

namespace {

// Bounds every handshake wait, so that a fault fails the test instead of hanging it.
constexpr DWORD kHandshakeMs = 20000;

// Fails the copy (as an allocation would) while set.
bool g_bFailCopies = false;

struct SRecord
{
    SRecord() = default;
    SRecord(LONG key, const std::string& text) : lKey(key), strText(text) {}
    SRecord(const SRecord& other) : lKey(other.lKey), strText(other.strText)
    {
        if (g_bFailCopies)
            throw std::bad_alloc();
    }
    SRecord& operator=(const SRecord&) = default;

    LONG lKey = 0;
    std::string strText;  // owns memory, so that lost or doubled records show under ASan
};

struct SKeyOf
{
    LONG operator()(const SRecord& record) const { return record.lKey; }
};

using CQueue = TKzLockedRecordQueue<SRecord, SKeyOf>;

bool IsSignalled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// Reads the manual-reset events and the auto-reset found event (consuming a signal of it).
struct SEvents
{
    bool notEmpty, empty, found;
    bool operator==(const SEvents&) const = default;
};

SEvents Read(const CQueue& queue)
{
    return SEvents{IsSignalled(queue.GetNotEmptyEvent()), IsSignalled(queue.GetEmptyEvent()),
                   IsSignalled(queue.GetFoundEvent())};
}

void PrintTo(const SEvents& e, std::ostream* os)
{
    *os << "not-empty " << e.notEmpty << " empty " << e.empty << " found " << e.found;
}

std::vector<LONG> Drain(CQueue& queue)
{
    std::vector<LONG> keys;
    SRecord record;
    while (queue.PopFront(record))
        keys.push_back(record.lKey);
    return keys;
}

// --- events and order on one thread ---

TEST(KzLockedRecordQueue, NewQueueIsEmptyWithOnlyTheEmptyEventSet)
{
    CQueue queue;
    EXPECT_EQ(Read(queue), (SEvents{false, true, false}));
}

TEST(KzLockedRecordQueue, PopOnEmptyReturnsFalseAndChangesNothing)
{
    CQueue queue;
    SRecord out(7, "kept");
    EXPECT_FALSE(queue.PopFront(out));
    EXPECT_EQ(out.lKey, 7);
    EXPECT_EQ(out.strText, "kept");
    EXPECT_EQ(Read(queue), (SEvents{false, true, false}));
}

TEST(KzLockedRecordQueue, EventsFollowTheFirstPushAndTheLastPop)
{
    CQueue queue;
    EXPECT_TRUE(queue.PushBack(SRecord(1, "one")));
    EXPECT_EQ(Read(queue), (SEvents{true, false, false}));
    EXPECT_TRUE(queue.PushFront(SRecord(2, "two")));

    SRecord out(99, "old content");
    ASSERT_TRUE(queue.PopFront(out));
    EXPECT_EQ(out.lKey, 2);
    EXPECT_EQ(out.strText, "two");
    EXPECT_EQ(Read(queue), (SEvents{true, false, false}));  // one record left

    ASSERT_TRUE(queue.PopFront(out));
    EXPECT_EQ(out.lKey, 1);
    EXPECT_EQ(out.strText, "one");
    EXPECT_EQ(Read(queue), (SEvents{false, true, false}));
}

TEST(KzLockedRecordQueue, PushFrontGoesBeforeAllOthers)
{
    CQueue queue;
    for (LONG key : {1, 2, 3})
        queue.PushBack(SRecord(key, ""));
    queue.PushFront(SRecord(0, ""));
    queue.PushBack(SRecord(4, ""));
    queue.PushFront(SRecord(-1, ""));
    EXPECT_EQ(Drain(queue), (std::vector<LONG>{-1, 0, 1, 2, 3, 4}));
}

TEST(KzLockedRecordQueue, RecordsLeftAtDestructionAreDestroyed)
{
    // ASan reports the strings if the queue does not destroy what it still holds.
    CQueue queue;
    for (LONG key = 0; key < 100; ++key)
        queue.PushBack(SRecord(key, std::string(100, 'x')));
}

// --- the wanted record ---

TEST(KzLockedRecordQueue, WantedKeyAlreadyQueuedIsFoundAtOnce)
{
    CQueue queue;
    queue.PushBack(SRecord(5, ""));
    queue.PushBack(SRecord(6, ""));
    EXPECT_TRUE(queue.SetWanted(SRecord(6, "")));
    EXPECT_TRUE(IsSignalled(queue.GetFoundEvent()));
    EXPECT_FALSE(IsSignalled(queue.GetFoundEvent()));  // auto reset: one wake per setting
    // The matching record stays queued.
    EXPECT_EQ(Drain(queue), (std::vector<LONG>{5, 6}));
}

struct SLaterPushCase
{
    const char* name;
    bool front;
};

class KzLockedRecordQueueLaterPush : public testing::TestWithParam<SLaterPushCase>
{
};

TEST_P(KzLockedRecordQueueLaterPush, SetsFoundOnceForTheWantedKey)
{
    CQueue queue;
    queue.PushBack(SRecord(1, ""));
    // A found signal left from an earlier search is withdrawn by a search that fails.
    ASSERT_TRUE(queue.SetWanted(SRecord(1, "")));
    EXPECT_FALSE(queue.SetWanted(SRecord(42, "")));
    EXPECT_FALSE(IsSignalled(queue.GetFoundEvent()));

    auto push = [&](LONG key) {
        return GetParam().front ? queue.PushFront(SRecord(key, "")) : queue.PushBack(SRecord(key, ""));
    };
    push(41);
    EXPECT_FALSE(IsSignalled(queue.GetFoundEvent()));
    push(42);
    EXPECT_TRUE(IsSignalled(queue.GetFoundEvent()));
    // A second record with the key after the search was satisfied sets nothing.
    push(42);
    EXPECT_FALSE(IsSignalled(queue.GetFoundEvent()));
}

INSTANTIATE_TEST_SUITE_P(Ends, KzLockedRecordQueueLaterPush,
                         testing::Values(SLaterPushCase{"PushBack", false}, SLaterPushCase{"PushFront", true}),
                         [](const testing::TestParamInfo<SLaterPushCase>& info) { return info.param.name; });

TEST(KzLockedRecordQueue, PoppingTheWantedRecordBeforeAPushKeepsSearching)
{
    CQueue queue;
    EXPECT_FALSE(queue.SetWanted(SRecord(3, "")));
    queue.PushBack(SRecord(3, ""));
    EXPECT_TRUE(IsSignalled(queue.GetFoundEvent()));
    // Searching again for a key no longer queued fails and the next push finds it.
    SRecord out;
    queue.PopFront(out);
    EXPECT_FALSE(queue.SetWanted(SRecord(3, "")));
    queue.PushFront(SRecord(3, ""));
    EXPECT_TRUE(IsSignalled(queue.GetFoundEvent()));
}

// --- between threads ---

TEST(KzLockedRecordQueue, ConsumerWaitingOnNotEmptyGetsEveryRecordInOrder)
{
    constexpr LONG kCount = 2000;
    CQueue queue;
    std::vector<LONG> received;
    bool timedOut = false;
    std::thread consumer([&] {
        while (static_cast<LONG>(received.size()) < kCount)
        {
            if (WaitForSingleObject(queue.GetNotEmptyEvent(), kHandshakeMs) != WAIT_OBJECT_0)
            {
                timedOut = true;
                return;
            }
            SRecord record;
            while (queue.PopFront(record))
            {
                EXPECT_EQ(record.strText, std::to_string(record.lKey));
                received.push_back(record.lKey);
            }
        }
    });
    for (LONG key = 0; key < kCount; ++key)
        ASSERT_TRUE(queue.PushBack(SRecord(key, std::to_string(key))));
    consumer.join();
    ASSERT_FALSE(timedOut);
    ASSERT_EQ(received.size(), static_cast<size_t>(kCount));
    for (LONG key = 0; key < kCount; ++key)
        EXPECT_EQ(received[key], key);
    EXPECT_TRUE(IsSignalled(queue.GetEmptyEvent()));
}

TEST(KzLockedRecordQueue, FoundWakesTheThreadWaitingForTheWantedRecord)
{
    CQueue queue;
    CKzEvent searching(true);
    DWORD waitResult = WAIT_FAILED;
    std::vector<LONG> queuedWhenWoken;
    std::thread consumer([&] {
        EXPECT_FALSE(queue.SetWanted(SRecord(30, "")));
        searching.Set();
        waitResult = WaitForSingleObject(queue.GetFoundEvent(), kHandshakeMs);
        queuedWhenWoken = Drain(queue);
    });
    ASSERT_TRUE(searching.Wait(kHandshakeMs));
    queue.PushBack(SRecord(10, ""));
    queue.PushBack(SRecord(20, ""));
    queue.PushBack(SRecord(30, ""));
    consumer.join();
    EXPECT_EQ(waitResult, WAIT_OBJECT_0);
    // Woken only once the wanted record was in: at least it and everything before it.
    ASSERT_GE(queuedWhenWoken.size(), 3u);
    EXPECT_EQ(queuedWhenWoken[2], 30);
}

TEST(KzLockedRecordQueue, ProducerWaitingOnEmptyWakesWhenTheQueueDrains)
{
    CQueue queue;
    for (LONG key = 0; key < 3; ++key)
        queue.PushBack(SRecord(key, ""));
    CKzEvent waiting(true);
    DWORD waitResult = WAIT_FAILED;
    std::thread producer([&] {
        waiting.Set();
        waitResult = WaitForSingleObject(queue.GetEmptyEvent(), kHandshakeMs);
    });
    ASSERT_TRUE(waiting.Wait(kHandshakeMs));
    EXPECT_EQ(Drain(queue), (std::vector<LONG>{0, 1, 2}));
    producer.join();
    EXPECT_EQ(waitResult, WAIT_OBJECT_0);
}

// --- failures ---

// Creates real events but fails the one whose position (1 to 3) is kFailAt, and keeps
// the handles it made so that the test can see them closed.
template <int kFailAt>
struct SFailingEventCreator
{
    static inline int s_nCalls = 0;
    static inline std::vector<HANDLE> s_created;

    static HANDLE Create(BOOL manualReset, BOOL initialState)
    {
        if (++s_nCalls == kFailAt)
            return nullptr;
        HANDLE event = CreateEventA(nullptr, manualReset, initialState, nullptr);
        s_created.push_back(event);
        return event;
    }
};

template <int kFailAt>
void ExpectConstructionRefused()
{
    using CFailing = SFailingEventCreator<kFailAt>;
    CFailing::s_nCalls = 0;
    CFailing::s_created.clear();
    try
    {
        TKzLockedRecordQueue<SRecord, SKeyOf, CFailing> queue;
        ADD_FAILURE() << "a queue was built without its events";
    }
    catch (const CKzEventException& e)
    {
        EXPECT_EQ(e.GetText(), "TKzLockedRecordQueue::TKzLockedRecordQueue -> could not create an event");
    }
    EXPECT_EQ(CFailing::s_nCalls, kFailAt);  // nothing created past the failure
    ASSERT_EQ(CFailing::s_created.size(), static_cast<size_t>(kFailAt - 1));
    for (HANDLE event : CFailing::s_created)
        EXPECT_FALSE(CloseHandle(event)) << "an event made before the failure was left open";
}

TEST(KzLockedRecordQueue, RefusesToConstructWhenAnEventCannotBeCreated)
{
    ExpectConstructionRefused<1>();
    ExpectConstructionRefused<2>();
    ExpectConstructionRefused<3>();
}

TEST(KzLockedRecordQueue, PushThatCannotObtainMemoryLeavesTheQueueUsable)
{
    CQueue queue;
    ASSERT_TRUE(queue.PushBack(SRecord(1, "one")));
    ASSERT_FALSE(queue.SetWanted(SRecord(2, "")));

    g_bFailCopies = true;
    const bool back = queue.PushBack(SRecord(2, "two"));
    const bool front = queue.PushFront(SRecord(2, "two"));
    g_bFailCopies = false;
    EXPECT_FALSE(back);
    EXPECT_FALSE(front);
    EXPECT_EQ(Read(queue), (SEvents{true, false, false}));  // still searching, nothing found

    // The lock was released: another thread pushes, and the search goes on.
    std::thread([&] { EXPECT_TRUE(queue.PushBack(SRecord(2, "two"))); }).join();
    EXPECT_TRUE(IsSignalled(queue.GetFoundEvent()));
    EXPECT_EQ(Drain(queue), (std::vector<LONG>{1, 2}));
}

TEST(KzLockedRecordQueue, EmptyQueueWithFailedCopyReportsNothingQueued)
{
    CQueue queue;
    g_bFailCopies = true;
    const bool pushed = queue.PushBack(SRecord(1, ""));
    g_bFailCopies = false;
    EXPECT_FALSE(pushed);
    EXPECT_EQ(Read(queue), (SEvents{false, true, false}));
    SRecord out;
    EXPECT_FALSE(queue.PopFront(out));
}

}  // namespace
