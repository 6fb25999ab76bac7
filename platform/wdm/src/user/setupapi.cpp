// SetupAPI-style enumeration over the emulated device tree.
#include "setupapi.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "pnp/device_tree.h"

namespace {

using namespace kzwdm;

constexpr uint32_t kSetMagic = 0x53564544; // "DEVS"

// The object behind an HDEVINFO. Build fills both vectors once and the other functions here just
// read them, so positions stay valid for the set's lifetime. Devices are kept as ids rather than
// node pointers: a node that leaves the tree later is then noticed by a failed FindNodeById
// instead of being reached through a stale pointer.
struct DeviceSet {
    uint32_t magic = kSetMagic;
    std::vector<ULONG> devices; // devnode ids
    struct Interface {
        GUID classGuid;
        std::u16string path; // "\\?\..."
        size_t device; // index into devices
        // The state when Build ran; later changes in the tree do not reach an existing set.
        bool enabled;
    };
    std::vector<Interface> interfaces;
};

DeviceSet* SetOf(HDEVINFO handle)
{
    auto* set = static_cast<DeviceSet*>(handle);
    // INVALID_HANDLE_VALUE is what a failed Build returns, so it must be ruled out before magic is
    // read through the pointer.
    if (!set || handle == INVALID_HANDLE_VALUE || set->magic != kSetMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return set;
}

// Failed and SurpriseRemoved devices still count as present. CM_Get_DevNode_Status relies on this
// to report their problem codes rather than a missing devnode.
bool Present(KzDeviceState state)
{
    return state != KzDeviceState::Removed && state != KzDeviceState::Unknown;
}

// Makes the set behind the SetupDiGetClassDevs forms. DIGCF_DEVICEINTERFACE collects interfaces
// plus the devices that own them; DIGCF_ALLCLASSES without it collects devices alone. The result
// is INVALID_HANDLE_VALUE on failure, not null.
HDEVINFO Build(const GUID* classGuid, std::u16string_view enumerator, DWORD flags)
{
    if (!(flags & DIGCF_ALLCLASSES) && !classGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!(flags & DIGCF_DEVICEINTERFACE) && !(flags & DIGCF_ALLCLASSES)) {
        // No device has a setup class here: a class-filtered device set is empty.
        auto set = std::make_unique<DeviceSet>();
        // An empty set is a success: the caller gets a real handle to destroy, and its first
        // enumeration ends with ERROR_NO_MORE_ITEMS.
        SetLastError(ERROR_SUCCESS);
        return set.release();
    }
    auto set = std::make_unique<DeviceSet>();
    // The filter shared by both branches below. It reads node fields, so it must run with the tree
    // lock held.
    auto keep = [&](const pnp::DeviceNode* node) {
        if (!enumerator.empty()) {
            const std::u16string_view path = node->instancePath;
            // Compares just the part before the first backslash: "ROOT\X\0000" is tested as
            // "ROOT". Without a backslash, find returns npos and the whole path is compared. An
            // enumerator that itself contains a backslash therefore matches only if the path has
            // none to cut at, which means no match.
            if (!io::EqualNoCase(path.substr(0, path.find(u'\\')), enumerator))
                return false;
        }
        return !(flags & DIGCF_PRESENT) || Present(node->state);
    };
    if (flags & DIGCF_DEVICEINTERFACE) {
        // With DIGCF_ALLCLASSES a null class is passed even if the caller gave a GUID, so the GUID
        // does not narrow the result. The snapshot is taken before the lock below, which is why
        // each node id is looked up again and skipped when it is gone.
        const auto interfaces = pnp::SnapshotInterfaces((flags & DIGCF_ALLCLASSES) ? nullptr : classGuid);
        std::lock_guard<std::recursive_mutex> lock(pnp::TreeLock());
        for (const pnp::InterfaceSnapshot& i : interfaces) {
            if ((flags & DIGCF_PRESENT) && !i.enabled)
                continue;
            const pnp::DeviceNode* node = pnp::FindNodeById(i.nodeId);
            if (!node || !keep(node))
                continue;
            // A device with several interfaces is listed once. Interfaces of nodes 7, 9, 7 give
            // devices {7, 9} and device indexes 0, 1, 0.
            auto at = std::find(set->devices.begin(), set->devices.end(), i.nodeId);
            // The insertion may reallocate the vector, so the iterator it returns must replace the
            // old one before the index is computed from it.
            if (at == set->devices.end())
                at = set->devices.insert(set->devices.end(), i.nodeId);
            set->interfaces.push_back({i.classGuid, u"\\\\?\\" + i.link.substr(4),
                                       static_cast<size_t>(at - set->devices.begin()), i.enabled});
        }
    } else {
        // Held for the whole walk, since the loop uses raw node pointers.
        std::lock_guard<std::recursive_mutex> lock(pnp::TreeLock());
        for (const pnp::DeviceNode* node : pnp::AllNodes())
            if (keep(node))
                set->devices.push_back(node->id);
    }
    SetLastError(ERROR_SUCCESS);
    // Ownership passes to the caller, who gives it back through SetupDiDestroyDeviceInfoList.
    return set.release();
}

// Resolves an interface record by the one-based position that SetupDiEnumDeviceInterfaces stored
// in Reserved. With three interfaces, 3 yields the last one and 4 is refused. The returned pointer
// lies inside the set and dies with it.
const DeviceSet::Interface* InterfaceOf(DeviceSet* set, PSP_DEVICE_INTERFACE_DATA data)
{
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // Zero means a record that was cleared but not filled by an enumeration.
    if (data->Reserved == 0 || data->Reserved > set->interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set->interfaces[data->Reserved - 1];
}

// Writes the record that DeviceOf later reads back. A null record counts as success because
// DetailOf's caller may leave it out. The index is not checked here, so it must already be within
// devices.
bool FillDevInfo(DeviceSet* set, size_t device, PSP_DEVINFO_DATA data)
{
    if (!data)
        return true;
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    data->ClassGuid = GUID{};
    data->DevInst = set->devices[device];
    // Stored one-based so that a zeroed record cannot pass for the first device.
    data->Reserved = device + 1;
    return true;
}

// The device a devinfo record names in this set; null with the error set.
bool DeviceOf(DeviceSet* set, PSP_DEVINFO_DATA data, ULONG* id)
{
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    // The position alone selects the device; DevInst and ClassGuid are not consulted. A record
    // must therefore be used with the set that filled it, since another set may hold a different
    // device at that position.
    if (data->Reserved == 0 || data->Reserved > set->devices.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *id = set->devices[data->Reserved - 1];
    return true;
}

// A property's type and its UTF-16 form (terminators included); false when it is absent.
bool Property(ULONG id, DWORD property, DWORD* type, std::u16string* value)
{
    // Stays held until the strings have been copied out of the node.
    std::lock_guard<std::recursive_mutex> lock(pnp::TreeLock());
    const pnp::DeviceNode* node = pnp::FindNodeById(id);
    if (!node)
        return false;
    // Empty text counts as an absent property, which PropertyOf turns into ERROR_INVALID_DATA. The
    // terminator is appended as a real character so that it is included in the reported size.
    auto sz = [&](std::u16string text) {
        if (text.empty())
            return false;
        *type = REG_SZ;
        *value = text + u'\0';
        return true;
    };
    switch (property) {
    case SPDRP_HARDWAREID:
    case SPDRP_COMPATIBLEIDS: {
        const auto& ids = property == SPDRP_HARDWAREID ? node->hardwareIds : node->compatibleIds;
        if (ids.empty())
            return false;
        *type = REG_MULTI_SZ;
        *value = pnp::MultiSzOf(ids);
        return true;
    }
    case SPDRP_DEVICEDESC:
        return sz(node->description);
    case SPDRP_SERVICE:
        return sz(io::Utf8ToU16(node->service));
    // The same path that SetupDiOpenDevRegKey puts under Control\Class for DIREG_DRV; the two must
    // stay in step for callers that build the key name from this property.
    case SPDRP_DRIVER:
        return sz(node->instancePath);
    case SPDRP_ENUMERATOR_NAME:
        return sz(node->instancePath.substr(0, node->instancePath.find(u'\\')));
    // The null test must come first, as Ext is handed the pdo and its result is dereferenced.
    case SPDRP_PHYSICAL_DEVICE_OBJECT_NAME:
        return node->pdo && sz(io::Ext(node->pdo)->name);
    default:
        return false;
    }
}

// Fetches the value as UTF-16, converts it if narrow, then reports and copies it as bytes. "USB"
// needs 8 bytes wide and 4 narrow, terminator included.
BOOL PropertyOf(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property, PDWORD type, PBYTE buffer, DWORD size,
                PDWORD required, bool narrow)
{
    DeviceSet* set = SetOf(handle);
    ULONG id = 0;
    if (!set || !DeviceOf(set, data, &id))
        return FALSE;
    DWORD valueType = 0;
    std::u16string value;
    if (!Property(id, property, &valueType, &value)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::string bytes;
    if (narrow) {
        // Each string converts with its terminator; the multi-string's last one too.
        bytes = io::U16ToUtf8(value);
    } else {
        bytes.assign(reinterpret_cast<const char*>(value.data()), value.size() * sizeof(WCHAR));
    }
    if (type)
        *type = valueType;
    // Type and size are written before the buffer is judged, so a call with a null buffer serves
    // as a size query although it returns FALSE.
    if (required)
        *required = static_cast<DWORD>(bytes.size());
    // A short buffer receives nothing at all, not a truncated value.
    if (!buffer || size < bytes.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The body of both interface detail calls: Detail and Char select the structure and character
// width, and convert turns the stored UTF-16 path into that width.
template <typename Detail, typename Char>
BOOL DetailOf(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data, Detail* detail, DWORD size, PDWORD required,
              PSP_DEVINFO_DATA devInfo, const std::basic_string<Char>& (*convert)(const std::u16string&, std::basic_string<Char>*))
{
    DeviceSet* set = SetOf(handle);
    if (!set)
        return FALSE;
    const DeviceSet::Interface* i = InterfaceOf(set, data);
    if (!i)
        return FALSE;
    std::basic_string<Char> path;
    convert(i->path, &path);
    // Counted from the offset of DevicePath, not from sizeof(Detail), which already includes one
    // character and possible padding. A path of 10 characters needs 4 + 11 * 2 = 26 bytes wide, or
    // 4 + 11 = 15 narrow if it is ASCII.
    const DWORD needed = static_cast<DWORD>(offsetof(Detail, DevicePath) + (path.size() + 1) * sizeof(Char));
    if (required)
        *required = needed;
    // No buffer and size zero is the usual first call, asking how much to allocate; a nonzero size
    // without a buffer is a caller error.
    if (!detail) {
        SetLastError(size ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize holds the size of the fixed structure, not of the allocated buffer, which comes in
    // size.
    if (detail->cbSize != sizeof(Detail)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Done before the path is copied, so a devinfo record with a bad cbSize fails the call with
    // DevicePath untouched.
    if (!FillDevInfo(set, i->device, devInfo))
        return FALSE;
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(Char));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Shaped to fit DetailOf's convert parameter, as is Narrow; the result is delivered through out,
// and DetailOf ignores the returned reference.
const std::u16string& Wide(const std::u16string& in, std::u16string* out)
{
    *out = in;
    return *out;
}

const std::string& Narrow(const std::u16string& in, std::string* out)
{
    *out = io::U16ToUtf8(in);
    return *out;
}

} // namespace

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags)
{
    // A null enumerator becomes an empty view, which Build treats as no filter.
    return Build(ClassGuid, Enumerator ? std::u16string_view(Enumerator) : std::u16string_view(), Flags);
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND, DWORD Flags)
{
    // Kept in a local because Build takes a view, which needs the converted text to live through
    // the call.
    const std::u16string enumerator = Enumerator ? io::Utf8ToU16(Enumerator) : std::u16string();
    return Build(ClassGuid, enumerator, Flags);
}

namespace {

// The extended forms: only a new set of the local machine, as the plain forms make.
template <typename Char, typename Plain>
HDEVINFO ClassDevsEx(Plain plain, const GUID* classGuid, const Char* enumerator, HWND hwndParent, DWORD flags,
                     HDEVINFO deviceInfoSet, const Char* machineName)
{
    // An empty machine name counts as the local machine, the same as null.
    if (deviceInfoSet || (machineName && *machineName)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    return plain(classGuid, enumerator, hwndParent, flags);
}

} // namespace

HDEVINFO WINAPI SetupDiGetClassDevsExW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags,
                                       HDEVINFO DeviceInfoSet, PCWSTR MachineName, PVOID)
{
    return ClassDevsEx(SetupDiGetClassDevsW, ClassGuid, Enumerator, hwndParent, Flags, DeviceInfoSet, MachineName);
}

HDEVINFO WINAPI SetupDiGetClassDevsExA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags,
                                       HDEVINFO DeviceInfoSet, PCSTR MachineName, PVOID)
{
    return ClassDevsEx(SetupDiGetClassDevsA, ClassGuid, Enumerator, hwndParent, Flags, DeviceInfoSet, MachineName);
}

// Ends the life of the set, and with it the meaning of the records enumerated from it, whose
// Reserved fields are positions in its vectors.
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    DeviceSet* set = SetOf(DeviceInfoSet);
    if (!set)
        return FALSE;
    set->magic = 0;
    delete set;
    return TRUE;
}

// MemberIndex is the zero-based position in the set; callers count up until ERROR_NO_MORE_ITEMS.
// The record is checked first, so a bad cbSize is reported even for an index past the end.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData)
{
    DeviceSet* set = SetOf(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (MemberIndex >= set->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // The result can be ignored: the record and index were checked above.
    FillDevInfo(set, MemberIndex, DeviceInfoData);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    DeviceSet* set = SetOf(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!InterfaceClassGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // Without a devinfo record the search covers the interfaces of the whole set; a record that is
    // given but invalid fails the call.
    ULONG onlyDevice = 0;
    if (DeviceInfoData && !DeviceOf(set, DeviceInfoData, &onlyDevice))
        return FALSE;
    DWORD seen = 0;
    for (size_t n = 0; n < set->interfaces.size(); ++n) {
        const DeviceSet::Interface& i = set->interfaces[n];
        if (!IsEqualGUID(i.classGuid, *InterfaceClassGuid) || (DeviceInfoData && set->devices[i.device] != onlyDevice))
            continue;
        // Counts matching interfaces only. For classes A, B, A and MemberIndex 1 on class A, n = 0
        // raises seen to 1, n = 1 is skipped, and n = 2 is returned.
        if (seen++ != MemberIndex)
            continue;
        DeviceInterfaceData->InterfaceClassGuid = i.classGuid;
        DeviceInterfaceData->Flags = i.enabled ? SPINT_ACTIVE : 0;
        // The position in the whole set, not MemberIndex, because InterfaceOf indexes the vector
        // without knowing the filter. In the example above this is 3.
        DeviceInterfaceData->Reserved = n + 1;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData)
{
    return DetailOf<SP_DEVICE_INTERFACE_DETAIL_DATA_W, char16_t>(DeviceInfoSet, DeviceInterfaceData,
                                                                 DeviceInterfaceDetailData,
                                                                 DeviceInterfaceDetailDataSize, RequiredSize,
                                                                 DeviceInfoData, Wide);
}

// RequiredSize here counts the bytes of the converted path, so for non-ASCII text it cannot be
// derived by halving the wide form's length.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData)
{
    return DetailOf<SP_DEVICE_INTERFACE_DETAIL_DATA_A, char>(DeviceInfoSet, DeviceInterfaceData,
                                                             DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize,
                                                             RequiredSize, DeviceInfoData, Narrow);
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    return PropertyOf(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer,
                      PropertyBufferSize, RequiredSize, false);
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    return PropertyOf(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer,
                      PropertyBufferSize, RequiredSize, true);
}

// Failure is INVALID_HANDLE_VALUE, not a null key, so callers must compare with that. A key that
// is returned is the caller's to close.
HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD,
                                 DWORD KeyType, REGSAM samDesired)
{
    HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    DeviceSet* set = SetOf(DeviceInfoSet);
    ULONG id = 0;
    if (!set || !DeviceOf(set, DeviceInfoData, &id))
        return invalid;
    if (Scope != DICS_FLAG_GLOBAL || (KeyType != DIREG_DEV && KeyType != DIREG_DRV)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return invalid;
    }
    std::u16string path;
    {
        // The scope ends the lock before the registry is called; path is a copy and needs no node
        // by then.
        std::lock_guard<std::recursive_mutex> lock(pnp::TreeLock());
        const pnp::DeviceNode* node = pnp::FindNodeById(id);
        if (!node) {
            SetLastError(ERROR_INVALID_DATA);
            return invalid;
        }
        // For "ROOT\X\0000", DIREG_DEV opens Enum\ROOT\X\0000\Device Parameters and DIREG_DRV
        // opens Control\Class\ROOT\X\0000, both under System\CurrentControlSet.
        path = KeyType == DIREG_DEV ? u"System\\CurrentControlSet\\Enum\\" + node->instancePath + u"\\Device Parameters"
                                    : u"System\\CurrentControlSet\\Control\\Class\\" + node->instancePath;
    }
    HKEY key = nullptr;
    // Opens but does not create: if the key is missing, the registry's own error code becomes the
    // last error.
    const LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
    if (error != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(error));
        return invalid;
    }
    return key;
}

// Takes the devnode id that FillDevInfo puts in DevInst, so no set is needed. Errors come back as
// the CONFIGRET, not through SetLastError. Both outputs are zeroed before the lookup, so
// CR_NO_SUCH_DEVINST leaves them at zero.
CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags)
{
    if (!pulStatus || !pulProblemNumber)
        return CR_INVALID_POINTER;
    if (ulFlags)
        return CR_INVALID_FLAG;
    *pulStatus = 0;
    *pulProblemNumber = 0;
    std::lock_guard<std::recursive_mutex> lock(pnp::TreeLock());
    const pnp::DeviceNode* node = pnp::FindNodeById(dnDevInst);
    if (!node || !Present(node->state))
        return CR_NO_SUCH_DEVINST;
    switch (node->state) {
    case KzDeviceState::Started:
        *pulStatus = DN_DRIVER_LOADED | DN_STARTED | DN_DISABLEABLE;
        break;
    // The service name tells the two failures apart: with none the problem is a failed add,
    // otherwise a failed start.
    case KzDeviceState::Failed:
        *pulStatus = DN_HAS_PROBLEM;
        *pulProblemNumber = node->service.empty() ? CM_PROB_FAILED_ADD : CM_PROB_FAILED_START;
        break;
    case KzDeviceState::SurpriseRemoved:
        *pulStatus = DN_HAS_PROBLEM;
        *pulProblemNumber = CM_PROB_DEVICE_NOT_THERE;
        break;
    // Success with status and problem both zero: neither a loaded driver nor a problem is
    // reported.
    case KzDeviceState::Initialized:
        break;
    // The remaining present states report a loaded driver that is not started.
    default:
        *pulStatus = DN_DRIVER_LOADED;
        break;
    }
    return CR_SUCCESS;
}
