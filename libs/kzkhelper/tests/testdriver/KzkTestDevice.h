// The framework's test driver: one device class whose role and behaviour come from
// values of its device key, so a machine configuration chooses what each device does.
#pragma once

#include <cstring>

#include "KzkHelper.h"
#include "KzkTestShared.h"

// An interface class no test device publishes.
KZ_DEFINE_GUID(GUID_KzkTestMissing, 0x1D4B7E90, 0x5A31, 0x4C2E, 0x9F, 0x60, 0x21, 0x7B, 0xC8, 0x44, 0x0D, 0x93);

inline GUID KzkTestServiceGuid()
{
    GUID guid;
    std::memcpy(&guid, &kKzkTestServiceGuid, sizeof(guid));
    return guid;
}

// The driver-to-driver interface of the publisher role.
class IKzkTestService : public IKzkInterface {
public:
    virtual ULONG GetValue() = 0;
    virtual ULONG GetInstance() = 0;
};

class CKzkTestService : public TKzkInterfaceObject<IKzkTestService> {
public:
    explicit CKzkTestService(ULONG instance) : m_instance(instance) {}
    ULONG GetValue() override { return kKzkTestServiceValue + m_instance; }
    ULONG GetInstance() override { return m_instance; }

private:
    ULONG m_instance;
};

// Device key values ("Device Parameters") that shape a test device.
struct SKzkTestConfig {
    ULONG role = 0;            // "TestRole": 0 plain, 1 publisher, 2 user of the publisher,
                               // 3 user of the publisher through an interface container
    ULONG kind = 0;            // "Kind": the framework device kind
    ULONG publishVersion = 2;  // "PublishVersion"
    ULONG publishInstance = 0; // "PublishInstance"
    ULONG wantVersion = 2;     // "WantVersion"
    ULONG busyWhileOpen = 0;   // "BusyWhileOpen": QueryRemove refuses while a handle is open
    ULONG failStart = 0;       // "FailStart": StartHardware fails
    ULONG serve32 = 0;         // "Serve32": requests of 32-bit processes are served
    ULONG alsoMissing = 0;     // "AlsoRequireMissing": users also require an interface nobody has
    char label[33] = "KzkTest"; // "DeviceLabel": the device name
};

class CKzkTestDevice : public CKzkDevice {
public:
    CKzkTestDevice(CKzkDebugManager* manager, const SKzkTestConfig& config);
    ~CKzkTestDevice() override;

    static bool ReadConfig(PDEVICE_OBJECT pdo, SKzkTestConfig* config);
    static const CKzkIoctlEntry* Table(ULONG* count);

    NTSTATUS QueryStop() override { return STATUS_SUCCESS; }
    NTSTATUS QueryRemove() override;
    NTSTATUS OnPowerChange(bool isD0, ULONG* value) override;
    NTSTATUS StartHardware(SKzkResourceRecordA* recordA, SKzkResourceRecordB* recordB) override;
    NTSTATUS StopHardware() override;
    bool RegisterInterfaces() override;
    bool AcquireInterfaces() override;
    bool ReleaseInterfaces() override;
    NTSTATUS OnOpen(ULONG callerKind) override;
    NTSTATUS InvokeHandler(KzkIoctlHandler handler, CKzkIoctlRequest* request) override;
    NTSTATUS InvokeHandler32(KzkIoctlHandler handler, CKzkIoctlRequest* request, ULONG code) override;

    NTSTATUS OnEcho(CKzkIoctlRequest* request);
    NTSTATUS OnNeither(CKzkIoctlRequest* request);
    NTSTATUS OnDirect(CKzkIoctlRequest* request);
    NTSTATUS OnDuplicateFirst(CKzkIoctlRequest* request);
    NTSTATUS OnDuplicateSecond(CKzkIoctlRequest* request);
    NTSTATUS OnState(CKzkIoctlRequest* request);
    NTSTATUS OnSerial(CKzkIoctlRequest* request);
    NTSTATUS OnPeerCall(CKzkIoctlRequest* request);
    NTSTATUS OnOverclaim(CKzkIoctlRequest* request);
    NTSTATUS OnLogLong(CKzkIoctlRequest* request);
    NTSTATUS OnPrint(CKzkIoctlRequest* request);

private:
    SKzkTestConfig m_config;
    CKzkTestService m_service;
    CKzkInterfaceContainer m_container;
    IKzkTestService* m_peer = nullptr;
    volatile LONG m_inside = 0;
    LONG m_mostInside = 0;
    ULONG m_queryRemoveCalls = 0;
    ULONG m_powerUps = 0;
    ULONG m_powerDowns = 0;
    ULONG m_lastCallerKind = 0;
    SKzkResourceRecordA m_startA;
    SKzkResourceRecordB m_startB;
};
