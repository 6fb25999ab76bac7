// The FIFO DMA engine's progress counting and the host transfer controller.
#include "KzkBusServices.h"

#include "KzkChip.h"
#include "KzkInterruptServer.h"
#include "KzkServiceName.h"

namespace {

// FIFO DMA objects alive, and transfer controllers made, in this driver.
volatile LONG g_fifoDmaAlive = 0;
// This count only goes up, so a controller's number is not reused after another is destroyed.
volatile LONG g_transferControllersMade = 0;

}  // namespace

CKzkFifoDma::CKzkFifoDma(CKzkDebugManager* manager)
    : TKzkBusService<IKzkFifoDma>(manager,
                                  KzkNumberedServiceName("FifoDMA", InterlockedIncrement(&g_fifoDmaAlive)).text, 7),
      m_source{}
{
}

CKzkFifoDma::~CKzkFifoDma()
{
    // Balances the constructor's increment. A transfer controller is counted here too, because its
    // base part is a CKzkFifoDma.
    InterlockedDecrement(&g_fifoDmaAlive);
}

LONG CKzkFifoDma::LiveCount()
{
    return g_fifoDmaAlive;
}

// The record is copied, but the registers and the interrupt server it points to are used later and
// must outlive this use. The mode also decides what m_progress means: events not yet taken in
// interrupt mode, the last register reading in hardware mode.
NTSTATUS CKzkFifoDma::SetCounterSource(const SKzkCounterSource* source)
{
    if (source == nullptr)
        return STATUS_INVALID_PARAMETER;
    m_source = *source;
    if (m_source.capacity == 0)
        return STATUS_INVALID_PARAMETER;
    switch (m_source.mode) {
    case keKzkCounterFromInterrupts: {
        if (m_source.sourceId == 0 || m_source.interruptServer == nullptr)
            return STATUS_INVALID_PARAMETER;
        // All slots start free. This is set before the handler is registered, since events may
        // arrive as soon as it is.
        InterlockedExchange(&m_freeSlots, static_cast<LONG>(m_source.capacity));
        NTSTATUS status = m_source.interruptServer->RegisterHandler(m_source.sourceId, this,
                                                                    keKzkHandlerServiceRoutine, nullptr);
        InterlockedExchange(&m_progress, 0);
        return status;
    }
    case keKzkCounterFromHardware:
        if (m_source.freeSlotRegister == nullptr || m_source.progressRegister == nullptr)
            return STATUS_INVALID_PARAMETER;
        // The present reading becomes the base from which the first TakeDelta measures.
        InterlockedExchange(&m_progress, static_cast<LONG>(m_source.progressRegister->Read()));
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS CKzkFifoDma::CountEvent(ULONGLONG, ULONG events)
{
    if (m_source.eventMask != kKzkCounterTwoPhaseMask) {
        // One call counts one slot and one step of progress, however many of the selected bits are
        // set.
        if ((events & m_source.eventMask) != 0) {
            InterlockedIncrement(&m_freeSlots);
            InterlockedIncrement(&m_progress);
        }
        return STATUS_SUCCESS;
    }
    // Two-phase counting: event 2 opens a phase (a slot is free again), event 4 closes it
    // (the transfer of the phase completed); 6 is both at once.
    LONG phase = m_phase;
    // Phase 1 is closed and 2 is open. Starting closed, the events 2, 2, 6 free three slots and
    // move progress 0, 1, 3, ending closed: a second 2 also completes the phase before it, and a 6
    // in an open phase completes both that phase and its own. Freed slots therefore lead progress
    // by one exactly while a phase is open. Values are compared whole, so 3 or 7 counts nothing.
    switch (events) {
    case 2:
        InterlockedIncrement(&m_freeSlots);
        if (phase == 2)
            InterlockedIncrement(&m_progress);
        else if (phase == 1)
            InterlockedExchange(&m_phase, 2);
        break;
    case 4:
        if (phase == 2) {
            InterlockedIncrement(&m_progress);
            InterlockedExchange(&m_phase, 1);
        }
        break;
    case 6:
        if (phase == 1) {
            InterlockedIncrement(&m_freeSlots);
            InterlockedIncrement(&m_progress);
        } else if (phase == 2) {
            InterlockedIncrement(&m_freeSlots);
            InterlockedExchangeAdd(&m_progress, 2);
            InterlockedExchange(&m_phase, 1);
        }
        break;
    default:
        break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkFifoDma::OnDeferredEvent(ULONGLONG, ULONG)
{
    return STATUS_SUCCESS;
}

ULONG CKzkFifoDma::ReadCounter()
{
    // In hardware mode the register is the source and m_freeSlots just keeps its last reading; in
    // interrupt mode CountEvent keeps the count.
    if (m_source.mode == keKzkCounterFromHardware && m_source.freeSlotRegister != nullptr)
        InterlockedExchange(&m_freeSlots, static_cast<LONG>(m_source.freeSlotRegister->Read()));
    return static_cast<ULONG>(m_freeSlots);
}

ULONG CKzkFifoDma::GetCapacity()
{
    return m_source.capacity;
}

// Returns the progress since the previous call and makes the present state the new base.
ULONG CKzkFifoDma::TakeDelta()
{
    if (m_source.mode == keKzkCounterFromHardware) {
        if (m_source.progressRegister == nullptr)
            return 0;
        LONG current = static_cast<LONG>(m_source.progressRegister->Read());
        LONG delta = current - m_progress;
        // The hardware counter wrapped at its modulus.
        if (delta < 0)
            delta += static_cast<LONG>(m_source.modulus);
        // With a modulus of 256, a base of 250 and a reading of 4 give -246 + 256 = 10. A full
        // extra turn of the counter cannot be seen, so calls must come less than one modulus
        // apart.
        InterlockedExchange(&m_progress, current);
        return static_cast<ULONG>(delta);
    }
    // Reading and clearing in one exchange keeps an event that arrives in between from being lost.
    if (m_source.mode == keKzkCounterFromInterrupts)
        return static_cast<ULONG>(InterlockedExchange(&m_progress, 0));
    return 0;
}

ULONG CKzkFifoDma::ResetCounter()
{
    if (m_source.mode == keKzkCounterFromHardware && m_source.progressRegister != nullptr)
        InterlockedExchange(&m_progress, static_cast<LONG>(m_source.progressRegister->Read()));
    // Counting resumes from the closed phase. In interrupt mode the progress not yet taken stays
    // in place for TakeDelta.
    InterlockedExchange(&m_phase, 1);
    return static_cast<ULONG>(m_progress);
}

CKzkTransferController::CKzkTransferController(CKzkDebugManager* manager)
    : CKzkFifoDma(manager),
      m_transferDebug(manager,
                      KzkNumberedServiceName("GTfrCtl_", InterlockedIncrement(&g_transferControllersMade)).text)
{
}

CKzkTransferController::~CKzkTransferController() = default;

bool CKzkTransferController::SetRegister(ULONG index, CKzkRegister* reg)
{
    if (index >= keKzkTransferRegisterCount)
        return false;
    m_registers[index] = reg;
    return true;
}

// Takes no lock, so callers must keep two transfers from being programmed at once.
NTSTATUS CKzkTransferController::ProgramHostTransfer(ULONG onBoardAddress, ULONG pitch, ULONG width, LONG direction,
                                                     ULONGLONG hostAddress, ULONG count, BOOLEAN notify)
{
    if (ReadCounter() == 0)
        return STATUS_UNSUCCESSFUL;
    if ((onBoardAddress & 31) != 0)
        return STATUS_INVALID_PARAMETER_1;
    if ((pitch & 3) != 0)
        return STATUS_INVALID_PARAMETER_2;
    // All registers are checked before the first write, so a missing one cannot leave a transfer
    // half programmed.
    for (CKzkRegister* reg : m_registers) {
        if (reg == nullptr)
            return STATUS_DEVICE_NOT_READY;
    }
    m_registers[keKzkTransferOnBoardAddress]->Write(onBoardAddress & 0x3FFFFFFFu);
    m_registers[keKzkTransferHostLow]->Write(static_cast<ULONG>(hostAddress & 0xFFFFFFFFu));
    // The host address is split over two registers: 0x123456789 goes out as 0x23456789 and 0x1.
    m_registers[keKzkTransferHostHigh]->Write(static_cast<ULONG>(hostAddress >> 32));
    m_registers[keKzkTransferCount]->Write(count & 0x1FFFu);
    // Pitch takes 13 bits from bit 16 and width the low 11, so a pitch of 0x100 and a width of
    // 0x40 give 0x01000040. Larger values are cut, so callers keep pitch and count to 0x1FFF at
    // most and width to 0x7FF.
    m_registers[keKzkTransferGeometry]->Write(((pitch & 0x1FFFu) << 16) | (width & 0x7FFu));
    ULONG command = 0;
    if (pitch != 0)
        command |= kKzkTransferPitched;
    if (direction == 1)
        command |= kKzkTransferToBoard;
    if (notify)
        command |= kKzkTransferNotify;
    m_registers[keKzkTransferCommand]->Write(command);
    // The second write, with the start bit, starts the transfer.
    m_registers[keKzkTransferCommand]->Write(command | kKzkTransferStart);
    return STATUS_SUCCESS;
}
