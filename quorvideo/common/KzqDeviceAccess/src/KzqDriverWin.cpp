// One device handle: opened by its interface path, requests sent synchronously.
#include "KzqDriverWin.h"

#include <cstring>

CKzqDriverWin::CKzqDriverWin(const SKzqDeviceDescription& description) : CKzqBaseDriver(description)
{
    std::memcpy(&m_sDescription, &description, sizeof m_sDescription);
    // The path field is used as a C string: it always ends within its field.
    m_sDescription.szDevicePath[KZQ_DEVICE_TEXT_CHARACTERS - 1] = 0;
    Open();
}

CKzqDriverWin::~CKzqDriverWin() { Close(); }

HRESULT CKzqDriverWin::Open()
{
    // A handle already open is not lost to a second open.
    if (m_hDevice != nullptr && m_hDevice != INVALID_HANDLE_VALUE && Close() != S_OK)
        return E_FAIL;
    m_hDevice = CreateFileA(m_sDescription.szDevicePath, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE ? E_FAIL : S_OK;
}

HRESULT CKzqDriverWin::Close()
{
    if (m_hDevice == nullptr)
        return S_OK;
    if (!CloseHandle(m_hDevice))
        return E_FAIL;
    m_hDevice = nullptr;
    return S_OK;
}

HRESULT CKzqDriverWin::IoControl(ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output, ULONG outputSize)
{
    if (m_hDevice == nullptr)
        return E_FAIL;
    DWORD returned = 0;
    if (DeviceIoControl(m_hDevice, controlCode, input, inputSize, output, outputSize, &returned, nullptr))
        return S_OK;
    const LONG error = static_cast<LONG>(GetLastError());
    // A failed request never reads as success, even when the system left no error.
    if (error == 0)
        return E_FAIL;
    if (error < 0)
        return static_cast<HRESULT>(error);
    return static_cast<HRESULT>(0x80070000u | (static_cast<ULONG>(error) & 0xFFFFu));
}
