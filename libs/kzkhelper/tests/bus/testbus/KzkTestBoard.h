// The test board family: the board object of the simulated test board, with its register
// table, its children and their private data, and its catalogue of published services.
#pragma once

#include <wdm.h>

#include "KzkBusManager.h"
#include "KzkInterruptServer.h"
#include "KzkIoSpaceMapping.h"
#include "KzkOnBoardMemory.h"
#include "KzkTestBusService.h"

// One published service of the board: answers its instance.
class CKzkTestBusService : public TKzkInterfaceObject<IKzkTestBusService> {
public:
    explicit CKzkTestBusService(ULONG instance) : m_instance(instance) {}
    ULONG Value() override { return kKzkTestBusServiceValue + m_instance; }
    ULONG Instance() const { return m_instance; }

private:
    ULONG m_instance;
};

// The board's interrupt controller: its status, enable and clear registers, sources 1 and 2
// on status bits 8 and 9, and bit 31 of the enable register as master enable.
class CKzkTestInterruptServer : public CKzkBusInterruptServer {
public:
    explicit CKzkTestInterruptServer(CKzkDebugManager* manager);
    void SetEnableRegister(CKzkRegister* enable) { m_enable = enable; }
    NTSTATUS DecodeEvents(ULONG index, ULONG status, ULONG* events) override;
    NTSTATUS SetMasterEnable(BOOLEAN on) override;

private:
    CKzkRegister* m_enable = nullptr;
};

// Sub-chip 1: registers over words of the on-board memory window.
class CKzkTestMemoryChip : public CKzkChipDevice {
public:
    explicit CKzkTestMemoryChip(CKzkDebugManager* manager)
        : CKzkChipDevice(manager, kKzkTestMemoryChipName, kKzkTestMemoryChipRegisters)
    {
    }
    // Installs the registers over the window (null: the registers go).
    NTSTATUS Attach(PVOID window, ULONG length);
    ULONG ReadRegister(ULONG address, ULONG width) override;
    NTSTATUS WriteRegister(ULONG address, ULONG value, ULONG width) override;

private:
    volatile ULONG* Word(ULONG address) const;

    PUCHAR m_window = nullptr;
    ULONG m_length = 0;
};

class CKzkTestBoard : public CKzkBusManager {
public:
    CKzkTestBoard(CKzkDebugManager* manager, USHORT deviceId, ULONG linkWidth);
    ~CKzkTestBoard() override;

    // The base's mapping and table, then the board's registers, the on-board memory window
    // and the clock service's registers.
    NTSTATUS Initialize(const SKzkResourceRecordA* recordA, const SKzkResourceRecordB* recordB) override;
    // The services let go of the registers and the memory window before they go.
    NTSTATUS FreeRegisters() override;
    ULONG GetChildCount() override { return kKzkTestChildCount; }
    NTSTATUS GetChildInfo(ULONG index, SKzkChildDescriptor* descriptor) override;
    NTSTATUS Start() override;
    NTSTATUS Stop() override;
    // Busy while the scratch register holds the busy value.
    NTSTATUS IsIdle() override;
    NTSTATUS ResetHardware() override { return STATUS_SUCCESS; }
    void Resume() override { ++m_resumes; }
    void Suspend() override { ++m_suspends; }
    ULONG GetInterfaceCount() override;
    NTSTATUS GetInterfaceInfo(ULONG index, SKzkBusInterfaceDescriptor* descriptor) override;

private:
    NTSTATUS WriteControl(ULONG value);
    void DetachServices();

    USHORT m_boardDeviceId;
    ULONG m_linkWidth;
    ULONG m_suspends = 0;
    ULONG m_resumes = 0;
    CKzkTestBusService m_first{1};
    CKzkTestBusService m_second{2};
    CKzkOnBoardMemory m_onBoardMemory;
    CKzkClockService m_clock;
    CKzkIoSpaceMapping* m_memoryWindow = nullptr;
    // The interrupt registers live as long as the board: the server's group keeps them.
    CKzkRegister* m_intStatus;
    CKzkRegister* m_intEnable;
    CKzkRegister* m_intClear;
    CKzkTestInterruptServer m_interrupts;
    CKzkTestMemoryChip m_memoryChip;
};
