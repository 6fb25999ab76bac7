// The framework device: creation on the stack, start and stop steps, removal, opens and
// closes, and the remove lock.
#include <cstring>

#include "KzkDevice.h"
#include "KzkTime.h"

// Carries a framework device from its creation on the driver stack to its deletion. AddDevice
// creates and attaches the device object, whose extension points back here; OnInterfacesReady
// starts the hardware and enables the interfaces; Stop undoes that and leaves the device ready for
// another start; RemoveDevice tears everything down and deletes the object. The PnP state links
// these steps, since Create admits opens only while it is started. The remove lock lets Stop and
// RemoveDevice wait for requests that still hold it.
CKzkDevice::CKzkDevice(CKzkDebugManager* manager, const char* name, ULONG kind)
    : CKzkDeviceBase(manager, name, kind), CKzkDevCom(manager), m_removeLock(), m_driverLock(keKzkLockMutex)
{
    m_frameworkLink[0] = 0;
    m_frameworkLinkString.Buffer = m_frameworkLink;
    m_frameworkLinkString.Length = 0;
    m_frameworkLinkString.MaximumLength = sizeof(m_frameworkLink) - sizeof(WCHAR);
    std::memset(m_capabilities, 0, sizeof(m_capabilities));
}

CKzkDevice::~CKzkDevice() = default;

CKzkDevice* CKzkDevice::FromDeviceObject(PDEVICE_OBJECT device)
{
    if (device == nullptr || device->DeviceExtension == nullptr)
        return nullptr;
    // The extension holds just a pointer to the CKzkDevice. It is cleared before the device object
    // is deleted, so a late caller gets null here.
    return *static_cast<CKzkDevice**>(device->DeviceExtension);
}

void CKzkDevice::SetPnpState(ULONG state)
{
    // Only one earlier state is kept: going from started to stopped leaves started as the previous
    // one.
    m_previousPnpState = m_pnpState;
    m_pnpState = state;
}

void CKzkDevice::SetPowerState(ULONG deviceState)
{
    m_powerState = deviceState;
    POWER_STATE state;
    state.DeviceState = static_cast<DEVICE_POWER_STATE>(deviceState);
    // Without a device object the state is only recorded, as there is nothing to report to the
    // power manager.
    if (m_fdo != nullptr)
        PoSetPowerState(m_fdo, DevicePowerState, state);
}

NTSTATUS CKzkDevice::CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the parameter and not irp->IoStatus.Status, because the IRP may be gone once it has
    // been completed.
    return status;
}

NTSTATUS CKzkDevice::RegisterFrameworkInterface(PDEVICE_OBJECT physicalDevice)
{
    UNICODE_STRING link = {0, 0, nullptr};
    NTSTATUS status = IoRegisterDeviceInterface(physicalDevice, &GUID_KzkDriverFramework, nullptr, &link);
    if (!NT_SUCCESS(status))
        return status;
    // Length counts bytes, while the limit and the copy loop's terminator position count
    // characters; the terminator is not part of the Length stored below.
    ULONG length = link.Length / sizeof(WCHAR);
    if (length > kKzkLinkLength)
        length = kKzkLinkLength;
    std::memcpy(m_frameworkLink, link.Buffer, length * sizeof(WCHAR));
    m_frameworkLink[length] = 0;
    m_frameworkLinkString.Length = static_cast<USHORT>(length * sizeof(WCHAR));
    // The system allocated this buffer, so it is freed here once the link has been copied.
    RtlFreeUnicodeString(&link);
    return RegisterInterfaces() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkDevice::AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT pdo, const CKzkIoctlEntry* entries,
                               ULONG entryCount, const GUID* const* requiredGuids, ULONG requiredCount)
{
    InitializeRemoveLock();
    for (ULONG i = 0; entries != nullptr && i < entryCount; ++i)
        m_entries.Append(entries[i]); // an entry without a node is left out

    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(driverObject, sizeof(CKzkDevice*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    *static_cast<CKzkDevice**>(fdo->DeviceExtension) = this;
    m_fdo = m_baseFdo = fdo;
    m_pdo = m_basePdo = pdo;
    m_driverObject = driverObject;

    // The lower device is needed by Initialize and by every request passed down, so attaching
    // comes first.
    m_lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    if (m_lower == nullptr) {
        *static_cast<CKzkDevice**>(fdo->DeviceExtension) = nullptr;
        IoDeleteDevice(fdo);
        m_fdo = m_baseFdo = nullptr;
        return STATUS_UNSUCCESSFUL;
    }

    // This status stands if Initialize returns false, and so leads to the cleanup below.
    status = STATUS_UNSUCCESSFUL;
    if (Initialize(fdo, m_lower, pdo, driverObject))
        status = RegisterFrameworkInterface(pdo);
    if (NT_SUCCESS(status) && requiredCount > 0) {
        // A device that cannot keep what it requires cannot wait for it either.
        m_requiredGuids = static_cast<GUID*>(KzkAllocatePool(sizeof(GUID) * requiredCount));
        if (m_requiredGuids == nullptr || requiredGuids == nullptr) {
            // requiredGuids is the fifth parameter, hence the status; a null entry within the list
            // is reported the same way.
            status = m_requiredGuids == nullptr ? STATUS_INSUFFICIENT_RESOURCES : STATUS_INVALID_PARAMETER_5;
        } else {
            for (ULONG i = 0; i < requiredCount && NT_SUCCESS(status); ++i) {
                if (requiredGuids[i] == nullptr)
                    status = STATUS_INVALID_PARAMETER_5;
                else
                    m_requiredGuids[i] = *requiredGuids[i];
            }
            m_requiredCount = requiredCount;
        }
    }
    if (!NT_SUCCESS(status)) {
        // Undoes the steps above: the device leaves the stack before its object is deleted, and
        // the back pointer is cleared in between.
        CKzkDevCom::Release(true, true);
        IoDetachDevice(m_lower);
        m_lower = nullptr;
        *static_cast<CKzkDevice**>(fdo->DeviceExtension) = nullptr;
        IoDeleteDevice(fdo);
        m_fdo = m_baseFdo = nullptr;
        KzkFreePool(m_requiredGuids);
        m_requiredGuids = nullptr;
        m_requiredCount = 0;
        return status;
    }
    fdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    // Cleared last, since the flag keeps others from opening or attaching to the device before it
    // is set up.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDevice::RemoveDevice(PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The lower drivers handle the removal first, while this device is still attached.
    NTSTATUS status = PassDown(irp);
    if (!NT_SUCCESS(status)) {
        LogEvent(kKzkMessageError, BuildMessage(" Remove Device Failed").GetBuffer());
        return status;
    }
    // Waits until the outstanding holders of the lock are done. Only then can the stack link, the
    // device object and this object go without being pulled from under a running request.
    ReleaseRemoveLockAndWait();
    CKzkDevCom::Release(false, true);
    IoDetachDevice(m_lower);
    *static_cast<CKzkDevice**>(m_fdo->DeviceExtension) = nullptr;
    IoDeleteDevice(m_fdo);
    m_fdo = m_baseFdo = nullptr;
    SetPnpState(keKzkStateRemoved);
    KzkFreePool(m_requiredGuids);
    m_requiredGuids = nullptr;
    // Nothing may touch a member after this; the status returned is a local copy.
    delete this;
    return status;
}

NTSTATUS CKzkDevice::StopDevice(PIRP irp)
{
    // Unlike removal, the device stops its own hardware before the lower drivers see the request.
    Stop();
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS CKzkDevice::Stop()
{
    // The interfaces go first so that no new users arrive, then running requests drain, and only
    // then does the hardware stop.
    SetInterfacesState(false);
    ReleaseRemoveLockAndWait();
    StopHardware();
    CKzkDevCom::Release(true, false);
    SetPnpState(keKzkStateStopped);
    SetPowerState(PowerDeviceD3);
    // After the wait the lock refuses further acquires, so it is set up again. The acquire that
    // follows is the hold which the next ReleaseRemoveLockAndWait gives up.
    InitializeRemoveLock();
    return AcquireRemoveLock();
}

NTSTATUS CKzkDevice::OnStarted()
{
    NTSTATUS status = StartHardware(&m_recordA, &m_recordB);
    if (!NT_SUCCESS(status))
        return status;
    // Set only once the hardware runs, because Create admits opens by this state.
    SetPnpState(keKzkStateStarted);
    SetPowerState(PowerDeviceD0);
    LogEvent(kKzkMessageInformational, BuildMessage(" Device successfully Started").GetBuffer());
    return STATUS_SUCCESS;
}

void CKzkDevice::OnInterfacesReady()
{
    const char* failure = nullptr;
    if (!AcquireInterfaces()) {
        // The chain ends at the first failing step, and its message tells which one it was. A
        // device that is already started skips OnStarted, so interfaces that come back are only
        // enabled again.
        failure = " Start device failed: Problem querying interfaces";
    } else if (m_pnpState != keKzkStateStarted && !NT_SUCCESS(OnStarted())) {
        failure = " Start device failed";
    } else if (!NT_SUCCESS(SetInterfacesState(true))) {
        failure = " Start device failed: Failed setting interfaces state";
    }
    if (failure == nullptr)
        return;
    LogEvent(kKzkMessageError, BuildMessage(failure).GetBuffer());
    SetPnpState(keKzkStateFailed);
    // Makes the PnP manager query the device state anew; the failed state is set beforehand so
    // that it is in place by then.
    IoInvalidateDeviceState(m_pdo);
}

void CKzkDevice::OnInterfacesLost()
{
    ReleaseInterfaces();
    SetInterfacesState(false);
}

NTSTATUS CKzkDevice::SetInterfacesState(bool enable)
{
    NTSTATUS status = IoSetDeviceInterfaceState(&m_frameworkLinkString, enable ? TRUE : FALSE);
    // Enabling what is enabled, or disabling what is disabled, leaves the wanted state.
    if (status == STATUS_OBJECT_NAME_EXISTS || status == STATUS_OBJECT_NAME_NOT_FOUND)
        status = STATUS_SUCCESS;
    // The published interfaces are switched even if the framework link failed. Their failure takes
    // precedence; otherwise the link's status is returned.
    if (!SetPublishedState(enable))
        return STATUS_UNSUCCESSFUL;
    return status;
}

NTSTATUS CKzkDevice::Create(PIRP irp)
{
    NTSTATUS status;
    if (m_pnpState != keKzkStateStarted) {
        LogEvent(kKzkMessageError, BuildMessage(" Open failed because it is not Started yet").GetBuffer());
        status = STATUS_ACCESS_DENIED;
    } else {
        ULONG caller = irp->RequestorMode == KernelMode ? keKzkCallerKernel
                       : irp->RequestorMode == UserMode ? keKzkCallerUser
                                                        : keKzkCallerOther;
        // The guard covers only OnOpen and is gone before the IRP is completed below.
        CKzkLockGuard guard(m_deviceMutex);
        status = OnOpen(caller);
    }
    return CompleteRequest(irp, status);
}

NTSTATUS CKzkDevice::Close(PIRP irp)
{
    // There is no state test as in Create, so a handle opened earlier can still be closed after
    // the device has stopped.
    ULONG caller = irp->RequestorMode == KernelMode ? keKzkCallerKernel
                   : irp->RequestorMode == UserMode ? keKzkCallerUser
                                                    : keKzkCallerOther;
    NTSTATUS status;
    {
        CKzkLockGuard guard(m_deviceMutex);
        status = OnClose(caller);
    }
    return CompleteRequest(irp, status);
}

NTSTATUS CKzkDevice::SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    // Halts completion so that the IRP stays with ForwardAndWait; its caller must complete the
    // request afterwards.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CKzkDevice::ForwardAndWait(PIRP irp)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, &CKzkDevice::SignalCompletion, &event, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(m_lower, irp);
    // The event lives on this stack, so a pending request must be waited for before returning. The
    // final status is then in the IRP, as the call itself returned only STATUS_PENDING.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

NTSTATUS CKzkDevice::PassDown(PIRP irp)
{
    if (m_lower == nullptr)
        return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
    // This stack location is reused by the lower driver, so no completion routine may be set here,
    // and the IRP must not be touched after the call.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(m_lower, irp);
}

NTSTATUS CKzkDevice::PoPassDown(PIRP irp)
{
    // Must come before the IRP is completed or passed on, so that the power manager can send the
    // next one.
    PoStartNextPowerIrp(irp);
    if (m_lower == nullptr)
        return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(m_lower, irp);
}

NTSTATUS CKzkDevice::InitializeRemoveLock()
{
    IoInitializeRemoveLock(&m_removeLock, 0, 1, 10);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDevice::AcquireRemoveLock()
{
    // Acquire and release both use a null tag, so they match. A caller must check the status,
    // which is a failure once a release-and-wait has begun.
    return IoAcquireRemoveLockEx(&m_removeLock, nullptr, __FILE__, 1, sizeof(IO_REMOVE_LOCK));
}

void CKzkDevice::ReleaseRemoveLock()
{
    IoReleaseRemoveLock(&m_removeLock, nullptr);
}

void CKzkDevice::ReleaseRemoveLockAndWait()
{
    IoReleaseRemoveLockAndWait(&m_removeLock, nullptr);
}
