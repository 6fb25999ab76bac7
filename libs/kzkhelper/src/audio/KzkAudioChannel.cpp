// The audio capture and playback channels of a board.
#include "KzkAudioChannel.h"

#include "../busservices/KzkServiceName.h"
#include "KzkChip.h"
#include "KzkInterruptServer.h"

namespace {

// Capture and playback channels alive in this driver.
volatile LONG g_captureChannelsAlive = 0;
// Besides counting, the incremented value numbers the name of the channel under construction. The
// destructor takes the count back down.
volatile LONG g_playChannelsAlive = 0;

// The checks both directions make before anything is written.
NTSTATUS CheckTransfer(ULONG address, ULONG length, ULONG tracks, ULONG granularity, ULONG maximumTracks)
{
    // A granularity of 0 switches the alignment check off, which also keeps the remainder from
    // dividing by zero.
    if (granularity != 0 && address % granularity != 0)
        return STATUS_INVALID_PARAMETER_1;
    // Below 8 or above the maximum the control word would carry a word count of 0.
    if (length < kKzkAudioMinimumTransfer || length > kKzkAudioMaximumTransfer)
        return STATUS_INVALID_PARAMETER_2;
    // Only oddness and the maximum are tested here. A count such as 0 or 6 can pass and is then
    // refused by KzkAudioTrackCode.
    if ((tracks & 1) != 0 || tracks > maximumTracks)
        return STATUS_INVALID_PARAMETER_3;
    return STATUS_SUCCESS;
}

}  // namespace

// The code is the base-2 logarithm of the track count less one, so 2 tracks give 0 and 16 give 3.
// For other counts the result is false and *code is left untouched.
bool KzkAudioTrackCode(ULONG tracks, ULONG* code)
{
    switch (tracks) {
    case 2:
        *code = 0;
        return true;
    case 4:
        *code = 1;
        return true;
    case 8:
        *code = 2;
        return true;
    case 16:
        *code = 3;
        return true;
    default:
        return false;
    }
}

// The length goes in as 32-bit words with the lowest bit cleared, so it is rounded down to a
// multiple of 8 bytes: 4096 gives 1024, 12 gives 2 and 4 gives 0. The mask also drops bits above
// 15, so 262144 bytes would give 0. CheckTransfer has to run first to keep such lengths out.
ULONG KzkAudioControlWord(ULONG trackCode, ULONG length)
{
    return kKzkAudioControlGo | kKzkAudioControlBase | (trackCode << kKzkAudioTrackShift) | ((length >> 2) & 0xFFFEu);
}

// ---- Capture ----------------------------------------------------------------------------

CKzkAudioCaptureChannel::CKzkAudioCaptureChannel(CKzkDebugManager* manager, ULONG granularity)
    : TKzkBusService<IKzkAudioCaptureChannel>(
          manager, KzkNumberedServiceName("ACaptur_", InterlockedIncrement(&g_captureChannelsAlive)).text),
      m_granularity(granularity),
      m_lock(keKzkLockSpin)
{
}

CKzkAudioCaptureChannel::~CKzkAudioCaptureChannel()
{
    InterlockedDecrement(&g_captureChannelsAlive);
}

LONG CKzkAudioCaptureChannel::LiveCount()
{
    return g_captureChannelsAlive;
}

NTSTATUS CKzkAudioCaptureChannel::ProgramAudioCapture(ULONG address, ULONG length, ULONG tracks)
{
    // Held to the end, so that two callers cannot mix the address of one transfer with the control
    // word of another.
    CKzkLockGuard guard(m_lock);
    NTSTATUS status = CheckTransfer(address, length, tracks, m_granularity, m_maximumTracks);
    if (!NT_SUCCESS(status))
        return status;
    if (m_control == nullptr || m_address == nullptr)
        return STATUS_DEVICE_NOT_READY;
    // The address goes before the control word, because that word carries the go bit. Only the low
    // 30 bits are written.
    m_address->Write(address & 0x3FFFFFFFu);
    ULONG code = 0;
    if (!KzkAudioTrackCode(tracks, &code))
        return STATUS_INVALID_PARAMETER_3;
    return m_control->Write(KzkAudioControlWord(code, length));
}

NTSTATUS CKzkAudioCaptureChannel::SetSelection(ULONG value, ULONG, ULONG_PTR argument)
{
    // One bit in common with the mask is enough. The value is then passed on whole, including bits
    // outside the mask, and a mask of 0 refuses everything.
    if ((value & m_selectionMask) == 0)
        return STATUS_INVALID_PARAMETER;
    if (m_selection == nullptr)
        return STATUS_DEVICE_NOT_READY;
    return m_selection->Select(value, m_channel, argument);
}

NTSTATUS CKzkAudioCaptureChannel::QuerySelection(ULONG, ULONG_PTR a, ULONG_PTR b)
{
    if (m_selection == nullptr)
        return STATUS_DEVICE_NOT_READY;
    return m_selection->QuerySelection(m_channel, a, b);
}

NTSTATUS CKzkAudioCaptureChannel::ReadPosition(ULONG* position)
{
    if (m_position == nullptr || position == nullptr)
        return STATUS_INVALID_PARAMETER;
    *position = m_position->Read();
    return STATUS_SUCCESS;
}

// ---- Playback ---------------------------------------------------------------------------

CKzkAudioPlayChannel::CKzkAudioPlayChannel(CKzkDebugManager* manager, ULONG granularity)
    : TKzkBusService<IKzkAudioPlayChannel>(
          manager, KzkNumberedServiceName("APlay_", InterlockedIncrement(&g_playChannelsAlive)).text),
      m_granularity(granularity)
{
}

CKzkAudioPlayChannel::~CKzkAudioPlayChannel()
{
    InterlockedDecrement(&g_playChannelsAlive);
}

LONG CKzkAudioPlayChannel::LiveCount()
{
    return g_playChannelsAlive;
}

NTSTATUS CKzkAudioPlayChannel::SetAudioPlayRegisters(CKzkRegister* control, CKzkRegister* address, ULONG channel,
                                                     ULONG channelValue, IKzkAudioProgress* progress)
{
    m_control = control;
    m_address = address;
    m_channel = channel;
    m_channelValue = channelValue;
    m_progress = progress;
    // The members are already stored when a null control register is reported, so later transfers
    // fail with STATUS_DEVICE_NOT_READY. A null address register is not reported here but has the
    // same effect on them.
    if (m_control == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    return m_control->Write(kKzkAudioControlPlayIdle);
}

// KeSynchronizeExecution runs the routine at the interrupt's IRQL with its spin lock held, so
// routines passed here must not wait or touch pageable memory. Without a connected interrupt there
// is no service routine to keep out, and a direct call is enough.
void CKzkAudioPlayChannel::Synchronized(PKSYNCHRONIZE_ROUTINE routine)
{
    CKzkInterruptObject* interrupt = m_interruptServer != nullptr ? m_interruptServer->InterruptObject() : nullptr;
    if (interrupt != nullptr && interrupt->IsConnected())
        KeSynchronizeExecution(interrupt->Interrupt(), routine, this);
    else
        routine(this);
}

// Compares the two transfer counts in either direction. With programmed 10, completed 7 and a
// threshold of 3, the distance of 3 sets programmed back to 7 and raises m_resyncDue; a threshold
// of 4 would leave both alone. Equal counts return early, so even a threshold of 0 causes no
// resync without drift.
BOOLEAN CKzkAudioPlayChannel::ResyncIfDrifted(PVOID context)
{
    auto* self = static_cast<CKzkAudioPlayChannel*>(context);
    self->m_resyncDue = false;
    const ULONG programmed = self->m_programmed;
    const ULONG completed = self->m_completed;
    if (programmed == completed || self->m_resyncEnabled == 0)
        return TRUE;
    const ULONG distance = programmed > completed ? programmed - completed : completed - programmed;
    if (distance >= static_cast<ULONG>(self->m_resyncThreshold)) {
        self->m_resyncs = self->m_resyncs + 1;
        self->m_programmed = completed;
        self->m_resyncDue = true;
    }
    return TRUE;
}

BOOLEAN CKzkAudioPlayChannel::CountProgrammed(PVOID context)
{
    auto* self = static_cast<CKzkAudioPlayChannel*>(context);
    self->m_programmed = self->m_programmed + 1;
    return TRUE;
}

NTSTATUS CKzkAudioPlayChannel::ProgramAudioPlayback(ULONG address, ULONG length, ULONG tracks, PVOID* next)
{
    NTSTATUS status = CheckTransfer(address, length, tracks, m_granularity, m_maximumTracks);
    if (!NT_SUCCESS(status))
        return status;
    if (m_control == nullptr || m_address == nullptr)
        return STATUS_DEVICE_NOT_READY;
    m_address->Write(address & 0x3FFFFFFFu);
    // The counts are compared and reset with the service routine kept out, so that an
    // interrupt in the middle cannot be lost between them; the path restarts after.
    Synchronized(&ResyncIfDrifted);
    // ResyncIfDrifted clears the flag on each call, so it speaks for this transfer only.
    if (m_resyncDue)
        m_control->Write(0);
    ULONG code = 0;
    if (!KzkAudioTrackCode(tracks, &code))
        return STATUS_INVALID_PARAMETER_3;
    m_control->Write(KzkAudioControlWord(code, length));
    if (next != nullptr) {
        *next = nullptr;
        PVOID buffer = nullptr;
        // A missing progress object or a failed NextBuffer leaves *next null; the transfer has
        // already been started and still succeeds.
        if (m_progress != nullptr && NT_SUCCESS(m_progress->NextBuffer(&buffer, m_channel)))
            *next = buffer;
    }
    // Reached only once the control word is written, so refused transfers are not counted.
    Synchronized(&CountProgrammed);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkAudioPlayChannel::ArmProgress(ULONG value)
{
    if (m_progress == nullptr)
        return STATUS_DEVICE_NOT_READY;
    return m_progress->Arm(value, m_channel);
}

NTSTATUS CKzkAudioPlayChannel::QueryProgress(ULONG, ULONG_PTR a, ULONG_PTR b)
{
    if (m_progress == nullptr)
        return STATUS_DEVICE_NOT_READY;
    return m_progress->Query(m_channel, a, b);
}

NTSTATUS CKzkAudioPlayChannel::SetRunning(UCHAR running)
{
    // Only the flag changes, no register. ProgramAudioPlaybackIfIdle refuses transfers while it is
    // non-zero.
    m_running = running;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkAudioPlayChannel::ProgramAudioPlaybackIfIdle(ULONG address, ULONG length, ULONG tracks)
{
    if (m_running != 0)
        return STATUS_INVALID_DEVICE_STATE;
    // A non-null pointer makes ProgramAudioPlayback call NextBuffer as usual; the buffer it
    // returns is dropped here.
    PVOID scratch = nullptr;
    return ProgramAudioPlayback(address, length, tracks, &scratch);
}

NTSTATUS CKzkAudioPlayChannel::OnAudioInterrupt(ULONGLONG, ULONG events)
{
    if ((events & 2) != 0)
        m_completed = m_completed + 1;
    if ((events & 4) != 0)
        m_secondEvents = m_secondEvents + 1;
    // Whatever event bits came in, the counts leave here equal. With programmed 5 and completed 4,
    // event bit 2 brings completed to 5 and nothing more happens; without that bit a mismatch is
    // counted and completed is set to 5.
    if (m_programmed != m_completed) {
        m_mismatches = m_mismatches + 1;
        m_completed = m_programmed;
    }
    return STATUS_SUCCESS;
}
