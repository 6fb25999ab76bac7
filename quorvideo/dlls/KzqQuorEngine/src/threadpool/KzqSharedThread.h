// One worker of a shared thread pool: a long-lived thread bound to its processors that
// runs one work function at a time, signalled through its Run and RunMain events, and
// signals its manual-reset Done event when the run's result is stored. The worker waits
// through the engine's WaitForObjects. When that wait fails the worker stops: a run
// already signalled gets KZ_E_FAIL as its result and its Done event, and later requests
// are refused with KZ_E_FAIL.
#pragma once

#include <windows.h>

#include <IKzQuorEngine.h>
#include <IKzSharedThreadPool.h>
#include <KzSync.h>
#include <KzThread.h>

// The worker's reserved stack.
constexpr DWORD KZQ_SHARED_THREAD_STACK_SIZE = 0x80000;

class CKzqSharedThread
{
public:
    // Starts the worker bound to the affinity mask; *result is S_OK, or KZ_E_FAIL when the
    // thread or one of its four events cannot be made (the object is then still sound for
    // its deletion).
    CKzqSharedThread(IKzQuorEngine* engine, ULONG priority, ULONG cpuIndex, DWORD affinity, HRESULT* result);
    // Signals Exit and waits for the worker: a run in progress finishes first.
    ~CKzqSharedThread();
    CKzqSharedThread(const CKzqSharedThread&) = delete;
    CKzqSharedThread& operator=(const CKzqSharedThread&) = delete;

    // The next run's work; a null one is refused with KZ_E_FAIL.
    HRESULT SetThreadable(IKzThreadable* threadable);
    HRESULT SetContext(void* context);
    // Signals a RunWorkFunction or RunMainWorkFunction run of the threadable and context
    // given, its result going to *result. Takes the run lock, so a run in progress ends
    // (and signals Done) before Done is reset for this one. KZ_E_FAIL for a null
    // threadable or context, KZ_E_INVALID_PARAMETER for a null result; nothing is
    // signalled then.
    HRESULT RunThread(IKzThreadable* threadable, void* context, HRESULT* result);
    HRESULT RunMainThread(IKzThreadable* threadable, void* context, HRESULT* result);

    HANDLE GetDoneEvent() const { return m_hDone; }
    HRESULT* GetResultDestination() const { return m_pResult; }
    ULONG GetCpuIndex() const { return m_ulCpuIndex; }
    DWORD GetAffinity() const { return m_dwAffinity; }

private:
    HRESULT Signal(HANDLE event, IKzThreadable* threadable, void* context, HRESULT* result, const char* function);
    DWORD AsyncThreadFunction();
    static unsigned __stdcall ThreadEntry(void* argument);

    IKzQuorEngine* m_pEngine;
    ULONG m_ulPriority;
    ULONG m_ulCpuIndex;
    DWORD m_dwAffinity;
    CKzThread m_oThread;
    HANDLE m_hDone;
    HANDLE m_hExit;
    HANDLE m_hRun;
    HANDLE m_hRunMain;
    CKzCriticalSection m_oRunLock;
    IKzThreadable* m_pThreadable;
    void* m_pContext;
    HRESULT* m_pResult;
    // A run signalled and not yet done; the worker has left its loop; the worker runs.
    bool m_bRunPending;
    bool m_bStopped;
    bool m_bStarted;
};
