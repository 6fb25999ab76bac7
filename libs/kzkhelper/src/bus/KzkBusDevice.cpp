// The bus device: the child list, child creation, bus relations, the bus's removal with its
// children, query remove, surprise removal and device power.
#include <cstring>

#include "KzkBusDevice.h"
#include "KzkChildDevice.h"
#include "KzkTime.h"

CKzkBusDevice::CKzkBusDevice(CKzkDebugManager* manager, const char* name, ULONG kind)
    : CKzkDevice(manager, name, kind), m_busDebug(manager, "BaseBusSec"), m_children(KzkPagedAllocator()),
      m_childLock(keKzkLockMutex)
{
}

CKzkBusDevice::~CKzkBusDevice()
{
    CKzkLockGuard guard(m_childLock);
    m_children.RemoveAll();
}

ULONG CKzkBusDevice::ChildCount()
{
    CKzkLockGuard guard(m_childLock);
    return m_children.Count();
}

CKzkChildDevice* CKzkBusDevice::ChildAt(ULONG index)
{
    CKzkLockGuard guard(m_childLock);
    ULONG position = 0;
    for (auto* node = m_children.Head(); node != nullptr; node = node->next, ++position) {
        if (position == index)
            return static_cast<CKzkChildDevice*>(node->payload);
    }
    return nullptr;
}

SKzkListNode<void*>* CKzkBusDevice::FindChildNode(CKzkChildDevice* child)
{
    for (auto* node = m_children.Head(); node != nullptr; node = node->next) {
        if (node->payload == child)
            return node;
    }
    return nullptr;
}

void CKzkBusDevice::DeleteChildLocked(CKzkChildDevice* child)
{
    if (auto* node = FindChildNode(child))
        m_children.Remove(node);
    child->DeleteDeviceObject();
    delete child;
}

void CKzkBusDevice::DeleteChild(CKzkChildDevice* child)
{
    if (child == nullptr)
        return;
    CKzkLockGuard guard(m_childLock);
    DeleteChildLocked(child);
}

NTSTATUS CKzkBusDevice::CreateChild(const char* hardwareId, ULONG childNumber, const void* privateData,
                                    ULONG privateDataSize)
{
    // The child's debug manager is made as for every added device, and kept by the driver.
    CKzkDriverBase* driver = KzkGetDriver(m_driverObject);
    CKzkDebugSection* global = KzkGlobalDebugSection();
    ULONG levels = global != nullptr ? global->m_levelMask : kKzkDefaultLevelMask;
    ULONG prefixes = global != nullptr ? global->m_prefixMask : kKzkDefaultPrefixMask;
    ULONG output = global != nullptr ? global->m_output : kKzkDefaultOutput;
    auto* manager = new CKzkDebugManager(nullptr, levels, prefixes, output);
    if (manager == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (driver == nullptr || !driver->AddObject(manager)) {
        delete manager;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (m_debugManager != nullptr)
        manager->SetName(m_debugManager->Name());

    auto* child = new CKzkChildDevice(manager, this, hardwareId, childNumber, privateData, privateDataSize);
    if (child == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!child->IsConstructed()) {
        delete child;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const CKzkIoctlEntry entries[1] = {KzkIoctlEntry<CKzkChildDevice>(
        kKzkIoctlChildResources, &CKzkChildDevice::GetPrivateData, 0, kKzkChildResourcesOutput)};
    NTSTATUS status = child->AddDevice(m_driverObject, m_pdo, entries, 1, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        delete child;
        return status;
    }
    CKzkLockGuard guard(m_childLock);
    // Without a node the child stays unlisted: it is never marked and never reported.
    if (!NT_SUCCESS(m_children.Add(child)))
        m_busDebug.Print(1, "child %lu could not be listed", static_cast<unsigned long>(childNumber));
    return status;
}

NTSTATUS CKzkBusDevice::QueryDeviceRelations(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (m_pnpState != keKzkStateStarted || stack->Parameters.QueryDeviceRelations.Type != BusRelations)
        return PassDown(irp);
    if (ChildCount() == 0 && !NT_SUCCESS(EnumerateChildren()))
        return PassDown(irp);

    auto* carried = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    ULONG carriedCount = 0;
    if (carried != nullptr) {
        if (ChildCount() == 0)
            return PassDown(irp);
        carriedCount = carried->Count;
    }

    CKzkLockGuard guard(m_childLock);
    ULONG present = 0;
    for (auto* node = m_children.Head(); node != nullptr; node = node->next) {
        if (static_cast<CKzkChildDevice*>(node->payload)->IsPresent())
            ++present;
    }
    ULONG total = carriedCount + present;
    SIZE_T size = offsetof(DEVICE_RELATIONS, Objects) + sizeof(PDEVICE_OBJECT) * (total > 0 ? total : 1);
    auto* relations = static_cast<PDEVICE_RELATIONS>(KzkAllocatePagedPool(size));
    if (relations == nullptr)
        return CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    // An upper driver's devices stay in front.
    ULONG count = 0;
    for (ULONG i = 0; i < carriedCount; ++i)
        relations->Objects[count++] = carried->Objects[i];
    for (auto* node = m_children.Head(); node != nullptr; node = node->next) {
        auto* child = static_cast<CKzkChildDevice*>(node->payload);
        if (child->IsPresent()) {
            ObReferenceObject(child->Fdo());
            relations->Objects[count++] = child->Fdo();
        } else {
            child->SetReportedMissing();
        }
    }
    relations->Count = count;
    if (carried != nullptr)
        ExFreePool(carried);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS CKzkBusDevice::OnSurpriseRemoval(PIRP irp)
{
    CKzkLockGuard guard(m_childLock);
    SetPnpState(keKzkStateFailed);
    while (auto* node = m_children.Head()) {
        static_cast<CKzkChildDevice*>(node->payload)->SetReportedMissing();
        m_children.Remove(node);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS CKzkBusDevice::RemoveDevice(PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    NTSTATUS status = PassDown(irp);
    if (!NT_SUCCESS(status))
        return status;
    SetPnpState(keKzkStateRemoved);
    {
        // Children go from the last to the first.
        CKzkLockGuard guard(m_childLock);
        while (auto* node = m_children.Tail())
            DeleteChildLocked(static_cast<CKzkChildDevice*>(node->payload));
    }
    KzkFreePool(m_requiredGuids);
    m_requiredGuids = nullptr;
    ReleaseRemoveLockAndWait();
    IoDetachDevice(m_lower);
    *static_cast<CKzkDevice**>(m_fdo->DeviceExtension) = nullptr;
    IoDeleteDevice(m_fdo);
    m_fdo = m_baseFdo = nullptr;
    delete this;
    return status;
}

NTSTATUS CKzkBusDevice::OnQueryRemove(PIRP irp)
{
    CKzkLockGuard guard(m_childLock);
    bool childPending = false;
    for (auto* node = m_children.Head(); node != nullptr; node = node->next) {
        if (static_cast<CKzkChildDevice*>(node->payload)->PnpState() == keKzkStateRemovePending)
            childPending = true;
    }
    NTSTATUS status = SetInterfacesState(false);
    if (!NT_SUCCESS(status))
        return CompleteRequest(irp, status);
    if (!childPending) {
        NTSTATUS agreed = STATUS_UNSUCCESSFUL;
        for (int attempt = 0; attempt < 100; ++attempt) {
            agreed = QueryRemove();
            if (NT_SUCCESS(agreed))
                break;
            KzkSleep(5);
        }
        if (!NT_SUCCESS(agreed) || m_openCount > 0)
            status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status) && !ReleaseInterfaces())
        status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status))
        return CompleteRequest(irp, status, 0);
    SetPnpState(keKzkStateRemovePending);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS CKzkBusDevice::OnSetPower(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.Power.Type != DevicePowerState)
        return CKzkDevice::OnSetPower(irp);
    ULONG newState = stack->Parameters.Power.State.DeviceState;
    if (newState < m_powerState) {
        NTSTATUS status = ForwardAndWait(irp);
        // The new state is recorded whatever the lower drivers answered.
        SetPowerState(newState);
        ULONG value = 0;
        OnPowerChange(newState == PowerDeviceD0, &value);
        return CompleteRequest(irp, status, irp->IoStatus.Information);
    }
    if (newState > m_powerState) {
        SetPowerState(newState);
        ULONG value = 0;
        OnPowerChange(newState == PowerDeviceD0, &value);
    }
    return PoPassDown(irp);
}

NTSTATUS CKzkBusDevice::OnStarted()
{
    NTSTATUS status = StartHardware(&m_recordA, &m_recordB);
    if (!NT_SUCCESS(status))
        return status;
    SetPnpState(keKzkStateStarted);
    // The PnP manager asks for the children.
    IoInvalidateDeviceRelations(m_pdo, BusRelations);
    SetPowerState(PowerDeviceD0);
    LogEvent(kKzkMessageInformational, BuildMessage(" Device successfully Started").GetBuffer());
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusDevice::GetHardwareId(PDEVICE_OBJECT pdo, ULONG bufferSize, char* buffer, ULONG* size)
{
    if (pdo == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    if (bufferSize == 0) {
        ULONG length = 0;
        NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 0, nullptr, &length);
        if (status == STATUS_BUFFER_TOO_SMALL)
            status = STATUS_SUCCESS;
        if (size != nullptr)
            *size = length;
        return status;
    }
    if (buffer == nullptr)
        return STATUS_INVALID_PARAMETER_3;
    auto* wide = static_cast<WCHAR*>(KzkAllocatePagedPool(bufferSize));
    if (wide == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG length = 0;
    NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, bufferSize, wide, &length);
    if (NT_SUCCESS(status)) {
        // The first string, within what was read and what the caller's buffer holds.
        ULONG available = (length < bufferSize ? length : bufferSize) / sizeof(WCHAR);
        ULONG i = 0;
        for (; i < available && i + 1 < bufferSize && wide[i] != 0; ++i)
            buffer[i] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
        buffer[i] = 0;
        if (size != nullptr)
            *size = i;
    }
    KzkFreePool(wide);
    return status;
}

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

ULONG HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<ULONG>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<ULONG>(c - 'a' + 10);
    return static_cast<ULONG>(c - 'A' + 10);
}

// The text after the first occurrence of the key, or null.
const char* After(const char* text, const char* key)
{
    const char* found = std::strstr(text, key);
    return found != nullptr ? found + std::strlen(key) : nullptr;
}

// The value after the first key found (of one or two spellings), written when found.
void ParseField(const char* text, const char* key, const char* otherKey, USHORT* out, bool highHalf = false)
{
    const char* value = After(text, key);
    if (value == nullptr && otherKey != nullptr)
        value = After(text, otherKey);
    if (value == nullptr || out == nullptr)
        return;
    ULONG number = KzkParseHexNumber(value);
    *out = static_cast<USHORT>(highHalf ? number >> 16 : number & 0xFFFF);
}

} // namespace

ULONG KzkParseHexNumber(const char* text)
{
    if (text == nullptr)
        return 0xFFFFFFFFu;
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text == '+' || *text == '-')
        ++text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && IsHexDigit(text[2]))
        text += 2;
    if (!IsHexDigit(*text))
        return 0xFFFFFFFFu;
    ULONG value = 0;
    for (; IsHexDigit(*text); ++text) {
        // One more digit would not fit in 32 bits.
        if (value > 0x0FFFFFFFu)
            return 0xFFFFFFFFu;
        value = (value << 4) | HexValue(*text);
    }
    return value;
}

NTSTATUS KzkParseDeviceIds(const char* text, USHORT* vendor, USHORT* device, USHORT* third, USHORT* fourth)
{
    if (text == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    if (std::strstr(text, "PCI") != nullptr) {
        ParseField(text, "VEN_", nullptr, vendor);
        ParseField(text, "DEV_", nullptr, device);
        ParseField(text, "SUBSYS_", nullptr, third, true);
        ParseField(text, "SUBSYS_", nullptr, fourth);
        return STATUS_SUCCESS;
    }
    ParseField(text, "Vid_", "VID_", vendor);
    ParseField(text, "Pid_", "PID_", device);
    ParseField(text, "Rev_", "REV_", third);
    if (fourth != nullptr)
        *fourth = 0;
    return STATUS_SUCCESS;
}

NTSTATUS KzkReadPciConfig(PDEVICE_OBJECT pdo, PVOID buffer, ULONG offset, bool read)
{
    if (pdo == nullptr || buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    if (top == nullptr)
        return STATUS_INVALID_PARAMETER;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK result;
    result.Status = STATUS_NOT_SUPPORTED;
    result.Information = 0;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &result);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = read ? IRP_MN_READ_CONFIG : IRP_MN_WRITE_CONFIG;
    next->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
    next->Parameters.ReadWriteConfig.Buffer = buffer;
    next->Parameters.ReadWriteConfig.Offset = offset;
    next->Parameters.ReadWriteConfig.Length = 4;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    NTSTATUS status = IoCallDriver(top, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = result.Status;
    }
    ObDereferenceObject(top);
    return status;
}
