// The test board family over the simulated test board.
#include "KzkTestBoard.h"

#include <cstring>

#include "KzkDriver.h"
#include "kzsim/board_registers.h"

namespace {

// Puts a simulated board behind the bus manager: registers, child devices, an interrupt server and
// a catalogue of services. Initialize loads this table into the base, then lends the clock
// registers and the on-board memory window to the service objects and the sub-chip. DetachServices
// takes them back before the registers or the window are freed. The three interrupt registers stay
// outside the table and live from constructor to destructor, because the interrupt server keeps
// pointers to them. Start and Stop write the Control register from this table, so they need a
// successful Initialize first.
const SKzkRegisterDefinition kRegisters[kKzkTestRegisterCount] = {
    {kKzkTestIndexBoardId, kKzkTestRegBoardId, 0, kKzkDefinitionReadOnly, "BoardId"},
    {kKzkTestIndexScratch, kKzkTestRegScratch, 0, kKzkDefinitionReadWrite, "Scratch"},
    {kKzkTestIndexControl, kKzkTestRegControl, kKzkTestControlStopped, kKzkDefinitionReadWrite, "Control"},
    {kKzkTestIndexCommand, kKzkTestRegCommand, 0, kKzkDefinitionWriteOnly, "Command"},
    {kKzkTestIndexTrigger, kKzkTestRegTrigger, 0, kKzkDefinitionWriteOnly, "Trigger"},
    {kKzkTestIndexStatus, kKzkTestRegStatus, 0, kKzkDefinitionReadWrite, "Status"},
    {kKzkTestIndexEcho, kKzkTestRegEcho, 0, kKzkDefinitionReadOnly, "Echo"},
    {kKzkTestIndexPulses, kKzkTestRegPulses, 0, kKzkDefinitionReadOnly, "Pulses"},
    {kKzkTestIndexClockLow, kKzkTestRegClockLow, 0, kKzkDefinitionReadOnly, "ClockLow"},
    {kKzkTestIndexClockValue, kKzkTestRegClockValue, 0, kKzkDefinitionReadWrite, "ClockValue"},
    {kKzkTestIndexClockLoad, kKzkTestRegClockLoad, 0, kKzkDefinitionWriteOnly, "ClockLoad"},
    {kKzkTestIndexClockField, kKzkTestRegClockField, 0, kKzkDefinitionReadWrite, "ClockField"},
};

// The published catalogue after the base's two interfaces.
enum : ULONG {
    // Offsets from the base's interface count, not catalogue indexes: with two base interfaces,
    // kClock (3) is published at index 5. kOwnInterfaces stays last so that it equals the number
    // of entries before it.
    kFirstService = 0,
    kSecondService,
    kOnBoardMemory,
    kClock,
    kInterruptServer,
    kOwnInterfaces,
};

// Sources by group 0 status bit: bits 8 and 9 are sources 1 and 2.
constexpr ULONG kSourceCount = 3;
// The initializer stops at bit 9, so bits 10 to 31 are 0 like bits 0 to 7. DecodeEvents computes
// the same bits from the source number, so the two must change together.
const ULONG kSourceTable[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2};

} // namespace

CKzkTestInterruptServer::CKzkTestInterruptServer(CKzkDebugManager* manager)
    : CKzkBusInterruptServer(manager, kSourceTable, 1, kSourceCount)
{
}

// Status bits that belong to other sources do not affect the answer. A source out of range or with
// its bit clear still gives success, with zero events.
NTSTATUS CKzkTestInterruptServer::DecodeEvents(ULONG index, ULONG status, ULONG* events)
{
    if (events == nullptr)
        return STATUS_INVALID_PARAMETER;
    *events = 0;
    // Source n sits on bit 7 + n: source 1 tests 0x100 and source 2 tests 0x200. Index 0 is
    // refused because it marks the unused bits in kSourceTable.
    if (index >= 1 && index < kSourceCount && (status & (1u << (7 + index))) != 0)
        *events = KzkTestInterruptEvents(index);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestInterruptServer::SetMasterEnable(BOOLEAN on)
{
    // The pointer stays null until the board's constructor hands the enable register over, and
    // also if that register could not be allocated.
    if (m_enable == nullptr)
        return STATUS_DEVICE_NOT_READY;
    // Starting from the cached value keeps the other enable bits as they were last known, so
    // switching the master bit does not change which sources are enabled.
    const ULONG cached = m_enable->CachedValue();
    ULONG value = on ? cached | KZSIM_INT_MASTER_ENABLE : cached & ~KZSIM_INT_MASTER_ENABLE;
    return m_enable->Write(value);
}

// Serves for attaching and detaching. The old registers go first in both cases, so none is left
// addressing a window that is about to change.
NTSTATUS CKzkTestMemoryChip::Attach(PVOID window, ULONG length)
{
    FreeRegisters();
    m_window = static_cast<PUCHAR>(window);
    // A null window forces the length to 0, whatever the caller passed.
    m_length = window != nullptr ? length : 0;
    if (m_window == nullptr)
        return STATUS_SUCCESS;
    NTSTATUS status = CreateRegisters();
    static const char* const names[kKzkTestMemoryChipRegisters] = {"Word0", "Word1", "Word2"};
    // Registers lie four bytes apart, so Word2 has address 8. The loop ends at the first failure
    // and that status is returned. The window length is not compared here; Word checks it on each
    // access.
    for (ULONG i = 0; NT_SUCCESS(status) && i < kKzkTestMemoryChipRegisters; ++i)
        status = SetRegister(i, new CKzkReadWriteRegister(this, i * 4, kKzkDefinitionWidth, names[i]));
    return status;
}

volatile ULONG* CKzkTestMemoryChip::Word(ULONG address) const
{
    // Rounds down to a whole word: address 6 becomes 4. In a window of 8 bytes that passes (4 + 4
    // = 8), while address 8 gives 12 and a null pointer. The sum is 64 bits wide so that an
    // address near the top of the range cannot wrap to a small number.
    ULONG aligned = address & ~3u;
    if (m_window == nullptr || static_cast<ULONGLONG>(aligned) + 4 > m_length)
        return nullptr;
    return reinterpret_cast<volatile ULONG*>(m_window + aligned);
}

ULONG CKzkTestMemoryChip::ReadRegister(ULONG address, ULONG)
{
    // An address outside the window, or no window at all, reads as 0, which a caller cannot tell
    // from a stored 0. The width is ignored and a full 32-bit word is read.
    volatile ULONG* word = Word(address);
    return word != nullptr ? *word : 0;
}

NTSTATUS CKzkTestMemoryChip::WriteRegister(ULONG address, ULONG value, ULONG)
{
    // Unlike a read, a write that misses the window is reported to the caller.
    volatile ULONG* word = Word(address);
    if (word == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    *word = value;
    return STATUS_SUCCESS;
}

CKzkTestBoard::CKzkTestBoard(CKzkDebugManager* manager, USHORT deviceId, ULONG linkWidth)
    : CKzkBusManager(manager, kKzkTestBoardName, kKzkTestRegisterCapacity), m_boardDeviceId(deviceId),
      m_linkWidth(linkWidth), m_onBoardMemory(manager), m_clock(manager),
      m_intStatus(new CKzkReadWriteRegister(this, KZSIM_REG_INT_STATUS, kKzkDefinitionWidth, "IntStatus")),
      m_intEnable(new CKzkReadWriteRegister(this, KZSIM_REG_INT_ENABLE, kKzkDefinitionWidth, "IntEnable")),
      m_intClear(new CKzkWriteOnlyRegister(this, KZSIM_REG_INT_CLEAR, kKzkDefinitionWidth, "IntClear")),
      m_interrupts(manager), m_memoryChip(manager)
{
    SetSubChip(1, &m_memoryChip);
    m_interrupts.SetEnableRegister(m_intEnable);
    // The group is added only with all three registers present, since new is treated here as able
    // to return null.
    if (m_intStatus != nullptr && m_intEnable != nullptr && m_intClear != nullptr)
        m_interrupts.AddSourceGroup(m_intEnable, m_intClear, m_intStatus, kKzkTestInterruptBits, 0);
}

CKzkTestBoard::~CKzkTestBoard()
{
    // Disconnecting comes first, because the server's source group still points at the three
    // registers deleted below.
    m_interrupts.Disconnect();
    DetachServices();
    delete m_intStatus;
    delete m_intEnable;
    delete m_intClear;
}

void CKzkTestBoard::DetachServices()
{
    // The clock only borrows the board's registers, so its slots are emptied before those
    // registers go. The memory service and the sub-chip likewise let go of the window before it is
    // deleted.
    for (ULONG i = 0; i < keKzkClockRegisterCount; ++i)
        m_clock.SetRegister(i, nullptr);
    m_onBoardMemory.SetMemory(nullptr, 0);
    m_memoryChip.Attach(nullptr, 0);
    delete m_memoryWindow;
    // Nulling the pointer lets this run again without a second delete; Initialize, FreeRegisters
    // and the destructor all call it.
    m_memoryWindow = nullptr;
}

NTSTATUS CKzkTestBoard::Initialize(const SKzkResourceRecordA* recordA, const SKzkResourceRecordB* recordB)
{
    NTSTATUS status = CKzkBusManager::Initialize(recordA, recordB);
    if (!NT_SUCCESS(status))
        return status;
    // Writing 0 as the initial value clears no sticky status bit.
    status = AddRegisters(kRegisters, kKzkTestRegisterCount);
    if (!NT_SUCCESS(status))
        return status;
    // Drops the window and clock registers of an earlier Initialize, which would otherwise be
    // overwritten and lost.
    DetachServices();
    // The second memory range is optional. Without it Initialize still succeeds, but the memory
    // service and the sub-chip stay empty.
    if (recordA->memoryBase[1] != 0 && recordA->memoryLength[1] != 0) {
        m_memoryWindow = new CKzkIoSpaceMapping(recordA->memoryBase[1], recordA->memoryLength[1]);
        // The mapping object can exist without a mapped address, so both are checked.
        if (m_memoryWindow == nullptr || m_memoryWindow->GetSystemAddress() == nullptr) {
            delete m_memoryWindow;
            m_memoryWindow = nullptr;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // The child driver receives this memory as a PVOID and casts it to CKzkMemoryBuffer*, so
        // the conversion to that base must happen here, while the real type is still known.
        m_onBoardMemory.SetMemory(static_cast<CKzkMemoryBuffer*>(m_memoryWindow), recordA->memoryLength[1]);
        status = m_memoryChip.Attach(m_memoryWindow->GetSystemAddress(), recordA->memoryLength[1]);
        // On failure the window stays in m_memoryWindow, and the next DetachServices frees it.
        if (!NT_SUCCESS(status))
            return status;
    }
    m_clock.SetRegister(keKzkClockStrobe, GetRegister(kKzkTestIndexClockLoad));
    m_clock.SetRegister(keKzkClockValue, GetRegister(kKzkTestIndexClockValue));
    m_clock.SetRegister(keKzkClockCounter, GetRegister(kKzkTestIndexClockLow));
    m_clock.SetRegister(keKzkClockField, GetRegister(kKzkTestIndexClockField));
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestBoard::FreeRegisters()
{
    // A virtual call made by the base destructor cannot reach this override, which is why the
    // board's own destructor calls DetachServices as well.
    DetachServices();
    return CKzkBusManager::FreeRegisters();
}

NTSTATUS CKzkTestBoard::GetChildInfo(ULONG index, SKzkChildDescriptor* descriptor)
{
    if (index >= kKzkTestChildCount || descriptor == nullptr)
        return STATUS_INVALID_PARAMETER;
    const SKzkTestChildInfo& child = kKzkTestChildren[index];
    std::strncpy(descriptor->hardwareId, child.hardwareId, sizeof(descriptor->hardwareId) - 1);
    descriptor->childNumber = child.number;
    // A new block is allocated on each call and the board keeps no pointer to it; it leaves with
    // the descriptor.
    auto* block = static_cast<SKzkTestPrivateData*>(KzkAllocatePool(sizeof(SKzkTestPrivateData)));
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    block->magic = kKzkTestPrivateMagic;
    block->childIndex = index;
    block->linkWidth = m_linkWidth;
    block->deviceId = m_boardDeviceId;
    descriptor->privateData = block;
    descriptor->privateDataSize = sizeof(*block);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestBoard::WriteControl(ULONG value)
{
    CKzkRegister* control = GetRegister(kKzkTestIndexControl);
    return control != nullptr ? control->Write(value) : STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS CKzkTestBoard::Start()
{
    // The board is set running before its interrupts are connected and enabled; Stop goes the
    // other way round.
    NTSTATUS status = WriteControl(kKzkTestControlRunning);
    if (!NT_SUCCESS(status))
        return status;
    // A second Start without a Stop keeps the existing connection.
    if (!m_interrupts.IsConnected()) {
        status = m_interrupts.Connect(&m_recordB.interrupt);
        if (!NT_SUCCESS(status))
            return status;
    }
    // Pending interrupts are cleared before the master enable, so that old status bits do not fire
    // at once.
    m_interrupts.ClearAll();
    return m_interrupts.SetMasterEnable(TRUE);
}

NTSTATUS CKzkTestBoard::Stop()
{
    KzkLogDriverEvent(KzkDriverObject(), "TestBoard Stop");
    // Skipped if Start never got as far as connecting. The results of these steps are dropped;
    // Stop reports only the control write.
    if (m_interrupts.IsConnected()) {
        m_interrupts.SetMasterEnable(FALSE);
        m_interrupts.MaskAll();
        m_interrupts.Disconnect();
    }
    return WriteControl(kKzkTestControlStopped);
}

NTSTATUS CKzkTestBoard::IsIdle()
{
    CKzkRegister* scratch = GetRegister(kKzkTestIndexScratch);
    // A missing scratch register counts as idle.
    if (scratch != nullptr && scratch->Read() == kKzkTestBusyValue)
        return STATUS_DEVICE_BUSY;
    return STATUS_SUCCESS;
}

ULONG CKzkTestBoard::GetInterfaceCount()
{
    return CKzkBusManager::GetInterfaceCount() + kOwnInterfaces;
}

NTSTATUS CKzkTestBoard::GetInterfaceInfo(ULONG index, SKzkBusInterfaceDescriptor* descriptor)
{
    ULONG base = CKzkBusManager::GetInterfaceCount();
    if (index < base)
        return CKzkBusManager::GetInterfaceInfo(index, descriptor);
    // With a base count of 2, indexes 2 to 6 are the board's own and 7 is refused.
    if (index >= base + kOwnInterfaces || descriptor == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    // The descriptor carries only a pointer to the GUID, so the GUIDs are static and outlive the
    // call.
    static const GUID service = KzkTestBusGuid(kKzkTestBusServiceGuid);
    static const GUID memory = KzkTestBusGuid(kKzkTestOnBoardMemoryGuid);
    static const GUID clock = KzkTestBusGuid(kKzkTestClockGuid);
    static const GUID interrupts = KzkTestBusGuid(kKzkTestInterruptServerGuid);
    descriptor->context = nullptr;
    descriptor->instance = 0;
    switch (index - base) {
    case kFirstService:
    case kSecondService: {
        // Both services share one GUID and version; only the instance, 1 or 2, tells them apart.
        CKzkTestBusService& object = index - base == kFirstService ? m_first : m_second;
        descriptor->guid = &service;
        descriptor->version = kKzkTestBusServiceVersion;
        descriptor->object = &object;
        descriptor->instance = object.Instance();
        break;
    }
    case kOnBoardMemory:
        descriptor->guid = &memory;
        descriptor->version = kKzkTestOnBoardMemoryVersion;
        descriptor->object = m_onBoardMemory.Interface();
        break;
    case kClock:
        descriptor->guid = &clock;
        descriptor->version = kKzkTestClockVersion;
        descriptor->object = m_clock.Interface();
        break;
    // The range check above leaves only kInterruptServer to arrive here.
    default:
        descriptor->guid = &interrupts;
        descriptor->version = kKzkTestInterruptServerVersion;
        descriptor->object = m_interrupts.Interface();
        break;
    }
    return STATUS_SUCCESS;
}
