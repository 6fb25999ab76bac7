// The framework's device object: attachment to the device stack, the PnP state machine,
// power handling, the remove lock, open and close counting, the framework device
// interface, event-log messages and control-code dispatch. Each driver derives its device
// class from CKzkDevice and supplies the hardware and interface hooks.
#pragma once

#include <wdm.h>

#include "KzkDebug.h"
#include "KzkDevCom.h"
#include "KzkIoctl.h"
#include "KzkList.h"
#include "KzkLock.h"
#include "KzkStatus.h"
#include "KzkString.h"

// Resource record A: memory ranges and, for child devices, the parent's description.
struct SKzkResourceRecordA {
    ULONGLONG memoryBase[6];
    ULONG memoryLength[6];
    ULONGLONG descriptionAddress;
    ULONG descriptionLength;
    ULONG reserved;
};
static_assert(sizeof(SKzkResourceRecordA) == 88, "resource record A");
static_assert(offsetof(SKzkResourceRecordA, descriptionAddress) == 72, "resource record A");
static_assert(offsetof(SKzkResourceRecordA, descriptionLength) == 80, "resource record A");

// The interrupt block of record B, copied to the bus interrupt server's callers.
struct SKzkInterruptBlock {
    ULONGLONG size;
    UCHAR type;
    UCHAR shareDisposition;
    USHORT flags;
    ULONG vector;
    ULONG level;
    ULONGLONG affinity;
    ULONG interruptFlags;
    ULONGLONG interruptObject;
};
static_assert(sizeof(SKzkInterruptBlock) == 48, "interrupt block");

// Resource record B: the hardware resources of a start request.
struct SKzkResourceRecordB {
    UCHAR memoryType;
    UCHAR memoryShareDisposition;
    USHORT memoryFlags;
    ULONGLONG memoryBase[6];
    ULONG memoryLength[6];
    UCHAR portType;
    UCHAR portShareDisposition;
    USHORT portFlags;
    ULONGLONG portStart;
    ULONG portLength;
    SKzkInterruptBlock interrupt;
    UCHAR reserved[24];
};
static_assert(sizeof(SKzkResourceRecordB) == 176, "resource record B");
static_assert(offsetof(SKzkResourceRecordB, interrupt) == 104, "resource record B");

// Start behaviour of a device.
enum EKzkDeviceKind : ULONG {
    keKzkDeviceChild = 1,     // asks the bus below for record A
    keKzkDeviceHardware = 2,  // takes the start request's hardware resources
    keKzkDeviceFilter = 3,    // no resources; unknown control codes go down the stack
};

enum EKzkPnpState : ULONG {
    keKzkStateAdded = 0,
    keKzkStateStarted = 1,
    keKzkStateStopPending = 2,
    keKzkStateStopped = 3,
    keKzkStateRemovePending = 4,
    keKzkStateFailed = 5,
    keKzkStateRemoved = 6,
};

// Caller kinds given to OnOpen and OnClose.
enum EKzkCallerKind : ULONG {
    keKzkCallerOther = 0,
    keKzkCallerUser = 1,
    keKzkCallerKernel = 2,
};

class CKzkDeviceBase : public CKzkPoolObject {
public:
    CKzkDeviceBase(CKzkDebugManager* manager, const char* name, ULONG kind);
    ~CKzkDeviceBase() override;

    // Slots 0-1: the required interfaces came or one went.
    virtual void OnInterfacesReady() = 0;
    virtual void OnInterfacesLost() = 0;
    // Slots 3-8.
    virtual NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT pdo, const CKzkIoctlEntry* entries,
                               ULONG entryCount, const GUID* const* requiredGuids, ULONG requiredCount) = 0;
    virtual NTSTATUS RemoveDevice(PIRP irp) = 0;
    virtual NTSTATUS StartDevice(PIRP irp) = 0;
    virtual NTSTATUS StopDevice(PIRP irp) = 0;
    virtual NTSTATUS DispatchIoctl(PIRP irp) = 0;
    virtual NTSTATUS DispatchPower(PIRP irp) = 0;
    // Slots 9-16: the driver's hooks.
    virtual NTSTATUS QueryStop() = 0;
    virtual NTSTATUS QueryRemove() = 0;
    virtual NTSTATUS OnPowerChange(bool isD0, ULONG* value) = 0;
    virtual NTSTATUS StartHardware(SKzkResourceRecordA* recordA, SKzkResourceRecordB* recordB) = 0;
    virtual NTSTATUS StopHardware() = 0;
    virtual bool RegisterInterfaces() { return true; }
    virtual bool AcquireInterfaces() { return true; }
    virtual bool ReleaseInterfaces() { return true; }
    // Slots 17-19.
    virtual NTSTATUS OnOpen(ULONG callerKind);
    virtual NTSTATUS OnClose(ULONG callerKind);
    virtual NTSTATUS GetIoctlSizes(ULONG code, ULONG* minimumInput, ULONG* minimumOutput);

    // Writes an event-log entry with the code and the text against the device object.
    void LogEvent(NTSTATUS code, const char* text);
    // The device name followed by the text, cut at 64 characters.
    CKzkFixedString<64> BuildMessage(const char* text) const;

    const char* DeviceName() const { return m_name.GetBuffer(); }
    ULONG Kind() const { return m_kind; }
    LONG OpenCount() const { return m_openCount; }
    ULONG EntryCount() const { return m_entries.Count(); }
    CKzkDebugManager* DebugManager() const { return m_debugManager; }
    CKzkDebugSection& Debug() { return m_debug; }

protected:
    // The first entry of the code, or null.
    const CKzkIoctlEntry* FindEntry(ULONG code) const;

    CKzkList<CKzkIoctlEntry> m_entries;
    CKzkDebugManager* m_debugManager;
    CKzkKernelDebugSection m_debug;
    volatile LONG m_openCount = 0;
    ULONG m_lastSizesCode = 0;
    CKzkFixedString<kKzkBoardNameLength> m_name;
    ULONG m_kind;
    ULONG m_requiredCount = 0;
    GUID* m_requiredGuids = nullptr;
    SKzkResourceRecordA m_recordA;
    SKzkResourceRecordB m_recordB;
    PDEVICE_OBJECT m_baseFdo = nullptr;
    PDEVICE_OBJECT m_basePdo = nullptr;
    CKzkLock m_deviceMutex;
};

class CKzkDevice : public CKzkDeviceBase, public CKzkDevCom {
public:
    CKzkDevice(CKzkDebugManager* manager, const char* name, ULONG kind);
    ~CKzkDevice() override;

    void OnInterfacesReady() override;
    void OnInterfacesLost() override;
    NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT pdo, const CKzkIoctlEntry* entries,
                       ULONG entryCount, const GUID* const* requiredGuids, ULONG requiredCount) override;
    NTSTATUS RemoveDevice(PIRP irp) override;
    NTSTATUS StartDevice(PIRP irp) override;
    NTSTATUS StopDevice(PIRP irp) override;
    NTSTATUS DispatchIoctl(PIRP irp) override;
    NTSTATUS DispatchPower(PIRP irp) override;

    // Slots 20-58.
    virtual NTSTATUS DispatchPnp(PIRP irp);
    virtual NTSTATUS SystemControl(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS Create(PIRP irp);
    virtual NTSTATUS Close(PIRP irp);
    virtual NTSTATUS Write(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS Read(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS OnQueryRemove(PIRP irp);
    virtual NTSTATUS OnSurpriseRemoval(PIRP irp);
    virtual NTSTATUS OnQueryCapabilities(PIRP irp);
    virtual NTSTATUS OnCancelRemove(PIRP irp);
    virtual NTSTATUS OnCancelStop(PIRP irp);
    virtual NTSTATUS QueryDeviceRelations(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS OnQueryInterface(PIRP irp);
    virtual NTSTATUS QueryResources(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS QueryResourceRequirements(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS QueryDeviceText(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS FilterResourceRequirements(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS ReadConfig(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS WriteConfig(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS Eject(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS SetLock(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS QueryId(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS OnQueryPnpDeviceState(PIRP irp);
    virtual NTSTATUS QueryBusInformation(PIRP irp) { return PassDown(irp); }
    virtual NTSTATUS DeviceUsageNotification(PIRP irp) { return PassDown(irp); }
    // Calls the table's handler on this device with the request.
    virtual NTSTATUS InvokeHandler(KzkIoctlHandler handler, CKzkIoctlRequest* request) = 0;
    // Requests of 32-bit processes; drivers that serve them override this.
    virtual NTSTATUS InvokeHandler32(KzkIoctlHandler handler, CKzkIoctlRequest* request, ULONG code);
    virtual NTSTATUS WaitWake(PIRP irp) { return PoPassDown(irp); }
    virtual NTSTATUS PowerSequence(PIRP irp) { return PoPassDown(irp); }
    virtual NTSTATUS OnSetPower(PIRP irp);
    virtual NTSTATUS QueryPower(PIRP irp) { return PoPassDown(irp); }
    virtual NTSTATUS PassDown(PIRP irp);
    virtual NTSTATUS PoPassDown(PIRP irp);
    virtual NTSTATUS InitializeRemoveLock();
    virtual NTSTATUS AcquireRemoveLock();
    virtual void ReleaseRemoveLock();
    virtual void ReleaseRemoveLockAndWait();
    virtual NTSTATUS OnStarted();
    virtual NTSTATUS Stop();

    // Passes the request down and waits for the lower drivers to complete it.
    NTSTATUS ForwardAndWait(PIRP irp);
    // Enables or disables the framework interface and every published interface.
    NTSTATUS SetInterfacesState(bool enable);
    // The framework's own control codes, in any state.
    NTSTATUS DispatchInternalIoctl(PIRP irp);

    ULONG PnpState() const { return m_pnpState; }
    ULONG PreviousPnpState() const { return m_previousPnpState; }
    ULONG PowerState() const { return m_powerState; }
    ULONG StackIndex() const { return m_stackIndex; }
    PDEVICE_OBJECT Fdo() const { return m_fdo; }
    PDEVICE_OBJECT LowerDevice() const { return m_lower; }
    PDEVICE_OBJECT Pdo() const { return m_pdo; }
    const WCHAR* FrameworkLink() const { return m_frameworkLink; }
    const UCHAR* Capabilities() const { return m_capabilities; }

    // The device of a framework device object (its extension), or null.
    static CKzkDevice* FromDeviceObject(PDEVICE_OBJECT device);

protected:
    void SetPnpState(ULONG state);
    void RestorePnpState() { m_pnpState = m_previousPnpState; }
    void SetPowerState(ULONG deviceState);
    // Fills the resource records from the start request (hardware devices) or from the
    // parent bus (child devices).
    NTSTATUS TakeHardwareResources(PIRP irp);
    void QueryParentResources();
    NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
    NTSTATUS DispatchRequest(PIRP irp, const CKzkIoctlEntry* entry, CKzkIoctlRequest* request);
    // Registers the framework's device interface on the physical device, keeps its link
    // (cut to the link length) and registers the device's own interfaces.
    NTSTATUS RegisterFrameworkInterface(PDEVICE_OBJECT physicalDevice);
    // Asks the device class whether it agrees to be removed, up to 100 times 5 ms apart; its
    // last answer.
    NTSTATUS AgreeToRemove();

    PDEVICE_OBJECT m_fdo = nullptr;
    PDEVICE_OBJECT m_lower = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDRIVER_OBJECT m_driverObject = nullptr;
    IO_REMOVE_LOCK m_removeLock;
    WCHAR m_frameworkLink[kKzkLinkLength + 1];
    UNICODE_STRING m_frameworkLinkString;
    UCHAR m_capabilities[64];
    ULONG m_powerState = 0;
    ULONG m_pnpState = keKzkStateAdded;
    ULONG m_previousPnpState = keKzkStateAdded;
    ULONG m_stackIndex = 0xFFFFFFFFu;
    CKzkLock m_driverLock;

private:
    static NTSTATUS SignalCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS StackIndexCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS SystemPowerCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static void DevicePowerCompletion(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state, PVOID context,
                                      PIO_STATUS_BLOCK status);
    static NTSTATUS DevicePowerUpCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    NTSTATUS InternalStackIndex(PIRP irp, ULONG outputLength);
    NTSTATUS InternalDebugRecord(PIRP irp, ULONG code, ULONG inputLength, ULONG outputLength);
};
