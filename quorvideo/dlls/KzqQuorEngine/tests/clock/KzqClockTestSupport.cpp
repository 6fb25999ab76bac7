/*
 * Plays the system clock device and the engine around it, so that a test decides when time moves.
 * Through IoControl the clock under test learns the tick event's name, the counter's address and
 * the name of its own notification event, and it hands the last two back when it goes. TickAndWait
 * then moves the counter and signals both events while the calling thread waits for the event it
 * advised. One mutex guards the notification map between IoControl and TickAndWait.
 */
#include "KzqClockTestSupport.h"

#include <cstring>

#include <KzResultCodes.h>
#include <clock/KzqClock.h>

namespace
{
// The hang guard of the waits: long enough never to end a wait that is going to succeed.
constexpr DWORD kHangGuardMs = 10000;

// The process id separates parallel test processes and the counter separates names within one; a
// repeated name would make CreateEventA open the existing event instead of a new one.
std::string UniqueName(const char* kind)
{
    static std::atomic<ULONG> next{0};
    return "KzqTestClock" + std::string(kind) + std::to_string(::GetCurrentProcessId()) + "_" +
           std::to_string(next++);
}

// Adds the "Global\" prefix itself: the names answered through IoControl go without it, so whoever
// opens the event must add it too.
HANDLE CreateGlobalEvent(const std::string& name)
{
    return ::CreateEventA(nullptr, FALSE, FALSE, ("Global\\" + name).c_str());
}

HRESULT WriteName(const std::string& name, LPVOID output, ULONG outputSize)
{
    // A name as long as the field is refused, since the terminating zero must fit as well.
    if (!output || outputSize < KZQ_CLOCK_EVENT_NAME_BYTES || name.size() >= KZQ_CLOCK_EVENT_NAME_BYTES)
        return KZ_E_INVALID_PARAMETER;
    std::memset(output, 0, outputSize);
    std::memcpy(output, name.c_str(), name.size());
    return S_OK;
}
}  // namespace

CKzqClockTestDriverManager::CKzqClockTestDriverManager()
    : CKzqStubDriverManager(u"ClockTestDriverManager"), m_clockEventName(UniqueName("Tick"))
{
    m_hClockEvent = CreateGlobalEvent(m_clockEventName);
}

CKzqClockTestDriverManager::~CKzqClockTestDriverManager()
{
    for (auto& entry : m_notifications)
        ::CloseHandle(entry.second);
    ::CloseHandle(m_hClockEvent);
}

STDMETHODIMP CKzqClockTestDriverManager::IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input,
                                                   ULONG inputSize, LPVOID output, ULONG outputSize)
{
    if (deviceIndex != keKzqDriverSystemClock)
        return KZ_E_DEVICE_NOT_PRESENT;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Looked up before the switch, so a refused request changes neither the mapping count nor the
    // notifications.
    auto failure = m_failures.find(controlCode);
    if (failure != m_failures.end() && FAILED(failure->second))
        return failure->second;
    switch (controlCode)
    {
    case KZ_IOCTL_CLOCK_GET_EVENT_NAME:
        return WriteName(m_clockEventName, output, outputSize);
    case KZ_IOCTL_CLOCK_MAP_COUNTER: {
        if (!output || outputSize != sizeof(ULONGLONG*))
            return KZ_E_INVALID_PARAMETER;
        // The answer is the address of the live counter, not a copy, so a later SetCounter is seen
        // without another request.
        ULONGLONG* address = &m_ullCounter;
        std::memcpy(output, &address, sizeof(address));
        ++m_mappings;
        return S_OK;
    }
    case KZ_IOCTL_CLOCK_UNMAP_COUNTER: {
        ULONGLONG* address = nullptr;
        if (!input || inputSize != sizeof(address))
            return KZ_E_INVALID_PARAMETER;
        std::memcpy(&address, input, sizeof(address));
        // Only the address handed out, and only while a mapping is live, is accepted; otherwise
        // the unsigned count would wrap below zero.
        if (address != &m_ullCounter || m_mappings == 0)
            return KZ_E_INVALID_PARAMETER;
        --m_mappings;
        return S_OK;
    }
    case KZ_IOCTL_CLOCK_CREATE_NOTIFICATION: {
        const std::string name = UniqueName("Client");
        // With the switch set, a well-formed name is still answered but no event is created or
        // recorded, so the failure comes when the client opens it.
        if (!m_missingNotification)
            m_notifications[name] = CreateGlobalEvent(name);
        return WriteName(name, output, outputSize);
    }
    case KZ_IOCTL_CLOCK_DELETE_NOTIFICATION: {
        if (!input || inputSize != KZQ_CLOCK_EVENT_NAME_BYTES)
            return KZ_E_INVALID_PARAMETER;
        const char* text = static_cast<const char*>(input);
        auto entry = m_notifications.find(std::string(text, strnlen(text, KZQ_CLOCK_EVENT_NAME_BYTES)));
        if (entry == m_notifications.end())
            return KZ_E_INVALID_PARAMETER;
        ::CloseHandle(entry->second);
        m_notifications.erase(entry);
        return S_OK;
    }
    default:
        return KZ_E_INVALID_PARAMETER;
    }
}

bool CKzqClockTestDriverManager::TickAndWait(ULONGLONG time, HANDLE event)
{
    // The counter moves before any event is signalled, so a thread woken by the tick reads the new
    // time.
    SetCounter(time);
    HANDLE notification = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ::PulseEvent(m_hClockEvent);
        // Exactly one client must be registered, because the first map entry is taken as the one
        // to notify.
        if (m_notifications.size() != 1)
            return false;
        notification = m_notifications.begin()->second;
    }
    // The lock is released by now, so requests from other threads do not have to sit out this
    // wait.
    return ::SignalObjectAndWait(notification, event, kHangGuardMs, FALSE) == WAIT_OBJECT_0;
}

size_t CKzqClockTestDriverManager::LiveNotifications()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notifications.size();
}

CKzqClockTestEngine::CKzqClockTestEngine(IKzqKernelDriverManager* driverManager, ULONG profileType)
    : CKzqStubEngine(u"ClockTestEngine"), m_pDriverManager(driverManager), m_ulProfileType(profileType)
{
    if (m_pDriverManager)
        m_pDriverManager->AddRef();
}

CKzqClockTestEngine::~CKzqClockTestEngine()
{
    if (m_pDriverManager)
        m_pDriverManager->Release();
}

STDMETHODIMP CKzqClockTestEngine::GetKernelDriverManager(IKzqKernelDriverManager** driverManager)
{
    if (!driverManager)
        return KZ_E_INVALID_PARAMETER;
    *driverManager = m_pDriverManager;
    if (!m_pDriverManager)
        return KZ_E_DEVICE_NOT_PRESENT;
    m_pDriverManager->AddRef();
    return S_OK;
}

STDMETHODIMP CKzqClockTestEngine::GetProfileInfo(SKzHardwareProfileInformation* information)
{
    if (!information)
        return KZ_E_INVALID_PARAMETER;
    if (information->dwSize != sizeof(SKzHardwareProfileInformation))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    std::memset(information, 0, sizeof(*information));
    // The memset also wiped the size that was just checked, so it is written again.
    information->dwSize = sizeof(*information);
    information->sHeader.ulProfileType = m_ulProfileType;
    return S_OK;
}

STDMETHODIMP CKzqClockTestEngine::SetRealTimeThreadPriority(ULONG level)
{
    m_requestedPriority = level;
    return m_priorityResult;
}
