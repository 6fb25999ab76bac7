// The bus part of the framework: the bus device that keeps the child devices of a board,
// reports them in its bus relations and removes them with itself, and the board bus device
// that identifies the board, creates its board object (a CKzkBusManager subclass) and
// forwards its hardware hooks and control codes to it.
#pragma once

#include <wdm.h>

#include "KzkDebug.h"
#include "KzkDevice.h"
#include "KzkDriver.h"
#include "KzkInterface.h"
#include "KzkList.h"
#include "KzkLock.h"

class CKzkBusManager;
class CKzkChildDevice;

// Board interface 0: the register-access codes of every framework driver's device.
KZ_DEFINE_GUID(GUID_KzkChipRegisters, 0x353C1D80, 0x2ABE, 0x4C0B, 0x87, 0x24, 0x92, 0x7D, 0xC4, 0xAB, 0xCE, 0x84);
// Board interface 1: the bus under which the firmware updater finds the board.
KZ_DEFINE_GUID(GUID_KzkBusFirmware, 0x638B904D, 0xA60F, 0x4917, 0xA2, 0x83, 0x70, 0xDA, 0x8A, 0xBD, 0x39, 0x6E);

// The board vendor id that the board factories recognise (build setting).
#ifndef KZK_BOARD_VENDOR_ID
#define KZK_BOARD_VENDOR_ID 0x1A5Au
#endif
constexpr USHORT kKzkBoardVendorId = KZK_BOARD_VENDOR_ID;
// The subsystem id of every board a factory recognises.
constexpr USHORT kKzkBoardSubsystemId = 0x9000;

// Characters of a child's hardware ID in the descriptor, and of its wide copy.
constexpr ULONG kKzkChildHardwareIdLength = 32;
constexpr ULONG kKzkChildHardwareIdCapacity = 200;

// The child descriptor a board object fills for each of its children (the bus zeroes it
// first and frees the private data block once the child took its copy).
struct SKzkChildDescriptor {
    char hardwareId[kKzkChildHardwareIdLength]; // "OrluneVideoBus\00000010", terminated
    ULONG childNumber;                          // instance ID and capabilities address
    PVOID privateData;                          // non-paged, framework tag, or null
    ULONG privateDataSize;
};

// An interface a board object publishes on the bus.
struct SKzkBusInterfaceDescriptor {
    const GUID* guid;
    USHORT version;         // the version a query must ask for
    IKzkInterface* object;  // handed out on IRP_MN_QUERY_INTERFACE; null: device interface only
    PVOID context;          // stored with the entry
    ULONG instance;         // the instance a query must ask for
};

// One control code of a board object: the code and its table minimums.
struct SKzkBusIoctlInfo {
    ULONG code;
    ULONG minimumInput;
    ULONG minimumOutput;
};

// The bus FDO: the child list (under a mutex), bus relations, removal of the children with
// the bus, and the bus's own PnP and power requests.
class CKzkBusDevice : public CKzkDevice {
public:
    CKzkBusDevice(CKzkDebugManager* manager, const char* name, ULONG kind);
    // Takes every node off the child list; the children are deleted only by the removals.
    ~CKzkBusDevice() override;

    // Slot 59: creates, adds and lists one child (its private data copied).
    virtual NTSTATUS CreateChild(const char* hardwareId, ULONG childNumber, const void* privateData,
                                 ULONG privateDataSize);
    // Slot 60: each bus class lists its children here.
    virtual NTSTATUS EnumerateChildren() = 0;

    NTSTATUS RemoveDevice(PIRP irp) override;
    NTSTATUS OnQueryRemove(PIRP irp) override;
    NTSTATUS OnSurpriseRemoval(PIRP irp) override;
    NTSTATUS QueryDeviceRelations(PIRP irp) override;
    NTSTATUS OnSetPower(PIRP irp) override;
    NTSTATUS OnStarted() override;

    // Under the child-list lock: the number of listed children, and the one at a position.
    ULONG ChildCount();
    CKzkChildDevice* ChildAt(ULONG index);
    // Deletes one child (a REMOVE of a child reported missing): off the list if it is still
    // there, its device object deleted, state Removed, the object deleted.
    void DeleteChild(CKzkChildDevice* child);
    // The published interfaces of this bus, for its children's query-interface answers.
    bool AnswerChildQuery(SKzkQueryInterfaceRecord* record) { return AnswerQueryInterface(record); }

    // The PDO's hardware-ID property: with buffer size 0 only its length (in bytes of the
    // wide form) into *size; otherwise the first string, in ANSI, into the buffer (at most
    // buffer size characters, terminated within it).
    static NTSTATUS GetHardwareId(PDEVICE_OBJECT pdo, ULONG bufferSize, char* buffer, ULONG* size);

protected:
    // Under the child-list lock.
    void DeleteChildLocked(CKzkChildDevice* child);
    SKzkListNode<void*>* FindChildNode(CKzkPtrList& list, CKzkChildDevice* child);

    CKzkKernelDebugSection m_busDebug;
    CKzkPtrList m_children;
    // Children taken off the list by a surprise removal whose own REMOVE has not come yet:
    // the bus's removal deletes those that never get one.
    CKzkPtrList m_missing;
    CKzkLock m_childLock;
};

// The board bus FDO: the board object and the hooks and control codes it serves.
class CKzkBoardBusDevice : public CKzkBusDevice {
public:
    // Names the device's debug manager "BusMsgr<n>" (n counts the board buses of the
    // driver from 1) and creates the board object.
    CKzkBoardBusDevice(CKzkDebugManager* manager, PDEVICE_OBJECT pdo);
    // Deletes the board object.
    ~CKzkBoardBusDevice() override;

    // The board factory: each board bus driver supplies its own. Null when the board is
    // not recognised or cannot be allocated.
    static CKzkBusManager* CreateBoard(CKzkDebugManager* manager, PDEVICE_OBJECT pdo);

    NTSTATUS QueryStop() override;
    NTSTATUS QueryRemove() override;
    NTSTATUS OnPowerChange(bool isD0, ULONG* value) override;
    NTSTATUS StartHardware(SKzkResourceRecordA* recordA, SKzkResourceRecordB* recordB) override;
    NTSTATUS StopHardware() override;
    bool RegisterInterfaces() override;
    NTSTATUS InvokeHandler(KzkIoctlHandler handler, CKzkIoctlRequest* request) override;
    NTSTATUS InvokeHandler32(KzkIoctlHandler handler, CKzkIoctlRequest* request, ULONG code) override;
    NTSTATUS EnumerateChildren() override;

    // The handler of every board control code: STATUS_UNSUCCESSFUL without a board object,
    // else the board's DispatchIoctl.
    NTSTATUS ForwardToBoard(CKzkIoctlRequest* request);

    CKzkBusManager* Board() const { return m_board; }

private:
    CKzkKernelDebugSection m_boardBusDebug;
    CKzkBusManager* m_board = nullptr;
};

// The CreateDevice of a board bus driver: the board bus device with the board's control
// codes, added on the PDO; null when it cannot be allocated or added.
CKzkDevice* KzkCreateBoardBusDevice(CKzkDebugManager* manager, PDRIVER_OBJECT driverObject, PDEVICE_OBJECT pdo);

// The driver class of a board bus driver.
class CKzkBusDriver : public CKzkDriverBase {
public:
    CKzkBusDriver(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath)
        : CKzkDriverBase(driverObject, registryPath)
    {
    }
    CKzkDevice* CreateDevice(CKzkDebugManager* deviceManager, CKzkDebugSection* globalSection,
                             PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice) override
    {
        (void)globalSection;
        return KzkCreateBoardBusDevice(deviceManager, driverObject, physicalDevice);
    }
};

// Hexadecimal number of a hardware ID: blanks skipped, one sign ignored, an optional
// "0x"/"0X" before a digit; (ULONG)-1 when no digit comes or the value would pass 32 bits.
ULONG KzkParseHexNumber(const char* text);
// Vendor, device and the two further ids of a PCI ("VEN_", "DEV_", "SUBSYS_": subsystem id
// and subsystem vendor) or USB style ("Vid_", "Pid_", "Rev_", 0) hardware ID. Outputs are
// written only when their key is found and their pointer given; STATUS_INVALID_PARAMETER_1
// for a null text.
NTSTATUS KzkParseDeviceIds(const char* text, USHORT* vendor, USHORT* device, USHORT* third, USHORT* fourth);
// One 32-bit configuration-space access through the top of the PDO's stack (read when
// the flag is set, else write), waited for.
NTSTATUS KzkReadPciConfig(PDEVICE_OBJECT pdo, PVOID buffer, ULONG offset, bool read);
// A PnP request to a device object (the top of a stack, referenced by the caller) with the
// minor function and parameters of the given stack location, waited for; its final status,
// STATUS_INSUFFICIENT_RESOURCES when it cannot be built.
NTSTATUS KzkSendPnpRequest(PDEVICE_OBJECT top, const IO_STACK_LOCATION* request);
