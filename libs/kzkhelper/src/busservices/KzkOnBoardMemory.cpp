// The on-board memory, clock, genlock and SRI services.
#include "KzkOnBoardMemory.h"

#include "KzkChip.h"
#include "KzkServiceName.h"
#include "KzkTime.h"

namespace {

// InterlockedIncrement hands back the new count, so the first instance is numbered 1 and two made
// at the same moment still get different numbers. Nothing here counts down, so the number of a
// deleted instance is not given out again.
volatile LONG g_onBoardMemoriesMade = 0;
volatile LONG g_sriControllersMade = 0;

}  // namespace

// ---- On-board memory ----------------------------------------------------------------------
CKzkOnBoardMemory::CKzkOnBoardMemory(CKzkDebugManager* manager)
    : TKzkBusService<IKzkOnBoardMemory>(
          manager, KzkNumberedServiceName("OnBrdMem", InterlockedIncrement(&g_onBoardMemoriesMade)).text)
{
}

// Succeeds whatever m_memory holds, so a caller has to look at the values it gets. Either pointer
// may be null when that value is not wanted.
NTSTATUS CKzkOnBoardMemory::GetOnBoardMemory(PVOID* memory, ULONG* size)
{
    if (memory != nullptr)
        *memory = m_memory;
    if (size != nullptr)
        *size = m_usableSize;
    return STATUS_SUCCESS;
}

// ---- Clock ---------------------------------------------------------------------------------
CKzkClockService::CKzkClockService(CKzkDebugManager* manager) : TKzkBusService<IKzkClockService>(manager, "Clock", 7)
{
}

// A null register is accepted and empties the slot; the calls that need that slot then answer
// STATUS_DEVICE_NOT_READY. An index at or past keKzkClockRegisterCount changes nothing.
bool CKzkClockService::SetRegister(ULONG index, CKzkRegister* reg)
{
    if (index >= keKzkClockRegisterCount)
        return false;
    m_registers[index] = reg;
    return true;
}

NTSTATUS CKzkClockService::LoadClock(ULONG value)
{
    CKzkRegister* valueRegister = m_registers[keKzkClockValue];
    CKzkRegister* strobe = m_registers[keKzkClockStrobe];
    // Both registers are checked before the first write, so a half-configured clock is not given a
    // value without its strobe.
    if (valueRegister == nullptr || strobe == nullptr)
        return STATUS_DEVICE_NOT_READY;
    // The value has to stand in its register before the strobe moves. Writing 0 and then 1 gives a
    // rising edge even though the previous load left the strobe at 1.
    valueRegister->Write(value);
    strobe->Write(0);
    strobe->Write(1);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkClockService::ReadClock(ULONG* value)
{
    CKzkRegister* counter = m_registers[keKzkClockCounter];
    // The register is tested before the pointer, so a null pointer on a clock without a counter
    // gives STATUS_DEVICE_NOT_READY, not STATUS_INVALID_PARAMETER.
    if (counter == nullptr)
        return STATUS_DEVICE_NOT_READY;
    if (value == nullptr)
        return STATUS_INVALID_PARAMETER;
    *value = counter->Read();
    return STATUS_SUCCESS;
}

NTSTATUS CKzkClockService::SetClockField(ULONG value)
{
    CKzkRegister* field = m_registers[keKzkClockField];
    if (field == nullptr)
        return STATUS_DEVICE_NOT_READY;
    // The low 21 bits are kept and higher ones dropped without an error: 0x200001 is written as
    // 0x000001.
    field->Write(value & 0x1FFFFFu);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkClockService::CallClockSource(ULONG_PTR argument1, ULONG_PTR argument2)
{
    if (m_source == nullptr)
        return STATUS_DEVICE_NOT_READY;
    return m_source->ClockSourceCall(argument1, argument2);
}

// ---- Genlock server -------------------------------------------------------------------------
CKzkGenlockServer::CKzkGenlockServer(CKzkDebugManager* manager)
    : TKzkBusService<IKzkGenlockServer>(manager, "GlckSvr"), m_lock(keKzkLockSpin), m_clients(KzkNonPagedAllocator())
{
}

CKzkGenlockServer::~CKzkGenlockServer()
{
    // The nodes go with the list; the clients keep the references they were given.
    m_clients.RemoveAll();
}

NTSTATUS CKzkGenlockServer::AddClient(IKzkGenlockClient* client)
{
    if (client == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The newest client is the head of the walk: clients are kept in the order they came
    // and walked from the last one back.
    CKzkLockGuard guard(m_lock);
    // The same client can be added twice; each entry then holds its own reference and needs its
    // own RemoveClient.
    if (!m_clients.Append(client))
        return STATUS_UNSUCCESSFUL;
    client->AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CKzkGenlockServer::RemoveClient(IKzkGenlockClient* client)
{
    IKzkGenlockClient* found = nullptr;
    {
        CKzkLockGuard guard(m_lock);
        // The walk starts at the tail, so of two entries for one client the newer goes first.
        for (auto* node = m_clients.Tail(); node != nullptr; node = node->previous) {
            if (node->payload == client) {
                found = client;
                m_clients.Remove(node);
                break;
            }
        }
    }
    if (found == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Releases the reference AddClient took. This waits until the guard's scope has ended, because
    // the last Release may run the client's own teardown, which should not happen under the list
    // lock.
    found->Release();
    return STATUS_SUCCESS;
}

// Calls the clients newest first with m_lock held, so the list cannot change during the walk. The
// first failure ends it and is returned, and the older clients are then not told.
NTSTATUS CKzkGenlockServer::NotifyClients(ULONG value)
{
    CKzkLockGuard guard(m_lock);
    for (auto* node = m_clients.Tail(); node != nullptr; node = node->previous) {
        NTSTATUS status = node->payload->OnGenlockNotify(value);
        if (status < 0)
            return status;
    }
    return STATUS_SUCCESS;
}

// ---- SRI controller -------------------------------------------------------------------------
CKzkSriController::CKzkSriController(CKzkDebugManager* manager)
    : TKzkBusService<IKzkSriController>(
          manager, KzkNumberedServiceName("SRICtl", InterlockedIncrement(&g_sriControllersMade)).text, 7),
      m_levelLock(keKzkLockSpin)
{
}

// A borrowed lock belongs to whoever passed it to Initialize and must outlive this object; a lock
// made here is deleted here.
CKzkSriController::~CKzkSriController()
{
    if (!m_borrowedLock)
        delete m_accessLock;
    m_accessLock = nullptr;
}

// Chooses the lock that Read and Write serialize on, then stores the registers. It may be called
// again: a lock of its own is kept when none is passed, and dropped when one is lent. The swap
// itself is not guarded, so it must not overlap a Read or Write. Null registers are accepted here
// and caught later by HasRegisters.
NTSTATUS CKzkSriController::Initialize(CKzkRegister* status, CKzkRegister* address, CKzkRegister* fifoData,
                                       CKzkRegister* directData, CKzkRegister* fifoLevel, CKzkLock* accessLock)
{
    if (accessLock != nullptr) {
        if (!m_borrowedLock)
            delete m_accessLock;
        m_accessLock = accessLock;
        m_borrowedLock = 1;
    } else if (m_borrowedLock || m_accessLock == nullptr) {
        // A borrowed lock stays its owner's; this controller makes its own.
        m_borrowedLock = 0;
        // If this allocation fails, m_accessLock stays null and HasRegisters refuses later
        // transfers, whatever registers an earlier call stored.
        m_accessLock = new CKzkLock(keKzkLockSpin);
        if (m_accessLock == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_status = status;
    m_address = address;
    m_fifoData = fifoData;
    m_directData = directData;
    m_fifoLevel = fifoLevel;
    return STATUS_SUCCESS;
}

// The level counts free places, not queued entries: Write takes 0 as full, and Read takes
// kKzkSriFifoDepth or more as empty. Without a level register the answer is 0, the same as a full
// FIFO. Read and Write call this with the access lock held, so m_levelLock is the inner of the
// two.
ULONG CKzkSriController::GetFifoLevel()
{
    if (m_fifoLevel == nullptr)
        return 0;
    CKzkLockGuard guard(m_levelLock);
    return m_fifoLevel->Read();
}

// Polls up to 100 times with KzkStall(1) after each busy answer. It spins instead of sleeping
// because callers hold a spin lock.
bool CKzkSriController::WaitNotBusy()
{
    for (ULONG attempt = 0; attempt < 100; ++attempt) {
        if ((m_status->Read() & kKzkSriBusy) == 0)
            return true;
        KzkStall(1);
    }
    return false;
}

// Opens a direct transfer: 1 goes to the status register, and the address is written once the busy
// bit has cleared. EndDirect writes the 0 that closes it.
NTSTATUS CKzkSriController::BeginDirect(ULONG address)
{
    m_status->Write(1);
    if (!WaitNotBusy())
        return kKzkStatusSriTimeout;
    WriteAddress(address);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkSriController::EndDirect()
{
    if (!WaitNotBusy())
        return kKzkStatusSriTimeout;
    m_status->Write(0);
    return STATUS_SUCCESS;
}

bool CKzkSriController::HasRegisters() const
{
    return m_accessLock != nullptr && m_status != nullptr && m_address != nullptr && m_fifoData != nullptr &&
           m_directData != nullptr && m_fifoLevel != nullptr;
}

// Ten address bits go out, with m_pageBit placed at bit 10. With page bit 1, address 0x405 gives
// 0x400 | 0x005 = 0x405; with page bit 0 it gives 0x005.
void CKzkSriController::WriteAddress(ULONG address)
{
    m_address->Write((m_pageBit << 10) | (address & 0x3FFu));
}

NTSTATUS CKzkSriController::Write(ULONG access, ULONG address, ULONG value)
{
    // Checked before any lock is touched, since a spin lock may not be acquired above
    // DISPATCH_LEVEL.
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        return kKzkStatusBadSriCall;
    if (!HasRegisters())
        return STATUS_DEVICE_NOT_READY;
    CKzkLockGuard guard(*m_accessLock);
    if (access == keKzkSriQueued) {
        // A full FIFO is reported at once; the queued write does not wait for room.
        if (GetFifoLevel() == 0)
            return kKzkStatusSriTimeout;
        WriteAddress(address);
        // The low byte is replaced and the upper bits come from the cached value, which avoids
        // reading the FIFO: cached 0x1200 with value 0x1AB writes 0x12AB.
        m_fifoData->Write((m_fifoData->CachedValue() & ~0xFFu) | (value & 0xFFu));
        return STATUS_SUCCESS;
    }
    if (access != keKzkSriDirect)
        return STATUS_INVALID_PARAMETER_1;
    NTSTATUS status = BeginDirect(address);
    if (status < 0)
        return status;
    m_directData->Write((m_directData->CachedValue() & ~0xFFu) | (value & 0xFFu));
    return EndDirect();
}

NTSTATUS CKzkSriController::Read(ULONG access, ULONG address, ULONG* value)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        return kKzkStatusBadSriCall;
    if (value == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (!HasRegisters())
        return STATUS_DEVICE_NOT_READY;
    CKzkLockGuard guard(*m_accessLock);
    // The reply carries its address in bits 16 to 25, so the request is cut to the same ten bits
    // for comparison. For address 0x405, wanted is 0x005.
    const ULONG wanted = address & 0x3FFu;
    if (access == keKzkSriQueued) {
        // The answer comes after everything queued before it: wait for an empty FIFO.
        bool empty = false;
        for (ULONG attempt = 0; attempt < 100; ++attempt) {
            ULONG level = GetFifoLevel();
            if (level >= kKzkSriFifoDepth) {
                empty = true;
                break;
            }
            // The stall grows with the backlog, 32 for each entry still queued: two entries give
            // 64.
            KzkStall((kKzkSriFifoDepth - level) * 32);
        }
        if (!empty)
            return kKzkStatusSriTimeout;
        WriteAddress(address);
        ULONG result = m_fifoData->Read();
        // An address error is looked for before the attempt count, so it is reported even on the
        // last poll. After 100 stalls without valid data the read times out.
        for (ULONG attempt = 0; (result & kKzkSriDataValid) == 0; ++attempt) {
            if ((result & kKzkSriAddressError) != 0)
                return kKzkStatusSriInvalidAddress;
            if (attempt == 100)
                return kKzkStatusSriTimeout;
            KzkStall(10);
            result = m_fifoData->Read();
        }
        // Valid data can still belong to another request. Flag bits aside, 0x00050033 answers
        // address 5 with the byte 0x33; if 6 was wanted, it is refused.
        if ((result & kKzkSriAddressError) != 0 || ((result >> 16) & 0x3FFu) != wanted)
            return kKzkStatusSriInvalidAddress;
        *value = result & 0xFFu;
        return STATUS_SUCCESS;
    }
    if (access != keKzkSriDirect)
        return STATUS_INVALID_PARAMETER_1;
    NTSTATUS status = BeginDirect(address);
    if (status < 0)
        return status;
    ULONG result = m_directData->Read();
    if ((result & kKzkSriAddressError) != 0)
        return kKzkStatusSriInvalidAddress;
    // Data before the request was answered: the bus is out of step.
    if ((result & kKzkSriDataValid) != 0)
        return kKzkStatusSriHpDataAlreadyValid;
    // Valid data was ruled out just above, so the loop runs at least once. It stalls at most 1000
    // times before timing out.
    for (ULONG attempt = 0; (result & kKzkSriDataValid) == 0; ++attempt) {
        if (attempt == 1000)
            return kKzkStatusSriTimeout;
        KzkStall(2);
        result = m_directData->Read();
        if ((result & kKzkSriAddressError) != 0)
            return kKzkStatusSriInvalidAddress;
    }
    if (((result >> 16) & 0x3FFu) != wanted)
        return kKzkStatusSriInvalidAddress;
    *value = result & 0xFFu;
    // The byte is already stored when EndDirect can still time out, so the caller must go by the
    // status and not by the value.
    return EndDirect();
}
