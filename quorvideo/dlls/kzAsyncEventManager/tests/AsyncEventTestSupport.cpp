/*
 * Carries a notification from the manager's delivering thread to the test's thread, and sets up
 * the process in which that happens. SubNotify turns condition and context into a plain record,
 * stores it under a lock, runs the reaction and then releases a semaphore; the test waits on that
 * semaphore before it reads the records. The fixture registers the modules first, then runs each
 * body in a child whose failures come back as an exit code.
 */
#include "AsyncEventTestSupport.h"

#include <KzManagerSingleton.h>
#include <objbase.h>

#include "KzMessage.h"

#include "KzTestProcess.h"

namespace {

// A missing stack, a failed GetTop and an empty stack all give S_OK, so callers need no null
// check.
HRESULT TopCode(IKzMessageStack* stack)
{
    IKzMessage* top = nullptr;
    if (!stack || FAILED(stack->GetTop(&top)) || !top)
        return S_OK;
    return top->GetCode();
}

} // namespace

// --- CKzTestEventObserver ---

CKzTestEventObserver::CKzTestEventObserver() : m_oReactions(0x7FFFFFFF) {}

// Drops one reference for each condition that Expect noted down.
CKzTestEventObserver::~CKzTestEventObserver()
{
    for (IKzObservationCondition* condition : m_vRegistered)
        condition->Release();
}

// SubNotify walks m_vRegistered without taking m_oLock, so conditions have to be added before
// notifications can arrive.
void CKzTestEventObserver::Expect(IKzObservationCondition* condition)
{
    m_vRegistered.push_back(condition);
    AddCondition(condition);
}

void CKzTestEventObserver::ExpectPunctual(LONG id)
{
    Expect(new CKzPunctualEventCondition(id));
}

void CKzTestEventObserver::ExpectTimeSpan(LONG id)
{
    // Relies on the phase values being consecutive, with start the lowest and in-span the highest.
    for (LONG phase = keKzTimeSpanStart; phase <= keKzTimeSpanInSpan; ++phase)
        Expect(new CKzTimeSpanEventCondition(id, phase));
}

void CKzTestEventObserver::ExpectGraph(LONG value)
{
    Expect(new CKzGraphEventCondition(value));
}

void CKzTestEventObserver::SubNotify(const IKzObservationCondition* condition, const CKzSubjectContext* context)
{
    SKzTestNotification record;
    // A null condition fails all three casts and leaves the kind at keOther.
    if (const auto* punctual = dynamic_cast<const CKzPunctualEventCondition*>(condition)) {
        record.kind = SKzTestNotification::kePunctual;
        record.id = punctual->GetEventId();
    } else if (const auto* span = dynamic_cast<const CKzTimeSpanEventCondition*>(condition)) {
        record.kind = SKzTestNotification::keTimeSpan;
        record.id = span->GetEventId();
        record.phase = span->GetPhase();
    } else if (const auto* graph = dynamic_cast<const CKzGraphEventCondition*>(condition)) {
        record.kind = SKzTestNotification::keGraph;
        record.value = graph->GetValue();
    }
    for (IKzObservationCondition* registered : m_vRegistered)
        record.equalFromHere = record.equalFromHere || (condition && registered->operator==(*condition));

    if (const auto* graphContext = dynamic_cast<const CKzGraphEventContext*>(context)) {
        record.graphContext = true;
        record.contextStack = graphContext->GetMessageStack();
        record.flag = graphContext->GetFlag();
        // If either manager is unavailable, threadStack stays null and its top code reads S_OK.
        CKzInternalManagerSingleton* managers = CKzInternalManagerSingleton::GetInstance();
        IKzMessageManagerInternal* messages = managers ? managers->GetIKzMessageManagerInternal() : nullptr;
        if (messages && SUCCEEDED(messages->GetMessageStack(&record.threadStack)))
            record.threadStack->Release();
        record.contextTopCode = TopCode(record.contextStack);
        record.threadTopCode = TopCode(record.threadStack);
    }
    record.threadId = GetCurrentThreadId();
    record.priority = GetThreadPriority(GetCurrentThread());
    // Asking reveals the thread's apartment: S_FALSE means it was already multithreaded,
    // RPC_E_CHANGED_MODE that it is single-threaded. Only a successful call may be balanced by
    // CoUninitialize.
    record.multithreadedApartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(record.multithreadedApartment))
        CoUninitialize();

    {
        // The lock ends with this block, so a slow reaction does not hold up a thread that calls
        // Records().
        CKzAutoLock lock(&m_oLock);
        m_vRecords.push_back(record);
    }
    if (m_fnReaction)
        m_fnReaction(record);
    // Comes last, so that a finished wait guarantees both the stored record and the completed
    // reaction.
    m_oReactions.Release();
}

bool CKzTestEventObserver::WaitForNotifications(int count)
{
    for (int i = 0; i < count; ++i) {
        // The time limit applies to each notification, not to the whole count; those already taken
        // stay consumed when a later one runs out.
        if (!m_oReactions.Wait(kKzTestHangGuardMs))
            return false;
    }
    return true;
}

std::vector<SKzTestNotification> CKzTestEventObserver::Records()
{
    // Held while the result is copied, since the delivering thread may be appending.
    CKzAutoLock lock(&m_oLock);
    return m_vRecords;
}

// --- CKzTestManager ---

CKzTestManager::CKzTestManager() : m_pEvents(nullptr), m_pGraph(nullptr)
{
    m_hr = CoCreateInstance(CLSID_KzAsyncEventManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzAsyncEventManager,
                            reinterpret_cast<void**>(&m_pEvents));
    // Skipped when creation failed, so m_hr keeps the first error and both pointers stay null.
    if (SUCCEEDED(m_hr))
        m_hr = m_pEvents->QueryInterface(IID_IKzGraphMessageSender, reinterpret_cast<void**>(&m_pGraph));
}

CKzTestManager::~CKzTestManager()
{
    Release();
}

void CKzTestManager::Release()
{
    if (m_pGraph)
        m_pGraph->Release();
    if (m_pEvents)
        m_pEvents->Release();
    // Clearing both pointers makes a repeated call harmless, including the one from the
    // destructor.
    m_pGraph = nullptr;
    m_pEvents = nullptr;
}

// --- KzAsyncEventManagerTest ---

void KzAsyncEventManagerTest::SetUp()
{
    // A fatal failure in SetUp makes gtest skip the test body, so no body runs with a module
    // unregistered.
    ASSERT_EQ(m_registry.Register(KZ_ASYNC_EVENT_TEST_STAND_INS_PATH), S_OK);
    ASSERT_EQ(m_registry.Register(KzTestAsyncEventManagerPath()), S_OK);
}

void KzAsyncEventManagerTest::InOwnProcess(const std::function<void()>& body)
{
    const SKzChildResult child = KzRunInChild(m_registry.Path(), [&] {
        {
            // The inner scope ends the log capture before the failures are counted.
            CKzTestLogCapture capture(m_registry);
            body();
        }
        // Checks that fail in the child are unknown to the parent's gtest, so their result travels
        // as the exit code. Variables that body changes are likewise changed only in the child.
        return KzChildFailures();
    });
    EXPECT_FALSE(child.timedOut) << "the child did not finish in time";
    EXPECT_EQ(child.exitCode, 0) << "the child reported failures (see its output above)";
}

// --- Signals ---

bool KzTestSignal(const std::string& name)
{
    // Fails when no process holds an event of that name, because opening does not create one.
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (!event)
        return false;
    const BOOL set = SetEvent(event);
    CloseHandle(event);
    return set != FALSE;
}

bool KzTestSignalFromAnotherProcess(const std::string& name)
{
    const SKzChildResult signaller = KzRunProgram({KZ_ASYNC_EVENT_TEST_SIGNAL_PATH, name}, {});
    return signaller.exitCode == 0;
}

const char* KzTestAsyncEventManagerPath()
{
    return KZ_ASYNC_EVENT_MANAGER_PATH;
}
