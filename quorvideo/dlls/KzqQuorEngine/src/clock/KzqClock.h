// The engine's system clock: reads the time counter that the system clock driver maps into
// the process, hands out the driver's tick event and forwards advise requests to its
// adviser.
#pragma once

#include <memory>

#include <IKzClock.h>
#include <IKzQuorEngine.h>
#include <IKzqKernelDriverManager.h>
#include <KzSmartPtr.h>
#include <KzSync.h>
#include <KzUnknown.h>

class CKzqClockAdviser;

// Control codes of the system clock device (device type 0xB000, driver index 1).
constexpr ULONG KZ_IOCTL_CLOCK_GET_EVENT_NAME = 0xB0002C00;  // out: the clock event's name (32 bytes)
constexpr ULONG KZ_IOCTL_CLOCK_MAP_COUNTER = 0xB0002C04;  // out: the counter's 8-byte address
constexpr ULONG KZ_IOCTL_CLOCK_UNMAP_COUNTER = 0xB0002C08;  // in: that address
constexpr ULONG KZ_IOCTL_CLOCK_CREATE_NOTIFICATION = 0xB0002C0C;  // out: a client event's name (32 bytes)
constexpr ULONG KZ_IOCTL_CLOCK_DELETE_NOTIFICATION = 0xB0002C10;  // in: that name
constexpr ULONG KZQ_CLOCK_EVENT_NAME_BYTES = 32;
// The real-time level of the adviser thread.
constexpr ULONG KZQ_CLOCK_ADVISER_PRIORITY = 16;

class CKzqClock : public IKzClock, public CKzLightUnknown
{
public:
    // Maps the driver's counter, opens its clock event and starts the adviser; *result is
    // the first failure (the engine then has no clock), also that of the adviser.
    CKzqClock(IKzQuorEngine* engine, HRESULT* result);
    ~CKzqClock() override;
    CKzqClock(const CKzqClock&) = delete;
    CKzqClock& operator=(const CKzqClock&) = delete;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetClockEvent(HANDLE* clockEvent) override;
    STDMETHODIMP GetTime(ULONGLONG* time) override;
    STDMETHODIMP AdviseTime(ULONGLONG time, HANDLE event) override;
    STDMETHODIMP AdvisePeriodic(ULONGLONG startTime, const SKzResolutionInfo* resolution, HANDLE event) override;
    STDMETHODIMP Unadvise(HANDLE event) override;

private:
    HRESULT Construct(IKzQuorEngine* engine);
    HRESULT Control(ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output, ULONG outputSize);

    TKzSmartPtr<IKzqKernelDriverManager> m_pDriverManager;
    std::unique_ptr<CKzSystemEvent> m_pClockEvent;
    HANDLE m_hClockEvent;
    volatile ULONGLONG* m_pCounter;
    char m_szAdviserEventName[KZQ_CLOCK_EVENT_NAME_BYTES];
    bool m_bNotificationCreated;
    std::unique_ptr<CKzqClockAdviser> m_pAdviser;
};
