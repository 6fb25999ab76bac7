// Locks, events and waits: critical sections, mutexes (also across processes and when
// their owner dies), semaphores, events, the scoped lock, the waits for several objects
// and the system event that reports result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KzSync.h"
#include "KzTestProcess.h"

namespace {

// Bounds every handshake wait, so that a fault fails the test instead of hanging it.
constexpr DWORD kHandshakeMs = 20000;

// Shared by the checks on single waits; it has to match the exception's text exactly.
const char* const kWaitFailedText = "CKzHandleSyncObject::Wait -> error occurred in WaitForSingleObject";

// Runs body in a process of its own under the same registry value. It blocks until that process
// ends, so tests that must act meanwhile call it from a helper thread.
SKzChildResult RunInChild(const std::function<int()>& body)
{
    const char* registry = std::getenv("KZ_REGISTRY");
    return KzRunInChild(registry ? registry : "", body);
}

// Runs body on another thread and waits for it.
void OnAnotherThread(const std::function<void()>& body)
{
    // Joining before the return keeps the variables captured by reference alive and makes the
    // thread's results visible to the caller.
    std::thread(body).join();
}

// Whether another thread can take the object at once (and gives it back if so).
bool FreeForAnotherThread(CKzSynchronizationObject& object)
{
    // Asking from the calling thread would prove nothing: critical sections and mutexes let their
    // owner in again.
    bool taken = false;
    OnAnotherThread([&] {
        taken = object.Wait(0);
        if (taken)
            object.Release();
    });
    return taken;
}

// A mutex abandoned by a thread that ended owning it.
void AbandonFromThread(CKzMutex& mutex)
{
    // The thread ends without a Release while the mutex object lives on, and that is what makes
    // the mutex abandoned.
    OnAnotherThread([&] { ASSERT_TRUE(mutex.Wait(INFINITE)); });
}

// --- critical sections ---

TEST(KzCriticalSection, TryOnOneThatAnotherThreadHoldsReturnsFalse)
{
    CKzCriticalSection cs;
    // held says that the section is taken and done says that it may be let go. Both are
    // manual-reset, so a signal sent before the other side waits is not lost.
    CKzEvent held(true), done(true);
    std::thread holder([&] {
        cs.Wait(INFINITE);
        held.Set();
        // Keeps the section occupied until the try below has been made. The bound lets the thread
        // end even if done is never set.
        done.Wait(kHandshakeMs);
        cs.Release();
    });
    ASSERT_TRUE(held.Wait(kHandshakeMs));
    EXPECT_FALSE(cs.Wait(0));
    done.Set();
    // After the join the release has certainly happened, so the next try cannot fail by timing.
    holder.join();
    EXPECT_TRUE(cs.Wait(0));
    cs.Release();
}

TEST(KzCriticalSection, TheOwnerEntersAgainAndEveryEntryIsReleased)
{
    CKzCriticalSection cs;
    EXPECT_TRUE(cs.Wait(INFINITE));
    EXPECT_TRUE(cs.Wait(0));
    EXPECT_TRUE(cs.Wait(INFINITE));
    cs.Release();
    cs.Release();
    // Three entries and two releases leave one entry, so the section is still owned.
    EXPECT_FALSE(FreeForAnotherThread(cs));
    cs.Release();
    EXPECT_TRUE(FreeForAnotherThread(cs));
}

TEST(KzCriticalSection, OnlyZeroAndInfiniteTimeOuts)
{
    CKzCriticalSection cs;
    // A critical section can be tried or waited for without limit, but not for a given time. 1,
    // 500 and INFINITE - 1, the value next to the accepted one, must all be refused.
    for (DWORD timeout : {1u, 500u, INFINITE - 1}) {
        SCOPED_TRACE(timeout);
        EXPECT_THROW(cs.Wait(timeout), CKzCriticalSectionException);
    }
    // A refused wait took nothing.
    EXPECT_TRUE(FreeForAnotherThread(cs));
}

// --- scoped lock ---

TEST(KzAutoLock, HoldsTheObjectForItsScope)
{
    CKzCriticalSection cs;
    CKzMutex mutex;
    // An initializer list needs a single element type, hence the casts to the common base, which
    // is also the type that the lock accepts.
    for (CKzSynchronizationObject* object : {static_cast<CKzSynchronizationObject*>(&cs),
                                             static_cast<CKzSynchronizationObject*>(&mutex)}) {
        {
            CKzAutoLock lock(object);
            EXPECT_FALSE(FreeForAnotherThread(*object));
        }
        EXPECT_TRUE(FreeForAnotherThread(*object));
    }
}

TEST(KzAutoLock, OnAnEventWaitsForItAndSwallowsTheFailedRelease)
{
    CKzEvent event(false);
    std::atomic<bool> passed{false};
    std::thread locker([&] {
        CKzAutoLock lock(&event); // its destructor's Release throws and is dropped
        passed = true;
    });
    // Holds however far the thread has got: the event is not set yet, so the lock's constructor
    // cannot have returned.
    EXPECT_FALSE(passed.load());
    event.Set();
    locker.join();
    EXPECT_TRUE(passed.load());
    // The auto-reset event was consumed by the lock's wait.
    EXPECT_FALSE(event.Wait(0));

    event.Set();
    // The event is already set, so the lock gets through at once. The failing Release in its
    // destructor must stay inside it, since an escaping exception would end the process.
    EXPECT_NO_THROW({ CKzAutoLock lock(&event); });
    EXPECT_FALSE(event.Wait(0));
}

// --- mutexes ---

TEST(KzMutex, TheOwnerTakesItAgainAndOthersWaitForTheLastRelease)
{
    CKzMutex mutex;
    EXPECT_TRUE(mutex.Wait(INFINITE));
    EXPECT_TRUE(mutex.Wait(0));
    mutex.Release();
    // Two takes need two releases; after the first one the mutex is still owned.
    EXPECT_FALSE(FreeForAnotherThread(mutex));
    mutex.Release();
    EXPECT_TRUE(FreeForAnotherThread(mutex));
    // One release too many: the thread no longer owns the mutex, and this is reported rather than
    // ignored.
    EXPECT_THROW(mutex.Release(), CKzMutexException);
}

TEST(KzMutex, SameNameInTwoProcessesExcludesEachOther)
{
    CKzMutex mutex("kz-sync-xp-mutex");
    // Created before the child starts, so that both processes use the same two events.
    CKzEvent tried("kz-sync-xp-tried", true), released("kz-sync-xp-released", true);
    // Ownership belongs to a thread, so the same thread has to take and release the mutex; the
    // child is therefore run from the helper thread.
    ASSERT_TRUE(mutex.Wait(INFINITE));
    SKzChildResult child;
    std::thread runner([&] {
        child = RunInChild([] {
            CKzMutex same("kz-sync-xp-mutex");
            CKzEvent childTried("kz-sync-xp-tried", true), childReleased("kz-sync-xp-released", true);
            // The parent owns the mutex until it sees tried, so this attempt must fail.
            EXPECT_FALSE(same.Wait(0));
            childTried.Set();
            EXPECT_TRUE(same.Wait(kHandshakeMs));
            // Obtained only after the parent said it lets go.
            EXPECT_TRUE(childReleased.Wait(0));
            same.Release();
            return KzChildFailures();
        });
    });
    EXPECT_TRUE(tried.Wait(kHandshakeMs));
    // Must come before the release. In the other order the child could get the mutex first and
    // find the event still unset.
    released.Set();
    mutex.Release();
    runner.join();
    EXPECT_EQ(child.exitCode, 0);
    // Given back properly, not abandoned.
    EXPECT_TRUE(mutex.Wait(0));
    mutex.Release();
}

// A child process takes the named mutex and is killed with SIGKILL while it holds it.
void HoldInKilledChild(const char* name)
{
    // Captures the name by value. The return codes 1 and 2 mark a wait that failed and a kill that
    // did not happen; the expected end by the signal is reported as -1.
    SKzChildResult child = RunInChild([name] {
        CKzMutex mutex(name);
        if (!mutex.Wait(kHandshakeMs))
            return 1;
        raise(SIGKILL);
        return 2;
    });
    ASSERT_FALSE(child.timedOut);
    ASSERT_EQ(child.exitCode, -1);
}

TEST(KzMutex, HeldByAKilledProcessFailsTheNextWaitOnceAndIsNotLeftOwned)
{
    CKzMutex mutex("kz-sync-abandoned"); // keeps the object alive across the child's death
    HoldInKilledChild("kz-sync-abandoned");
    try {
        // Windows gives an abandoned mutex to the thread whose wait reports it. Wait must
        // therefore release it before it throws, or the caller would own a mutex that it was told
        // it did not get.
        mutex.Wait(INFINITE);
        ADD_FAILURE() << "an abandoned wait must fail";
    } catch (const CKzHandleSyncObjectException& e) {
        EXPECT_EQ(e.GetText(), kWaitFailedText);
    }
    // Another process can take it now.
    SKzChildResult third = RunInChild([] {
        CKzMutex same("kz-sync-abandoned");
        // If the failed wait had left this mutex owned by the parent, the try would return false
        // and the child would exit with 1.
        if (!same.Wait(0))
            return 1;
        same.Release();
        return 0;
    });
    EXPECT_EQ(third.exitCode, 0);
    // And the next wait here is an ordinary one.
    EXPECT_TRUE(mutex.Wait(0));
    mutex.Release();
    EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(KzMutex, HeldByAKilledProcessFailsTheNextAutoLockOnceAndIsNotLeftOwned)
{
    CKzMutex mutex("kz-sync-abandoned-lock");
    HoldInKilledChild("kz-sync-abandoned-lock");
    // The constructor throws, so the lock's destructor does not run. The ownership has to be given
    // back inside the failed wait.
    EXPECT_THROW({ CKzAutoLock lock(&mutex); }, CKzHandleSyncObjectException);
    EXPECT_TRUE(FreeForAnotherThread(mutex));
    {
        CKzAutoLock lock(&mutex);
        EXPECT_FALSE(FreeForAnotherThread(mutex));
    }
    EXPECT_TRUE(FreeForAnotherThread(mutex));
}

// --- semaphores ---

TEST(KzSemaphore, StartsEmptyAndCountsUpToItsMaximum)
{
    // The argument is the maximum; the count starts at 0, so the first try finds nothing to take.
    CKzSemaphore semaphore(2);
    EXPECT_FALSE(semaphore.Wait(0));
    semaphore.Release();
    semaphore.Release();
    // The count is at its maximum of 2. A third release is refused and leaves the count unchanged,
    // as the two successful waits that follow show.
    EXPECT_THROW(semaphore.Release(), CKzSemaphoreException);
    EXPECT_TRUE(semaphore.Wait(0));
    // No owner: another thread takes the second count.
    bool taken = false;
    OnAnotherThread([&] { taken = semaphore.Wait(0); });
    EXPECT_TRUE(taken);
    EXPECT_FALSE(semaphore.Wait(0));
}

TEST(KzSemaphore, ObjectsOfOneNameShareTheCount)
{
    CKzSemaphore first("kz-sync-semaphore", 3);
    CKzSemaphore second("kz-sync-semaphore", 3);
    first.Release();
    // Takes the count that the first object released, which leaves none for the first object
    // itself.
    EXPECT_TRUE(second.Wait(0));
    EXPECT_FALSE(first.Wait(0));
}

// --- events ---

TEST(KzEvent, ManualAndAutoReset)
{
    // true makes a manual-reset event, which stays set through any number of waits until Reset.
    // false makes an auto-reset event, whose signal is used up by one successful wait.
    CKzEvent manual(true), automatic(false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
    automatic.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
}

TEST(KzEvent, ObjectsOfOneNameAreOneEvent)
{
    CKzEvent first("kz-sync-event", true);
    CKzEvent second("kz-sync-event", true);
    first.Set();
    // Set through one object and seen through the other, so the second constructor opened the
    // existing event.
    EXPECT_TRUE(second.Wait(0));
}

// --- duplicated handles ---

TEST(KzHandleSyncObject, FromAHandleKeepsItsOwnDuplicate)
{
    HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    CKzHandleSyncObject object(raw);
    EXPECT_NE(object.GetHandle(), nullptr);
    // A different handle value shows a duplicate, which may be closed independently of the
    // caller's.
    EXPECT_NE(object.GetHandle(), raw);
    ASSERT_TRUE(SetEvent(raw));
    // The caller's handle is closed before the wait, so the wait depends on the duplicate alone.
    // The event stays set because a duplicate refers to the same kernel object.
    ASSERT_TRUE(CloseHandle(raw));
    EXPECT_TRUE(object.Wait(0));
}

TEST(KzHandleSyncObject, CopiesAndAssignmentsDuplicateTheHandle)
{
    auto original = std::make_unique<CKzEvent>(true);
    CKzHandleSyncObject copy(*original);
    CKzHandleSyncObject assigned;
    // Assigning to a default-constructed object succeeds; the refused case further down has a
    // target that was built as an event of its own.
    assigned = *original;
    EXPECT_NE(copy.GetHandle(), original->GetHandle());
    EXPECT_NE(assigned.GetHandle(), original->GetHandle());
    EXPECT_NE(assigned.GetHandle(), copy.GetHandle());
    EXPECT_FALSE(copy.Wait(0));
    // Set after the copies were made, so they must share the event's state and not merely have
    // started with the same one.
    original->Set();
    original.reset(); // the copies hold the event on their own
    EXPECT_TRUE(copy.Wait(0));
    EXPECT_TRUE(assigned.Wait(0));
}

TEST(KzHandleSyncObject, ACopiedMutexIsTheSameMutex)
{
    CKzMutex mutex;
    CKzMutex copy(mutex);
    EXPECT_TRUE(mutex.Wait(0));
    EXPECT_FALSE(FreeForAnotherThread(copy));
    // Ownership belongs to the thread and the kernel object, not to the handle, so what was taken
    // through one object can be released through its copy.
    copy.Release();
    EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(KzHandleSyncObject, RefusedAssignmentKeepsBothObjects)
{
    CKzEvent target(true), source(true);
    HANDLE before = target.GetHandle();
    EXPECT_THROW(target = source, CKzHandleSyncObjectException);
    EXPECT_EQ(target.GetHandle(), before);
    source.Set();
    // The target is still its own, unset event: signalling the source does not reach it.
    EXPECT_FALSE(target.Wait(0));
}

// --- waits for several objects ---

std::vector<CKzHandleSyncObject*> Pointers(const std::vector<std::unique_ptr<CKzEvent>>& events)
{
    std::vector<CKzHandleSyncObject*> list;
    for (const auto& e : events)
        list.push_back(e.get());
    return list;
}

std::vector<std::unique_ptr<CKzEvent>> ManualEvents(int count)
{
    std::vector<std::unique_ptr<CKzEvent>> events;
    // Each event sits on the heap, so the raw pointers in a list stay valid when the vector is
    // moved out of here.
    for (int i = 0; i < count; ++i)
        events.push_back(std::make_unique<CKzEvent>(true));
    return events;
}

TEST(KzWaitForAll, RefusesCountsOutsideOneToSixtyFour)
{
    // There are really 65 events, so the count of 65 is refused for its size and not because the
    // list is too short.
    auto events = ManualEvents(65);
    auto list = Pointers(events);
    for (INT count : {0, -1, 65}) {
        SCOPED_TRACE(count);
        try {
            // A timeout of 0 keeps a wrongly accepted count from blocking the test.
            WaitForAll(list.data(), count, 0);
            ADD_FAILURE() << "accepted";
        } catch (const CKzHandleSyncObjectException& e) {
            EXPECT_EQ(e.GetText(), "WaitForAll -> invalid sync object count");
        }
        try {
            WaitForAny(list.data(), count, 0);
            ADD_FAILURE() << "accepted";
        } catch (const CKzHandleSyncObjectException& e) {
            EXPECT_EQ(e.GetText(), "WaitForAny -> invalid sync object count");
        }
    }
    // The count is valid here, so the null list itself is the reason for the refusal.
    EXPECT_THROW(WaitForAll(nullptr, 1, 0), CKzHandleSyncObjectException);
    EXPECT_THROW(WaitForAny(nullptr, 1, 0), CKzHandleSyncObjectException);
}

TEST(KzWaitForAll, WaitsForSixtyFourObjects)
{
    auto events = ManualEvents(64);
    auto list = Pointers(events);
    for (int i = 0; i < 63; ++i)
        events[i]->Set();
    // Set are 63 of the 64, so the wait must time out. Manual-reset events keep their state, and
    // only the last one is still needed afterwards.
    EXPECT_FALSE(WaitForAll(list.data(), 64, 0));
    std::thread setter([&] { events[63]->Set(); });
    EXPECT_TRUE(WaitForAll(list.data(), 64, INFINITE));
    setter.join();
}

TEST(KzWaitForAll, ANullEntryThrowsBeforeAnyWait)
{
    // Auto-reset on purpose: a wait that reached this entry before noticing the null after it
    // would use up the signal, and the last check would fail.
    CKzEvent signalled(false);
    signalled.Set();
    CKzHandleSyncObject* list[] = {&signalled, nullptr};
    EXPECT_THROW(WaitForAll(list, 2, 0), CKzHandleSyncObjectException);
    EXPECT_THROW(WaitForAny(list, 2, 0), CKzHandleSyncObjectException);
    // Nobody consumed the auto-reset event.
    EXPECT_TRUE(signalled.Wait(0));
}

TEST(KzWaitForAll, TakesEveryMutexOrNone)
{
    CKzMutex first, second;
    CKzHandleSyncObject* list[] = {&first, &second};
    ASSERT_TRUE(FreeForAnotherThread(first));
    CKzEvent held(true), done(true);
    std::thread holder([&] {
        second.Wait(INFINITE);
        held.Set();
        done.Wait(kHandshakeMs);
        second.Release();
    });
    ASSERT_TRUE(held.Wait(kHandshakeMs));
    // The first mutex is free and the second is not. A wait for all must not keep the part it
    // could get, otherwise the caller would own a mutex after a timeout.
    EXPECT_FALSE(WaitForAll(list, 2, 0));
    EXPECT_TRUE(FreeForAnotherThread(first)); // not taken by the failed wait
    done.Set();
    holder.join();
    EXPECT_TRUE(WaitForAll(list, 2, INFINITE));
    EXPECT_FALSE(FreeForAnotherThread(first));
    EXPECT_FALSE(FreeForAnotherThread(second));
    // A successful wait for all took each mutex once, so each needs a release of its own.
    first.Release();
    second.Release();
}

TEST(KzWaitForAny, ReturnsTheLowestSignalledIndexOrMinusOne)
{
    auto events = ManualEvents(64);
    auto list = Pointers(events);
    EXPECT_EQ(WaitForAny(list.data(), 2, 0), -1);
    // A short real timeout must give the same -1 as a try with 0.
    EXPECT_EQ(WaitForAny(list.data(), 2, 20), -1);
    events[1]->Set();
    EXPECT_EQ(WaitForAny(list.data(), 2, 0), 1);
    events[0]->Set();
    // Both are set now, event 1 still from before because it is manual-reset, and the lower index
    // wins.
    EXPECT_EQ(WaitForAny(list.data(), 2, 0), 0);
    events[0]->Reset();
    events[1]->Reset();
    events[63]->Set();
    // Index 63 is the last one possible, which shows that the whole list is waited on.
    EXPECT_EQ(WaitForAny(list.data(), 64, INFINITE), 63);
}

// An abandoned mutex among the objects fails the wait and is given back, while the
// ownership the caller held before stays as it was.
TEST(KzWaitForAll, AnAbandonedMutexFailsTheWaitAndIsGivenBack)
{
    CKzMutex owned, abandoned;
    CKzEvent event(true);
    event.Set();
    // Held once before the wait. The mutex is recursive, so the wait for all can take it a second
    // time.
    ASSERT_TRUE(owned.Wait(0));
    AbandonFromThread(abandoned);
    CKzHandleSyncObject* list[] = {&owned, &abandoned, &event};
    try {
        // The wait ends at once but reports the abandonment. By then the caller has gained one
        // more ownership of owned and one of abandoned, and both must be undone before the throw.
        WaitForAll(list, 3, INFINITE);
        ADD_FAILURE() << "an abandoned wait must fail";
    } catch (const CKzHandleSyncObjectException& e) {
        EXPECT_EQ(e.GetText(), "WaitForAll -> WaitForMultipleObjects failed");
    }
    EXPECT_TRUE(FreeForAnotherThread(abandoned));
    EXPECT_FALSE(FreeForAnotherThread(owned));
    // A single release frees it, so the failed wait left no extra ownership behind.
    owned.Release();
    EXPECT_TRUE(FreeForAnotherThread(owned));
    // The abandonment was reported once and is gone. This wait takes both mutexes once, hence the
    // two releases below.
    EXPECT_TRUE(WaitForAll(list, 3, 0));
    owned.Release();
    abandoned.Release();
}

TEST(KzWaitForAny, AnAbandonedMutexFailsTheWaitAndIsGivenBack)
{
    CKzMutex abandoned;
    CKzEvent unsignalled(true);
    AbandonFromThread(abandoned);
    CKzHandleSyncObject* list[] = {&unsignalled, &abandoned};
    try {
        WaitForAny(list, 2, INFINITE);
        ADD_FAILURE() << "an abandoned wait must fail";
    } catch (const CKzHandleSyncObjectException& e) {
        EXPECT_EQ(e.GetText(), "WaitForAny -> WaitForMultipleObjects failed");
    }
    EXPECT_TRUE(FreeForAnotherThread(abandoned));
    // Now an ordinary success at index 1, because the event at index 0 is still unset. It leaves
    // the mutex owned, so it has to be released.
    EXPECT_EQ(WaitForAny(list, 2, 0), 1);
    abandoned.Release();
}

TEST(KzHandleSyncObject, AnAbandonedMutexFailsTheWaitOnceAndIsGivenBack)
{
    CKzMutex mutex;
    AbandonFromThread(mutex);
    EXPECT_THROW(mutex.Wait(INFINITE), CKzHandleSyncObjectException);
    // Checked before the mutex is taken again, since the wait after it would succeed even if this
    // thread still owned it.
    EXPECT_TRUE(FreeForAnotherThread(mutex));
    EXPECT_TRUE(mutex.Wait(0));
    mutex.Release();
}

// --- system events ---

constexpr DWORD kSystemEventOk = 0;
// Only its address matters: it is a recognisable pointer that GetContext must give back unchanged.
int g_context = 0;

TEST(KzSystemEvent, OpeningANameNobodyCreatedGivesANullHandle)
{
    // Starts as success, so the failure code checked below must have been written by the
    // constructor.
    HRESULT result = S_OK;
    CKzSystemEvent event(EVENT_ALL_ACCESS, FALSE, "kz-sync-nobody", &result, &g_context);
    EXPECT_EQ(event.GetHandle(), nullptr);
    // HRESULT is signed and these codes have the top bit set, so they are compared as DWORD.
    EXPECT_EQ(static_cast<DWORD>(result), 0x81110005u);
    EXPECT_EQ(event.GetContext(), &g_context);
}

struct SOpenCase
{
    const char* name;
    std::string eventName;   // the event that exists, without "Global\"
    std::string openedName;  // the name given to the open constructor
    SIZE_T fieldBytes;       // 0: the constructor without a field size
    bool opens;
};

void PrintTo(const SOpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzSystemEventOpen : public testing::TestWithParam<SOpenCase>
{
};

TEST_P(KzSystemEventOpen, OpensOnlyNamesThatEndInTheirFieldAndFit)
{
    const SOpenCase& c = GetParam();
    // The opening constructor puts "Global\" in front of the name it is given, so the event has to
    // exist under the prefixed name.
    CKzEvent existing(("Global\\" + c.eventName).c_str(), true);
    // The name sits at the end of a heap block of exactly its field, so any read past
    // the field is caught.
    const SIZE_T bytes = c.fieldBytes ? c.fieldBytes : c.openedName.size() + 1;
    std::unique_ptr<char[]> field(new char[bytes]);
    std::memset(field.get(), 0, bytes);
    // The copy stops at the end of the field. Sixteen characters in a field of 16 leave no
    // terminator, while fifteen keep one zero from the memset.
    std::memcpy(field.get(), c.openedName.data(), std::min(bytes, c.openedName.size()));
    HRESULT result = S_OK;
    std::unique_ptr<CKzSystemEvent> event =
        c.fieldBytes ? std::make_unique<CKzSystemEvent>(EVENT_ALL_ACCESS, FALSE, field.get(), c.fieldBytes, &result,
                                                        nullptr)
                     : std::make_unique<CKzSystemEvent>(EVENT_ALL_ACCESS, FALSE, field.get(), &result, nullptr);
    if (!c.opens) {
        EXPECT_EQ(event->GetHandle(), nullptr);
        EXPECT_EQ(static_cast<DWORD>(result), 0x81110005u);
        // An event that did not open has nothing more to check.
        return;
    }
    ASSERT_NE(event->GetHandle(), nullptr);
    EXPECT_EQ(static_cast<DWORD>(result), kSystemEventOk);
    EXPECT_EQ(static_cast<DWORD>(event->Set()), kSystemEventOk);
    // Set through the opened object and seen through the existing one, so it is the same event and
    // not a new one.
    EXPECT_TRUE(existing.Wait(0));
}

// The prefix "Global\" has 7 characters: 56 more make 63, or 64 with the terminator, while 57
// would need 65.
const std::string k56(56, 'n');
const std::string k57(57, 'n');

// The two wide rows show that a field of 200 bytes does not raise the limit on the name's length.
INSTANTIATE_TEST_SUITE_P(
    Names, KzSystemEventOpen,
    testing::Values(SOpenCase{"Short", "kz-sync-global", "kz-sync-global", 0, true},
                    SOpenCase{"FiftySix", k56, k56, 0, true},
                    SOpenCase{"FiftySeven", k57, k57, 0, false},
                    SOpenCase{"FieldWithTerminator", "kz-sync-field", "kz-sync-field", 32, true},
                    // All sixteen bytes of the field are name: no terminator inside it.
                    SOpenCase{"UnterminatedField", std::string(16, 'f'), std::string(16, 'f'), 16, false},
                    SOpenCase{"FieldExactlyFull", std::string(15, 'f'), std::string(15, 'f'), 16, true},
                    SOpenCase{"WideFieldFiftySix", k56, k56, 200, true},
                    SOpenCase{"WideFieldFiftySeven", k57, k57, 200, false}),
    [](const testing::TestParamInfo<SOpenCase>& info) { return std::string(info.param.name); });

TEST(KzSystemEvent, RefusesANullNameAndAnEmptyField)
{
    HRESULT result = S_OK;
    CKzSystemEvent unnamed(EVENT_ALL_ACCESS, FALSE, nullptr, &result, nullptr);
    EXPECT_EQ(unnamed.GetHandle(), nullptr);
    EXPECT_EQ(static_cast<DWORD>(result), 0x81110005u);
    CKzEvent existing("Global\\kz-sync-zero", true);
    result = S_OK;
    // An event of this name exists, so the refusal comes from the field size of 0.
    CKzSystemEvent zeroField(EVENT_ALL_ACCESS, FALSE, "kz-sync-zero", 0, &result, nullptr);
    EXPECT_EQ(zeroField.GetHandle(), nullptr);
    EXPECT_EQ(static_cast<DWORD>(result), 0x81110005u);
    // Without an out result the object is made the same way.
    CKzSystemEvent silent(EVENT_ALL_ACCESS, FALSE, "kz-sync-zero", nullptr, nullptr);
    EXPECT_NE(silent.GetHandle(), nullptr);
}

TEST(KzSystemEvent, CreatesWithTheNameUnchanged)
{
    // Preset to a failure, so that the success code must have been written.
    HRESULT result = E_FAIL;
    // Unlike the opening constructor this one adds no prefix, so the name is spelled out in full
    // here and without it below.
    CKzSystemEvent created(nullptr, TRUE, TRUE, "Global\\kz-sync-created", &result, &g_context);
    ASSERT_NE(created.GetHandle(), nullptr);
    EXPECT_EQ(static_cast<DWORD>(result), kSystemEventOk);
    EXPECT_EQ(created.GetContext(), &g_context);
    // Wait on this class returns the raw wait code and not a bool. The event is manual-reset, so
    // it is still signalled for the opened object below.
    EXPECT_EQ(created.Wait(0), WAIT_OBJECT_0); // initially signalled
    result = E_FAIL;
    CKzSystemEvent opened(SYNCHRONIZE, FALSE, "kz-sync-created", &result, nullptr);
    EXPECT_EQ(static_cast<DWORD>(result), kSystemEventOk);
    EXPECT_EQ(opened.Wait(0), WAIT_OBJECT_0);

    CKzMutex taken("kz-sync-taken");
    result = S_OK;
    // The mutex has exactly this name without a prefix, so the clash also shows that the name is
    // used as given. Failure to create has its own code, different from failure to open.
    CKzSystemEvent refused(nullptr, TRUE, FALSE, "kz-sync-taken", &result, nullptr);
    EXPECT_EQ(refused.GetHandle(), nullptr);
    EXPECT_EQ(static_cast<DWORD>(result), 0x81110004u);
}

TEST(KzSystemEvent, SetResetAndPulse)
{
    HRESULT result = E_FAIL;
    CKzSystemEvent event(nullptr, TRUE, FALSE, nullptr, &result, nullptr);
    ASSERT_EQ(static_cast<DWORD>(result), kSystemEventOk);
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(static_cast<DWORD>(event.Set()), kSystemEventOk);
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(static_cast<DWORD>(event.Reset()), kSystemEventOk);
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    // A pulse without waiters leaves the event reset.
    EXPECT_EQ(static_cast<DWORD>(event.Pulse()), kSystemEventOk);
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    // A pulse wakes a waiter; pulses repeat until the waiter is in its wait.
    std::atomic<DWORD> waited{WAIT_FAILED};
    std::thread waiter([&] { waited = event.Wait(INFINITE); });
    // A pulse releases just the threads that are waiting at that moment, and nothing tells when
    // the waiter has got that far. Up to 20000 tries, each followed by a sleep of 1 ms, bound the
    // attempt.
    for (int i = 0; i < 20000 && waited.load() == WAIT_FAILED; ++i) {
        EXPECT_EQ(static_cast<DWORD>(event.Pulse()), kSystemEventOk);
        Sleep(1);
    }
    if (waited.load() == WAIT_FAILED)
        event.Set(); // let the thread end before the test fails
    waiter.join();
    EXPECT_EQ(waited.load(), WAIT_OBJECT_0);
}

TEST(KzSystemEvent, FailuresBecomeTheirCodes)
{
    HRESULT result = S_OK;
    CKzSystemEvent missing(EVENT_ALL_ACCESS, FALSE, "kz-sync-missing", &result, nullptr);
    ASSERT_EQ(missing.GetHandle(), nullptr);
    // The object has no handle. Each operation turns its failure into a code of its own, while
    // Wait reports WAIT_FAILED.
    EXPECT_EQ(static_cast<DWORD>(missing.Set()), 0x81110006u);
    EXPECT_EQ(static_cast<DWORD>(missing.Reset()), 0x81110007u);
    EXPECT_EQ(static_cast<DWORD>(missing.Pulse()), 0x81110008u);
    EXPECT_EQ(missing.Wait(0), WAIT_FAILED);

    // Opened for waiting only: changing the state is refused.
    CKzEvent existing("Global\\kz-sync-waitonly", true);
    // SYNCHRONIZE permits waiting but not changing the state, so Set fails although the event did
    // open.
    CKzSystemEvent waitOnly(SYNCHRONIZE, FALSE, "kz-sync-waitonly", &result, nullptr);
    ASSERT_EQ(static_cast<DWORD>(result), kSystemEventOk);
    EXPECT_EQ(static_cast<DWORD>(waitOnly.Set()), 0x81110006u);
    // The refused Set left the event unset, and waiting is still permitted.
    EXPECT_EQ(waitOnly.Wait(0), WAIT_TIMEOUT);
}

TEST(KzSystemEvent, WaitForMultipleWaitsOnTheCallersHandles)
{
    HRESULT result = S_OK;
    // Has no handle of its own, so the results below can come only from the handles passed in.
    CKzSystemEvent unopened(EVENT_ALL_ACCESS, FALSE, "kz-sync-unopened", &result, nullptr);
    CKzEvent first(true), second(true);
    const HANDLE handles[] = {first.GetHandle(), second.GetHandle()};
    EXPECT_EQ(unopened.WaitForMultiple(2, handles, FALSE, 0), WAIT_TIMEOUT);
    second.Set();
    // The index of the signalled handle is added to WAIT_OBJECT_0, so the second handle gives 1
    // more.
    EXPECT_EQ(unopened.WaitForMultiple(2, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    // With TRUE the wait needs both handles, and the first is not set yet.
    EXPECT_EQ(unopened.WaitForMultiple(2, handles, TRUE, 0), WAIT_TIMEOUT);
    first.Set();
    EXPECT_EQ(unopened.WaitForMultiple(2, handles, TRUE, INFINITE), WAIT_OBJECT_0);
    // An empty count and a null array are reported through the return value, not by an exception.
    EXPECT_EQ(unopened.WaitForMultiple(0, handles, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(unopened.WaitForMultiple(2, nullptr, FALSE, 0), WAIT_FAILED);
}

} // namespace
