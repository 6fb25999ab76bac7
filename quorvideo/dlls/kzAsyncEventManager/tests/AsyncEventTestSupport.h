// What the async event manager's tests share: a private registry with the manager's
// module and a stand-in message manager registered, bodies run in processes of their own
// (one process-wide manager, one set of singletons each), an observer that records what
// reached it and on which thread, and ways to signal events by name.
#pragma once

#include <gtest/gtest.h>

#include <IKzAsyncEventManager.h>
#include <functional>
#include <string>
#include <vector>

#include "KzObserver.h"
#include "KzSync.h"
#include "KzTestLog.h"

// Long enough never to run out while the system works; a wait that runs out is a hang.
constexpr DWORD kKzTestHangGuardMs = 30000;

// One notification as an observer saw it.
struct SKzTestNotification
{
    enum EKind
    {
        keOther,
        kePunctual,
        keTimeSpan,
        keGraph,
    };
    EKind kind = keOther;
    LONG id = 0;       // punctual and time-span events
    LONG phase = -1;   // time-span events
    LONG value = 0;    // graph messages
    // Whether a condition registered here, compared from this module, finds the notified
    // condition (made in the manager's module) equal.
    bool equalFromHere = false;
    // Graph messages: the context's stack and flag (the context recognised here as a
    // CKzGraphEventContext), and the delivering thread's own stack at that time.
    bool graphContext = false;
    IKzMessageStack* contextStack = nullptr;
    bool flag = false;
    IKzMessageStack* threadStack = nullptr;
    // The code of the newest message on each of those stacks; S_OK when it holds none.
    HRESULT contextTopCode = S_OK;
    HRESULT threadTopCode = S_OK;
    // The delivering thread: its id, priority level and the answer of a request for the
    // multithreaded apartment there.
    DWORD threadId = 0;
    int priority = 0;
    HRESULT multithreadedApartment = S_OK;
};

// An observer that registers conditions of the manager's kinds, records every reaction
// and counts it on a semaphore. Stack pointers are kept for their identity only.
class CKzTestEventObserver : public CKzObserver
{
public:
    CKzTestEventObserver();
    ~CKzTestEventObserver() override;

    void ExpectPunctual(LONG id);
    void ExpectTimeSpan(LONG id);   // all three phases
    void ExpectGraph(LONG value);

    // Runs inside each reaction, on the delivering thread, before it is counted.
    void SetReaction(std::function<void(const SKzTestNotification&)> reaction) { m_fnReaction = std::move(reaction); }

    // Waits until count more reactions have run since the last wait; false on a hang.
    bool WaitForNotifications(int count);
    std::vector<SKzTestNotification> Records();

protected:
    void SubNotify(const IKzObservationCondition* condition, const CKzSubjectContext* context) override;

private:
    void Expect(IKzObservationCondition* condition);

    std::vector<IKzObservationCondition*> m_vRegistered;
    std::function<void(const SKzTestNotification&)> m_fnReaction;
    CKzCriticalSection m_oLock;
    std::vector<SKzTestNotification> m_vRecords;
    CKzSemaphore m_oReactions;
};

// The process's manager through COM, both faces; released with the object.
class CKzTestManager
{
public:
    CKzTestManager();
    ~CKzTestManager();
    CKzTestManager(const CKzTestManager&) = delete;
    CKzTestManager& operator=(const CKzTestManager&) = delete;

    HRESULT Result() const { return m_hr; }
    IKzAsyncEventManager* Events() const { return m_pEvents; }
    IKzGraphMessageSender* Graph() const { return m_pGraph; }
    // Gives up both references now (the destructor then does nothing).
    void Release();

private:
    HRESULT m_hr;
    IKzAsyncEventManager* m_pEvents;
    IKzGraphMessageSender* m_pGraph;
};

class KzAsyncEventManagerTest : public testing::Test
{
protected:
    void SetUp() override;

    // Runs body in a forked child on the test's registry with the process's singletons
    // built on it, and reports the child's failures here.
    void InOwnProcess(const std::function<void()>& body);

    CKzTestLogRegistry m_registry;
};

// Sets the named event from this process; false when it cannot be opened or set.
bool KzTestSignal(const std::string& name);
// Sets the named event from a process of its own.
bool KzTestSignalFromAnotherProcess(const std::string& name);

const char* KzTestAsyncEventManagerPath();
