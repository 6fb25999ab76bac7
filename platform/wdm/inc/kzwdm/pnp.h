// The PnP and power managers as drivers meet them: device relations and state, device
// interfaces and their notifications, power IRPs.
#pragma once

#include "kzwdm/io.h"

// ---------------------------------------------------------------------------------------
// PnP manager.

// Asks the device's bus driver again for its children (IRP_MN_QUERY_DEVICE_RELATIONS,
// BusRelations) from a system worker thread; new children get their drivers and are
// started, missing ones are removed.
void IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type);
// Queries the device's PnP state (IRP_MN_QUERY_PNP_DEVICE_STATE) from a system worker
// thread; a device that reports PNP_DEVICE_FAILED is surprise-removed and removed.
void IoInvalidateDeviceState(PDEVICE_OBJECT PhysicalDeviceObject);

// ---------------------------------------------------------------------------------------
// Device interfaces.

KZ_DEFINE_GUID(GUID_DEVICE_INTERFACE_ARRIVAL, 0xcb3a4004, 0x46f0, 0x11d0, 0xb0, 0x8f, 0x00, 0x60, 0x3f, 0x05, 0x13,
               0x97);
KZ_DEFINE_GUID(GUID_DEVICE_INTERFACE_REMOVAL, 0xcb3a4005, 0x46f0, 0x11d0, 0xb0, 0x8f, 0x00, 0x60, 0x3f, 0x05, 0x13,
               0x97);
KZ_DEFINE_GUID(GUID_TARGET_DEVICE_QUERY_REMOVE, 0xcb3a4006, 0x46f0, 0x11d0, 0xb0, 0x8f, 0x00, 0x60, 0x3f, 0x05,
               0x13, 0x97);
KZ_DEFINE_GUID(GUID_TARGET_DEVICE_REMOVE_CANCELLED, 0xcb3a4007, 0x46f0, 0x11d0, 0xb0, 0x8f, 0x00, 0x60, 0x3f, 0x05,
               0x13, 0x97);
KZ_DEFINE_GUID(GUID_TARGET_DEVICE_REMOVE_COMPLETE, 0xcb3a4008, 0x46f0, 0x11d0, 0xb0, 0x8f, 0x00, 0x60, 0x3f, 0x05,
               0x13, 0x97);

// Registers an interface of the class on a PnP device (any device of the stack names it;
// the interface belongs to the stack's physical device). The link, allocated from paged
// pool for the caller to free with RtlFreeUnicodeString, has the form
// "\??\<instance path with '#' for '\'>#{<class, lower case>}" with "\<reference>" when a
// reference string is given. Registering the same class and reference again returns the
// same link. The interface starts disabled.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);
// Enables or disables a registered interface: arrival and removal notifications go to
// the registered callbacks. Enabling an enabled interface gives STATUS_OBJECT_NAME_EXISTS,
// enabling one of a device being removed STATUS_DELETE_PENDING; disabling a disabled one
// STATUS_OBJECT_NAME_NOT_FOUND. The PnP manager disables what is left enabled when the
// device is surprise-removed or removed.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

#define DEVICE_INTERFACE_INCLUDE_NONACTIVE 0x00000001

// A multi-string of the links of the class (enabled ones only, unless the flag asks for
// all), from paged pool for the caller to free with ExFreePool; an empty list is one
// terminating character. With a physical device, only that device's interfaces.
NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject, ULONG Flags,
                               PWSTR* SymbolicLinkList);
// The key of the interface (its "Device Parameters"), created when missing.
NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING SymbolicLinkName, ACCESS_MASK DesiredAccess,
                                          PHANDLE DeviceInterfaceKey);

// ---------------------------------------------------------------------------------------
// PnP notifications: delivered at PASSIVE_LEVEL on a system worker thread.

typedef enum _IO_NOTIFICATION_EVENT_CATEGORY {
    EventCategoryReserved,
    EventCategoryHardwareProfileChange,
    EventCategoryDeviceInterfaceChange,
    EventCategoryTargetDeviceChange
} IO_NOTIFICATION_EVENT_CATEGORY;

#define PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES 0x00000001

typedef NTSTATUS DRIVER_NOTIFICATION_CALLBACK_ROUTINE(PVOID NotificationStructure, PVOID Context);
typedef DRIVER_NOTIFICATION_CALLBACK_ROUTINE* PDRIVER_NOTIFICATION_CALLBACK_ROUTINE;

typedef struct _PLUGPLAY_NOTIFICATION_HEADER {
    USHORT Version;
    USHORT Size;
    GUID Event;
} PLUGPLAY_NOTIFICATION_HEADER, *PPLUGPLAY_NOTIFICATION_HEADER;

typedef struct _DEVICE_INTERFACE_CHANGE_NOTIFICATION {
    USHORT Version;
    USHORT Size;
    GUID Event; // GUID_DEVICE_INTERFACE_ARRIVAL or GUID_DEVICE_INTERFACE_REMOVAL
    GUID InterfaceClassGuid;
    PUNICODE_STRING SymbolicLinkName;
} DEVICE_INTERFACE_CHANGE_NOTIFICATION, *PDEVICE_INTERFACE_CHANGE_NOTIFICATION;

typedef struct _TARGET_DEVICE_REMOVAL_NOTIFICATION {
    USHORT Version;
    USHORT Size;
    GUID Event; // GUID_TARGET_DEVICE_QUERY_REMOVE, _REMOVE_CANCELLED or _REMOVE_COMPLETE
    PFILE_OBJECT FileObject;
} TARGET_DEVICE_REMOVAL_NOTIFICATION, *PTARGET_DEVICE_REMOVAL_NOTIFICATION;

// EventCategoryDeviceInterfaceChange: EventCategoryData is the interface class GUID;
// PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES also reports an arrival for every
// interface of the class already enabled. EventCategoryTargetDeviceChange:
// EventCategoryData is a file object of the device; the query-remove notification is sent
// synchronously before IRP_MN_QUERY_REMOVE_DEVICE, and a failure status vetoes the
// removal.
NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY EventCategory, ULONG EventCategoryFlags,
                                        PVOID EventCategoryData, PDRIVER_OBJECT DriverObject,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE CallbackRoutine, PVOID Context,
                                        PVOID* NotificationEntry);
// No callback of the entry starts afterwards. The Ex form also waits for a callback of
// the entry that runs on another thread.
NTSTATUS IoUnregisterPlugPlayNotification(PVOID NotificationEntry);
NTSTATUS IoUnregisterPlugPlayNotificationEx(PVOID NotificationEntry);

// ---------------------------------------------------------------------------------------
// Power manager.

typedef void REQUEST_POWER_COMPLETE(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                    PVOID Context, PIO_STATUS_BLOCK IoStatus);
typedef REQUEST_POWER_COMPLETE* PREQUEST_POWER_COMPLETE;

// Sends a power IRP (IRP_MN_SET_POWER, IRP_MN_QUERY_POWER or IRP_MN_WAIT_WAKE) to the top
// of the device's stack; when it completes the routine runs with its status. The IRP may
// be returned through Irp (it must not be touched after completion).
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp);
// Each driver calls it once for every power IRP it handles, before passing it on or
// completing it: the next power IRP of the device may start.
void PoStartNextPowerIrp(PIRP Irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Records the device's (or the system's) new power state; returns the former one.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State);
