// The framework's driver entry, driver object and system dispatch entry points.
#include "KzkDriver.h"

#include <cstring>

#include "KzkDevice.h"
#include "KzkRegistry.h"
#include "KzkString.h"

namespace {

// Set as the first act of DriverEntry and null until then; KzkDriverObject hands it out.
PDRIVER_OBJECT g_driverObject = nullptr;

// Copies a counted path into a terminated buffer of at most 260 characters.
ULONG CopyPath(WCHAR* target, PCUNICODE_STRING path)
{
    // The target needs kKzkMaxPath + 1 characters, for the terminator. Length counts bytes, so 40
    // means 20 characters. A longer path is cut off, and a null path or buffer gives an empty
    // string.
    ULONG length = 0;
    if (path != nullptr && path->Buffer != nullptr) {
        length = path->Length / sizeof(WCHAR);
        if (length > kKzkMaxPath)
            length = kKzkMaxPath;
        std::memcpy(target, path->Buffer, length * sizeof(WCHAR));
    }
    target[length] = 0;
    return length;
}

void LogEntryFailure(PDRIVER_OBJECT driverObject)
{
    CKzkFixedString<64> text(g_kzkDriverShortName);
    text.Append(" Driver Entry failed");
    KzkLogDriverEvent(driverObject, text.GetBuffer());
}

CKzkDevice* DeviceOf(PDEVICE_OBJECT deviceObject)
{
    return CKzkDevice::FromDeviceObject(deviceObject);
}

// A request for a device object whose framework device is gone.
NTSTATUS NoDevice(PIRP irp)
{
    // The result is stored before the completion, because the request must not be touched
    // afterwards. For the same reason the return value is the constant and not a read of the
    // request.
    irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NO_SUCH_DEVICE;
}

// The entry point of a major function that the framework device handles itself.
template <NTSTATUS (CKzkDevice::*Handler)(PIRP)>
NTSTATUS DispatchToDevice(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    // The handler is a template argument, so each instantiation is an ordinary function with the
    // signature that the dispatch table requires, and no lookup by major function is needed at run
    // time.
    CKzkDevice* device = DeviceOf(deviceObject);
    return device != nullptr ? (device->*Handler)(irp) : NoDevice(irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    CKzkDevice* device = DeviceOf(deviceObject);
    if (device == nullptr) {
        // Windows versions that hand out power requests one at a time wait for this call, which
        // must come before the completion. Without it the next power request could be held back.
        PoStartNextPowerIrp(irp);
        return NoDevice(irp);
    }
    return device->DispatchPower(irp);
}

bool IsFrameworkCode(ULONG code)
{
    return code == kKzkIoctlStackIndex || code == kKzkIoctlDebugManagerInfo || code == kKzkIoctlDebugSectionInfo ||
           code == kKzkIoctlSetDebugSection || code == kKzkIoctlSetOutputTargets;
}

NTSTATUS KzkDispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    CKzkDevice* device = DeviceOf(deviceObject);
    if (device == nullptr)
        return NoDevice(irp);
    // Framework codes pass in every PnP state, so the debugging can be queried and set on a device
    // that is not started. Other codes reach the device class only in the started state; before or
    // after it they are logged, completed here and denied.
    ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    if (IsFrameworkCode(code))
        return device->DispatchInternalIoctl(irp);
    if (device->PnpState() == keKzkStateStarted)
        return device->DispatchIoctl(irp);
    device->LogEvent(kKzkMessageError, device->BuildMessage(" Dispatch failed because it is not started yet").GetBuffer());
    irp->IoStatus.Status = STATUS_ACCESS_DENIED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_ACCESS_DENIED;
}

NTSTATUS KzkAddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice)
{
    CKzkDriverBase* driver = KzkGetDriver(driverObject);
    if (driver == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Device classes build their debug sections on this manager: no manager, no device.
    CKzkDebugManager* manager = driver->NewDeviceManager();
    if (manager == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The driver's object list owns the manager. If the device cannot be created, the manager
    // therefore stays on the list and is freed with the driver; deleting it here would free it
    // twice.
    CKzkDevice* device = driver->CreateDevice(manager, KzkGlobalDebugSection(), driverObject, physicalDevice);
    return device != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void KzkDriverUnload(PDRIVER_OBJECT driverObject)
{
    // DriverEntry gives back its hold on the global debugging before it returns, so the unload
    // takes one of its own around the driver's destruction.
    KzkDebugAcquire(nullptr, kKzkDefaultLevelMask, kKzkDefaultPrefixMask, kKzkDefaultOutput);
    CKzkDriverBase* driver = KzkGetDriver(driverObject);
    delete driver;
    // The slot outlives the driver object, so it is emptied; KzkGetDriver then returns null
    // instead of a freed pointer.
    auto** extension = static_cast<CKzkDriverBase**>(IoGetDriverObjectExtension(driverObject, nullptr));
    if (extension != nullptr)
        *extension = nullptr;
    KzkDebugRelease();
}

} // namespace

PDRIVER_OBJECT KzkDriverObject()
{
    return g_driverObject;
}

CKzkDriverBase* KzkGetDriver(PDRIVER_OBJECT driverObject)
{
    if (driverObject == nullptr)
        return nullptr;
    // The null client identifier has to be the same one that DriverEntry used for the allocation.
    // The result is null both without an extension and with an empty slot.
    auto** extension = static_cast<CKzkDriverBase**>(IoGetDriverObjectExtension(driverObject, nullptr));
    return extension != nullptr ? *extension : nullptr;
}

CKzkDriverBase::CKzkDriverBase(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath)
    : m_lock(keKzkLockMutex), m_objects(KzkPagedAllocator())
{
    // The path is copied even without a driver object; in that case no entry point is installed.
    CopyPath(m_registryPath, registryPath);
    if (driverObject == nullptr)
        return;
    driverObject->DriverUnload = &KzkDriverUnload;
    if (driverObject->DriverExtension != nullptr)
        driverObject->DriverExtension->AddDevice = &KzkAddDevice;
    driverObject->MajorFunction[IRP_MJ_CREATE] = &DispatchToDevice<&CKzkDevice::Create>;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = &DispatchToDevice<&CKzkDevice::Close>;
    driverObject->MajorFunction[IRP_MJ_READ] = &DispatchToDevice<&CKzkDevice::Read>;
    driverObject->MajorFunction[IRP_MJ_WRITE] = &DispatchToDevice<&CKzkDevice::Write>;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &KzkDispatchDeviceControl;
    driverObject->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    driverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = &DispatchToDevice<&CKzkDevice::SystemControl>;
    driverObject->MajorFunction[IRP_MJ_PNP] = &DispatchToDevice<&CKzkDevice::DispatchPnp>;
}

CKzkDriverBase::~CKzkDriverBase()
{
    {
        // The inner block ends the guard before the members are destroyed, so the lock is released
        // while it still exists.
        CKzkLockGuard guard(m_lock);
        while (auto* node = m_objects.Head()) {
            auto* object = static_cast<CKzkPoolObject*>(node->payload);
            // The node is unlinked before its object is deleted, so the list holds no pointer to
            // freed memory. Taking the head each time keeps the loop valid as nodes vanish.
            m_objects.Remove(node);
            delete object;
        }
    }
}

CKzkDebugManager* CKzkDriverBase::NewDeviceManager()
{
    // The masks are copied from the global section at this moment, and the defaults stand in when
    // there is none.
    CKzkDebugSection* global = KzkGlobalDebugSection();
    ULONG levels = global != nullptr ? global->m_levelMask : kKzkDefaultLevelMask;
    ULONG prefixes = global != nullptr ? global->m_prefixMask : kKzkDefaultPrefixMask;
    ULONG output = global != nullptr ? global->m_output : kKzkDefaultOutput;
    auto* manager = new CKzkDebugManager(nullptr, levels, prefixes, output);
    if (manager == nullptr)
        return nullptr;
    if (!AddObject(manager)) {
        // Not listed: the manager would never be freed.
        delete manager;
        return nullptr;
    }
    return manager;
}

bool CKzkDriverBase::AddObject(CKzkPoolObject* object)
{
    CKzkLockGuard guard(m_lock);
    // On success the list owns the object and the destructor deletes it. On failure it still
    // belongs to the caller, who must free it.
    return NT_SUCCESS(m_objects.Add(object));
}

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    g_driverObject = driverObject;

    // The service key's "\Parameters" subkey, within 260 characters.
    WCHAR keyPath[kKzkMaxPath + 1];
    ULONG length = CopyPath(keyPath, registryPath);
    static const WCHAR parameters[] = u"\\Parameters";
    // The suffix is cut off where the buffer is full: a path of 255 characters leaves room for its
    // first five characters only. The last element is kept for the terminator.
    for (ULONG i = 0; parameters[i] != 0 && length < kKzkMaxPath; ++i)
        keyPath[length++] = parameters[i];
    keyPath[length] = 0;

    // The defaults stay in force when the key cannot be opened, so the driver loads without a
    // Parameters key.
    ULONG levels = kKzkDefaultLevelMask;
    ULONG prefixes = kKzkDefaultPrefixMask;
    ULONG output = kKzkDefaultOutput;
    CKzkRegistryKey key;
    if (key.Open(keyPath, nullptr)) {
        key.QueryDword(u"KzkDebugMessageLevelsMask", &levels);
        key.QueryDword(u"KzkDebugMessagePrefixesMask", &prefixes);
        key.QueryDword(u"KzkDebugMessageOutput", &output);
    }
    // Each return below has to pair this with one KzkDebugRelease.
    KzkDebugAcquire(g_kzkDriverDebugName, levels, prefixes, output);

    PVOID extension = nullptr;
    // The extension holds just a pointer to the driver, not the driver itself. The system frees
    // this memory together with the driver object.
    NTSTATUS status = IoAllocateDriverObjectExtension(driverObject, nullptr, sizeof(CKzkDriverBase*), &extension);
    if (!NT_SUCCESS(status)) {
        LogEntryFailure(driverObject);
        KzkDebugRelease();
        return status;
    }
    CKzkDriverBase* driver = KzkNewDriver(driverObject, registryPath);
    *static_cast<CKzkDriverBase**>(extension) = driver;
    if (driver == nullptr) {
        LogEntryFailure(driverObject);
        KzkDebugRelease();
        return STATUS_NO_MEMORY;
    }
    KzkDebugRelease();
    return STATUS_SUCCESS;
}
