// The exception tree: each class's message, raised by the real failure, caught as the
// base; and which class derives from which.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>

#include "KzSharedMemory.h"
#include "KzSmartPtr.h"
#include "KzSync.h"
#include "KzTestProbeObject.h"

namespace {

using CProbePtr = TKzSmartPtr<IKzTestProbe>;
using CProbeQPtr = TKzSmartQPtr<IKzTestProbe, &IID_IKzTestProbe>;

// An event whose handle was closed under it, so its Set and Reset really fail.
class CClosedEvent : public CKzEvent
{
public:
    // The base constructor makes a real event first, so construction succeeds and only the later
    // call fails. Clearing the member keeps the closed handle value from being used again, when it
    // might already belong to another object.
    CClosedEvent() : CKzEvent(false)
    {
        CloseHandle(m_hHandle);
        m_hHandle = nullptr;
    }
};

// A mutex abandoned by a thread that ended owning it.
void AbandonFromThread(CKzMutex& mutex)
{
    // The join matters twice: the thread must have ended for the mutex to count as abandoned, and
    // the lambda's reference must not outlive the call.
    std::thread([&mutex] { mutex.Wait(INFINITE); }).join();
}

// One failure to provoke. The expected class is kept as a type_index because type_info itself
// cannot be copied into a table.
struct SRaiseCase
{
    const char* name;
    std::function<void()> raise;
    std::type_index type;
    const char* text;
};

// Gives failure messages the case name; the struct holds a std::function, which has no useful
// printed form.
void PrintTo(const SRaiseCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzExceptionRaised : public testing::TestWithParam<SRaiseCase>
{
};

// Catches by reference to the base, so typeid sees the class that was really thrown. The
// comparison is exact: a class derived from the expected one fails too. An exception from outside
// the tree is not caught here and is left to GoogleTest, which reports it as a failure.
TEST_P(KzExceptionRaised, CarriesItsTextAndIsCaughtAsTheBase)
{
    const SRaiseCase& c = GetParam();
    try {
        c.raise();
        ADD_FAILURE() << "nothing was thrown";
    } catch (const CKzBaseException& e) {
        EXPECT_EQ(std::type_index(typeid(e)), c.type) << typeid(e).name();
        EXPECT_EQ(e.GetText(), c.text);
    }
}

// Each lambda creates everything it needs and takes nothing from outside, so the cases do not
// depend on their order. The texts are compared in full. Note that the arrow and address-of cases
// expect a message naming operator*, so the operator in the text does not always tell which one
// was used.
const SRaiseCase kRaiseCases[] = {
    {"SmartPointerStar", [] { CProbePtr p; *p; }, typeid(CKzSmartPointerException),
     "TKzSmartPtr::operator* -> Internal pointer is NULL!"},
    {"SmartPointerArrow", [] { CProbePtr p; p->AddRef(); }, typeid(CKzSmartPointerException),
     "TKzSmartPtr::operator* -> Internal pointer is NULL!"},
    {"SmartPointerAddressOfFull",
     [] {
         // The probe is born with one reference and the assignment adds another. After the Release
         // the smart pointer's destructor frees the object while the exception unwinds. Taking the
         // address of a full pointer throws because a write through it would lose the reference
         // held.
         CProbePtr p;
         p = new CLightProbe(nullptr);
         p->Release(); // the smart pointer holds the one reference left
         &p;
     },
     typeid(CKzSmartPointerException), "TKzSmartPtr::operator* -> Internal pointer will be overriden!"},
    {"QueryFromNull", [] { CProbeQPtr p(nullptr); }, typeid(CKzSmartPointerException),
     "TKzSmartQPtr::TKzSmartQPtr -> Invalid interface pointer"},
    {"QueryRefused",
     [] {
         // The source pointer is valid here, so the failure can come only from the query, and the
         // message differs from the one for null.
         COuter refusing;
         CProbeQPtr p(&refusing);
     },
     typeid(CKzSmartPointerException), "TKzSmartQPtr::TKzSmartQPtr -> Interface not supported."},
    {"CriticalSectionTimeOut", [] { CKzCriticalSection cs; cs.Wait(500); }, typeid(CKzCriticalSectionException),
     "CKzCriticalSection::Wait -> 0 or INFINITE time-outs only"},
    {"AutoLockNull", [] { CKzAutoLock lock(nullptr); }, typeid(CKzAutoLockException),
     "CKzAutoLock::CKzAutoLock -> NULL CKzSynchronizationObject pointer"},
    {"HandleFromNull", [] { CKzHandleSyncObject o(nullptr); }, typeid(CKzHandleSyncObjectException),
     "CKzHandleSyncObject::CKzHandleSyncObject -> trying to initialize with a NULL handle"},
    {"HandleNotDuplicable", [] { CKzHandleSyncObject o(reinterpret_cast<HANDLE>(0x7777)); },
     typeid(CKzHandleSyncObjectException), "CKzHandleSyncObject::CKzHandleSyncObject -> couldn't duplicate handle"},
    {"CopyOfEmpty",
     [] {
         CKzHandleSyncObject empty;
         CKzHandleSyncObject copy(empty);
     },
     typeid(CKzHandleSyncObjectException),
     "CKzHandleSyncObject::CKzHandleSyncObject -> trying to initialize with an empty object"},
    {"AssignIntoFull",
     [] {
         // Both events hold handles, so only the full target can be the reason for the refusal.
         CKzEvent a(false), b(false);
         a = b;
     },
     typeid(CKzHandleSyncObjectException), "CKzHandleSyncObject::operator= -> object already holds a handle"},
    {"AssignFromEmpty",
     [] {
         // Here the target is empty and may receive a handle, which leaves the empty source as the
         // only cause.
         CKzHandleSyncObject empty, target;
         target = empty;
     },
     typeid(CKzHandleSyncObjectException), "CKzHandleSyncObject::operator= -> trying to copy an empty object"},
    {"WaitOnEmpty", [] { CKzHandleSyncObject o; o.Wait(0); }, typeid(CKzHandleSyncObjectException),
     "CKzHandleSyncObject::Wait -> object not created yet"},
    {"WaitAbandoned",
     [] {
         // Waiting on an abandoned mutex returns at once, even with INFINITE, but with a status of
         // its own instead of plain success. The wrapper treats that status as an error, so a
         // caller cannot take the lock without learning that its last owner ended while holding
         // it.
         CKzMutex m;
         AbandonFromThread(m);
         m.Wait(INFINITE);
     },
     typeid(CKzHandleSyncObjectException), "CKzHandleSyncObject::Wait -> error occurred in WaitForSingleObject"},
    {"ReleaseOnEvent", [] { CKzEvent e(true); e.Release(); }, typeid(CKzHandleSyncObjectException),
     "CKzHandleSyncObject::Release -> this is not a valid call"},
    {"WaitForAllCount", [] { CKzEvent e(true); CKzHandleSyncObject* l[] = {&e}; WaitForAll(l, 0, 0); },
     typeid(CKzHandleSyncObjectException), "WaitForAll -> invalid sync object count"},
    {"WaitForAllNullEntry", [] { CKzEvent e(true); CKzHandleSyncObject* l[] = {&e, nullptr}; WaitForAll(l, 2, 0); },
     typeid(CKzHandleSyncObjectException), "WaitForAll -> invalid sync object pointer"},
    {"WaitForAllFailed",
     [] {
         // The list entry is a valid pointer to an object without a handle. It passes the count
         // and null checks and fails only in the wait itself.
         CKzHandleSyncObject empty;
         CKzHandleSyncObject* l[] = {&empty};
         WaitForAll(l, 1, 0);
     },
     typeid(CKzHandleSyncObjectException), "WaitForAll -> WaitForMultipleObjects failed"},
    {"WaitForAnyCount", [] { CKzEvent e(true); CKzHandleSyncObject* l[] = {&e}; WaitForAny(l, -1, 0); },
     typeid(CKzHandleSyncObjectException), "WaitForAny -> invalid sync object count"},
    {"WaitForAnyNullEntry", [] { CKzHandleSyncObject* l[] = {nullptr}; WaitForAny(l, 1, 0); },
     typeid(CKzHandleSyncObjectException), "WaitForAny -> invalid sync object pointer"},
    {"WaitForAnyFailed",
     [] {
         // An abandoned mutex counts as signalled, so the infinite wait ends, and WaitForAny
         // reports the abandoned status as a failure just as the single Wait does.
         CKzMutex m;
         AbandonFromThread(m);
         CKzHandleSyncObject* l[] = {&m};
         WaitForAny(l, 1, INFINITE);
     },
     typeid(CKzHandleSyncObjectException), "WaitForAny -> WaitForMultipleObjects failed"},
    {"MutexCreate",
     [] {
         // Named events, mutexes and semaphores share one set of names. With the name held by an
         // event, creating a mutex under it fails instead of opening something. The event is
         // declared first so that it is still alive at that moment.
         CKzEvent taken("kz-exc-taken-name", false);
         CKzMutex m("kz-exc-taken-name");
     },
     typeid(CKzMutexException), "CKzMutex::CKzMutex -> could not create mutex"},
    {"MutexReleaseNotOwned", [] { CKzMutex m; m.Release(); }, typeid(CKzMutexException),
     "CKzMutex::Release -> error occurred in ReleaseMutex"},
    {"SemaphoreCreate", [] { CKzSemaphore s(0); }, typeid(CKzSemaphoreException),
     "CKzSemaphore::CKzSemaphore -> could not create a semaphore"},
    {"SemaphorePastMaximum",
     [] {
         // Two releases are enough to pass a maximum of 1 from any starting count: from 0, the
         // first reaches 1 and the second would make it 2.
         CKzSemaphore s(1);
         s.Release();
         s.Release();
     },
     typeid(CKzSemaphoreException), "CKzSemaphore::Release -> error occurred in ReleaseSemaphore"},
    {"EventCreate",
     [] {
         // The roles of the MutexCreate case are reversed under the same name. This works only if
         // that case's event is gone by now; otherwise this line would throw a CKzMutexException,
         // and the type check would fail.
         CKzMutex taken("kz-exc-taken-name");
         CKzEvent e("kz-exc-taken-name", true);
     },
     typeid(CKzEventException), "CKzEvent::CKzEvent -> could not create an event"},
    {"EventSet", [] { CClosedEvent e; e.Set(); }, typeid(CKzEventException),
     "CKzEvent::Set -> error occurred in SetEvent"},
    {"EventReset", [] { CClosedEvent e; e.Reset(); }, typeid(CKzEventException),
     "CKzEvent::Reset -> error occurred in ResetEvent"},
    {"SharedMemoryTooSmall",
     [] {
         // The first block must stay alive so that the second constructor finds it. It has 4096
         // bytes against the 1048576 asked for, a gap too large for rounding up to a page to hide.
         CKzSharedMemory first(4096, "kz-exc-block", nullptr);
         CKzSharedMemory second(1 << 20, "kz-exc-block", nullptr);
     },
     typeid(CKzSharedMemoryException),
     "CKzSharedMemory::CKzSharedMemory -> Existing shared memory is smaller than requested"},
    {"SharedMemoryCreate", [] { CKzSharedMemory empty(0, "kz-exc-empty-block", nullptr); },
     typeid(CKzSharedMemoryException), "CKzSharedMemory::CKzSharedMemory -> Unable to create the shared memory"},
    {"SharedMemoryNoName", [] { CKzSharedMemory unnamed(64, nullptr, nullptr); }, typeid(CKzSharedMemoryException),
     "CKzSharedMemory::CKzSharedMemory -> Unable to create a named mutex"},
};

INSTANTIATE_TEST_SUITE_P(Tree, KzExceptionRaised, testing::ValuesIn(kRaiseCases),
                         [](const testing::TestParamInfo<SRaiseCase>& info) { return std::string(info.param.name); });

// Whether an exception of class Thrown is caught by a handler of class Caught.
template <class Thrown, class Caught>
bool CaughtAs()
{
    // The typed handler has to come first; the general one turns a mismatch into false, so an
    // unrelated class gives an ordinary result instead of an exception leaving the function.
    try {
        throw Thrown("X::Y -> z");
    } catch (const Caught& e) {
        // Also false when the text was changed on the way, so a true result covers both the
        // derivation and the message.
        return e.GetText() == "X::Y -> z";
    } catch (...) {
        return false;
    }
}

// The classes are fixed at compile time, so each case stores a pointer to its own CaughtAs
// instantiation.
struct SDerivationCase
{
    const char* name;
    bool (*caught)();
    bool expected;
};

void PrintTo(const SDerivationCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzExceptionDerivation : public testing::TestWithParam<SDerivationCase>
{
};

// For the negative cases the expected value is false, so a class that gained an unwanted base
// would fail here.
TEST_P(KzExceptionDerivation, FollowsTheTree)
{
    EXPECT_EQ(GetParam().caught(), GetParam().expected);
}

// The positive cases join into chains: the COM thread exception is a thread exception, which is a
// handle exception, which is a base exception. The negative ones cover siblings, such as mutex and
// event, separate branches, such as shared memory and handles, and the reverse direction, where a
// handler for the derived class must not catch its base.
INSTANTIATE_TEST_SUITE_P(
    Tree, KzExceptionDerivation,
    testing::Values(
        SDerivationCase{"SmartPointerIsBase", CaughtAs<CKzSmartPointerException, CKzBaseException>, true},
        SDerivationCase{"AutoLockIsBase", CaughtAs<CKzAutoLockException, CKzBaseException>, true},
        SDerivationCase{"CriticalSectionIsBase", CaughtAs<CKzCriticalSectionException, CKzBaseException>, true},
        SDerivationCase{"HandleSyncObjectIsBase", CaughtAs<CKzHandleSyncObjectException, CKzBaseException>, true},
        SDerivationCase{"MutexIsHandleSyncObject", CaughtAs<CKzMutexException, CKzHandleSyncObjectException>, true},
        SDerivationCase{"SemaphoreIsHandleSyncObject", CaughtAs<CKzSemaphoreException, CKzHandleSyncObjectException>,
                        true},
        SDerivationCase{"EventIsHandleSyncObject", CaughtAs<CKzEventException, CKzHandleSyncObjectException>, true},
        SDerivationCase{"ThreadIsHandleSyncObject", CaughtAs<CKzThreadException, CKzHandleSyncObjectException>, true},
        SDerivationCase{"COMThreadIsThread", CaughtAs<CKzCOMThreadException, CKzThreadException>, true},
        SDerivationCase{"COMThreadIsBase", CaughtAs<CKzCOMThreadException, CKzBaseException>, true},
        SDerivationCase{"SharedMemoryIsBase", CaughtAs<CKzSharedMemoryException, CKzBaseException>, true},
        SDerivationCase{"SharedMemoryIsNotHandleSyncObject",
                        CaughtAs<CKzSharedMemoryException, CKzHandleSyncObjectException>, false},
        SDerivationCase{"AutoLockIsNotHandleSyncObject", CaughtAs<CKzAutoLockException, CKzHandleSyncObjectException>,
                        false},
        SDerivationCase{"MutexIsNotEvent", CaughtAs<CKzMutexException, CKzEventException>, false},
        SDerivationCase{"ThreadIsNotCOMThread", CaughtAs<CKzThreadException, CKzCOMThreadException>, false},
        SDerivationCase{"HandleSyncObjectIsNotMutex", CaughtAs<CKzHandleSyncObjectException, CKzMutexException>,
                        false},
        SDerivationCase{"CriticalSectionIsNotSmartPointer",
                        CaughtAs<CKzCriticalSectionException, CKzSmartPointerException>, false}),
    [](const testing::TestParamInfo<SDerivationCase>& info) { return std::string(info.param.name); });

TEST(KzException, CopiesKeepTheMessage)
{
    std::string text = "CKzX::Y -> what happened";
    CKzMutexException original(text);
    text.clear(); // the exception holds its own copy
    // A thrown object may be copied on its way to a handler, so a copy has to carry the full text
    // and leave the original's intact.
    CKzMutexException copy(original);
    EXPECT_EQ(copy.GetText(), "CKzX::Y -> what happened");
    EXPECT_EQ(original.GetText(), copy.GetText());
}

} // namespace
