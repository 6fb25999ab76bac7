// The acknowledgement pool and the channel services: ids from the process id and a
// counter, reuse in return order, events that start reset, the shared lookup cache, the
// event names, and a forked child's own pool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IPCServiceFactorySingleton.h"
#include "KzIPCAcknowledgeEventPool.h"
#include "KzIPCTestThreads.h"
#include "KzTestProcess.h"

namespace {

using Element = std::unique_ptr<CKzIPCAcknowledgeEventPoolElement>;

DWORD Counter(const Element& element)
{
    // The cast keeps the low 32 bits, the counter; the process id in the high half drops out.
    return static_cast<DWORD>(element->GetID());
}

TEST(KzIPCAcknowledgeEventPool, AnEleventhElementGetsCounterElevenAndReturnedOnesComeBackInReturnOrder)
{
    CKzIPCAcknowledgeEventPoolManager pool;
    std::vector<Element> out;
    for (DWORD counter = 1; counter <= 10; ++counter) {
        out.push_back(pool.TakeElement());
        EXPECT_EQ(out.back()->GetID(), (static_cast<ULONGLONG>(GetCurrentProcessId()) << 32) | counter);
    }
    // Ten are out and none has come back, so the pool has to make a new one.
    Element eleventh = pool.TakeElement();
    EXPECT_EQ(Counter(eleventh), 11u);

    // Counters 7, 11 and 3 go back in that order and must come out the same way. The null returned
    // after them adds no entry, so the fourth take makes number 12.
    pool.ReturnElement(std::move(out[6]));
    pool.ReturnElement(std::move(eleventh));
    pool.ReturnElement(std::move(out[2]));
    pool.ReturnElement(nullptr);
    // The taken element is destroyed at the end of the statement and not returned, so 7 does not
    // queue up again.
    EXPECT_EQ(Counter(pool.TakeElement()), 7u);
    EXPECT_EQ(Counter(pool.TakeElement()), 11u);
    EXPECT_EQ(Counter(pool.TakeElement()), 3u);
    EXPECT_EQ(Counter(pool.TakeElement()), 12u);
}

// An acknowledgement that came after its sender stopped waiting left the event set.
TEST(KzIPCAcknowledgeEventPool, ATakenElementStartsReset)
{
    CKzIPCAcknowledgeEventPoolManager pool;
    std::vector<Element> out;
    // With the first ten all out, the element returned below is the next one handed out; otherwise
    // it would come after those still waiting.
    for (int i = 0; i < 10; ++i)
        out.push_back(pool.TakeElement());
    out[0]->GetEvent()->Set();
    const ULONGLONG id = out[0]->GetID();
    pool.ReturnElement(std::move(out[0]));
    Element again = pool.TakeElement();
    // Makes sure it is the same element, as another one's event would be reset anyway.
    ASSERT_EQ(again->GetID(), id);
    EXPECT_FALSE(again->GetEvent()->Wait(0));
}

TEST(KzIPCAcknowledgeEventPool, AnElementsEventIsTheNamedEventOfItsIdAndTheLookupFindsIt)
{
    CKzIPCAcknowledgeEventPoolManager pool;
    Element element = pool.TakeElement();
    char name[128];
    CKzIPCAcknowledgeEventPoolElement::FormatEventName(element->GetID(), name);
    // Opened by name alone, the way another process would reach it.
    HANDLE opened = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(SetEvent(opened));
    EXPECT_TRUE(element->GetEvent()->Wait(0));
    EXPECT_FALSE(element->GetEvent()->Wait(0)); // auto-reset
    CloseHandle(opened);

    CKzEvent* looked = pool.GetAcknowledgeEvent(element->GetID());
    ASSERT_NE(looked, nullptr);
    // The second lookup must answer the same object, not open the event again.
    EXPECT_EQ(pool.GetAcknowledgeEvent(element->GetID()), looked);
    // The looked-up object and the element's own event are one named event, so setting one
    // releases a wait on the other.
    looked->Set();
    EXPECT_TRUE(element->GetEvent()->Wait(0));
    EXPECT_EQ(pool.GetAcknowledgeEvent(0), nullptr);
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "CKzIPCAcknowledgeEventPoolManagerMutex");
    EXPECT_NE(mutex, nullptr);
    CloseHandle(mutex);
}

struct SNameCase
{
    ULONGLONG value;
    const char* expected;
};

TEST(KzIPCAcknowledgeEventPool, EventNamesCarryUpperCaseDigitsEightForReceiveAndSixteenForAcknowledge)
{
    const SNameCase acknowledge[] = {{0x00001234ABCDEF01ull, "KZ IPCAckEv 0x00001234ABCDEF01"},
                                     {1, "KZ IPCAckEv 0x0000000000000001"},
                                     {0xFFFFFFFFFFFFFFFFull, "KZ IPCAckEv 0xFFFFFFFFFFFFFFFF"}};
    for (const SNameCase& c : acknowledge) {
        char name[128];
        CKzIPCAcknowledgeEventPoolElement::FormatEventName(c.value, name);
        EXPECT_STREQ(name, c.expected);
    }
    const SNameCase receive[] = {{0xAB, "KZ IPCRcvEv 0x000000AB"}, {0xDEADBEEF, "KZ IPCRcvEv 0xDEADBEEF"}};
    for (const SNameCase& c : receive) {
        char name[128];
        // Receive ids have 32 bits and so eight digits: 0xAB is padded to 000000AB.
        CIPCServiceFactorySingleton::FormatReceiveEventName(static_cast<ULONG>(c.value), name);
        EXPECT_STREQ(name, c.expected);
    }
}

TEST(KzIPCAcknowledgeEventPool, TwoProcessesFirstElementsDifferInTheHighHalfOnly)
{
    const ULONGLONG parent = CKzIPCAcknowledgeEventPoolManager().TakeElement()->GetID();
    EXPECT_EQ(parent >> 32, GetCurrentProcessId());
    const char* registry = std::getenv("KZ_REGISTRY");
    // The child inherits this process's services; its pool must be its own.
    const SKzChildResult child = KzRunInChild(registry ? registry : "", [parent] {
        const ULONGLONG own = CIPCServiceFactorySingleton::GetInstance().TakeAcknowledgeElement()->GetID();
        EXPECT_EQ(own >> 32, GetCurrentProcessId());
        // Both are the first element of their pool, so both counters are 1. Only the process id
        // keeps the ids apart.
        EXPECT_EQ(static_cast<DWORD>(own), static_cast<DWORD>(parent));
        EXPECT_NE(own >> 32, parent >> 32);
        // Failed checks in the child are not seen by the parent's test run, so they travel back
        // through the exit code.
        return KzChildFailures();
    });
    EXPECT_EQ(child.exitCode, 0);
}

TEST(KzIPCAcknowledgeEventPool, APoolMutexLeftByAProcessThatDiedHoldingItIsTaken)
{
    CKzIPCAcknowledgeEventPoolManager pool; // holds the mutex open across the child's end
    const char* registry = std::getenv("KZ_REGISTRY");
    const SKzChildResult child = KzRunInChild(registry ? registry : "", [] {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "CKzIPCAcknowledgeEventPoolManagerMutex");
        // Exit code 0 means the child really owned the mutex when it ended; without that the rest
        // would prove nothing.
        return mutex && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 ? 0 : 1; // ends holding it
    });
    ASSERT_EQ(child.exitCode, 0);
    // The wait for a mutex whose owner died reports it as abandoned, yet grants ownership. The
    // pool must accept that as success.
    Element element = pool.TakeElement();
    EXPECT_EQ(Counter(element), 1u);
    pool.ReturnElement(std::move(element));
    // Another thread gets in only if the take and the return above released the mutex. It receives
    // 2 because 1 went back behind the elements still waiting.
    std::thread([&] { EXPECT_EQ(Counter(pool.TakeElement()), 2u); }).join();
}

TEST(KzIPCServices, TheLivenessObjectOfAThreadIsSignalledWhenItEndsAndMissingThreadsThrow)
{
    CIPCServiceFactorySingleton& services = CIPCServiceFactorySingleton::GetInstance();
    EXPECT_EQ(services.GetOwnParticipantID(), GetCurrentThreadId());
    auto thread = std::make_unique<CKzIPCTestThread>();
    std::unique_ptr<CKzHandleSyncObject> liveness = services.CreateLivenessObject(thread->GetID());
    // A thread's handle becomes signalled when the thread ends, so a failed wait of zero means it
    // is still alive.
    EXPECT_FALSE(liveness->Wait(0));
    thread->End();
    EXPECT_TRUE(liveness->Wait(0));
    EXPECT_THROW(services.CreateLivenessObject(0x7FFFFFF0), CKzHandleSyncObjectException);
}

TEST(KzIPCServices, AReceiveEventIsTheNamedAutoResetEventOfItsId)
{
    CIPCServiceFactorySingleton& services = CIPCServiceFactorySingleton::GetInstance();
    std::unique_ptr<CKzEvent> event = services.CreateReceiveEvent(0x1234);
    EXPECT_FALSE(event->Wait(0));
    // The id 0x1234 padded to eight digits; opening it by this literal name checks the name from
    // the outside.
    HANDLE opened = OpenEventA(EVENT_MODIFY_STATE, FALSE, "KZ IPCRcvEv 0x00001234");
    ASSERT_NE(opened, nullptr);
    SetEvent(opened);
    CloseHandle(opened);
    EXPECT_TRUE(event->Wait(0));
    // The wait before it consumed the signal, as an auto-reset event requires.
    EXPECT_FALSE(event->Wait(0));
    // A null name gives an event without a name, which must be auto-reset as well.
    std::unique_ptr<CKzEvent> unnamed = services.CreateEventByName(nullptr);
    unnamed->Set();
    EXPECT_TRUE(unnamed->Wait(0));
    EXPECT_FALSE(unnamed->Wait(0));
}

} // namespace
