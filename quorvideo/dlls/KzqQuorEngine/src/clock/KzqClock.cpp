/*
 * Opens the driver's tick event and maps its time counter through control calls, then answers time
 * requests by reading that counter directly. Construction stops at the first step that fails, and
 * the destructor undoes the steps that were reached. Advise requests go to the adviser, whose
 * thread reads the time back through this object, so the counter must be mapped before the adviser
 * starts and stay mapped until it has stopped.
 */
#include "clock/KzqClock.h"

#include <cstring>

#include <KzResultCodes.h>

#include "clock/KzqClockAdviser.h"

CKzqClock::CKzqClock(IKzQuorEngine* engine, HRESULT* result)
    : CKzLightUnknown(u"Quor System Clock", nullptr, result), m_hClockEvent(nullptr), m_pCounter(nullptr),
      m_szAdviserEventName{}, m_bNotificationCreated(false)
{
    *result = Construct(engine);
}

HRESULT CKzqClock::Construct(IKzQuorEngine* engine)
{
    if (!engine)
        return KZ_E_INVALID_PARAMETER;
    HRESULT hr = engine->GetKernelDriverManager(&m_pDriverManager);
    if (FAILED(hr))
        return hr;

    char clockEventName[KZQ_CLOCK_EVENT_NAME_BYTES] = {};
    hr = Control(KZ_IOCTL_CLOCK_GET_EVENT_NAME, nullptr, 0, clockEventName, sizeof(clockEventName));
    if (FAILED(hr))
        return hr;
    m_pClockEvent =
        std::make_unique<CKzSystemEvent>(SYNCHRONIZE, FALSE, clockEventName, sizeof(clockEventName), &hr, nullptr);
    if (FAILED(hr))
        return hr;
    if (!m_pClockEvent->GetHandle())
        return KZ_E_FAIL;
    m_hClockEvent = m_pClockEvent->GetHandle();

    // The output buffer is the pointer variable itself: the driver writes the mapped address into
    // it.
    ULONGLONG* counter = nullptr;
    hr = Control(KZ_IOCTL_CLOCK_MAP_COUNTER, nullptr, 0, &counter, sizeof(counter));
    if (FAILED(hr))
        return hr;
    if (!counter)
        return KZ_E_FAIL;
    m_pCounter = counter;

    hr = Control(KZ_IOCTL_CLOCK_CREATE_NOTIFICATION, nullptr, 0, m_szAdviserEventName, sizeof(m_szAdviserEventName));
    if (FAILED(hr))
        return hr;
    // Set only after success, so the destructor never deletes a notification that was not created.
    m_bNotificationCreated = true;

    // A clock whose adviser cannot run would accept requests and never pulse them.
    m_pAdviser = std::make_unique<CKzqClockAdviser>(engine, KZQ_CLOCK_ADVISER_PRIORITY, m_szAdviserEventName, this,
                                                    &hr);
    if (FAILED(hr))
    {
        // The adviser object exists even when its start failed; without it the advise methods
        // answer KZ_E_CLOCK_NOT_PRESENT.
        m_pAdviser.reset();
        return hr;
    }
    return S_OK;
}

CKzqClock::~CKzqClock()
{
    // Goes first because its thread still waits on the notification event and reads the mapped
    // counter.
    m_pAdviser.reset();
    if (m_bNotificationCreated)
        Control(KZ_IOCTL_CLOCK_DELETE_NOTIFICATION, m_szAdviserEventName, sizeof(m_szAdviserEventName), nullptr, 0);
    m_pClockEvent.reset();
    if (m_pCounter)
    {
        // The driver takes the address as its 8-byte input, so a plain copy of the pointer is
        // passed by address.
        ULONGLONG* counter = const_cast<ULONGLONG*>(m_pCounter);
        Control(KZ_IOCTL_CLOCK_UNMAP_COUNTER, &counter, sizeof(counter), nullptr, 0);
    }
}

HRESULT CKzqClock::Control(ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output, ULONG outputSize)
{
    return m_pDriverManager->IoControl(keKzqDriverSystemClock, controlCode, input, inputSize, output, outputSize);
}

STDMETHODIMP CKzqClock::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IKzClock)
        return KzGetInterface(static_cast<IKzClock*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The handle is lent, not duplicated: it belongs to m_pClockEvent and ends with the clock, so the
// caller must not close it.
STDMETHODIMP CKzqClock::GetClockEvent(HANDLE* clockEvent)
{
    if (!clockEvent)
        return KZ_E_INVALID_PARAMETER;
    *clockEvent = m_hClockEvent;
    return S_OK;
}

STDMETHODIMP CKzqClock::GetTime(ULONGLONG* time)
{
    if (!time)
        return KZ_E_INVALID_PARAMETER;
    // The driver writes the counter; one 64-bit load never sees half an update.
    *time = __atomic_load_n(m_pCounter, __ATOMIC_ACQUIRE);
    return S_OK;
}

STDMETHODIMP CKzqClock::AdviseTime(ULONGLONG time, HANDLE event)
{
    if (!m_pAdviser)
        return KZ_E_CLOCK_NOT_PRESENT;
    return m_pAdviser->AdviseTime(time, event);
}

STDMETHODIMP CKzqClock::AdvisePeriodic(ULONGLONG startTime, const SKzResolutionInfo* resolution, HANDLE event)
{
    if (!m_pAdviser)
        return KZ_E_CLOCK_NOT_PRESENT;
    return m_pAdviser->AdvisePeriodic(startTime, resolution, event);
}

STDMETHODIMP CKzqClock::Unadvise(HANDLE event)
{
    if (!m_pAdviser)
        return KZ_E_CLOCK_NOT_PRESENT;
    return m_pAdviser->Unadvise(event);
}
