// Finds the installed devices of a device-interface class, or the installed boards and
// boxes, and keeps those whose registry values say they belong to the wanted board family
// and board. Classes are walked on their first request and answered from a cache after.
// Not locked: one thread builds, uses and destroys an enumerator.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "KzqDeviceDescription.h"

class CKzqBaseDeviceEnumerator
{
public:
    CKzqBaseDeviceEnumerator() = default;
    virtual ~CKzqBaseDeviceEnumerator();

    CKzqBaseDeviceEnumerator(const CKzqBaseDeviceEnumerator&) = delete;
    CKzqBaseDeviceEnumerator& operator=(const CKzqBaseDeviceEnumerator&) = delete;

    // The index-th device found for the class; the out record's size must read 792.
    virtual HRESULT GetDeviceDescription(REFGUID interfaceClass, ULONG index, SKzqDeviceDescription* description) = 0;
    virtual HRESULT GetDeviceCount(REFGUID interfaceClass, ULONG* count) = 0;

protected:
    // One enumeration result per class asked for; no device list marks a failed walk.
    struct SEnumerationEntry
    {
        DWORD dwSize = 32;
        GUID sClass{};
        std::unique_ptr<std::vector<SKzqDeviceDescription>> pDevices;
    };

    std::vector<SEnumerationEntry> m_aEntries;
    std::string m_sFamilyName;  // empty: no filtering
    ULONG m_ulBoardIndex = 0;
    bool m_bFoundPciBoard = false;  // valid during one device step
    bool m_bFoundUsbBox = false;
};

class CKzqDeviceEnumeratorWin : public CKzqBaseDeviceEnumerator
{
public:
    // No family name: every device qualifies. Always S_OK.
    explicit CKzqDeviceEnumeratorWin(HRESULT* result);
    // The family of the profile type (record size 524, type 0 to 36) and its board index;
    // E_FAIL otherwise, and the object must not be used then.
    CKzqDeviceEnumeratorWin(const SKzqProfileIdentification* profile, HRESULT* result);
    ~CKzqDeviceEnumeratorWin() override;

    // KZ_E_INVALID_PARAMETER for a wrong size, a failed enumeration or an index out of range.
    HRESULT GetDeviceDescription(REFGUID interfaceClass, ULONG index, SKzqDeviceDescription* description) override;
    // KZ_E_INVALID_PARAMETER when the enumeration of the class failed.
    HRESULT GetDeviceCount(REFGUID interfaceClass, ULONG* count) override;

    // The n-th board number the board walk took for a family, in the order found.
    HRESULT GetBoardNumber(ULONG familyCode, ULONG n, ULONG* boardNumber);

    const std::string& GetFamilyName() const { return m_sFamilyName; }

private:
    // The device list of the class, walked when not cached; null when the walk fails.
    const std::vector<SKzqDeviceDescription>* GetDeviceList(REFGUID interfaceClass);
    HRESULT EnumerateDevice(void* deviceSet, REFGUID interfaceClass, DWORD memberIndex,
                            std::vector<SKzqDeviceDescription>& devices);
    HRESULT ReadDeviceProperties(HKEY key, SKzqDeviceDescription& description);
    bool IsBoardOrBox(void* deviceSet, void* deviceInfo);

    std::vector<ULONG> m_aBoardNumbers[KZQ_BOARD_FAMILY_COUNT];
};

// The fixed enumerator of the profile without board I/O ("DX Board Only"): one device,
// board 0.
class CKzqDeviceEnumeratorDX
{
public:
    explicit CKzqDeviceEnumeratorDX(HRESULT* result);
    virtual ~CKzqDeviceEnumeratorDX() = default;

    HRESULT GetDeviceCount(ULONG* count);
    HRESULT GetBoardNumber(ULONG familyCode, ULONG n, ULONG* boardNumber);
};
