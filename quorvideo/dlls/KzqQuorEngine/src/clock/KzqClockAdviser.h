// The clock adviser: the list of advise requests and the real-time thread that wakes at
// every tick of the system clock driver and pulses the requests that are due.
#pragma once

#include <list>
#include <memory>

#include <IKzQuorEngine.h>
#include <KzSync.h>
#include <KzThread.h>

#include "clock/KzqClockAdviseRequest.h"

class CKzqClock;

class CKzqClockAdviser
{
public:
    // Opens the driver's notification event (a 32-byte name field) and starts the thread,
    // which reports the real-time priority it was given before the constructor returns. Any
    // failure (event, thread start, priority) is stored in *result and leaves no thread.
    CKzqClockAdviser(IKzQuorEngine* engine, ULONG priorityLevel, const char* eventName, CKzqClock* clock,
                     HRESULT* result);
    // Stops the thread and closes the events of the requests left, without pulsing them.
    virtual ~CKzqClockAdviser();
    CKzqClockAdviser(const CKzqClockAdviser&) = delete;
    CKzqClockAdviser& operator=(const CKzqClockAdviser&) = delete;

    HRESULT AdviseTime(ULONGLONG time, HANDLE event);
    HRESULT AdvisePeriodic(ULONGLONG startTime, const SKzResolutionInfo* resolution, HANDLE event);
    HRESULT Unadvise(HANDLE event);

private:
    HRESULT Append(SKzqClockAdviseRequest request, HANDLE event);
    DWORD BoundaryLoop();
    DWORD CatchUpLoop();
    DWORD Run(bool catchUp);
    void Pass(ULONGLONG t, bool catchUp);
    void StopThread();

    std::unique_ptr<CKzSystemEvent> m_pAdviserEvent;
    HANDLE m_hAdviserEvent;
    CKzqClock* m_pClock;
    std::unique_ptr<CKzSystemEvent> m_pStopEvent;
    std::unique_ptr<CKzSystemEvent> m_pStartedEvent;
    HRESULT m_hrStart;
    ULONG m_ulPriorityLevel;
    IKzQuorEngine* m_pEngine;
    CKzThreadRedirector<CKzqClockAdviser> m_oThread;
    bool m_bThreadRunning;
    CKzCriticalSection m_oLock;
    std::list<SKzqClockAdviseRequest> m_lRequests;
};
