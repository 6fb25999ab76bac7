// The thread classes: creation and its refusals, the owner's operations, exit codes,
// suspended starts, the COM start handshake, debugger names, and waiting for the end.
#include <gtest/gtest.h>

#include <KzManagerSingleton.h>
#include <KzThread.h>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <mutex>
#include <objbase.h>
#include <string>
#include <thread>
#include <vector>

#include "kzwin/strings.h"

// --- CoInitializeEx seen from the tests ---
//
// The test program's own CoInitializeEx stands in front of the COM library's: it records
// every call and, while g_bFailCoInitialize is set, refuses without entering an apartment,
// as a thread that cannot join one is refused.

namespace {

// One recorded call, with the result its caller received, so refused calls are kept too.
struct SCoInitCall
{
    DWORD threadId;
    DWORD coInit;
    HRESULT result;
};

// Guards g_oCoInitCalls, which the threads under test append to while the test thread reads.
std::mutex g_oCoInitMutex;
std::vector<SCoInitCall> g_oCoInitCalls;
// Atomic because the test thread sets it and the newly created thread reads it.
std::atomic<bool> g_bFailCoInitialize{false};

typedef HRESULT(WINAPI* CoInitializeExFunction)(LPVOID, DWORD);

// RTLD_NEXT skips the definition in this program and finds the following one, which keeps the
// replacement below from calling itself. The lookup runs once, on first use.
CoInitializeExFunction LibraryCoInitializeEx()
{
    // The COM library's CoInitializeEx(LPVOID, DWORD) by its linker name.
    static const auto function = reinterpret_cast<CoInitializeExFunction>(dlsym(RTLD_NEXT, "_Z14CoInitializeExPvj"));
    // Without the library function no call could be forwarded, so the program stops here instead
    // of calling through null.
    if (!function)
        abort();
    return function;
}

// The calls made on one thread, in order.
std::vector<SCoInitCall> CoInitCallsOf(DWORD threadId)
{
    // The matching records are copied under the lock, so the caller can inspect them while other
    // threads go on recording.
    std::lock_guard<std::mutex> lock(g_oCoInitMutex);
    std::vector<SCoInitCall> calls;
    for (const SCoInitCall& call : g_oCoInitCalls)
        if (call.threadId == threadId)
            calls.push_back(call);
    return calls;
}

} // namespace

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit)
{
    // The library is called before the lock is taken, so threads entering apartments do not hold
    // each other up. The record is stored before this function returns; a thread that has got past
    // its CoInitializeEx can therefore be looked up with CoInitCallsOf.
    const HRESULT result = g_bFailCoInitialize ? E_OUTOFMEMORY : LibraryCoInitializeEx()(reserved, coInit);
    std::lock_guard<std::mutex> lock(g_oCoInitMutex);
    g_oCoInitCalls.push_back({GetCurrentThreadId(), coInit, result});
    return result;
}

namespace {

// Bound on waits that must end, so that a broken build fails instead of hanging.
constexpr DWORD kLivenessMs = 30000;

// The text of the exception of type E that action throws.
template <class E>
std::string ThrownText(const std::function<void()>& action)
{
    // Only E and types derived from it are caught. An exception of another type leaves this
    // function and fails the test, so the comparison covers the type as well as the text.
    try {
        action();
    } catch (const E& e) {
        return e.GetText();
    }
    // Differs from all expected texts, so an action that wrongly succeeds shows up as a readable
    // mismatch.
    return "<nothing thrown>";
}

// A routine that returns its argument as exit code.
unsigned __stdcall ReturnArgument(void* argument)
{
    // The pointer goes through uintptr_t before it is narrowed to the 32-bit exit code; a null
    // argument gives 0.
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument));
}

// A routine held until released: it records that it ran and when it returned.
struct SGate
{
    // Has to stay signalled once set: some tests hold two threads on one gate and call Set a
    // single time.
    CKzEvent oRelease{true};
    std::atomic<bool> bRan{false};
    // Set it before Create, since the routine reads it without a lock. The default is an exit code
    // that a routine which merely returned 0 could not produce.
    DWORD dwResult = 0x600D;
    // Optional; runs on the held thread after the release and just before the routine returns.
    std::function<void()> onReturn;
};

// The gate must outlive the thread. Tests declare it before the thread object, so that the thread
// object is destroyed first and its destructor waits for the routine while the gate still exists.
// For the same reason oRelease has to be set before the thread object goes away, or that wait
// would not end.
unsigned __stdcall HeldRoutine(void* argument)
{
    SGate* gate = static_cast<SGate*>(argument);
    gate->bRan = true;
    WaitForSingleObject(gate->oRelease.GetHandle(), INFINITE);
    if (gate->onReturn)
        gate->onReturn();
    return gate->dwResult;
}

// The thread's debugger-visible name, as UTF-8.
std::string DebuggerName(const CKzThread& thread)
{
    PWSTR description = nullptr;
    if (GetThreadDescription(thread.GetHandle(), &description) != S_OK)
        return "<no description>";
    // The name is copied before the description, which GetThreadDescription allocated, is freed.
    std::string name = KzUtf16ToUtf8(description);
    KzFreeThreadDescription(description);
    return name;
}

// A log manager with the two bytes of the contract and nothing else.
class CFakeLogManager final : public IKzLogManager
{
public:
    // The two bytes are what the name tests vary: whether logging is enabled, and whether threads
    // show just the base name.
    CFakeLogManager(BYTE enabled, BYTE baseThreadNamesOnly)
    {
        m_bLogEnabled = enabled;
        m_bBaseThreadNamesOnly = baseThreadNamesOnly;
    }
    STDMETHODIMP QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // No reference counting: the count is a constant 1 and Release deletes nothing, so the test
    // that creates the object owns it and must keep it alive while it is installed.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP_(LPVOID) GetLogBuffer(DWORD, DWORD, DWORD, DWORD, LPCSTR, INT, LPCSTR, DWORD) override { return nullptr; }
    STDMETHODIMP_(void) GetTraceValues(DWORD*, DWORD*) override {}
    STDMETHODIMP_(BOOL) IsLogEnabled(DWORD, DWORD, DWORD, DWORD) override { return FALSE; }
};

// Installs a log manager as the process's for the scope (null: the process has none).
class CLogManagerScope
{
public:
    // The scope stores the bare pointer without taking ownership, so the log manager must be
    // declared before the scope and be destroyed after it.
    explicit CLogManagerScope(IKzLogManager* logManager)
    {
        // The build's test registry has no log manager class: the first GetInstance builds
        // a singleton without one, and later calls leave the exported pointer alone.
        CKzInternalManagerSingleton::GetInstance();
        CKzInternalManagerSingleton::s_IKzLogManager = logManager;
    }
    // Puts back null, not the pointer found at construction, so scopes must not be nested: the end
    // of an inner one would leave the outer one without its log manager.
    ~CLogManagerScope() { CKzInternalManagerSingleton::s_IKzLogManager = nullptr; }
};

// --- Create and its refusals ---

struct SRefusalCase
{
    // Becomes part of the generated test name, so it has to be unique within the suite and made of
    // letters and digits.
    const char* name;
    std::function<void()> action;
    const char* text;
    bool comException;  // a CKzCOMThreadException rather than a plain thread exception
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of the raw bytes of the struct. The other case types below have one for the same reason.
void PrintTo(const SRefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

// Gives the first base a data member, so that the CValueHolder part of a CWorker lies at a
// different address. The value 11 is the first half of what CWorker::Sum returns.
class CWorkerBase
{
public:
    virtual ~CWorkerBase() = default;
    DWORD m_dwBaseValue = 11;
};

class CValueHolder
{
public:
    virtual ~CValueHolder() = default;
    DWORD Value() { return m_dwValue; }
    // Returns 0 so that a call which misses the override in CWorker is told apart from one that
    // reaches it.
    virtual DWORD Doubled() { return 0; }
    DWORD m_dwValue = 0;
};

// A class with several bases: its second base lies after the first in the object.
class CWorker : public CWorkerBase, public CValueHolder
{
public:
    DWORD Sum() { return m_dwBaseValue + m_dwValue; }
    DWORD Doubled() override { return 2 * m_dwValue; }
};

class KzThreadCreateRefusal : public testing::TestWithParam<SRefusalCase>
{
};

TEST_P(KzThreadCreateRefusal, ThrowsItsText)
{
    // comException selects the type ThrownText catches; the text alone would not show which class
    // refused the call.
    const SRefusalCase& c = GetParam();
    if (c.comException)
        EXPECT_EQ(ThrownText<CKzCOMThreadException>(c.action), c.text);
    else
        EXPECT_EQ(ThrownText<CKzThreadException>(c.action), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Family, KzThreadCreateRefusal,
    testing::Values(
        SRefusalCase{"NullRoutine",
                     [] {
                         CKzThread thread;
                         thread.Create(nullptr, nullptr, false, 0, false);
                     },
                     "CKzThread::Create -> invalid thread function pointer", false},
        SRefusalCase{"SecondCreate",
                     [] {
                         CKzThread thread;
                         // ReturnArgument ends at once, so this thread may be over by the second
                         // Create. That call has to be refused either way: what counts is that the
                         // object was created, not that its thread still runs.
                         thread.Create(ReturnArgument, nullptr, false, 0, false);
                         thread.Create(ReturnArgument, nullptr, false, 0, false);
                     },
                     "CKzThread::Create -> thread was already created", false},
        SRefusalCase{"COMNullRoutine",
                     [] {
                         CKzCOMThread thread;
                         thread.Create(nullptr, nullptr, false, 0, true);
                     },
                     "CKzThread::Create -> invalid thread function pointer", false},
        SRefusalCase{"COMSecondCreate",
                     [] {
                         CKzCOMThread thread;
                         // The COM class reports a second Create with its own exception type and
                         // text, while the null routine above is reported with the text of
                         // CKzThread.
                         thread.Create(ReturnArgument, nullptr, false, 0, true);
                         thread.Create(ReturnArgument, nullptr, false, 0, true);
                     },
                     "CKzCOMThread::Create -> thread was already created", true},
        SRefusalCase{"RedirectorNullObject",
                     [] {
                         CKzThreadRedirector<CWorker> thread;
                         thread.Create(nullptr, &CWorker::Sum, false, 0);
                     },
                     "CKzThreadRedirector<T>::Create -> invalid parameters", false},
        SRefusalCase{"RedirectorNullMethod",
                     [] {
                         CWorker worker;
                         CKzThreadRedirector<CWorker> thread;
                         thread.Create(&worker, nullptr, false, 0);
                     },
                     "CKzThreadRedirector<T>::Create -> invalid parameters", false},
        SRefusalCase{"RedirectorSecondCreate",
                     [] {
                         // Declared before the thread, so the worker still exists while the
                         // thread's destructor waits for Sum to finish.
                         CWorker worker;
                         CKzThreadRedirector<CWorker> thread;
                         thread.Create(&worker, &CWorker::Sum, false, 0);
                         thread.Create(&worker, &CWorker::Sum, false, 0);
                     },
                     "CKzThread::Create -> thread was already created", false}),
    [](const testing::TestParamInfo<SRefusalCase>& info) { return std::string(info.param.name); });

TEST(KzThread, SecondCreateLeavesTheRunningThreadItsRoutine)
{
    // The two gates return different codes, 41 and the default 0x600D, so the exit code tells
    // which routine argument the thread really used.
    SGate first;
    first.dwResult = 41;
    SGate second;
    CKzThread thread;
    thread.Create(HeldRoutine, &first, false, 0, false);
    // The first routine is still held here, so the refusal meets a running thread. That thread
    // must then end with 41, and the second gate must stay untouched.
    EXPECT_THROW(thread.Create(HeldRoutine, &second, false, 0, false), CKzThreadException);
    first.oRelease.Set();
    ASSERT_TRUE(thread.Wait(kLivenessMs));
    EXPECT_EQ(thread.GetExitCode(), 41u);
    EXPECT_FALSE(second.bRan);
}

TEST(KzThreadRedirector, SecondCreateKeepsTheFirstObjectAndMethod)
{
    CWorker first;
    first.m_dwValue = 5;
    CWorker second;
    second.m_dwValue = 900;
    CKzThreadRedirector<CWorker> thread;
    // Started suspended so that the refused Create comes before the thread has read its object and
    // method. Had that call replaced the stored pair, the resumed thread would return 11 + 900 =
    // 911 from second.Sum() instead of 5 from first.Value().
    thread.Create(&first, &CWorker::Value, true, 0);
    EXPECT_THROW(thread.Create(&second, &CWorker::Sum, false, 0), CKzThreadException);
    thread.Resume();
    ASSERT_TRUE(thread.Wait(kLivenessMs));
    EXPECT_EQ(thread.GetExitCode(), 5u);
}

// --- The owner's operations ---

struct SOperationCase
{
    const char* name;
    std::function<void(CKzThread&)> operation;
    const char* text;
};

void PrintTo(const SOperationCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzThreadNotCreated : public testing::TestWithParam<SOperationCase>
{
};

TEST_P(KzThreadNotCreated, ThrowsItsText)
{
    const SOperationCase& c = GetParam();
    CKzThread thread;
    EXPECT_EQ(ThrownText<CKzThreadException>([&] { c.operation(thread); }), c.text);
    // A refused operation must not have created a thread as a side effect.
    EXPECT_EQ(thread.GetHandle(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Family, KzThreadNotCreated,
    testing::Values(SOperationCase{"Suspend", [](CKzThread& t) { t.Suspend(); },
                                   "CKzThread::Suspend -> thread not created yet"},
                    SOperationCase{"Resume", [](CKzThread& t) { t.Resume(); },
                                   "CKzThread::Resume -> thread not created yet"},
                    SOperationCase{"SetPriority", [](CKzThread& t) { t.SetPriority(THREAD_PRIORITY_NORMAL); },
                                   "CKzThread::SetPriority -> thread not created yet"},
                    SOperationCase{"SetAffinity", [](CKzThread& t) { t.SetAffinity(1); },
                                   "CKzThread::SetAffinity -> thread not created yet"},
                    SOperationCase{"GetExitCode", [](CKzThread& t) { t.GetExitCode(); },
                                   "CKzThread::GetExitCode -> thread not created yet"}),
    [](const testing::TestParamInfo<SOperationCase>& info) { return std::string(info.param.name); });

// Wait and Release report through CKzHandleSyncObjectException with texts of CKzHandleSyncObject,
// unlike the operations above, which throw CKzThreadException. That is why they are not part of
// that suite.
TEST(KzThread, WaitAndReleaseOfAThreadWithoutThread)
{
    CKzThread thread;
    EXPECT_EQ(ThrownText<CKzHandleSyncObjectException>([&] { thread.Wait(0); }),
              "CKzHandleSyncObject::Wait -> object not created yet");
    EXPECT_EQ(ThrownText<CKzHandleSyncObjectException>([&] { thread.Release(); }),
              "CKzHandleSyncObject::Release -> this is not a valid call");
}

// How a thread is started: a stack size of 0 asks for the default, and sharedSecurity is handed on
// as the last argument of Create.
struct SStartCase
{
    const char* name;
    DWORD stackSize;
    bool sharedSecurity;
};

void PrintTo(const SStartCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzThreadStart : public testing::TestWithParam<SStartCase>
{
};

TEST_P(KzThreadStart, ExitCodeIsStillActiveThenTheRoutinesResult)
{
    const SStartCase& c = GetParam();
    SGate gate;
    gate.dwResult = 0xC0DE;
    CKzThread thread;
    thread.Create(HeldRoutine, &gate, false, c.stackSize, c.sharedSecurity);
    ASSERT_NE(thread.GetHandle(), nullptr);
    // The gate holds the routine, so STILL_ACTIVE is certain here and not a matter of timing.
    // Wait(0) only polls and must report that the thread has not ended.
    EXPECT_EQ(thread.GetExitCode(), static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_FALSE(thread.Wait(0));
    gate.oRelease.Set();
    ASSERT_TRUE(thread.Wait(kLivenessMs));
    EXPECT_EQ(thread.GetExitCode(), 0xC0DEu);
}

INSTANTIATE_TEST_SUITE_P(Family, KzThreadStart,
                         testing::Values(SStartCase{"DefaultStack", 0, false},
                                         SStartCase{"ReservedStack", 0x80000, false},
                                         SStartCase{"SharedSecurity", 0, true}),
                         [](const testing::TestParamInfo<SStartCase>& info) { return std::string(info.param.name); });

TEST(KzThread, CreatedSuspendedRunsNothingUntilResume)
{
    SGate gate;
    // The gate is open from the start, so suspension is the only thing that can hold the routine
    // back. If the thread ran too early, it would pass the gate, and the checks on the wait, bRan
    // and the exit code could see it.
    gate.oRelease.Set();
    CKzThread thread;
    thread.Create(HeldRoutine, &gate, true, 0, false);
    ASSERT_NE(thread.GetHandle(), nullptr);
    EXPECT_FALSE(thread.Wait(20));
    EXPECT_FALSE(gate.bRan);
    EXPECT_EQ(thread.GetExitCode(), static_cast<DWORD>(STILL_ACTIVE));
    thread.Resume();
    ASSERT_TRUE(thread.Wait(kLivenessMs));
    EXPECT_TRUE(gate.bRan);
    EXPECT_EQ(thread.GetExitCode(), 0x600Du);
}

TEST(KzThread, PriorityAndAffinityReachTheRunningThread)
{
    // Holding the routine keeps the thread alive while its priority and affinity are changed and
    // read back.
    SGate gate;
    CKzThread thread;
    thread.Create(HeldRoutine, &gate, false, 0, false);
    thread.SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(GetThreadPriority(thread.GetHandle()), THREAD_PRIORITY_BELOW_NORMAL);

    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    // Isolates the lowest set bit: for a process mask of 1100 in binary, ~mask + 1 ends in 0100,
    // and the AND leaves 0100. The thread can only be bound to processors the process may use, so
    // the bit has to come from this mask.
    const DWORD firstProcessor = static_cast<DWORD>(processMask & (~processMask + 1));
    // SetAffinity takes a DWORD, so this also stops the test when the lowest processor lies beyond
    // the low 32 bits.
    ASSERT_NE(firstProcessor, 0u);
    EXPECT_NE(thread.SetAffinity(firstProcessor), 0u);
    // SetAffinity returns the previous mask, so this second call both widens the mask again and
    // proves that the first one took effect.
    EXPECT_EQ(thread.SetAffinity(static_cast<DWORD>(processMask)), firstProcessor);
    // No usable processor in the mask: the failure is the result, not an exception.
    EXPECT_EQ(thread.SetAffinity(0), 0u);
    gate.oRelease.Set();
}

TEST(KzThread, FailingCallsThrowTheirTexts)
{
    CKzThread thread;
    thread.Create(ReturnArgument, nullptr, false, 0, false);
    // The suspend check below needs a thread that has surely ended.
    ASSERT_TRUE(thread.Wait(kLivenessMs));
    // An ended thread cannot be suspended.
    EXPECT_EQ(ThrownText<CKzThreadException>([&] { thread.Suspend(); }),
              "CKzThread::Suspend -> error occurred in SuspendThread");

    // The hook makes SetThreadPriority fail on demand. The text is stored first and compared after
    // the hook is off again, so that a mismatch cannot leave the failure switched on for later
    // tests.
    KzSetThreadPriorityFailureForTests(TRUE);
    const std::string text = ThrownText<CKzThreadException>([&] { thread.SetPriority(THREAD_PRIORITY_HIGHEST); });
    KzSetThreadPriorityFailureForTests(FALSE);
    EXPECT_EQ(text, "CKzThread::SetPriority -> error occurred in SetThreadPriority");
}

// --- Waiting for the end ---

TEST(KzThread, WaitFromSeveralThreadsReturnsOnceTheThreadEnds)
{
    SGate gate;
    CKzThread thread;
    thread.Create(HeldRoutine, &gate, false, 0, false);
    std::atomic<int> ended{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            // Counts only waits that saw the thread end; a timed-out wait leaves the total below
            // 4.
            if (thread.Wait(kLivenessMs))
                ++ended;
        });
    EXPECT_FALSE(thread.Wait(0));
    gate.oRelease.Set();
    // Joining comes before reading the count, and also before the locals the waiters hold by
    // reference go away.
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(ended, 4);
}

TEST(KzThread, DestroyingBlocksUntilTheRoutineReturns)
{
    std::mutex orderMutex;
    std::vector<std::string> order;
    // Three threads write to the list, the test's own, the owner and the held routine, so each
    // step is added under the lock.
    auto note = [&](const char* step) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(step);
    };
    SGate gate;
    gate.onReturn = [&] { note("routine returns"); };
    CKzEvent destroying(true);
    auto* thread = new CKzThread;
    thread->Create(HeldRoutine, &gate, false, 0, false);
    std::thread owner([&] {
        // Signals just before the delete, so the test knows the owner is about to enter the
        // destructor.
        destroying.Set();
        delete thread;
        note("destroyed");
    });
    ASSERT_TRUE(destroying.Wait(kLivenessMs));
    // Give the owner the chance to run ahead into the destructor before the release.
    Sleep(20);
    // Noted before Set, so it must come ahead of "routine returns". A destructor that did not wait
    // could get "destroyed" in first; the sleep gives it time to do so. A destructor that waits
    // gives the same order however the threads are scheduled.
    note("released");
    gate.oRelease.Set();
    owner.join();
    EXPECT_EQ(order, (std::vector<std::string>{"released", "routine returns", "destroyed"}));
}

// Shared between the test and a routine that deletes its own thread object. It lives in the test's
// frame, not in the thread object, so it can still be used after the delete.
struct SSelfDestruction
{
    CKzThread* pThread = nullptr;
    // Holds the routine until the test has taken what it needs from the thread object.
    CKzEvent oCreated{true};
    CKzEvent oDestroyed{true};
};

unsigned __stdcall DestroyOwnObject(void* argument)
{
    SSelfDestruction* self = static_cast<SSelfDestruction*>(argument);
    WaitForSingleObject(self->oCreated.GetHandle(), INFINITE);
    // Runs on the very thread the object stands for; a destructor that waited here for the
    // thread's end would block for good. Only self may be used afterwards, not pThread.
    delete self->pThread;
    self->oDestroyed.Set();
    return 0;
}

TEST(KzThread, DestroyedFromItsOwnRoutineDoesNotWaitForItself)
{
    SSelfDestruction self;
    CKzThread* thread = new CKzThread;
    self.pThread = thread;
    thread->Create(DestroyOwnObject, &self, false, 0, false);
    // A handle of the test's own, because the thread object is deleted by the routine. It must be
    // duplicated before oCreated is set; after that, thread may point to a deleted object.
    HANDLE end = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread->GetHandle(), GetCurrentProcess(), &end, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    self.oCreated.Set();
    EXPECT_TRUE(self.oDestroyed.Wait(kLivenessMs));
    // oDestroyed shows that the destructor returned; this wait shows that the thread itself ended.
    // It also keeps self alive until the routine has finished with it.
    EXPECT_EQ(WaitForSingleObject(end, kLivenessMs), WAIT_OBJECT_0);
    CloseHandle(end);
}

// --- CKzThreadRedirector ---

struct SRedirectCase
{
    const char* name;
    // Pointers to members of either base convert to this type, which is how Value and Doubled can
    // be passed for a CWorker.
    CKzThreadRedirector<CWorker>::ThreadMethod method;
    DWORD exitCode;
};

void PrintTo(const SRedirectCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzThreadRedirect : public testing::TestWithParam<SRedirectCase>
{
};

TEST_P(KzThreadRedirect, RunsTheMemberFunctionOnTheObjectAndReturnsItsResult)
{
    const SRedirectCase& c = GetParam();
    CWorker worker;
    // With 30 in the second base and 11 in the first, the three methods give different results, so
    // a wrong method or a wrongly placed object pointer changes the exit code.
    worker.m_dwValue = 30;
    CKzThreadRedirector<CWorker> thread;
    thread.Create(&worker, c.method, false, 0x20000);
    ASSERT_TRUE(thread.Wait(kLivenessMs));
    EXPECT_EQ(thread.GetExitCode(), c.exitCode);
}

// Sum gives 11 + 30 = 41 and Value gives 30. Doubled is named through CValueHolder, where it
// returns 0, but virtual dispatch reaches the override in CWorker: 2 * 30 = 60.
INSTANTIATE_TEST_SUITE_P(
    Family, KzThreadRedirect,
    testing::Values(SRedirectCase{"OwnMember", &CWorker::Sum, 41},
                    // Members of the second base need the object pointer moved to that base.
                    SRedirectCase{"SecondBaseMember", &CWorker::Value, 30},
                    SRedirectCase{"SecondBaseVirtual", &CValueHolder::Doubled, 60}),
    [](const testing::TestParamInfo<SRedirectCase>& info) { return std::string(info.param.name); });

// --- CKzCOMThread ---

struct SApartmentRoutine
{
    std::atomic<bool> bRan{false};
    DWORD dwCoInit = COINIT_MULTITHREADED;
    // Both results start as E_FAIL, which no test expects, so a probe that did not run cannot pass
    // for one that did.
    HRESULT hrSameModel = E_FAIL;
    HRESULT hrOtherModel = E_FAIL;
};

// Probes the apartment it runs in: joining it again gives S_FALSE, the other model is refused.
unsigned __stdcall ProbeApartment(void* argument)
{
    SApartmentRoutine* routine = static_cast<SApartmentRoutine*>(argument);
    routine->bRan = true;
    // S_FALSE counts as success and adds to the thread's COM initialisation count, so it needs its
    // own CoUninitialize. A refused call adds nothing and must not be balanced.
    routine->hrSameModel = CoInitializeEx(nullptr, routine->dwCoInit);
    if (SUCCEEDED(routine->hrSameModel))
        CoUninitialize();
    // The XOR switches the model: COINIT_MULTITHREADED is 0 and becomes 2,
    // COINIT_APARTMENTTHREADED is 2 and becomes 0.
    routine->hrOtherModel = CoInitializeEx(nullptr, routine->dwCoInit ^ COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(routine->hrOtherModel))
        CoUninitialize();
    return 0x1234;
}

struct SApartmentCase
{
    const char* name;
    bool multithreaded;
    bool createSuspended;
};

void PrintTo(const SApartmentCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzCOMThreadApartment : public testing::TestWithParam<SApartmentCase>
{
};

TEST_P(KzCOMThreadApartment, RoutineRunsInsideTheApartmentEnteredBeforeCreateReturns)
{
    const SApartmentCase& c = GetParam();
    const DWORD coInit = c.multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
    SApartmentRoutine routine;
    // Set before Create, because the routine may already be running when Create returns.
    routine.dwCoInit = coInit;
    CKzCOMThread thread;
    thread.Create(ProbeApartment, &routine, c.createSuspended, 0, c.multithreaded);

    // The thread's id picks its own records out of the shared list. They must exist as soon as
    // Create returns, which shows that Create waited for the thread to enter its apartment.
    const DWORD threadId = GetThreadId(thread.GetHandle());
    const std::vector<SCoInitCall> calls = CoInitCallsOf(threadId);
    ASSERT_FALSE(calls.empty());
    // Only the first record is checked for both kinds of start: a thread that is not suspended may
    // already have added the probe's own calls.
    EXPECT_EQ(calls[0].coInit, coInit);
    EXPECT_EQ(calls[0].result, S_OK);
    if (c.createSuspended) {
        // Inside its apartment, and held before the routine.
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_FALSE(thread.Wait(20));
        EXPECT_FALSE(routine.bRan);
        thread.Resume();
    }
    ASSERT_TRUE(thread.Wait(kLivenessMs));
    EXPECT_TRUE(routine.bRan);
    // S_FALSE for the same model and a refusal for the other one together show that the routine
    // runs in the requested apartment.
    EXPECT_EQ(routine.hrSameModel, S_FALSE);
    EXPECT_EQ(routine.hrOtherModel, RPC_E_CHANGED_MODE);
    EXPECT_EQ(thread.GetExitCode(), 0x1234u);
}

INSTANTIATE_TEST_SUITE_P(
    Family, KzCOMThreadApartment,
    testing::Values(SApartmentCase{"Multithreaded", true, false}, SApartmentCase{"SingleThreaded", false, false},
                    SApartmentCase{"MultithreadedSuspended", true, true},
                    SApartmentCase{"SingleThreadedSuspended", false, true}),
    [](const testing::TestParamInfo<SApartmentCase>& info) { return std::string(info.param.name); });

// The parameter is the createSuspended argument of Create.
class KzCOMThreadInitFailure : public testing::TestWithParam<bool>
{
};

TEST_P(KzCOMThreadInitFailure, CreateThrowsAndTheThreadEndsWith0xBADWithoutTheRoutine)
{
    SApartmentRoutine routine;
    CKzCOMThread thread;
    // Set only around Create. It can be cleared right after, because Create reports the outcome of
    // the new thread's CoInitializeEx and so returns after that call was made.
    g_bFailCoInitialize = true;
    const std::string text =
        ThrownText<CKzCOMThreadException>([&] { thread.Create(ProbeApartment, &routine, GetParam(), 0, true); });
    g_bFailCoInitialize = false;
    EXPECT_EQ(text, "CKzCOMThread::Create -> COM was not initialized correctly on newly created thread");
    // The object keeps its handle although Create threw, so the ended thread can still be waited
    // for and its exit code read.
    ASSERT_NE(thread.GetHandle(), nullptr);
    // No Resume comes before this, even in the suspended case: a thread that failed to enter COM
    // has to end by itself, without stopping at the suspension.
    ASSERT_TRUE(thread.Wait(kLivenessMs));
    EXPECT_EQ(thread.GetExitCode(), 0xBADu);
    EXPECT_FALSE(routine.bRan);
}

INSTANTIATE_TEST_SUITE_P(Family, KzCOMThreadInitFailure, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Suspended" : "Running");
                         });

// --- Debugger names ---

enum class ELogManager { None, Enabled, EnabledBaseNamesOnly, Disabled };

struct SNameCase
{
    const char* name;
    ELogManager logManager;
    bool ownName;  // the named thread shows its own name, else the base name
};

void PrintTo(const SNameCase& c, std::ostream* os)
{
    *os << c.name;
}

// The arguments are the enabled byte and the base-names-only byte. None gives null, which
// CLogManagerScope takes as a process without a log manager.
std::unique_ptr<CFakeLogManager> MakeLogManager(ELogManager kind)
{
    switch (kind) {
    case ELogManager::Enabled: return std::make_unique<CFakeLogManager>(1, 0);
    case ELogManager::EnabledBaseNamesOnly: return std::make_unique<CFakeLogManager>(1, 1);
    case ELogManager::Disabled: return std::make_unique<CFakeLogManager>(0, 0);
    case ELogManager::None: break;
    }
    return nullptr;
}

class KzNamedThreadName : public testing::TestWithParam<SNameCase>
{
};

TEST_P(KzNamedThreadName, SetNameBeforeAndAfterCreate)
{
    const SNameCase& c = GetParam();
    // Declared in this order so that the thread is destroyed first, then the scope clears the
    // exported pointer, and the log manager goes last.
    std::unique_ptr<CFakeLogManager> logManager = MakeLogManager(c.logManager);
    CLogManagerScope scope(logManager.get());

    SGate gate;
    // No check expects this name: the SetName before Create has to replace it.
    CKzNamedThread thread("first name");
    thread.SetName("named before create");
    thread.Create(HeldRoutine, &gate, false, 0, false);
    EXPECT_EQ(DebuggerName(thread), c.ownName ? "named before create" : "Orlune CKzThread");
    // The held thread is still running, so this covers renaming a live thread, while the earlier
    // SetName covers a name stored for Create to apply.
    thread.SetName("named after create");
    EXPECT_EQ(DebuggerName(thread), c.ownName ? "named after create" : "Orlune CKzThread");
    gate.oRelease.Set();
}

// A thread shows its own name only when a log manager is installed, is enabled and does not ask
// for base names only. Each of the last three cases breaks one of these conditions.
INSTANTIATE_TEST_SUITE_P(Family, KzNamedThreadName,
                         testing::Values(SNameCase{"EnabledLogManager", ELogManager::Enabled, true},
                                         SNameCase{"NoLogManager", ELogManager::None, false},
                                         SNameCase{"BaseNamesOnly", ELogManager::EnabledBaseNamesOnly, false},
                                         SNameCase{"DisabledLogManager", ELogManager::Disabled, false}),
                         [](const testing::TestParamInfo<SNameCase>& info) { return std::string(info.param.name); });

TEST(KzNamedThread, DefaultNameAndTheBaseThreadsName)
{
    CFakeLogManager logManager(1, 0);
    CLogManagerScope scope(&logManager);
    // One gate holds both threads, so both names can be read while the threads run, and one Set
    // ends them.
    SGate gate;
    CKzNamedThread named;
    named.Create(HeldRoutine, &gate, false, 0, false);
    CKzThread plain;
    plain.Create(HeldRoutine, &gate, false, 0, false);
    EXPECT_EQ(DebuggerName(named), "Orlune CKzNamedThread");
    EXPECT_EQ(DebuggerName(plain), "Orlune CKzThread");
    gate.oRelease.Set();
}

// given is the name passed in, and kept is what the debugger should show of it.
struct SLengthCase
{
    const char* name;
    std::string given;
    std::string kept;
};

void PrintTo(const SLengthCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzNamedThreadNameLength : public testing::TestWithParam<SLengthCase>
{
};

TEST_P(KzNamedThreadNameLength, NameIsKeptUpTo127Bytes)
{
    const SLengthCase& c = GetParam();
    CFakeLogManager logManager(1, 0);
    CLogManagerScope scope(&logManager);
    SGate gate;
    // The limit is checked on both ways in: a name from the constructor, applied by Create, and a
    // name set on a running thread.
    CKzNamedThread fromConstructor(c.given.c_str());
    fromConstructor.Create(HeldRoutine, &gate, false, 0, false);
    CKzNamedThread fromSetName;
    fromSetName.Create(HeldRoutine, &gate, false, 0, false);
    fromSetName.SetName(c.given.c_str());
    EXPECT_EQ(DebuggerName(fromConstructor), c.kept);
    EXPECT_EQ(DebuggerName(fromSetName), c.kept);
    gate.oRelease.Set();
}

const std::string kEAcute = "\xC3\xA9";  // two bytes in UTF-8

// Lengths are in bytes, and a character is not split. After 125 letters the two-byte character
// fills bytes 126 and 127 and is kept; after 126 it would need bytes 127 and 128, so it is dropped
// whole and 126 bytes remain. CutAt127 passes 132 bytes and keeps 127.
INSTANTIATE_TEST_SUITE_P(
    Family, KzNamedThreadNameLength,
    testing::Values(SLengthCase{"Fits127", std::string(127, 'a'), std::string(127, 'a')},
                    SLengthCase{"CutAt127", std::string(128, 'b') + "tail", std::string(127, 'b')},
                    SLengthCase{"TwoByteCharacterEndsAt127", std::string(125, 'c') + kEAcute,
                                std::string(125, 'c') + kEAcute},
                    SLengthCase{"TwoByteCharacterAcross127", std::string(126, 'd') + kEAcute,
                                std::string(126, 'd')},
                    SLengthCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<SLengthCase>& info) { return std::string(info.param.name); });

TEST(KzNamedThread, NullNameIsTheEmptyName)
{
    CFakeLogManager logManager(1, 0);
    CLogManagerScope scope(&logManager);
    SGate gate;
    // Passing null is not the same as passing no name: the default constructor gives the class's
    // default name, null gives an empty one.
    CKzNamedThread thread(nullptr);
    thread.Create(HeldRoutine, &gate, false, 0, false);
    EXPECT_EQ(DebuggerName(thread), "");
    thread.SetName("given");
    EXPECT_EQ(DebuggerName(thread), "given");
    // Null must clear a name that was set before, not leave it in place.
    thread.SetName(nullptr);
    EXPECT_EQ(DebuggerName(thread), "");
    gate.oRelease.Set();
}

} // namespace
