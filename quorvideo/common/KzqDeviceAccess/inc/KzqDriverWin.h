// A handle on one device opened by its device-interface path, through which control
// requests are sent.
#pragma once

#include <windows.h>

#include "KzqDeviceDescription.h"

class CKzqBaseDriver
{
public:
    CKzqBaseDriver() = default;
    // The form some deliverables use; the behaviour is the same.
    explicit CKzqBaseDriver(const SKzqDeviceDescription&) {}
    virtual ~CKzqBaseDriver() = default;

    CKzqBaseDriver(const CKzqBaseDriver&) = delete;
    CKzqBaseDriver& operator=(const CKzqBaseDriver&) = delete;

    virtual HRESULT IoControl(ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output, ULONG outputSize) = 0;
    virtual HRESULT Open() = 0;
    virtual HRESULT Close() = 0;
};

class CKzqDriverWin : public CKzqBaseDriver
{
public:
    // Copies the description and opens the device; a failed open shows as failing
    // IoControl calls.
    explicit CKzqDriverWin(const SKzqDeviceDescription& description);
    ~CKzqDriverWin() override;

    // One synchronous request. E_FAIL without a handle; a failure of the request gives the
    // thread's last error as an HRESULT (0x80070000 plus its low 16 bits).
    HRESULT IoControl(ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output, ULONG outputSize) override;
    // Opens the device path for reading and writing; E_FAIL when the open fails (the
    // invalid handle is kept, so later requests answer the system's error).
    HRESULT Open() override;
    // E_FAIL when the handle cannot be closed (it is kept then).
    HRESULT Close() override;

    const SKzqDeviceDescription& GetDescription() const { return m_sDescription; }
    HANDLE GetHandle() const { return m_hDevice; }

private:
    SKzqDeviceDescription m_sDescription;
    HANDLE m_hDevice = nullptr;
};
