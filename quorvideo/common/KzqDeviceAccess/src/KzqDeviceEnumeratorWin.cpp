// The device enumerator: SetupAPI walks of a device-interface class, or of every present
// device for the boards and boxes, filtered by the registry values of each device's
// hardware key.
#include "KzqDeviceEnumeratorWin.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <KzResultCodes.h>
#include <setupapi.h>

#ifndef KZQ_BOARD_VENDOR_ID
// Each of these ids can be set by the build; the value here applies only when none was defined
// before. IsBoardOrBox turns them into four hex digits, so 0x1A7E is looked for as "PCI\VEN_1A7E".
#define KZQ_BOARD_VENDOR_ID 0x1A7E
#endif
#ifndef KZQ_BOX_VENDOR_ID
#define KZQ_BOX_VENDOR_ID 0x1A7F
#endif
#ifndef KZQ_BOX_VENDOR_ID2
#define KZQ_BOX_VENDOR_ID2 0x2C1B
#endif

namespace {

// Ends the loop in GetDeviceList without counting as a failure; it does not reach the callers of
// the public methods.
constexpr HRESULT KZQ_E_NO_MORE_ITEMS = static_cast<HRESULT>(0x800F020B);
// Tells EnumerateDevice that a registry value could not be read, which leaves out that one device
// and lets the walk go on.
constexpr HRESULT KZQ_E_NO_SUCH_VALUE = static_cast<HRESULT>(0x800F0210);
// Bounds a walk to member indexes 0 to 998. Members that were looked at and left out count too,
// not just the devices kept.
constexpr DWORD kMaximumMembers = 999;
constexpr DWORD kPropertyBufferSize = 8192;

// The first string of a multi-string device property; empty when it cannot be read.
std::string FirstPropertyString(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property)
{
    // A first guess that avoids a separate call for the size; the loop enlarges it when the
    // property turns out to be longer.
    std::vector<BYTE> buffer(kPropertyBufferSize);
    for (;;)
    {
        DWORD type = 0;
        DWORD required = 0;
        if (SetupDiGetDeviceRegistryPropertyA(set, device, property, &type, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), &required))
            break;
        // A retry happens only when the system asks for more than the buffer holds, so each round
        // grows the buffer and the loop cannot spin on the same size. Any other failure reads as
        // an empty string, which matches no vendor.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || type != REG_MULTI_SZ || required <= buffer.size())
            return {};
        buffer.resize(required);
    }
    // Closed by two NUL characters whatever the data held.
    buffer.push_back(0);
    buffer.push_back(0);
    // The conversion stops at the first NUL, which is what cuts the list down to its first string.
    // The NULs added above keep it inside the buffer even if the data has none.
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

bool ContainsVendor(const std::string& id, const char* prefix, const char* format, unsigned vendor)
{
    char text[32];
    std::snprintf(text, sizeof text, format, prefix, vendor);
    // The match is case-sensitive and may lie anywhere in the id, so device and revision parts
    // after the vendor do not matter.
    return id.find(text) != std::string::npos;
}

bool ContainsBoxVendor(const std::string& id, unsigned vendor)
{
    // Two spellings are tried because the search respects case: 0x1A7F gives "USB\Vid_1a7f" with
    // lower-case digits and "USB\VID_1A7F" with upper-case ones. A mixed form such as
    // "USB\VID_1a7f" matches neither.
    return ContainsVendor(id, "USB\\Vid_", "%s%04x", vendor) || ContainsVendor(id, "USB\\VID_", "%s%04X", vendor);
}

// Reads a string value of at most 256 bytes into a 256-character field, NUL-terminated.
bool ReadText(HKEY key, const char* name, CHAR* field)
{
    // Goes in as the room in bytes and comes back as the bytes stored. A longer value makes the
    // query fail, and the device is then left out rather than kept with a cut name.
    DWORD size = KZQ_DEVICE_TEXT_CHARACTERS;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(field), &size) != ERROR_SUCCESS)
        return false;
    // Registry strings may be stored without their NUL. Two bytes "AB" give size 2 and a NUL at
    // index 2; a full 256 bytes give a NUL at index 255, over the last byte.
    field[size < KZQ_DEVICE_TEXT_CHARACTERS ? size : KZQ_DEVICE_TEXT_CHARACTERS - 1] = 0;
    return true;
}

bool ReadNumber(HKEY key, const char* name, ULONG* value)
{
    DWORD size = sizeof *value;
    DWORD type = 0;
    // A value shorter than a ULONG would fill only part of the number, so the size must match
    // exactly.
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
           size == sizeof *value;
}

}  // namespace

CKzqBaseDeviceEnumerator::~CKzqBaseDeviceEnumerator() = default;

// The family name stays empty, so ReadDeviceProperties drops its family and board tests. A device
// still needs all four registry values to be listed.
CKzqDeviceEnumeratorWin::CKzqDeviceEnumeratorWin(HRESULT* result)
{
    if (result)
        *result = S_OK;
}

CKzqDeviceEnumeratorWin::CKzqDeviceEnumeratorWin(const SKzqProfileIdentification* profile, HRESULT* result)
{
    HRESULT hr = E_FAIL;
    // The type is checked before it indexes the family table, whose last row is 36. On a refusal
    // the family name stays empty, which would mean no filtering at all; that is why the result
    // must be checked before use.
    if (profile && profile->dwSize == KZQ_PROFILE_IDENTIFICATION_SIZE && profile->ulProfileType < KZQ_BOARD_FAMILY_COUNT)
    {
        m_sFamilyName = g_apszKzqBoardFamilies[profile->ulProfileType];
        m_ulBoardIndex = profile->ulBoardIndex;
        hr = S_OK;
    }
    if (result)
        *result = hr;
}

CKzqDeviceEnumeratorWin::~CKzqDeviceEnumeratorWin() = default;

HRESULT CKzqDeviceEnumeratorWin::GetDeviceCount(REFGUID interfaceClass, ULONG* count)
{
    if (!count)
        return KZ_E_INVALID_PARAMETER;
    // May run a whole walk on the first request for a class. An empty list is a success with count
    // 0; only a null list means failure, and the count is then left untouched.
    const std::vector<SKzqDeviceDescription>* devices = GetDeviceList(interfaceClass);
    if (!devices)
        return KZ_E_INVALID_PARAMETER;
    *count = static_cast<ULONG>(devices->size());
    return S_OK;
}

HRESULT CKzqDeviceEnumeratorWin::GetDeviceDescription(REFGUID interfaceClass, ULONG index,
                                                      SKzqDeviceDescription* description)
{
    // The size is tested before the list is fetched, so a bad record does not start a walk.
    if (!description || description->dwSize != KZQ_DEVICE_DESCRIPTION_SIZE)
        return KZ_E_INVALID_PARAMETER;
    const std::vector<SKzqDeviceDescription>* devices = GetDeviceList(interfaceClass);
    if (!devices || index >= devices->size())
        return KZ_E_INVALID_PARAMETER;
    // The caller gets its own copy, independent of the cache; the copied dwSize is again 792.
    std::memcpy(description, &(*devices)[index], sizeof *description);
    return S_OK;
}

// Reads the numbers that ReadDeviceProperties gathered and starts no walk itself. A count or
// description must first be requested for GUID_KzqBoardEnumeration on an enumerator with a family
// name; before that the lists are empty and each n is out of range.
HRESULT CKzqDeviceEnumeratorWin::GetBoardNumber(ULONG familyCode, ULONG n, ULONG* boardNumber)
{
    if (!boardNumber || familyCode >= KZQ_BOARD_FAMILY_COUNT || n >= m_aBoardNumbers[familyCode].size())
        return KZ_E_INVALID_PARAMETER;
    *boardNumber = m_aBoardNumbers[familyCode][n];
    return S_OK;
}

// The pointer returned stays owned by the cache. Each list lives on the heap behind its entry's
// unique_ptr, so it does not move when m_aEntries grows.
const std::vector<SKzqDeviceDescription>* CKzqDeviceEnumeratorWin::GetDeviceList(REFGUID interfaceClass)
{
    for (const SEnumerationEntry& entry : m_aEntries)
    {
        if (!IsEqualGUID(entry.sClass, interfaceClass))
            continue;
        if (entry.pDevices)
            return entry.pDevices.get();
        break;  // an earlier walk failed: walk again
    }

    const bool boardWalk = IsEqualGUID(interfaceClass, GUID_KzqBoardEnumeration);
    // The two kinds of set are read by different calls in EnumerateDevice: this one holds device
    // elements, the other one device interfaces. Both must choose by the same GUID test.
    HDEVINFO set = boardWalk ? SetupDiGetClassDevsExA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES,
                                                      nullptr, nullptr, nullptr)
                             : SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                                    DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE || set == nullptr)
        return nullptr;

    SEnumerationEntry entry;
    entry.sClass = interfaceClass;
    // Without memory the pointer is null and the loop is skipped, so this ends like a failed walk
    // and the set is still destroyed below.
    entry.pDevices.reset(new (std::nothrow) std::vector<SKzqDeviceDescription>());
    if (entry.pDevices)
    {
        for (DWORD member = 0; member < kMaximumMembers; ++member)
        {
            HRESULT hr = S_OK;
            // An exception leaving here would skip SetupDiDestroyDeviceInfoList and leak the set,
            // so running out of memory becomes an ordinary failure code.
            try
            {
                hr = EnumerateDevice(set, interfaceClass, member, *entry.pDevices);
            }
            catch (const std::bad_alloc&)
            {
                hr = E_OUTOFMEMORY;
            }
            if (hr == KZQ_E_NO_MORE_ITEMS)
                break;
            if (FAILED(hr))
            {
                // One hard failure discards the devices gathered so far: callers see a complete
                // walk or none. Devices that merely do not qualify come back as S_OK and do not
                // end up here.
                entry.pDevices.reset();
                break;
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    // Taken before the move, which empties entry.pDevices; the list itself stays at the same
    // address.
    const std::vector<SKzqDeviceDescription>* devices = entry.pDevices.get();
    m_aEntries.push_back(std::move(entry));
    return devices;
}

bool CKzqDeviceEnumeratorWin::IsBoardOrBox(void* deviceSet, void* deviceInfo)
{
    auto* device = static_cast<SP_DEVINFO_DATA*>(deviceInfo);
    char vendor[32];
    std::snprintf(vendor, sizeof vendor, "PCI\\VEN_%04X", static_cast<unsigned>(KZQ_BOARD_VENDOR_ID));
    // Boards are recognised by their compatible ids, boxes by their hardware ids. The flag set on
    // a match tells ReadDeviceProperties to apply the board walk's rule instead of comparing with
    // the board index.
    if (FirstPropertyString(deviceSet, device, SPDRP_COMPATIBLEIDS).find(vendor) != std::string::npos)
    {
        m_bFoundPciBoard = true;
        return true;
    }
    const std::string hardware = FirstPropertyString(deviceSet, device, SPDRP_HARDWAREID);
    if (ContainsBoxVendor(hardware, KZQ_BOX_VENDOR_ID) || ContainsBoxVendor(hardware, KZQ_BOX_VENDOR_ID2))
    {
        m_bFoundUsbBox = true;
        return true;
    }
    return false;
}

HRESULT CKzqDeviceEnumeratorWin::EnumerateDevice(void* deviceSet, REFGUID interfaceClass, DWORD memberIndex,
                                                 std::vector<SKzqDeviceDescription>& devices)
{
    HDEVINFO set = deviceSet;
    const bool boardWalk = IsEqualGUID(interfaceClass, GUID_KzqBoardEnumeration);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    std::string path;

    if (!boardWalk)
    {
        // A board walk can leave a flag set, for instance when a board's key does not open or a
        // value is missing. Left standing, it would make ReadDeviceProperties treat an interface
        // as a board and skip the board index test.
        m_bFoundPciBoard = false;
        m_bFoundUsbBox = false;
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, memberIndex, &interfaceData))
            return KZQ_E_NO_MORE_ITEMS;
        DWORD required = 0;
        // Called without a buffer just to learn the size, so its failure is expected and not
        // tested. If no size comes back, required stays 0 and the next check ends the walk.
        SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            return E_FAIL;
        std::vector<BYTE> buffer(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        // The API wants the size of the fixed structure here, not that of the buffer with the path
        // behind it.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        // The device is the interface's own: a device may publish several interfaces of
        // a class, so the element of the same index could be another device.
        if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, required, nullptr, &device))
            return E_FAIL;
        path.assign(detail->DevicePath,
                    strnlen(detail->DevicePath, required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)));
        // A path that does not fit its field would open another device: the device is
        // left out.
        if (path.size() >= KZQ_DEVICE_TEXT_CHARACTERS)
            return S_OK;
    }
    else
    {
        if (!SetupDiEnumDeviceInfo(set, memberIndex, &device))
            return KZQ_E_NO_MORE_ITEMS;
        ULONG status = 0;
        ULONG problem = 0;
        // S_OK without adding a device means "go on with the next member", here for a device that
        // reports a problem or whose status cannot be read.
        if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS || (status & DN_HAS_PROBLEM))
            return S_OK;
        if (!IsBoardOrBox(set, &device))
            return S_OK;
    }

    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == nullptr || key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE))
        return S_OK;

    // Zeroed so that the reserved bytes read zero, as the record requires.
    SKzqDeviceDescription description{};
    description.dwSize = KZQ_DEVICE_DESCRIPTION_SIZE;
    // The key is closed before the result is looked at, so none of the returns below can leak it.
    const HRESULT hr = ReadDeviceProperties(key, description);
    RegCloseKey(key);
    if (hr == S_FALSE || hr == KZQ_E_NO_SUCH_VALUE)
        return S_OK;  // not a device of this family and board
    if (FAILED(hr))
        return hr;
    // Fits with its NUL, as the path has at most 255 characters here. In a board walk the path is
    // empty and only the NUL is copied.
    std::memcpy(description.szDevicePath, path.c_str(), path.size() + 1);
    devices.push_back(description);
    return S_OK;
}

// S_OK when the device qualifies, S_FALSE or KZQ_E_NO_SUCH_VALUE when it does not.
HRESULT CKzqDeviceEnumeratorWin::ReadDeviceProperties(HKEY key, SKzqDeviceDescription& description)
{
    if (!ReadText(key, "BoardName", description.szBoardName) || !ReadText(key, "DeviceName", description.szDeviceName) ||
        !ReadNumber(key, "BoardNumber", &description.ulBoardNumber) ||
        !ReadNumber(key, "DeviceNumber", &description.ulDeviceNumber))
        return KZQ_E_NO_SUCH_VALUE;
    if (m_sFamilyName.empty())
        return S_OK;
    if (!IsBoardOfFamily(m_sFamilyName.c_str(), description.szBoardName))
        return S_FALSE;
    // With no flag set this is an interface walk: only the profile's own board counts, so index 1
    // keeps the devices whose BoardNumber is 1. The board walk goes past this and ignores the
    // index.
    if (!m_bFoundPciBoard && !m_bFoundUsbBox)
        return description.ulBoardNumber == m_ulBoardIndex ? S_OK : S_FALSE;

    m_bFoundPciBoard = false;
    m_bFoundUsbBox = false;
    for (ULONG row = 0; row < KZQ_BOARD_FAMILY_COUNT; ++row)
    {
        // Picks the first row whose name contains the family name. That name was taken from this
        // same table, so its own row matches at the latest.
        if (!std::strstr(g_apszKzqBoardFamilies[row], m_sFamilyName.c_str()))
            continue;
        std::vector<ULONG>& taken = m_aBoardNumbers[row];
        for (ULONG number : taken)
            if (number == description.ulBoardNumber)
                return S_FALSE;  // one device per board
        // The order of these additions is the n of GetBoardNumber. Devices with numbers 0, 1, 0
        // leave the list 0, 1, and the third is refused; boards and boxes share the list.
        taken.push_back(description.ulBoardNumber);
        return S_OK;
    }
    return E_FAIL;
}

CKzqDeviceEnumeratorDX::CKzqDeviceEnumeratorDX(HRESULT* result)
{
    if (result)
        *result = S_OK;
}

HRESULT CKzqDeviceEnumeratorDX::GetDeviceCount(ULONG* count)
{
    if (!count)
        return KZ_E_INVALID_PARAMETER;
    *count = 1;
    return S_OK;
}

// The family code and n are ignored, so any request with an output pointer succeeds with board 0,
// whatever its n.
HRESULT CKzqDeviceEnumeratorDX::GetBoardNumber(ULONG, ULONG, ULONG* boardNumber)
{
    if (!boardNumber)
        return KZ_E_INVALID_PARAMETER;
    *boardNumber = 0;
    return S_OK;
}
