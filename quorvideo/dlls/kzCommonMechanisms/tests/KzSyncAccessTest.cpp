// The reader/writer guards: the single guard's plain recursive mutex, and the
// multiple-reader guard's readers together, writers alone and waiting writers first.
// Orderings are shown with events and marks, never with times.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "KzSyncAccess.h"

namespace {

// A thread that takes a read, tells it, holds it until told to leave, marks its leaving
// and ends the read.
class CKzReaderThread
{
public:
    // Returns only after the thread has tried its read, so a test can rely on the reader being
    // inside as soon as the object exists.
    CKzReaderThread(CKzSyncAccess& guard, std::atomic<int>* left = nullptr)
        : m_oIn(true)
        , m_oLeave(true)
        , m_oThread([this, &guard, left] {
            // Stored before m_oIn is set and read after the constructor's wait on it, so Obtained
            // needs no lock.
            m_bObtained = guard.BeginRead(INFINITE);
            m_oIn.Set();
            m_oLeave.Wait(INFINITE);
            // Marked before the read ends. A writer let in by that end is therefore certain to see
            // the mark.
            if (left)
                ++*left;
            guard.EndRead();
        })
    {
        m_oIn.Wait(INFINITE);
    }
    // Destroying a thread that is still joinable would terminate the process, so a reader not told
    // to leave does so here.
    ~CKzReaderThread() { Leave(); }

    bool Obtained() const { return m_bObtained; }
    void Leave()
    {
        // Makes a second call harmless, such as the destructor's after an explicit Leave.
        if (m_oThread.joinable()) {
            m_oLeave.Set();
            m_oThread.join();
        }
    }

private:
    CKzEvent m_oIn;
    CKzEvent m_oLeave;
    bool m_bObtained = false;
    // Declared last, and so built last: the thread uses the events and the flag as soon as it
    // starts.
    std::thread m_oThread;
};

// Answers on another thread, so that the guard's owner and recursion play no part.
bool OnOtherThread(const std::function<bool()>& call)
{
    bool answer = false;
    std::thread([&] { answer = call(); }).join();
    return answer;
}

// Waits until a writer has taken the writer gate: from then on a read that is not
// nested cannot begin. The calling thread holds no read. The tries are bounded so that a
// guard without the gate fails the test instead of hanging it.
bool WaitForWaitingWriter(CKzSyncAccess& guard)
{
    for (int tries = 0; tries < 1000000; ++tries) {
        // A zero time-out turns the read into a probe: it fails once the writer holds the gate.
        if (!guard.BeginRead(0))
            return true;
        // A read kept here would make the next one nested. That passes the gate unseen, and the
        // writer would wait for this thread forever.
        guard.EndRead();
        std::this_thread::yield();
    }
    return false;
}

struct SUsageCase
{
    const char* name;
    // A plain number, so that values outside the enumeration can be tried as well.
    DWORD usage;
    int kind;  // 0 none, 1 single, 2 multiple-reader
};

void PrintTo(const SUsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzSyncAccessChoice : public testing::TestWithParam<SUsageCase>
{
};

TEST_P(KzSyncAccessChoice, UsageValueChoosesTheGuard)
{
    const SUsageCase& c = GetParam();
    std::unique_ptr<CKzSyncAccess> guard = KzCreateSyncAccess(static_cast<ESyncMemoryAccessUsage>(c.usage));
    // No guard gives 0, and -1 stands for a guard of neither class, which matches no case.
    const int kind = !guard                                               ? 0
                     : dynamic_cast<CKzSingleReadAccess*>(guard.get())    ? 1
                     : dynamic_cast<CKzMultipleReadAccess*>(guard.get()) ? 2
                                                                          : -1;
    EXPECT_EQ(kind, c.kind);
}

// 0 and 1 have a meaning of their own; 2 and anything above it, up to the highest DWORD, give the
// multiple-reader guard.
INSTANTIATE_TEST_SUITE_P(Values, KzSyncAccessChoice,
                         testing::Values(SUsageCase{"None", 0, 0}, SUsageCase{"Single", 1, 1},
                                         SUsageCase{"MultipleRead", 2, 2}, SUsageCase{"Three", 3, 2},
                                         SUsageCase{"Highest", 0xFFFFFFFFu, 2}),
                         [](const testing::TestParamInfo<SUsageCase>& info) { return std::string(info.param.name); });

TEST(KzSingleReadAccess, OneThreadNestsReadsAndWritesWhileOtherThreadsAreKeptOut)
{
    CKzSingleReadAccess guard;
    ASSERT_TRUE(guard.BeginRead(INFINITE));
    ASSERT_TRUE(guard.BeginWrite(0));
    // The third level on one mutex: read, write, read. Each needs its own end.
    ASSERT_TRUE(guard.BeginRead(0));
    EXPECT_FALSE(OnOtherThread([&] { return guard.BeginRead(0); }));
    EXPECT_TRUE(guard.EndRead());
    EXPECT_TRUE(guard.EndWrite());
    // Two of the three levels have ended; the outermost read still keeps others out.
    EXPECT_FALSE(OnOtherThread([&] { return guard.BeginWrite(0); }));
    EXPECT_TRUE(guard.EndRead());
    // The read is ended on the thread that began it, since the mutex belongs to that thread.
    EXPECT_TRUE(OnOtherThread([&] { return guard.BeginRead(0) && guard.EndRead(); }));
}

TEST(KzSingleReadAccess, ReadersExcludeEachOther)
{
    CKzSingleReadAccess guard;
    CKzReaderThread reader(guard);
    ASSERT_TRUE(reader.Obtained());
    // Under this guard a read is as exclusive as a write, so a second reader is turned away.
    EXPECT_FALSE(guard.BeginRead(0));
    reader.Leave();
    EXPECT_TRUE(guard.BeginRead(0));
    EXPECT_TRUE(guard.EndRead());
}

TEST(KzMultipleReadAccess, ReadersOfSeveralThreadsReadTogether)
{
    CKzMultipleReadAccess guard;
    CKzReaderThread first(guard);
    CKzReaderThread second(guard);  // returns only once its read began, the first still inside
    EXPECT_TRUE(first.Obtained());
    EXPECT_TRUE(second.Obtained());
    EXPECT_TRUE(guard.BeginRead(0));
    EXPECT_TRUE(guard.EndRead());
}

TEST(KzMultipleReadAccess, WriterWaitsForEveryReaderAndKeepsNewReadersOutUntilItEnds)
{
    CKzMultipleReadAccess guard;
    std::atomic<int> readersLeft = 0;
    std::atomic<bool> writeEnded = false;
    // -1 is no possible number of readers, so a write that never happened fails the check.
    int readersLeftWhenWriting = -1;
    bool lateReaderSawWriteEnded = false;

    CKzReaderThread first(guard, &readersLeft);
    CKzReaderThread second(guard, &readersLeft);
    std::thread writer([&] {
        ASSERT_TRUE(guard.BeginWrite(INFINITE));
        // Taken inside the write. Readers mark themselves before ending their reads, so 2 means
        // the writer waited for both.
        readersLeftWhenWriting = readersLeft;
        writeEnded = true;
        guard.EndWrite();
    });
    // The late reader may start only when the writer is at the gate; earlier it could simply join
    // the other two.
    EXPECT_TRUE(WaitForWaitingWriter(guard));
    std::thread lateReader([&] {
        ASSERT_TRUE(guard.BeginRead(INFINITE));
        lateReaderSawWriteEnded = writeEnded;
        guard.EndRead();
    });
    first.Leave();
    second.Leave();
    writer.join();
    lateReader.join();

    EXPECT_EQ(readersLeftWhenWriting, 2);
    EXPECT_TRUE(lateReaderSawWriteEnded);
}

TEST(KzMultipleReadAccess, TimeOutZeroAgainstAnotherWriterAnswersFalseAndLeavesTheGuardAsItWas)
{
    CKzMultipleReadAccess guard;
    CKzEvent written(true);
    CKzEvent end(true);
    std::thread writer([&] {
        ASSERT_TRUE(guard.BeginWrite(INFINITE));
        written.Set();
        end.Wait(INFINITE);
        guard.EndWrite();
    });
    written.Wait(INFINITE);
    // Both calls must fail at once, and neither may leave anything behind that blocks the write
    // and the read after the writer has gone.
    EXPECT_FALSE(guard.BeginWrite(0));
    EXPECT_FALSE(guard.BeginRead(0));
    end.Set();
    writer.join();
    EXPECT_TRUE(guard.BeginWrite(0));
    EXPECT_TRUE(guard.EndWrite());
    EXPECT_TRUE(guard.BeginRead(0));
    EXPECT_TRUE(guard.EndRead());
}

TEST(KzMultipleReadAccess, TimeOutZeroAgainstReadersAnswersFalseAndLeavesTheGuardAsItWas)
{
    CKzMultipleReadAccess guard;
    {
        CKzReaderThread reader(guard);
        EXPECT_FALSE(guard.BeginWrite(0));
        // A second try finds the readers-gone event in whatever state the first left.
        EXPECT_FALSE(guard.BeginWrite(0));
        // The failed writes must have given the writer gate back, or this new read would be
        // refused.
        EXPECT_TRUE(guard.BeginRead(0));
        EXPECT_TRUE(guard.EndRead());
    }
    EXPECT_TRUE(guard.BeginWrite(0));
    EXPECT_TRUE(guard.EndWrite());
}

TEST(KzMultipleReadAccess, ThreadHoldingAReadIsRefusedAWriteInsteadOfWaitingForItself)
{
    CKzMultipleReadAccess guard;
    ASSERT_TRUE(guard.BeginRead(INFINITE));
    // Even an infinite time-out must answer at once: the write would wait for a read that only
    // this same thread can end.
    EXPECT_FALSE(guard.BeginWrite(INFINITE));
    EXPECT_TRUE(guard.EndRead());
    EXPECT_TRUE(guard.BeginWrite(INFINITE));
    EXPECT_TRUE(guard.EndWrite());
}

TEST(KzMultipleReadAccess, NestedReadPassesAWaitingWriter)
{
    CKzMultipleReadAccess guard;
    CKzEvent read(true);
    CKzEvent readAgain(true);
    CKzEvent nestedDone(true);
    bool nested = false;
    std::thread reader([&] {
        ASSERT_TRUE(guard.BeginRead(INFINITE));
        read.Set();
        readAgain.Wait(INFINITE);
        // The writer waits for this thread's first read. If the nested read queued behind the
        // writer, each would wait for the other forever.
        nested = guard.BeginRead(INFINITE);
        nestedDone.Set();
        // Two reads were begun, so two ends are needed before the writer gets in.
        guard.EndRead();
        guard.EndRead();
    });
    read.Wait(INFINITE);
    std::thread writer([&] {
        EXPECT_TRUE(guard.BeginWrite(INFINITE));
        guard.EndWrite();
    });
    EXPECT_TRUE(WaitForWaitingWriter(guard));
    readAgain.Set();
    nestedDone.Wait(INFINITE);
    reader.join();
    writer.join();
    EXPECT_TRUE(nested);
}

TEST(KzMultipleReadAccess, EndReadWithoutAReadAnswersFalseAndCountsNothing)
{
    CKzMultipleReadAccess guard;
    EXPECT_FALSE(guard.EndRead());
    CKzReaderThread reader(guard);
    // Reads belong to threads: the other thread's read is not this one's to end.
    EXPECT_FALSE(guard.EndRead());
    // Had the refused EndRead lowered the count of readers, this write would get in beside the
    // reader.
    EXPECT_FALSE(guard.BeginWrite(0));
    reader.Leave();
    EXPECT_TRUE(guard.BeginWrite(0));
    EXPECT_TRUE(guard.EndWrite());
}

TEST(KzMultipleReadAccess, WriterMayReadAndWriteAgainInsideItsWrite)
{
    CKzMultipleReadAccess guard;
    ASSERT_TRUE(guard.BeginWrite(INFINITE));
    EXPECT_TRUE(guard.BeginWrite(0));
    EXPECT_TRUE(guard.EndWrite());
    EXPECT_TRUE(guard.BeginRead(0));
    EXPECT_TRUE(guard.EndRead());
    // The nested write and read have ended, but the outermost write still holds the guard.
    EXPECT_FALSE(OnOtherThread([&] { return guard.BeginRead(0); }));
    EXPECT_TRUE(guard.EndWrite());
    EXPECT_TRUE(OnOtherThread([&] { return guard.BeginRead(0) && guard.EndRead(); }));
}

} // namespace
