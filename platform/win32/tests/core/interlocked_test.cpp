/*
 * Checks first what the interlocked calls return, then that they are atomic. The single-threaded
 * tests carry one variable through a chain of operations, so an expected value depends on the
 * steps before it and lines cannot be reordered freely. The contention tests update shared
 * counters from several threads or forked processes and compare with exact totals, where one lost
 * update makes the sum too small.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kzwin/interlocked.h"
#include "kzwin/time.h"

namespace {

// Increment, decrement and add return the new value; exchange, exchange-add, compare-exchange and
// the bitwise calls return the old one.
TEST(Interlocked, ReturnValuesFollowWindows)
{
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    EXPECT_EQ(InterlockedAdd(&v, 3), 15);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 14), 15) << "no exchange when the comparand differs";
    EXPECT_EQ(v, 15);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 15), 15);
    EXPECT_EQ(v, 1);
    // From 1, OR 6 makes 7, AND 5 makes 5 and XOR 4 makes 1; each call returns the value before
    // its own step.
    EXPECT_EQ(InterlockedOr(&v, 6), 1);
    EXPECT_EQ(InterlockedAnd(&v, 5), 7);
    EXPECT_EQ(InterlockedXor(&v, 4), 5);
    EXPECT_EQ(v, 1);

    LONG bits = 0;
    // The result is the bit's previous state, so setting it twice gives false, then true. Bit 31
    // is the sign bit, hence the unsigned comparison.
    EXPECT_FALSE(InterlockedBitTestAndSet(&bits, 31));
    EXPECT_TRUE(InterlockedBitTestAndSet(&bits, 31));
    EXPECT_EQ(static_cast<uint32_t>(bits), 0x80000000u);
    EXPECT_TRUE(InterlockedBitTestAndReset(&bits, 31));
    EXPECT_EQ(bits, 0);

    // Overflow wraps to the most negative value.
    LONG wraps = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&wraps), static_cast<LONG>(0x80000000u));

    DWORD count = 0xFFFFFFFFu;
    EXPECT_EQ(InterlockedIncrement(&count), 0u);
    EXPECT_EQ(InterlockedCompareExchange(&count, 7u, 0u), 0u);
    EXPECT_EQ(count, 7u);
}

TEST(Interlocked, SixtyFourBitFormsUseTheWholeWord)
{
    // All low 32 bits are set, so the increment must carry into the upper half; a 32-bit operation
    // would yield 0.
    LONG64 v = 0xFFFFFFFFLL;
    EXPECT_EQ(InterlockedIncrement64(&v), 0x100000000LL);
    EXPECT_EQ(InterlockedDecrement64(&v), 0xFFFFFFFFLL);
    EXPECT_EQ(InterlockedExchangeAdd64(&v, 1LL << 40), 0xFFFFFFFFLL);
    EXPECT_EQ(InterlockedAdd64(&v, 1), (1LL << 40) + 0x100000000LL);
    EXPECT_EQ(InterlockedExchange64(&v, -1), (1LL << 40) + 0x100000000LL);
    EXPECT_EQ(InterlockedCompareExchange64(&v, 1LL << 62, -1), -1);
    EXPECT_EQ(v, 1LL << 62);
    EXPECT_EQ(InterlockedOr64(&v, 1), 1LL << 62);
    EXPECT_EQ(InterlockedAnd64(&v, 1), (1LL << 62) | 1);
    EXPECT_EQ(InterlockedXor64(&v, 1LL << 50), 1);
    EXPECT_EQ(v, (1LL << 50) | 1);

    int a = 0, b = 0;
    PVOID p = &a;
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    // The pointer already holds &b, so comparing with &a changes nothing and returns the current
    // value.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &a), &b) << "no exchange";
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &b), &b);
    EXPECT_EQ(p, nullptr);
}

TEST(Interlocked, CountsAreExactUnderThreadContention)
{
    LONG counter = 0;
    LONG64 counter64 = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                InterlockedIncrement(&counter);
                InterlockedExchangeAdd64(&counter64, 3);
            }
        });
    // Both counters are read without synchronisation below, which is correct only once every
    // thread has been joined.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 20000);
    EXPECT_EQ(counter64, 3LL * 8 * 20000);
}

// Memory shared with forked children: a counter changed only through interlocked
// calls, and a plain counter guarded by a spin lock built from
// InterlockedCompareExchange, which is exact only if the lock's barriers hold.
struct Shared {
    LONG counter;
    LONG64 counter64;
    LONG lock;
    LONG plain;
};

constexpr int kChildren = 4;
constexpr int kRounds = 20000;

// Run by the parent and each child alike, so the totals count kChildren + 1 workers.
void Work(Shared* s)
{
    for (int i = 0; i < kRounds; ++i) {
        InterlockedIncrement(&s->counter);
        // Each step is 2 to the power 33, which a 32-bit addition would lose completely.
        InterlockedAdd64(&s->counter64, 1LL << 33);
        while (InterlockedCompareExchange(&s->lock, 1, 0) != 0)
            YieldProcessor();
        // A separate read and write on purpose: two workers inside the lock at once could
        // overwrite each other's increment.
        s->plain = s->plain + 1;
        // Releasing must also publish the new plain value, or the next owner could add to an old
        // one.
        InterlockedExchange(&s->lock, 0);
    }
}

TEST(Interlocked, WorkAcrossProcessesOnASharedMapping)
{
    // MAP_SHARED makes the children write to the same pages; with a private mapping the parent
    // would see only its own rounds.
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // Constructed before the first fork, so all workers start from the same zeroed counters and a
    // free lock.
    auto* s = new (mem) Shared{};

    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Work(s);
            // Ends the child at once, without running the parent's inherited exit handlers or
            // going on with the test body.
            _exit(0);
        }
        children.push_back(pid);
    }
    Work(s);

    // Every child gets a generous time limit; one that overruns is killed and fails the test.
    const ULONGLONG deadline = GetTickCount64() + 120000;
    for (pid_t pid : children) {
        int status = 0;
        pid_t r;
        // WNOHANG returns 0 while the child is still running. The deadline is computed once and
        // shared by the whole loop.
        while ((r = waitpid(pid, &status, WNOHANG)) == 0 && GetTickCount64() < deadline)
            Sleep(5);
        if (r == 0) {
            kill(pid, SIGKILL);
            // This blocking wait reaps the killed child, so no zombie is left behind.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "child " << pid << " did not finish";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Five workers with 20000 rounds each give 100000.
    const int total = (kChildren + 1) * kRounds;
    EXPECT_EQ(s->counter, total);
    EXPECT_EQ(s->counter64, static_cast<LONG64>(total) << 33);
    EXPECT_EQ(s->plain, total);
    munmap(mem, sizeof(Shared));
}

} // namespace
