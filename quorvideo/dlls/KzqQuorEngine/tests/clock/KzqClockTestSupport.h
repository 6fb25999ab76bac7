// What the clock tests share: an engine that serves only what the clock asks of it (its
// driver manager, its profile information and the real-time priority), and a driver
// manager whose slot 1 plays the system clock device: a 64-bit counter in memory that the
// test advances, a named clock event and named per-client notification events.
#pragma once

#include <IKzqKernelDriverManager.h>
#include <KzQuorEngineRecords.h>
#include <KzUnknown.h>
#include <KzqStubDriverManager.h>
#include <KzqStubEngine.h>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

class CKzqClockTestDriverManager : public CKzqStubDriverManager
{
public:
    CKzqClockTestDriverManager();
    ~CKzqClockTestDriverManager() override;

    STDMETHODIMP IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output,
                           ULONG outputSize) override;

    // The code that controlCode answers from now on (S_OK: served).
    void FailControl(ULONG controlCode, HRESULT hr) { m_failures[controlCode] = hr; }
    // Makes 0xB0002C0C answer a name that no event carries.
    void AnswerMissingNotification() { m_missingNotification = true; }

    void SetCounter(ULONGLONG time) { __atomic_store_n(&m_ullCounter, time, __ATOMIC_RELEASE); }
    ULONGLONG* CounterAddress() { return &m_ullCounter; }
    // The tick: the counter takes the time, the clock event is pulsed and the client's
    // notification event is set (auto-reset, so that no tick is lost to the adviser) in one
    // step with the start of the wait for the caller's event; true when that event was
    // pulsed before the hang guard ran out.
    bool TickAndWait(ULONGLONG time, HANDLE event);

    HANDLE ClockEventHandle() const { return m_hClockEvent; }
    size_t LiveMappings() const { return m_mappings; }
    size_t LiveNotifications();

private:
    std::mutex m_mutex;
    HANDLE m_hClockEvent;
    std::string m_clockEventName;
    std::map<std::string, HANDLE> m_notifications;
    std::map<ULONG, HRESULT> m_failures;
    bool m_missingNotification = false;
    ULONGLONG m_ullCounter = 0;
    std::atomic<size_t> m_mappings{0};
};

// Answers as the stub engine does for everything but what the clock uses.
class CKzqClockTestEngine : public CKzqStubEngine
{
public:
    // A null driver manager makes GetKernelDriverManager answer KZ_E_DEVICE_NOT_PRESENT.
    CKzqClockTestEngine(IKzqKernelDriverManager* driverManager, ULONG profileType);
    ~CKzqClockTestEngine() override;

    STDMETHODIMP GetKernelDriverManager(IKzqKernelDriverManager** driverManager) override;
    STDMETHODIMP GetProfileInfo(SKzHardwareProfileInformation* information) override;
    STDMETHODIMP SetRealTimeThreadPriority(ULONG level) override;

    void SetPriorityResult(HRESULT hr) { m_priorityResult = hr; }
    ULONG RequestedPriority() const { return m_requestedPriority; }

private:
    IKzqKernelDriverManager* m_pDriverManager;
    ULONG m_ulProfileType;
    std::atomic<HRESULT> m_priorityResult{S_OK};
    std::atomic<ULONG> m_requestedPriority{0};
};
