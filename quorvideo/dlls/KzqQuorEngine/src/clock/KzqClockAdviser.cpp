/*
 * Runs one thread that wakes on the driver's notification event, reads the clock and pulses the
 * requests that are due. Callers add and remove requests on their own threads, and one lock guards
 * the list against the thread's pass. The constructor returns only when the thread has reported
 * its start, and the destructor joins it before it closes the remaining handles.
 */
#include "clock/KzqClockAdviser.h"

#include <KzQuorEngineRecords.h>
#include <KzResultCodes.h>

#include "clock/KzqClock.h"
#include "clock/KzqClockTiming.h"

namespace
{
constexpr ULONG kCatchUpProfileType = 13;
constexpr DWORD kAdviserStackBytes = 0x80000;
constexpr SIZE_T kEventNameBytes = 32;
}  // namespace

CKzqClockAdviser::CKzqClockAdviser(IKzQuorEngine* engine, ULONG priorityLevel, const char* eventName,
                                   CKzqClock* clock, HRESULT* result)
    : m_hAdviserEvent(nullptr), m_pClock(clock), m_hrStart(S_OK), m_ulPriorityLevel(priorityLevel),
      m_pEngine(engine), m_bThreadRunning(false)
{
    HRESULT hr = S_OK;
    m_pAdviserEvent = std::make_unique<CKzSystemEvent>(SYNCHRONIZE, FALSE, eventName, kEventNameBytes, &hr, nullptr);
    if (FAILED(hr) || !m_pAdviserEvent->GetHandle())
    {
        *result = FAILED(hr) ? hr : KZ_E_FAIL;
        return;
    }
    m_hAdviserEvent = m_pAdviserEvent->GetHandle();

    m_pStopEvent = std::make_unique<CKzSystemEvent>(nullptr, FALSE, FALSE, nullptr, &hr, nullptr);
    if (FAILED(hr))
    {
        *result = hr;
        return;
    }
    m_pStartedEvent = std::make_unique<CKzSystemEvent>(nullptr, TRUE, FALSE, nullptr, &hr, nullptr);
    if (FAILED(hr))
    {
        *result = hr;
        return;
    }

    SKzHardwareProfileInformation profile = {};
    profile.dwSize = sizeof(profile);
    // A failed profile query selects the boundary loop, as does a profile type other than 13.
    const bool catchUp = SUCCEEDED(m_pEngine->GetProfileInfo(&profile)) &&
                         profile.sHeader.ulProfileType == kCatchUpProfileType;
    try
    {
        m_oThread.Create(this, catchUp ? &CKzqClockAdviser::CatchUpLoop : &CKzqClockAdviser::BoundaryLoop, false,
                         kAdviserStackBytes);
    }
    catch (const CKzThreadException&)
    {
        *result = KZ_E_FAIL;
        return;
    }
    m_bThreadRunning = true;
    // The thread sets the started event once it knows whether it runs at its priority.
    m_pStartedEvent->Wait(INFINITE);
    if (FAILED(m_hrStart))
    {
        // After a failed start the thread returns by itself, so it is joined without the stop
        // event.
        m_oThread.Wait(INFINITE);
        m_bThreadRunning = false;
        *result = m_hrStart;
        return;
    }
    *result = S_OK;
}

CKzqClockAdviser::~CKzqClockAdviser()
{
    // Must come before the lock is taken: a thread waiting for the lock in Pass could otherwise
    // never be joined.
    StopThread();
    CKzAutoLock lock(&m_oLock);
    for (SKzqClockAdviseRequest& request : m_lRequests)
        ::CloseHandle(request.hEvent);
    m_lRequests.clear();
}

void CKzqClockAdviser::StopThread()
{
    // A constructor that failed early may have left no stop event; the flag keeps it from being
    // touched.
    if (!m_bThreadRunning)
        return;
    m_pStopEvent->Set();
    m_oThread.Wait(INFINITE);
    m_bThreadRunning = false;
}

HRESULT CKzqClockAdviser::AdviseTime(ULONGLONG time, HANDLE event)
{
    SKzqClockAdviseRequest request;
    request.ullTime = time;
    return Append(request, event);
}

HRESULT CKzqClockAdviser::AdvisePeriodic(ULONGLONG startTime, const SKzResolutionInfo* resolution, HANDLE event)
{
    if (!resolution)
        return KZ_E_INVALID_PARAMETER;
    SKzqClockAdviseRequest request;
    request.ullTime = startTime;
    request.bPeriodic = 1;
    request.sResolution = *resolution;
    request.sResolution.dwSize = sizeof(SKzResolutionInfo);
    // A standard outside the timing table could never be pulsed.
    if (!KzqClockTimingRow(request.sResolution))
        return KZ_E_INVALID_PARAMETER;
    return Append(request, event);
}

// The duplicate stays valid if the caller closes its handle, while the original value is kept only
// for comparison. The duplicate has the caller's access rights, so the caller's handle must allow
// the event to be modified for the pulse to work.
HRESULT CKzqClockAdviser::Append(SKzqClockAdviseRequest request, HANDLE event)
{
    CKzAutoLock lock(&m_oLock);
    HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, event, process, &request.hEvent, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return KZ_E_INVALID_HANDLE;
    request.hCallerHandle = event;
    m_lRequests.push_back(request);
    return S_OK;
}

// Removes the first match only, so an event advised twice needs two calls. An unknown handle is a
// success too, since a one-shot request may already have fired and gone.
HRESULT CKzqClockAdviser::Unadvise(HANDLE event)
{
    CKzAutoLock lock(&m_oLock);
    for (auto it = m_lRequests.begin(); it != m_lRequests.end(); ++it)
        if (it->hCallerHandle == event)
        {
            ::CloseHandle(it->hEvent);
            m_lRequests.erase(it);
            break;
        }
    return S_OK;
}

DWORD CKzqClockAdviser::BoundaryLoop()
{
    return Run(false);
}

DWORD CKzqClockAdviser::CatchUpLoop()
{
    return Run(true);
}

DWORD CKzqClockAdviser::Run(bool catchUp)
{
    // Stored before the started event is set, because the constructor reads it right after its
    // wait.
    m_hrStart = m_pEngine->SetRealTimeThreadPriority(m_ulPriorityLevel);
    const bool started = SUCCEEDED(m_hrStart);
    m_pStartedEvent->Set();
    if (!started)
        return 0;
    // The stop event comes first because the wait reports the lowest signalled index: when both
    // are set, stopping wins.
    const HANDLE handles[2] = {m_pStopEvent->GetHandle(), m_hAdviserEvent};
    for (;;)
    {
        const DWORD wait = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (wait != WAIT_OBJECT_0 + 1)
            return 0;
        // Read after waking, so a late wake-up is judged by the current time and not by the tick
        // that caused it.
        ULONGLONG t = 0;
        m_pClock->GetTime(&t);
        Pass(t, catchUp);
    }
}

// The lock is held for the whole pass, so Unadvise cannot close a handle while it is being pulsed.
void CKzqClockAdviser::Pass(ULONGLONG t, bool catchUp)
{
    CKzAutoLock lock(&m_oLock);
    for (auto it = m_lRequests.begin(); it != m_lRequests.end();)
    {
        const SKzqClockTickResult tick = KzqClockTick(*it, t, catchUp);
        for (ULONGLONG i = 0; i < tick.ullPulses; ++i)
            ::PulseEvent(it->hEvent);
        if (tick.bRemove)
        {
            ::CloseHandle(it->hEvent);
            it = m_lRequests.erase(it);
        }
        else
            ++it;
    }
}
