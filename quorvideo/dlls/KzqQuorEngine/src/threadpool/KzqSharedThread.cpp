#include "threadpool/KzqSharedThread.h"

#include <KzExceptions.h>
#include <KzResultCodes.h>

#include "threadpool/KzqSharedThreadLog.h"

CKzqSharedThread::CKzqSharedThread(IKzQuorEngine* engine, ULONG priority, ULONG cpuIndex, DWORD affinity,
                                   HRESULT* result)
    : m_pEngine(engine)
    , m_ulPriority(priority)
    , m_ulCpuIndex(cpuIndex)
    , m_dwAffinity(affinity)
    , m_hDone(::CreateEventA(nullptr, TRUE, FALSE, nullptr))
    , m_hExit(::CreateEventA(nullptr, FALSE, FALSE, nullptr))
    , m_hRun(::CreateEventA(nullptr, FALSE, FALSE, nullptr))
    , m_hRunMain(::CreateEventA(nullptr, FALSE, FALSE, nullptr))
    , m_pThreadable(nullptr)
    , m_pContext(nullptr)
    , m_pResult(nullptr)
    , m_bRunPending(false)
    , m_bStopped(false)
    , m_bStarted(false)
{
    KZQ_SHARED_THREAD_LOG("CKzqSharedThread::CKzqSharedThread",
                          "CKzqSharedThread::CKzqSharedThread -> ThreadPriority = %d, ThreadCpuIndex = %d\n",
                          static_cast<int>(priority), static_cast<int>(cpuIndex));
    HRESULT hr = S_OK;
    if (engine == nullptr || m_hDone == nullptr || m_hExit == nullptr || m_hRun == nullptr || m_hRunMain == nullptr) {
        KZQ_SHARED_THREAD_LOG("CKzqSharedThread::CKzqSharedThread",
                              "CKzqSharedThread::CKzqSharedThread -> Error creating handle events");
        hr = KZ_E_FAIL;
    } else {
        try {
            m_oThread.Create(&CKzqSharedThread::ThreadEntry, this, true, KZQ_SHARED_THREAD_STACK_SIZE, false);
            // A mask the process cannot use leaves the thread on the processors it has.
            if (affinity != 0)
                m_oThread.SetAffinity(affinity);
            m_oThread.Resume();
            m_bStarted = true;
        } catch (const CKzBaseException&) {
            hr = KZ_E_FAIL;
        }
    }
    if (result)
        *result = hr;
}

CKzqSharedThread::~CKzqSharedThread()
{
    // A run in progress finishes before the worker sees Exit.
    if (m_bStarted) {
        ::SetEvent(m_hExit);
        ::WaitForSingleObject(m_oThread.GetHandle(), INFINITE);
    }
    for (HANDLE event : {m_hDone, m_hExit, m_hRun, m_hRunMain})
        if (event != nullptr)
            ::CloseHandle(event);
}

unsigned __stdcall CKzqSharedThread::ThreadEntry(void* argument)
{
    return static_cast<CKzqSharedThread*>(argument)->AsyncThreadFunction();
}

HRESULT CKzqSharedThread::SetThreadable(IKzThreadable* threadable)
{
    if (threadable == nullptr) {
        KZQ_SHARED_THREAD_LOG("CKzqSharedThread::SetThreadable",
                              "CKzqSharedThread::SetThreadable -> Error in_pIThreadable is null");
        return KZ_E_FAIL;
    }
    m_pThreadable = threadable;
    return S_OK;
}

HRESULT CKzqSharedThread::SetContext(void* context)
{
    if (context == nullptr) {
        KZQ_SHARED_THREAD_LOG("CKzqSharedThread::SetContext", "CKzqSharedThread::SetContext -> Error in_poContext is null");
        return KZ_E_FAIL;
    }
    m_pContext = context;
    return S_OK;
}

HRESULT CKzqSharedThread::RunThread(IKzThreadable* threadable, void* context, HRESULT* result)
{
    return Signal(m_hRun, threadable, context, result, "CKzqSharedThread::RunThread");
}

HRESULT CKzqSharedThread::RunMainThread(IKzThreadable* threadable, void* context, HRESULT* result)
{
    return Signal(m_hRunMain, threadable, context, result, "CKzqSharedThread::RunMainThread");
}

// Under the run lock, which the worker holds for a whole run: the previous run has
// signalled Done before it is reset here, and the next run's work stays put while it runs.
HRESULT CKzqSharedThread::Signal(HANDLE event, IKzThreadable* threadable, void* context, HRESULT* result,
                                 const char* function)
{
    if (threadable == nullptr || context == nullptr)
        return threadable == nullptr ? SetThreadable(threadable) : SetContext(context);
    if (result == nullptr)
        return KZ_E_INVALID_PARAMETER;
    CKzAutoLock lock(&m_oRunLock);
    // A worker that left its loop runs nothing more.
    if (m_bStopped)
        return KZ_E_FAIL;
    SetThreadable(threadable);
    SetContext(context);
    m_pResult = result;
    ::ResetEvent(m_hDone);
    if (!::SetEvent(event)) {
        KZQ_SHARED_THREAD_LOG(function, "%s -> Error signaling event Run", function);
        return KZ_E_FAIL;
    }
    m_bRunPending = true;
    return S_OK;
}

DWORD CKzqSharedThread::AsyncThreadFunction()
{
    m_pEngine->SetRealTimeThreadPriority(m_ulPriority);
    const HANDLE events[] = {m_hExit, m_hRun, m_hRunMain};
    for (;;) {
        // The engine's wait, as for every component's wait on its own events.
        const DWORD waited = m_pEngine->WaitForObjects(3, events, FALSE, INFINITE);
        CKzAutoLock lock(&m_oRunLock);
        if (waited == WAIT_OBJECT_0)
            break;
        if (waited == WAIT_OBJECT_0 + 1 || waited == WAIT_OBJECT_0 + 2) {
            const HRESULT hr = waited == WAIT_OBJECT_0 + 1 ? m_pThreadable->RunWorkFunction(m_pContext)
                                                           : m_pThreadable->RunMainWorkFunction(m_pContext);
            *m_pResult = hr;
            m_bRunPending = false;
            ::SetEvent(m_hDone);
            continue;
        }
        // A failed wait would fail again at once: the worker leaves its loop rather than
        // spin at real-time priority, and a caller already waiting for a run is answered.
        KZQ_SHARED_THREAD_LOG("CKzqSharedThread::AsyncThreadFunction",
                              "CKzqSharedThread::AsyncThreadFunction -> WaitResult returned ERROR = %d\n",
                              static_cast<int>(::GetLastError()));
        m_bStopped = true;
        if (m_bRunPending) {
            *m_pResult = KZ_E_FAIL;
            m_bRunPending = false;
            ::SetEvent(m_hDone);
        }
        break;
    }
    return 0;
}
