// The async event manager through COM, each case in a process of its own: one instance
// per process, registrations and their answers, punctual events and time spans reaching
// their observers on the time-critical event thread, registrations beyond one wait,
// registrations and the last release from inside a notification.
#include <gtest/gtest.h>

#include <functional>
#include <objbase.h>
#include <string>
#include <vector>

#include "AsyncEventTestSupport.h"
#include "KzResultCodes.h"

namespace {

using KzAsyncEvents = KzAsyncEventManagerTest;

IUnknown* Identity(IUnknown* object)
{
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return nullptr;
    identity->Release();
    return identity;
}

std::vector<LONG> PhasesOf(const std::vector<SKzTestNotification>& records)
{
    std::vector<LONG> phases;
    for (const SKzTestNotification& record : records)
        phases.push_back(record.kind == SKzTestNotification::keTimeSpan ? record.phase : -100 - record.id);
    return phases;
}

TEST_F(KzAsyncEvents, OneInstancePerProcessAnsweringBothInterfaces)
{
    InOwnProcess([] {
        IUnknown* first = nullptr;
        {
            CKzTestManager a;
            CKzTestManager b;
            ASSERT_EQ(a.Result(), S_OK);
            ASSERT_EQ(b.Result(), S_OK);
            first = Identity(a.Events());
            EXPECT_EQ(Identity(b.Events()), first);
            EXPECT_EQ(Identity(a.Graph()), first);
            IKzAsyncEventManager* back = nullptr;
            ASSERT_EQ(a.Graph()->QueryInterface(IID_IKzAsyncEventManager, reinterpret_cast<void**>(&back)), S_OK);
            EXPECT_EQ(back, a.Events());
            back->Release();
            void* other = &first;
            EXPECT_EQ(a.Events()->QueryInterface(IID_IKzMessageManagerInternal, &other), E_NOINTERFACE);
            EXPECT_EQ(other, nullptr);

            LONG id = 0;
            EXPECT_EQ(a.Events()->RegisterPunctualEvent("Shared", &id), S_OK);
            EXPECT_EQ(b.Events()->RegisterPunctualEvent("Shared", &id), S_OK);
            EXPECT_EQ(id, 1) << "both clients reach one table";
            EXPECT_EQ(b.Events()->RegisterPunctualEvent("Next", &id), S_OK);
            EXPECT_EQ(id, 2);
        }
        // Every reference gone: the next creation makes a new instance with new tables.
        CKzTestManager c;
        ASSERT_EQ(c.Result(), S_OK);
        LONG id = 0;
        EXPECT_EQ(c.Events()->RegisterPunctualEvent("Next", &id), S_OK);
        EXPECT_EQ(id, 1);
    });
}

TEST_F(KzAsyncEvents, CreationFailsCleanlyWhenTheThreadCannotBeMadeTimeCritical)
{
    InOwnProcess([] {
        KzSetThreadPriorityFailureForTests(TRUE);
        {
            CKzTestManager refused;
            EXPECT_EQ(refused.Result(), KZ_E_FAIL);
            EXPECT_EQ(refused.Events(), nullptr);
        }
        KzSetThreadPriorityFailureForTests(FALSE);
        CKzTestManager made;
        ASSERT_EQ(made.Result(), S_OK);
        LONG id = 0;
        EXPECT_EQ(made.Events()->RegisterPunctualEvent("AfterRefusal", &id), S_OK);
    });
}

TEST_F(KzAsyncEvents, RegistrationAnswers)
{
    InOwnProcess([] {
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        IKzAsyncEventManager* events = manager.Events();
        LONG span = 0;
        ASSERT_EQ(events->RegisterTimeSpanEvent("KnownStart", "KnownEnd", "KnownIn", &span), S_OK);
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "HeldByAMutex");
        ASSERT_NE(mutex, nullptr);

        LONG id = 0;
        struct SCase
        {
            const char* what;
            std::function<HRESULT()> call;
            HRESULT expected;
        };
        const SCase cases[] = {
            {"punctual, null name", [&] { return events->RegisterPunctualEvent(nullptr, &id); }, KZ_E_INVALID_PARAMETER},
            {"punctual, null id", [&] { return events->RegisterPunctualEvent("P", nullptr); }, KZ_E_INVALID_PARAMETER},
            {"punctual, neither created nor opened", [&] { return events->RegisterPunctualEvent("HeldByAMutex", &id); },
             KZ_E_INVALID_PARAMETER},
            {"span, null start", [&] { return events->RegisterTimeSpanEvent(nullptr, "E", "I", &id); },
             KZ_E_INVALID_PARAMETER},
            {"span, null end", [&] { return events->RegisterTimeSpanEvent("S", nullptr, "I", &id); },
             KZ_E_INVALID_PARAMETER},
            {"span, null in-span", [&] { return events->RegisterTimeSpanEvent("S", "E", nullptr, &id); },
             KZ_E_INVALID_PARAMETER},
            {"span, null id", [&] { return events->RegisterTimeSpanEvent("S", "E", "I", nullptr); },
             KZ_E_INVALID_PARAMETER},
            {"span, known start with another end",
             [&] { return events->RegisterTimeSpanEvent("KnownStart", "OtherEnd", "KnownIn", &id); }, KZ_E_FAIL},
            {"span, in-span event that cannot be created",
             [&] { return events->RegisterTimeSpanEvent("S", "E", "HeldByAMutex", &id); }, KZ_E_FAIL},
            {"span, end that can be neither created nor opened",
             [&] { return events->RegisterTimeSpanEvent("S", "HeldByAMutex", "I", &id); }, KZ_E_FAIL},
            {"unknown punctual id", [&] { return events->UnregisterPunctualEvent(99); }, KZ_E_INVALID_PARAMETER},
            {"span id as punctual id", [&] { return events->UnregisterPunctualEvent(span); }, KZ_E_INVALID_PARAMETER},
            {"unknown span id", [&] { return events->UnregisterTimeSpanEvent(99); }, KZ_E_INVALID_PARAMETER},
            {"observer null", [&] { return events->AttachObserver(nullptr); }, KZ_E_INVALID_PARAMETER},
        };
        for (const SCase& c : cases)
            EXPECT_EQ(c.call(), c.expected) << c.what;
        EXPECT_EQ(events->UnregisterTimeSpanEvent(span), S_OK);
        CloseHandle(mutex);
    });
}

TEST_F(KzAsyncEvents, APunctualObserverHearsItsOwnEventOnly)
{
    InOwnProcess([] {
        CKzTestEventObserver first;
        CKzTestEventObserver both;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        LONG one = 0;
        LONG two = 0;
        ASSERT_EQ(manager.Events()->RegisterPunctualEvent("Global\\KzBoardEvent", &one), S_OK);
        ASSERT_EQ(manager.Events()->RegisterPunctualEvent("Local\\KzOtherEvent", &two), S_OK);
        EXPECT_EQ(one, 1);
        EXPECT_EQ(two, 2);
        first.ExpectPunctual(one);
        both.ExpectPunctual(one);
        both.ExpectPunctual(two);
        ASSERT_EQ(manager.Events()->AttachObserver(&first), S_OK);
        ASSERT_EQ(manager.Events()->AttachObserver(&both), S_OK);

        // Observers are told in attach order: once the second has reacted, the first
        // has been asked.
        ASSERT_TRUE(KzTestSignal("Local\\KzOtherEvent"));
        ASSERT_TRUE(both.WaitForNotifications(1));
        EXPECT_TRUE(first.Records().empty());

        ASSERT_TRUE(KzTestSignalFromAnotherProcess("Global\\KzBoardEvent"));
        ASSERT_TRUE(both.WaitForNotifications(1));
        const std::vector<SKzTestNotification> records = first.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, SKzTestNotification::kePunctual);
        EXPECT_EQ(records[0].id, one);
        EXPECT_TRUE(records[0].equalFromHere) << "the manager's condition compared from this module";
        const std::vector<SKzTestNotification> all = both.Records();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].id, two);
        EXPECT_EQ(all[1].id, one);
    });
}

TEST_F(KzAsyncEvents, CountedRegistrationsKeepTheEventWatchedUntilTheLastUnregistration)
{
    InOwnProcess([] {
        CKzTestEventObserver observer;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        IKzAsyncEventManager* events = manager.Events();
        // Held here too, so that the event outlives its registrations.
        HANDLE counted = CreateEventA(nullptr, FALSE, FALSE, "Counted");
        ASSERT_NE(counted, nullptr);
        LONG id = 0;
        LONG again = 0;
        LONG marker = 0;
        ASSERT_EQ(events->RegisterPunctualEvent("Counted", &id), S_OK);
        ASSERT_EQ(events->RegisterPunctualEvent("Counted", &again), S_OK);
        EXPECT_EQ(again, id);
        // Registered later, so at a higher index: reported after "Counted" when both fire.
        ASSERT_EQ(events->RegisterPunctualEvent("Marker", &marker), S_OK);
        observer.ExpectPunctual(id);
        observer.ExpectPunctual(marker);
        ASSERT_EQ(events->AttachObserver(&observer), S_OK);

        ASSERT_EQ(events->UnregisterPunctualEvent(id), S_OK);
        ASSERT_TRUE(SetEvent(counted));
        ASSERT_TRUE(observer.WaitForNotifications(1));

        ASSERT_EQ(events->UnregisterPunctualEvent(id), S_OK);
        ASSERT_TRUE(SetEvent(counted));
        ASSERT_TRUE(KzTestSignal("Marker"));
        ASSERT_TRUE(observer.WaitForNotifications(1));
        EXPECT_EQ(events->UnregisterPunctualEvent(id), KZ_E_INVALID_PARAMETER);
        EXPECT_EQ(WaitForSingleObject(counted, 0), WAIT_OBJECT_0) << "nobody took the last signal";
        CloseHandle(counted);

        const std::vector<SKzTestNotification> records = observer.Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].id, id);
        EXPECT_EQ(records[1].id, marker);
    });
}

TEST_F(KzAsyncEvents, ATimeSpanReportsItsPhasesAndKeepsAnEarlyInSpanSignalForTheNextStart)
{
    InOwnProcess([] {
        CKzTestEventObserver observer;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        LONG marker = 0;
        LONG span = 0;
        ASSERT_EQ(manager.Events()->RegisterPunctualEvent("Marker", &marker), S_OK);
        ASSERT_EQ(manager.Events()->RegisterTimeSpanEvent("Start", "End", "InSpan", &span), S_OK);
        EXPECT_EQ(span, 2);
        observer.ExpectPunctual(marker);
        observer.ExpectTimeSpan(span);
        ASSERT_EQ(manager.Events()->AttachObserver(&observer), S_OK);

        for (const char* name : {"Start", "InSpan", "InSpan", "End"}) {
            ASSERT_TRUE(KzTestSignal(name)) << name;
            ASSERT_TRUE(observer.WaitForNotifications(1)) << name;
        }
        // Outside the span the in-span event is not watched: the marker comes first, and
        // the signal is kept for the next start.
        ASSERT_TRUE(KzTestSignal("InSpan"));
        ASSERT_TRUE(KzTestSignal("Marker"));
        ASSERT_TRUE(observer.WaitForNotifications(1));
        ASSERT_TRUE(KzTestSignal("Start"));
        ASSERT_TRUE(observer.WaitForNotifications(2));

        const std::vector<SKzTestNotification> records = observer.Records();
        const std::vector<LONG> expected = {keKzTimeSpanStart, keKzTimeSpanInSpan, keKzTimeSpanInSpan,
                                            keKzTimeSpanEnd,   -100 - marker,      keKzTimeSpanStart,
                                            keKzTimeSpanInSpan};
        EXPECT_EQ(PhasesOf(records), expected);
        for (const SKzTestNotification& record : records) {
            EXPECT_TRUE(record.equalFromHere);
            if (record.kind == SKzTestNotification::keTimeSpan) {
                EXPECT_EQ(record.id, span);
            }
        }
    });
}

TEST_F(KzAsyncEvents, NotificationsRunOnOneTimeCriticalThreadInItsOwnApartment)
{
    InOwnProcess([] {
        CKzTestEventObserver observer;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        LONG id = 0;
        ASSERT_EQ(manager.Events()->RegisterPunctualEvent("Tick", &id), S_OK);
        observer.ExpectPunctual(id);
        observer.ExpectGraph(3);
        ASSERT_EQ(manager.Events()->AttachObserver(&observer), S_OK);

        ASSERT_TRUE(KzTestSignal("Tick"));
        ASSERT_TRUE(observer.WaitForNotifications(1));
        ASSERT_EQ(manager.Graph()->PostGraphMessage(3, false), S_OK);
        ASSERT_TRUE(observer.WaitForNotifications(1));

        const std::vector<SKzTestNotification> records = observer.Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_NE(records[0].threadId, GetCurrentThreadId());
        EXPECT_EQ(records[1].threadId, records[0].threadId);
        for (const SKzTestNotification& record : records) {
            EXPECT_EQ(record.priority, THREAD_PRIORITY_TIME_CRITICAL);
            EXPECT_EQ(record.multithreadedApartment, RPC_E_CHANGED_MODE) << "a single-threaded apartment";
        }
    });
}

TEST_F(KzAsyncEvents, RegistrationsBeyondOneWaitAreRefusedAndTheThreadGoesOn)
{
    InOwnProcess([] {
        CKzTestEventObserver observer;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        IKzAsyncEventManager* events = manager.Events();
        // 3 + 61 objects fill one wait.
        LONG last = 0;
        for (int i = 0; i < 61; ++i)
            ASSERT_EQ(events->RegisterPunctualEvent(("Event" + std::to_string(i)).c_str(), &last), S_OK) << i;
        LONG id = -5;
        EXPECT_EQ(events->RegisterPunctualEvent("OneTooMany", &id), KZ_E_POOL_FULL);
        EXPECT_EQ(events->RegisterTimeSpanEvent("S", "E", "I", &id), KZ_E_POOL_FULL);
        EXPECT_EQ(id, -5);
        EXPECT_EQ(events->RegisterPunctualEvent("Event0", &id), S_OK) << "a known name needs no place";
        EXPECT_EQ(id, 1);

        // The event at the last place is still watched.
        observer.ExpectPunctual(last);
        ASSERT_EQ(events->AttachObserver(&observer), S_OK);
        ASSERT_TRUE(KzTestSignal("Event60"));
        ASSERT_TRUE(observer.WaitForNotifications(1));

        // A place given back can be taken again.
        ASSERT_EQ(events->UnregisterPunctualEvent(2), S_OK);
        ASSERT_EQ(events->RegisterPunctualEvent("OneTooMany", &id), S_OK);
        observer.ExpectPunctual(id);
        ASSERT_TRUE(KzTestSignal("OneTooMany"));
        ASSERT_TRUE(observer.WaitForNotifications(1));
        const std::vector<SKzTestNotification> records = observer.Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].id, last);
        EXPECT_EQ(records[1].id, id);
    });
}

TEST_F(KzAsyncEvents, RegistrationsFromInsideANotificationAreRefusedWithoutDeadlock)
{
    InOwnProcess([] {
        CKzTestEventObserver observer;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        IKzAsyncEventManager* events = manager.Events();
        LONG id = 0;
        ASSERT_EQ(events->RegisterPunctualEvent("Trigger", &id), S_OK);
        observer.ExpectPunctual(id);
        std::vector<HRESULT> answers;
        observer.SetReaction([&](const SKzTestNotification&) {
            if (!answers.empty())
                return;
            LONG inside = 0;
            answers.push_back(events->RegisterPunctualEvent("Inside", &inside));
            answers.push_back(events->UnregisterPunctualEvent(id));
            answers.push_back(events->RegisterTimeSpanEvent("InsideS", "InsideE", "InsideI", &inside));
            answers.push_back(events->UnregisterTimeSpanEvent(id));
        });
        ASSERT_EQ(events->AttachObserver(&observer), S_OK);

        ASSERT_TRUE(KzTestSignal("Trigger"));
        ASSERT_TRUE(observer.WaitForNotifications(1));
        EXPECT_EQ(answers, std::vector<HRESULT>(4, KZ_E_WRONG_STATE));

        // The thread goes on, the tables as they were.
        LONG next = 0;
        ASSERT_EQ(events->RegisterPunctualEvent("Inside", &next), S_OK);
        EXPECT_EQ(next, id + 1);
        ASSERT_TRUE(KzTestSignal("Trigger"));
        ASSERT_TRUE(observer.WaitForNotifications(1));
    });
}

TEST_F(KzAsyncEvents, TheLastReleaseFromInsideANotificationEndsTheManagerAfterIt)
{
    InOwnProcess([] {
        CKzTestEventObserver observer;
        HANDLE eventThread = nullptr;
        {
            CKzTestManager manager;
            ASSERT_EQ(manager.Result(), S_OK);
            LONG id = 0;
            ASSERT_EQ(manager.Events()->RegisterPunctualEvent("Last", &id), S_OK);
            observer.ExpectPunctual(id);
            observer.SetReaction([&](const SKzTestNotification&) {
                eventThread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
                manager.Release();
            });
            ASSERT_EQ(manager.Events()->AttachObserver(&observer), S_OK);
            ASSERT_TRUE(KzTestSignal("Last"));
            ASSERT_TRUE(observer.WaitForNotifications(1));
        }
        ASSERT_NE(eventThread, nullptr);
        EXPECT_EQ(WaitForSingleObject(eventThread, kKzTestHangGuardMs), WAIT_OBJECT_0);
        CloseHandle(eventThread);

        // The next creation makes a new instance.
        CKzTestEventObserver next;
        CKzTestManager manager;
        ASSERT_EQ(manager.Result(), S_OK);
        LONG id = 0;
        ASSERT_EQ(manager.Events()->RegisterPunctualEvent("Last", &id), S_OK);
        EXPECT_EQ(id, 1);
        next.ExpectPunctual(id);
        ASSERT_EQ(manager.Events()->AttachObserver(&next), S_OK);
        ASSERT_TRUE(KzTestSignal("Last"));
        ASSERT_TRUE(next.WaitForNotifications(1));
    });
}

} // namespace
