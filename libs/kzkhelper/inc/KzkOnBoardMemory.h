// Four small bus services: the on-board memory (where the board's memory is and how much
// of it children may use), the clock service (the board's clock registers), the genlock
// server (passes the board's genlock notifications to its clients) and the SRI controller
// (8-bit registers of another on-board device at 10-bit addresses, through a command FIFO
// or by direct access).
#pragma once

#include <wdm.h>

#include "KzkBusServices.h"
#include "KzkList.h"
#include "KzkLock.h"

// "Bus error: SRI bus cannot work at execution level > keDeferedInterruptExecutionLevel"
#define kKzkStatusBadSriCall KZ_NTSTATUS(0xEBAD3008u)
// "Bus error: A timeout has happen while using the SRI bus"
#define kKzkStatusSriTimeout KZ_NTSTATUS(0xEBAD3009u)
// "Bus error: Error acknowledging the address on the SRI bus"
#define kKzkStatusSriInvalidAddress KZ_NTSTATUS(0xEBAD300Au)
// "Bus error: SRI bus state error"
#define kKzkStatusSriHpDataAlreadyValid KZ_NTSTATUS(0xEBAD300Bu)

// ---- On-board memory ----------------------------------------------------------------------
class IKzkOnBoardMemory : public IKzkInterface {
public:
    // The memory object the board code set and the usable size; returns 0.
    virtual NTSTATUS GetOnBoardMemory(PVOID* memory, ULONG* size) = 0;
};

class CKzkOnBoardMemory : public TKzkBusService<IKzkOnBoardMemory> {
public:
    // The debug section is "OnBrdMem" followed by the number of on-board memory objects
    // made so far in this driver (the first is 1).
    explicit CKzkOnBoardMemory(CKzkDebugManager* manager);

    NTSTATUS GetOnBoardMemory(PVOID* memory, ULONG* size) override;

    // The board code's values: the memory object (for example the I/O-space mapping of
    // the memory window) and the size children may use.
    void SetMemory(PVOID memory, ULONG usableSize)
    {
        m_memory = memory;
        m_usableSize = usableSize;
    }

private:
    PVOID m_memory = nullptr;
    ULONG m_usableSize = 0;
};

// ---- Clock -----------------------------------------------------------------------------
// The board's clock source object, reached through the clock service's slot 6 (the call
// and its arguments are passed on unchanged).
class IKzkClockSource {
public:
    virtual NTSTATUS ClockSourceCall(ULONG_PTR argument1, ULONG_PTR argument2) = 0;

protected:
    ~IKzkClockSource() = default;
};

class IKzkClockService : public IKzkInterface {
public:
    // Value register = value, then strobe register = 0 and then 1; returns 0.
    virtual NTSTATUS LoadClock(ULONG value) = 0;
    // The counter register; returns 0.
    virtual NTSTATUS ReadClock(ULONG* value) = 0;
    // The 21-bit register = value AND 0x1FFFFF; returns 0.
    virtual NTSTATUS SetClockField(ULONG value) = 0;
    // Slot 0 of the clock source object with the arguments unchanged.
    virtual NTSTATUS CallClockSource(ULONG_PTR argument1, ULONG_PTR argument2) = 0;
};

enum EKzkClockRegister : ULONG {
    keKzkClockStrobe = 0,
    keKzkClockValue = 1,
    keKzkClockCounter = 2,
    keKzkClockField = 3,
    keKzkClockRegisterCount = 4,
};

class CKzkClockService : public TKzkBusService<IKzkClockService> {
public:
    explicit CKzkClockService(CKzkDebugManager* manager);

    NTSTATUS LoadClock(ULONG value) override;
    NTSTATUS ReadClock(ULONG* value) override;
    NTSTATUS SetClockField(ULONG value) override;
    NTSTATUS CallClockSource(ULONG_PTR argument1, ULONG_PTR argument2) override;

    // The board code's registers (index an EKzkClockRegister) and clock source; all null
    // at construction. A call whose register or source is missing gives
    // STATUS_DEVICE_NOT_READY and touches nothing.
    bool SetRegister(ULONG index, CKzkRegister* reg);
    void SetClockSource(IKzkClockSource* source) { m_source = source; }

private:
    CKzkRegister* m_registers[keKzkClockRegisterCount] = {};
    IKzkClockSource* m_source = nullptr;
};

// ---- Genlock server -----------------------------------------------------------------------
// A genlock client: slot 3 receives the board's genlock notification.
class IKzkGenlockClient : public IKzkInterface {
public:
    virtual NTSTATUS OnGenlockNotify(ULONG value) = 0;
};

class IKzkGenlockServer : public IKzkInterface {
public:
    // References and lists the client at the head; STATUS_UNSUCCESSFUL when no node is
    // left (the client is then neither listed nor referenced).
    virtual NTSTATUS AddClient(IKzkGenlockClient* client) = 0;
    // Unlists and releases the client; STATUS_INVALID_PARAMETER when it is not listed.
    virtual NTSTATUS RemoveClient(IKzkGenlockClient* client) = 0;
};

// The interface of the board's genlock code.
class IKzkGenlockNotifier : public IKzkInterface {
public:
    // Calls every client from head to tail; the first negative result ends the walk and
    // is returned, else 0. Clients run at DISPATCH_LEVEL under the server's spin lock.
    virtual NTSTATUS NotifyClients(ULONG value) = 0;
};

class CKzkGenlockServer : public TKzkBusService<IKzkGenlockServer>, public IKzkGenlockNotifier {
public:
    explicit CKzkGenlockServer(CKzkDebugManager* manager);
    // Frees the list nodes; the clients are not released.
    ~CKzkGenlockServer() override;

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override
    {
        return TKzkBusService<IKzkGenlockServer>::QueryInterface(iid, object);
    }
    LONG AddRef() override { return TKzkBusService<IKzkGenlockServer>::AddRef(); }
    LONG Release() override { return TKzkBusService<IKzkGenlockServer>::Release(); }

    NTSTATUS AddClient(IKzkGenlockClient* client) override;
    NTSTATUS RemoveClient(IKzkGenlockClient* client) override;
    NTSTATUS NotifyClients(ULONG value) override;

    IKzkGenlockServer* ClientInterface() { return static_cast<IKzkGenlockServer*>(this); }
    IKzkGenlockNotifier* NotifierInterface() { return static_cast<IKzkGenlockNotifier*>(this); }
    ULONG ClientCount() const { return m_clients.Count(); }

private:
    CKzkLock m_lock;
    CKzkList<IKzkGenlockClient*> m_clients;
};

// ---- SRI controller -------------------------------------------------------------------------
enum EKzkSriAccess : ULONG {
    keKzkSriQueued = 1,  // through the command FIFO
    keKzkSriDirect = 2,
};

constexpr ULONG kKzkSriFifoDepth = 512;
constexpr ULONG kKzkSriBusy = 0x80000000u;          // status register
constexpr ULONG kKzkSriDataValid = 0x80000000u;     // result word
constexpr ULONG kKzkSriAddressError = 0x40000000u;  // result word

class IKzkSriController : public IKzkInterface {
public:
    // Access kind 1 queued, 2 direct. kKzkStatusBadSriCall above DISPATCH_LEVEL,
    // kKzkStatusSriTimeout when the bus does not answer, STATUS_INVALID_PARAMETER_1 for
    // another kind.
    virtual NTSTATUS Write(ULONG access, ULONG address, ULONG value) = 0;
    // As Write; kKzkStatusSriInvalidAddress when the answer is for another address or the
    // bus reports an address error, kKzkStatusSriHpDataAlreadyValid when a direct read
    // finds data before asking.
    virtual NTSTATUS Read(ULONG access, ULONG address, ULONG* value) = 0;
    virtual ULONG GetFifoLevel() = 0;
    virtual ULONG GetFifoDepth() = 0;
};

class CKzkSriController : public TKzkBusService<IKzkSriController> {
public:
    // The debug section is "SRICtl" followed by the number of SRI controllers made so far
    // in this driver.
    explicit CKzkSriController(CKzkDebugManager* manager);
    // Deletes the access lock unless it is borrowed.
    ~CKzkSriController() override;

    // Creates the access lock and stores the registers; STATUS_INSUFFICIENT_RESOURCES
    // when the lock cannot be made. Before it every access gives STATUS_DEVICE_NOT_READY.
    // The video bus gives its own lock as the access lock, which stays the caller's.
    NTSTATUS Initialize(CKzkRegister* status, CKzkRegister* address, CKzkRegister* fifoData,
                        CKzkRegister* directData, CKzkRegister* fifoLevel, CKzkLock* accessLock = nullptr);
    bool BorrowsLock() const { return m_borrowedLock != 0; }
    // Bit 10 of every address written.
    void SetPageBit(ULONG page) { m_pageBit = page & 1; }

    NTSTATUS Write(ULONG access, ULONG address, ULONG value) override;
    NTSTATUS Read(ULONG access, ULONG address, ULONG* value) override;
    ULONG GetFifoLevel() override;
    ULONG GetFifoDepth() override { return kKzkSriFifoDepth; }

private:
    // Direct access: waits (at most 100 reads 1 us apart) for the busy bit to clear.
    bool WaitNotBusy();
    // A direct access: announced in the status register and addressed once the bus is free;
    // closed once the bus is free again.
    NTSTATUS BeginDirect(ULONG address);
    NTSTATUS EndDirect();
    void WriteAddress(ULONG address);
    // Every register of the controller given.
    bool HasRegisters() const;

    CKzkLock* m_accessLock = nullptr;
    CKzkLock m_levelLock;
    UCHAR m_borrowedLock = 0;
    CKzkRegister* m_status = nullptr;
    CKzkRegister* m_address = nullptr;
    CKzkRegister* m_fifoData = nullptr;
    CKzkRegister* m_directData = nullptr;
    CKzkRegister* m_fifoLevel = nullptr;
    ULONG m_pageBit = 0;
};
