// Device interfaces, callback objects and peers: the part of every framework device that
// publishes its interfaces, waits for the ones it requires and obtains driver-to-driver
// interfaces from its bus or from a peer device of the same board.
#pragma once

#include <wdm.h>

#include "KzkDebug.h"
#include "KzkInterface.h"
#include "KzkList.h"
#include "KzkLock.h"
#include "KzkString.h"

class CKzkDeviceBase;

// The device interface of every framework device.
KZ_DEFINE_GUID(GUID_KzkDriverFramework, 0xD3D9D109, 0x49DA, 0x4AEE, 0xB6, 0xDD, 0xF9, 0xF4, 0x8F, 0x23, 0x45, 0xF1);
// The board interface of the I/O boards.
KZ_DEFINE_GUID(GUID_KzkIoBoard, 0x0EE65A18, 0xCB27, 0x4A83, 0x80, 0xE0, 0xA1, 0xBE, 0x37, 0xE1, 0xA4, 0xAF);
// Events of the framework's callback notifications.
KZ_DEFINE_GUID(GUID_KzkInterfaceAvailable, 0x43CEB55B, 0xCBD9, 0x460B, 0xB9, 0x25, 0x6E, 0x2B, 0xDA, 0x81, 0x47, 0xFC);
KZ_DEFINE_GUID(GUID_KzkInterfaceGone, 0x7047AFAB, 0x528A, 0x43DB, 0xB2, 0xDD, 0x85, 0xD4, 0xA5, 0xBF, 0x93, 0x29);

constexpr ULONG kKzkLinkLength = 260;
constexpr ULONG kKzkBoardNameLength = 32;

// The first argument of every notification on a framework callback object.
struct SKzkInterfaceNotification {
    WCHAR link[272];
    GUID interfaceGuid;
    GUID eventGuid;
};
static_assert(sizeof(SKzkInterfaceNotification) == 576, "notification record");
static_assert(offsetof(SKzkInterfaceNotification, interfaceGuid) == 544, "notification record");
static_assert(offsetof(SKzkInterfaceNotification, eventGuid) == 560, "notification record");

// The exchange between drivers of IRP_MN_QUERY_INTERFACE, in the requester's memory.
struct SKzkQueryInterfaceRecord {
    GUID guid;
    USHORT version;
    USHORT reserved1;
    ULONG instance;
    IKzkInterface* object;
    ULONGLONG reserved2;
};
static_assert(sizeof(SKzkQueryInterfaceRecord) == 40, "query-interface record");
static_assert(offsetof(SKzkQueryInterfaceRecord, instance) == 20, "query-interface record");
static_assert(offsetof(SKzkQueryInterfaceRecord, object) == 24, "query-interface record");

// One published or required interface.
struct SKzkInterfaceRecord {
    WCHAR link[272];
    GUID guid;
    USHORT version;
    ULONG instance;
    IKzkInterface* object;
    PVOID context;
    PCALLBACK_OBJECT callback;
    PVOID registration;
    PDEVICE_OBJECT peerDevice;
    PFILE_OBJECT peerFile;
    UCHAR bound;
    UCHAR notify;
    PVOID pnpEntry;
};

class CKzkDevCom {
public:
    explicit CKzkDevCom(CKzkDebugManager* manager);
    // Releases both lists.
    virtual ~CKzkDevCom();

    // Keeps the device objects and reads the board identity from the physical device's
    // registry key.
    bool Initialize(PDEVICE_OBJECT fdo, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT pdo, PDRIVER_OBJECT driverObject);
    // Registers a device interface of this device (on its own physical device object)
    // with its callback object; an interface object makes it answerable by query.
    bool RegisterInterface(REFGUID guid, USHORT version, IKzkInterface* object, PVOID context, ULONG instance);
    // Waits for the required interfaces; the owner hears when all are bound.
    bool Start(CKzkDeviceBase* owner, const GUID* guids, ULONG count);
    // Enables or disables every published interface.
    bool SetPublishedState(bool enable);
    void Release(bool required, bool published);
    // Finds the peer of this board that publishes the GUID (at the link, or among the
    // enabled interfaces when the link is empty).
    bool FindPeer(REFGUID guid, const WCHAR* link, PDEVICE_OBJECT* device, PFILE_OBJECT* file);
    bool OpenPeer(const WCHAR* link, CKzkStringBuffer* boardName, ULONG* boardNumber, CKzkStringBuffer* deviceName,
                  ULONG* deviceNumber, PDEVICE_OBJECT* device, PFILE_OBJECT* file);
    // Obtains an interface object from the lower device, or from the peer of the board.
    bool GetPeerInterface(REFGUID guid, USHORT version, IKzkInterface** object, ULONG instance, bool fromPeer);
    bool QueryInterfaceFrom(PDEVICE_OBJECT target, REFGUID guid, USHORT version, IKzkInterface** object,
                            ULONG instance);
    // The answering side for published records: fills the request's record on a match.
    bool AnswerQueryInterface(SKzkQueryInterfaceRecord* record);

    ULONG BoardNumber() const { return m_boardNumber; }
    const char* BoardName() const { return m_boardName.GetBuffer(); }
    ULONG DeviceNumber() const { return m_deviceNumber; }
    const char* DeviceName() const { return m_deviceName.GetBuffer(); }
    bool IsReady() const { return m_ready != 0; }
    ULONG PublishedCount() const { return m_published.Count(); }
    // True when the required record of the GUID is bound.
    bool IsBound(REFGUID guid);

private:
    bool CreateCallback(SKzkInterfaceRecord* record);
    void ReleaseRecord(SKzkInterfaceRecord* record, bool published);
    void Notify(SKzkInterfaceRecord* record, REFGUID event);
    static void OnCallback(PVOID context, PVOID argument1, PVOID argument2);
    static NTSTATUS OnInterfaceArrival(PVOID notification, PVOID context);
    static void ArrivalWorkItem(PDEVICE_OBJECT device, PVOID context);

protected:
    CKzkKernelDebugSection m_devComDebug;
    PDEVICE_OBJECT m_comFdo = nullptr;
    PDEVICE_OBJECT m_comPdo = nullptr;
    PDEVICE_OBJECT m_comLower = nullptr;
    PDRIVER_OBJECT m_comDriver = nullptr;
    CKzkDeviceBase* m_owner = nullptr;

private:
    CKzkLock m_comLock;
    CKzkList<SKzkInterfaceRecord> m_required;
    CKzkList<SKzkInterfaceRecord> m_published;
    ULONG m_boardNumber = 0;
    CKzkFixedString<kKzkBoardNameLength> m_boardName;
    ULONG m_deviceNumber = 0;
    CKzkFixedString<kKzkBoardNameLength> m_deviceName;
    UCHAR m_ready = 0;
    // Set while the required records are being released.
    UCHAR m_releasing = 0;
};
