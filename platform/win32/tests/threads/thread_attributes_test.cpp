// Priority levels, affinity masks and names of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/resource.h>

#include <windows.h>

#include "thread_test_support.h"

namespace {

using kzwin_test::Gate;
using kzwin_test::kLongWaitMs;
using kzwin_test::OsThreadName;
using kzwin_test::TestThread;

// Reads the nice value of a single thread, since Linux accepts a thread id for PRIO_PROCESS. A
// return of -1 can be a real nice value or an error, so errno is cleared first and a caller that
// must tell them apart checks it afterwards.
int NiceOf(DWORD tid)
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

// A worker that stays alive until the test ends, with a gate that tells it has started.
class ThreadAttributes : public testing::Test {
protected:
    // Without this wait a test could act on a worker that has not yet entered its routine.
    void SetUp() override { ASSERT_TRUE(started_.WaitFor(kLongWaitMs)); }
    // Runs even when a test stops at a failed ASSERT, so the failure switch does not stay on for
    // the tests that follow.
    void TearDown() override { KzSetThreadPriorityFailureForTests(FALSE); }

    // Must be declared before worker_: the worker opens this gate from its own thread, possibly
    // while the fixture is still being built, and members are destroyed in reverse order.
    Gate started_;
    TestThread worker_{[this](Gate& release) {
        started_.Open();
        release.Wait();
        return DWORD{0};
    }};
};

class ThreadPriorityLevel : public ThreadAttributes, public testing::WithParamInterface<int> {};

TEST_P(ThreadPriorityLevel, IsRecordedAndVisibleThroughEveryHandle)
{
    const int level = GetParam();
    ASSERT_TRUE(SetThreadPriority(worker_.handle(), level));
    EXPECT_EQ(GetThreadPriority(worker_.handle()), level);

    // The second handle is opened by id and was never used to set the level, so reading the same
    // value shows that the level belongs to the thread and not to a handle.
    HANDLE opened = OpenThread(THREAD_QUERY_INFORMATION, FALSE, worker_.id());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(GetThreadPriority(opened), level);
    CloseHandle(opened);
}

// The last two values, -7 and 6, have no named constant; they too must be accepted and reported
// unchanged.
INSTANTIATE_TEST_SUITE_P(Levels, ThreadPriorityLevel,
                         testing::Values(THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                         THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                         THREAD_PRIORITY_TIME_CRITICAL, -7, 6));

class ThreadPriorityInvalidLevel : public ThreadAttributes, public testing::WithParamInterface<int> {};

TEST_P(ThreadPriorityInvalidLevel, IsRejectedAndChangesNothing)
{
    // Starts from a level other than the default, so a rejected call that reset the thread to
    // normal would show up in the last check.
    ASSERT_TRUE(SetThreadPriority(worker_.handle(), THREAD_PRIORITY_HIGHEST));
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(worker_.handle(), GetParam()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetThreadPriority(worker_.handle()), THREAD_PRIORITY_HIGHEST);
}

// The values 16 and -16 lie one step beyond THREAD_PRIORITY_TIME_CRITICAL (15) and
// THREAD_PRIORITY_IDLE (-15). THREAD_PRIORITY_ERROR_RETURN must be refused because
// GetThreadPriority returns it to report failure.
INSTANTIATE_TEST_SUITE_P(Levels, ThreadPriorityInvalidLevel,
                         testing::Values(16, -16, 31, THREAD_PRIORITY_ERROR_RETURN, INT_MIN));

TEST_F(ThreadAttributes, LowerPriorityRaisesTheLinuxNiceValue)
{
    // The starting value is measured and not assumed to be 0, because the test process may itself
    // run with a changed nice value.
    const int normal = NiceOf(worker_.id());
    ASSERT_EQ(errno, 0);
    // A nice value of 19 is the highest Linux has, so there would be no room left to see an
    // increase.
    if (normal >= 19)
        GTEST_SKIP() << "the process already runs at the lowest priority";
    ASSERT_TRUE(SetThreadPriority(worker_.handle(), THREAD_PRIORITY_IDLE));
    EXPECT_GT(NiceOf(worker_.id()), normal);
    EXPECT_EQ(NiceOf(GetCurrentThreadId()), normal) << "only the worker changed";
}

TEST_F(ThreadAttributes, FailureSwitchMakesSetThreadPriorityFail)
{
    ASSERT_TRUE(SetThreadPriority(worker_.handle(), THREAD_PRIORITY_ABOVE_NORMAL));

    // Failure can be forced in two ways, by this call and by an environment variable, and each is
    // tried alone. A refused call must leave the recorded level as it was.
    KzSetThreadPriorityFailureForTests(TRUE);
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(worker_.handle(), THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetThreadPriority(worker_.handle()), THREAD_PRIORITY_ABOVE_NORMAL) << "nothing recorded";

    KzSetThreadPriorityFailureForTests(FALSE);
    // The switch is already off here, so the refusal comes from the variable. It is set and unset
    // while the process runs, so SetThreadPriority has to notice the change between calls.
    ASSERT_EQ(setenv("KZ_THREAD_PRIORITY_FAIL", "1", 1), 0);
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(worker_.handle(), THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_EQ(unsetenv("KZ_THREAD_PRIORITY_FAIL"), 0);

    EXPECT_TRUE(SetThreadPriority(worker_.handle(), THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(worker_.handle()), THREAD_PRIORITY_LOWEST);
}

TEST(ThreadPriority, EndedThreadKeepsItsLastLevel)
{
    TestThread thread([](Gate& release) {
        release.Wait();
        return DWORD{0};
    });
    // The gate still holds the thread here, so the level is set on a live thread and read back
    // only after it has ended.
    ASSERT_TRUE(SetThreadPriority(thread.handle(), THREAD_PRIORITY_HIGHEST));
    thread.Release();
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(GetThreadPriority(thread.handle()), THREAD_PRIORITY_HIGHEST);
}

TEST(ThreadPriority, NewThreadStartsAtNormalWhateverItsCreator)
{
    // The start value equals the failure value of GetThreadPriority, so a child that never ran
    // cannot pass the check for normal.
    std::atomic<int> childLevel{THREAD_PRIORITY_ERROR_RETURN};
    std::atomic<int> childNice{INT_MIN};
    std::atomic<int> parentNice{INT_MIN};
    TestThread parent([&](Gate&) {
        // The parent lowers itself before it creates the child. Linux lets a new thread inherit
        // the nice value of its creator, so this is where an inherited priority would show.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
        parentNice.store(NiceOf(GetCurrentThreadId()));
        TestThread child([&](Gate&) {
            childLevel.store(GetThreadPriority(GetCurrentThread()));
            childNice.store(NiceOf(GetCurrentThreadId()));
            return DWORD{0};
        });
        // The child is joined inside the parent's routine, so both have stored their values by the
        // time the test has joined the parent.
        child.Join();
        return DWORD{0};
    });
    ASSERT_TRUE(parent.Join());
    EXPECT_EQ(GetThreadPriority(parent.handle()), THREAD_PRIORITY_LOWEST);
    EXPECT_EQ(childLevel.load(), THREAD_PRIORITY_NORMAL);
    // Lowering a nice value needs privilege; where the child could not, it inherited.
    EXPECT_TRUE(childNice.load() == NiceOf(GetCurrentThreadId()) || childNice.load() == parentNice.load());
}

// The lowest processor the process may use.
int FirstUsableCpu(DWORD_PTR processMask)
{
    // Tests the bits from the lowest up: a mask of 0x0C has bits 2 and 3 set and gives 2. An empty
    // mask falls through to -1, which is not a valid shift count, so callers that shift by the
    // result need a nonzero mask.
    for (int cpu = 0; cpu < 64; ++cpu) {
        if (processMask & (DWORD_PTR{1} << cpu))
            return cpu;
    }
    return -1;
}

TEST_F(ThreadAttributes, AffinityMaskBindsTheThreadAndReturnsThePreviousMask)
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    ASSERT_NE(processMask, 0u);
    // The expression keeps the processors that are in the process mask but not in the system mask;
    // there must be none.
    EXPECT_EQ(processMask & ~systemMask, 0u) << "the process's processors are the machine's";
    const int cpu = FirstUsableCpu(processMask);
    const DWORD_PTR one = DWORD_PTR{1} << cpu;

    EXPECT_EQ(SetThreadAffinityMask(worker_.handle(), one), processMask) << "a new thread may use every processor";
    cpu_set_t set;
    CPU_ZERO(&set);
    // Asks the kernel directly, so the test does not depend on the thread layer's own record of
    // the mask.
    ASSERT_EQ(sched_getaffinity(static_cast<pid_t>(worker_.id()), sizeof(set), &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), 1);
    EXPECT_TRUE(CPU_ISSET(cpu, &set));

    // Restoring the full mask returns the single-processor mask, which shows that the previous
    // value is tracked from call to call.
    EXPECT_EQ(SetThreadAffinityMask(worker_.handle(), processMask), one);
}

TEST_F(ThreadAttributes, AffinityMaskWithoutUsableProcessorFails)
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    const DWORD_PTR one = DWORD_PTR{1} << FirstUsableCpu(processMask);
    // Binds the worker to one processor first, so the return value of the last call reveals
    // whether a failed call changed the mask.
    ASSERT_NE(SetThreadAffinityMask(worker_.handle(), one), 0u);

    // The second mask names only processors the process may not use: a process mask of 0x0F gives
    // 0xFFFFFFFFFFFFFFF0. When all 64 bits of the process mask are set, both entries are 0 and
    // both are skipped.
    for (DWORD_PTR bad : {DWORD_PTR{0}, ~processMask}) {
        if (bad == 0 && ~processMask == 0)
            continue;
        SetLastError(0);
        EXPECT_EQ(SetThreadAffinityMask(worker_.handle(), bad), 0u) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << bad;
    }
    EXPECT_EQ(SetThreadAffinityMask(worker_.handle(), processMask), one) << "the failed calls changed nothing";
}

TEST(ThreadAffinity, ProcessMaskOnlyForTheCurrentProcess)
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    SetLastError(0);
    EXPECT_FALSE(GetProcessAffinityMask(nullptr, &processMask, &systemMask));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(GetProcessAffinityMask(GetCurrentProcess(), nullptr, &systemMask));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A name, and the Linux name it leaves (15 bytes of UTF-8, cut on a character boundary).
struct NameCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* label;
    std::string utf8;
    std::string osName;
};

// The longest name the common library's thread class holds: 127 characters and the terminator.
constexpr char kLongestName[] =
    "Orlune CKzNamedThread video input dispatcher for channel 1 with audio, timecode and vertical ancillary data"
    " capture; 127 chars.";
// Stops the build if an edit of the text changes its length, since the case is about exactly 127
// characters.
static_assert(sizeof(kLongestName) == 128);

// Fifteen bytes fit whole, while the sixteen-byte name loses its final p. The literals are split
// after \x9C because a hex escape takes in every hex digit that follows, and the b and e of the
// next word would count as such.
const NameCase kNameCases[] = {
    {"short", "Capture", "Capture"},
    {"exactly_fifteen_bytes", "abcdefghijklmno", "abcdefghijklmno"},
    {"sixteen_bytes", "abcdefghijklmnop", "abcdefghijklmno"},
    {"longest_debugger_name", kLongestName, "Orlune CKzNamed"},
    // "Überwachung-K" is 14 bytes; the 15-byte cut would fall inside the two bytes of "ä".
    {"multibyte_at_the_cut", "\xC3\x9C" "berwachung-K\xC3\xA4se", "\xC3\x9C" "berwachung-K"},
};

// GoogleTest finds this by its parameter type and prints the label in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ThreadName : public ThreadAttributes, public testing::WithParamInterface<NameCase> {
protected:
    // Copies the text before freeing it, because the buffer that GetThreadDescription hands out
    // must go back through KzFreeThreadDescription. A null result becomes a marker text, so it
    // cannot be mistaken for an empty description.
    std::u16string Description(HANDLE thread)
    {
        PWSTR text = nullptr;
        EXPECT_EQ(GetThreadDescription(thread, &text), S_OK);
        std::u16string copy = text ? std::u16string(text) : std::u16string(u"<null>");
        KzFreeThreadDescription(text);
        return copy;
    }
};

TEST_P(ThreadName, DescriptionKeepsTheFullNameAndLinuxATruncatedCopy)
{
    const NameCase& c = GetParam();
    const std::u16string wide = KzUtf8ToUtf16(c.utf8);
    ASSERT_EQ(SetThreadDescription(worker_.handle(), wide.c_str()), S_OK);
    EXPECT_EQ(Description(worker_.handle()), wide);
    EXPECT_EQ(OsThreadName(worker_.id()), c.osName);
}

TEST_P(ThreadName, NarrowNameByIdDoesTheSame)
{
    const NameCase& c = GetParam();
    // Takes the thread by id and the name as UTF-8, yet must leave the same two names as the wide
    // call through a handle.
    ASSERT_TRUE(KzSetThreadName(worker_.id(), c.utf8.c_str()));
    EXPECT_EQ(Description(worker_.handle()), KzUtf8ToUtf16(c.utf8));
    EXPECT_EQ(OsThreadName(worker_.id()), c.osName);
}

INSTANTIATE_TEST_SUITE_P(Names, ThreadName, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(ThreadNames, CallerNamesItselfAndUnnamedThreadsHaveAnEmptyDescription)
{
    // The marker text tells a failed query from an empty description, which is what the unnamed
    // thread is expected to have.
    std::u16string before = u"<unset>";
    std::u16string after = u"<unset>";
    std::string osName;
    TestThread thread([&](Gate&) {
        PWSTR text = nullptr;
        if (SUCCEEDED(GetThreadDescription(GetCurrentThread(), &text)))
            before = text;
        KzFreeThreadDescription(text);
        // The id -1 stands for the calling thread.
        KzSetThreadName(static_cast<DWORD>(-1), "Self named worker");
        text = nullptr;
        if (SUCCEEDED(GetThreadDescription(GetCurrentThread(), &text)))
            after = text;
        KzFreeThreadDescription(text);
        osName = OsThreadName(GetCurrentThreadId());
        return DWORD{0};
    });
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(before, u"");
    EXPECT_EQ(after, u"Self named worker");
    // The name has 17 characters, so the Linux copy loses the last two.
    EXPECT_EQ(osName, "Self named work");
}

TEST(ThreadNames, NarrowNameRejectsUnknownIdsAndNullNames)
{
    SetLastError(0);
    // The id lies far above the largest thread id Linux assigns, so no running thread can have it.
    EXPECT_FALSE(KzSetThreadName(0x7FFFFFF0, "nobody"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_FALSE(KzSetThreadName(GetCurrentThreadId(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
