// Driver-to-driver interface objects (handed out through IRP_MN_QUERY_INTERFACE) and the
// device-side container of the interfaces a driver needs.
#pragma once

#include <wdm.h>

#include "KzkDebug.h"
#include "KzkList.h"

KZ_DEFINE_GUID(kKzkIidUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Slots 0-2 and the destructor of every interface object; the services follow.
class IKzkInterface {
public:
    virtual NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) = 0;
    virtual LONG AddRef() = 0;
    virtual LONG Release() = 0;
    // Used by the publisher only: a release to 0 never deletes the object.
    virtual ~IKzkInterface() = default;
};

// The framework's reference-counted base object; the outer object (the one handed out)
// is the answer to IID_IUnknown.
class CKzkInterfaceBase : public IKzkInterface {
public:
    explicit CKzkInterfaceBase(IKzkInterface* outer = nullptr) : m_self(outer != nullptr ? outer : this) {}

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override;
    LONG AddRef() override;
    // 0 when the count is 0 or less (it stays there); else the decremented count.
    LONG Release() override;

    LONG RefCount() const { return m_refCount; }

private:
    volatile LONG m_refCount = 0;
    IKzkInterface* m_self;
};

// A publisher's interface object: slots 0-2 forward to the embedded base object.
template <typename TInterface>
class TKzkInterfaceObject : public TInterface {
public:
    TKzkInterfaceObject() : m_base(this) {}
    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override { return m_base.QueryInterface(iid, object); }
    LONG AddRef() override { return m_base.AddRef(); }
    LONG Release() override { return m_base.Release(); }
    LONG RefCount() const { return m_base.RefCount(); }

private:
    CKzkInterfaceBase m_base;
};

class CKzkDevCom;
class CKzkDevice;

// An object of the driver that uses the container's interfaces.
class CKzkInterfaceClient {
public:
    virtual ~CKzkInterfaceClient() = default;
    // Added to a started container.
    virtual NTSTATUS OnContainerStarted() = 0;
    // The interfaces have been acquired.
    virtual NTSTATUS OnInterfacesAcquired() = 0;
    // The interfaces are being released.
    virtual NTSTATUS OnInterfacesReleased() = 0;
};

struct SKzkInterfaceEntry {
    const GUID* guid;
    ULONG version;
    IKzkInterface* object;
    UCHAR required;
    ULONG instance;
};

class CKzkInterfaceContainer : public CKzkPoolObject {
public:
    CKzkInterfaceContainer(CKzkDebugManager* manager, CKzkDevice* owner);
    ~CKzkInterfaceContainer() override;

    // 0; kKzkStatusInvalidParameters for a null GUID; kKzkStatusAddListItemError when
    // no node is left. The instance is what the acquisition asks for (0 by default).
    NTSTATUS AddInterface(const GUID* guid, ULONG version, bool required, ULONG instance = 0);
    // The first entry of the GUID decides: its object with a reference taken, or null.
    IKzkInterface* QueryInterface(REFGUID guid);
    // The first entry of the GUID (and of the instance when matchInstance is set).
    IKzkInterface* QueryInterface(REFGUID guid, bool matchInstance, ULONG instance);
    // Appends the client; a started container calls its start hook, and its acquired
    // hook once the interfaces are there. A negative status of either is returned.
    NTSTATUS AddClient(CKzkInterfaceClient* client);

    // Marks the container started and calls each client's start hook (first failure
    // returned).
    NTSTATUS Start();
    // Acquires every entry through the device (from its bus, or from a peer of the
    // board); false when a required entry cannot be obtained. Then tells the clients.
    bool AcquireInterfaces(CKzkDevCom* devCom, bool fromPeer);
    // Tells the clients, then releases every entry's object.
    void ReleaseInterfaces();
    void Stop() { m_started = 0; }

    ULONG Count() const { return m_entries.Count(); }
    CKzkDevice* Owner() const { return m_owner; }

private:
    CKzkKernelDebugSection m_debug;
    CKzkDevice* m_owner;
    UCHAR m_started = 0;
    UCHAR m_acquired = 0;
    CKzkList<SKzkInterfaceEntry> m_entries;
    CKzkPtrList m_clients;
};
