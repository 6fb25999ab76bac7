// The capture path: DMA address, pitch and format, second window, proc-amp, time stamp and
// status record; with a timing generator, the input standard's code.
#include "../busservices/KzkServiceName.h"
#include "KzkVideoShared.h"

using namespace kzkvideo;

namespace {

// Capture channels alive in this driver.
volatile LONG g_captureAlive = 0;


}  // namespace

namespace kzkvideo {

// Turning the window off is asked for by the disable field mode with the other four values zero;
// other arguments program a window. The caller owns the disabled flag and must keep it between
// calls, since it decides whether a repeated disable touches the registers.
NTSTATUS ProgramSecondWindow(CKzkRegister* address, CKzkRegister* control, ULONG granularity, BOOLEAN* disabled,
                             ULONG windowAddress, ULONG componentBits, ULONG fieldMode, ULONG valueC, ULONG valueD,
                             ULONG controlWrites)
{
    if (windowAddress == 0 && componentBits == 0 && fieldMode == kKzkSecondWindowDisable && valueC == 0 &&
        valueD == 0) {
        if (*disabled)
            return STATUS_SUCCESS;
        address->Write(address->CachedValue() & 0xC0000000u);
        // This mask differs from the one used for enabling in bit 31, which it clears as well. The
        // other cleared bits are the field mode, the ten-bit flag and the fields of valueC and
        // valueD.
        control->Write(control->CachedValue() & 0x7C7C0FC0u);
        *disabled = TRUE;
        return STATUS_SUCCESS;
    }
    *disabled = FALSE;
    // The flag is already FALSE here, so after a rejected window the next disable writes the
    // registers again. The registers themselves are untouched on this path.
    if (NTSTATUS status = CheckWindow(windowAddress, granularity, componentBits); !NT_SUCCESS(status))
        return status;
    // The address goes in before the control word that carries kStart. Bits outside the address
    // field keep their cached value.
    address->Write((address->CachedValue() & ~kAddressField) | (windowAddress & kAddressField));
    const ULONG value = (control->CachedValue() & 0xFC7C0FC0u) | kStart | ((fieldMode & 3) << 24) |
                        (TenBit(componentBits) << 23) | ((valueC & 0x3F) << 12) | (valueD & 0x3F);
    // The same word is written as often as the caller asks. A count of zero would change the
    // address and leave the control register as it was.
    for (ULONG i = 0; i < controlWrites; ++i)
        control->Write(value);
    return STATUS_SUCCESS;
}

}  // namespace kzkvideo

// The count is raised once and the new value handed on, so both debug names of a channel carry the
// same number. It is the number of live channels at that moment, not a lasting identity: a number
// can come round again after a channel is destroyed.
CKzkCaptureChannel::CKzkCaptureChannel(CKzkDebugManager* manager, ULONG granularity)
    : CKzkCaptureChannel(manager, granularity, InterlockedIncrement(&g_captureAlive))
{
}

CKzkCaptureChannel::CKzkCaptureChannel(CKzkDebugManager* manager, ULONG granularity, LONG number)
    : TKzkBusService<IKzkCaptureChannel>(manager, KzkNumberedServiceName("Captur_", number).text),
      m_granularity(granularity),
      m_procAmpDebug(manager, KzkNumberedServiceName("ProcAmp_", number).text)
{
}

CKzkCaptureChannel::~CKzkCaptureChannel()
{
    InterlockedDecrement(&g_captureAlive);
}

LONG CKzkCaptureChannel::LiveCount()
{
    return g_captureAlive;
}

// This clears the proc-amp registers and their flag, so SetProcAmpRegisters has to be called after
// it. Registers in other roles, such as the time stamp and status ones, stay as they were.
void CKzkCaptureChannel::SetCaptureRegisters(CKzkRegister* pitch, CKzkRegister* address, CKzkRegister* control,
                                             CKzkRegister* secondAddress, CKzkRegister* secondControl)
{
    m_registers[keKzkVideoPitch] = pitch;
    m_registers[keKzkVideoAddress] = address;
    m_registers[keKzkVideoControl] = control;
    m_registers[keKzkVideoSecondAddress] = secondAddress;
    m_registers[keKzkVideoSecondControl] = secondControl;
    m_registers[keKzkVideoProcAmp1] = nullptr;
    m_registers[keKzkVideoProcAmp2] = nullptr;
    m_registers[keKzkVideoProcAmp3] = nullptr;
    m_procAmpAvailable = FALSE;
    m_secondWindowAvailable = secondAddress != nullptr && secondControl != nullptr;
}

void CKzkCaptureChannel::SetProcAmpRegisters(CKzkRegister* first, CKzkRegister* second, CKzkRegister* third)
{
    m_registers[keKzkVideoProcAmp1] = first;
    m_registers[keKzkVideoProcAmp2] = second;
    m_registers[keKzkVideoProcAmp3] = third;
    m_procAmpAvailable = first != nullptr && second != nullptr && third != nullptr;
}

// A role out of range is ignored without a status. The two availability flags aren't updated here,
// so setting the second window or proc-amp roles this way doesn't turn those features on.
void CKzkCaptureChannel::SetRegister(EKzkVideoRegister role, CKzkRegister* reg)
{
    if (role < keKzkVideoRegisterCount)
        m_registers[role] = reg;
}

NTSTATUS CKzkCaptureChannel::CallRunListener(BOOLEAN run)
{
    return m_runListener != nullptr ? m_runListener(m_runArgument, run) : STATUS_UNSUCCESSFUL;
}

void CKzkCaptureChannel::WritePitch(ULONG pitch)
{
    // The register counts in units of 4 bytes: a pitch of 5120 becomes 1280 before the mask, and
    // the low two bits of the pitch are lost. A missing register is skipped silently, and
    // ProgramCapture carries on.
    if (CKzkRegister* reg = m_registers[keKzkVideoPitch])
        reg->Write((pitch >> 2) & kPitchField);
}

bool CKzkCaptureChannel::SurfaceFormat(ULONG surfaceKind, ULONG* format, ULONG* flag)
{
    switch (surfaceKind) {
    case 1:
    case 3:
        *format = 6;
        *flag = 1;
        return true;
    case kKzkSurfaceKindYuyv:
        *format = 0;
        *flag = 0;
        return true;
    case kKzkSurfaceKindYuayva:
        *format = 4;
        *flag = 1;
        return true;
    // The outputs are left alone for an unknown kind, so the caller must look at the result before
    // using them.
    default:
        return false;
    }
}

NTSTATUS CKzkCaptureChannel::ProgramCapture(ULONG address, ULONG componentBits, ULONG, ULONG fieldMode, ULONG pitch,
                                            ULONG surfaceKind)
{
    // The window is checked before the first register write, so a bad address leaves the current
    // programming in place.
    if (NTSTATUS status = CheckWindow(address, m_granularity, componentBits); !NT_SUCCESS(status))
        return status;
    CKzkRegister* addressRegister = m_registers[keKzkVideoAddress];
    CKzkRegister* control = m_registers[keKzkVideoControl];
    if (addressRegister == nullptr || control == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    addressRegister->Write(address & kAddressField);
    WritePitch(pitch);
    ULONG format = 0;
    ULONG flag = 0;
    // The address and pitch are already written when an unknown surface kind is found; the control
    // register is not, so this failure doesn't write kStart.
    if (!SurfaceFormat(surfaceKind, &format, &flag))
        return STATUS_UNSUCCESSFUL;
    // The control word is built whole, with no cached bits kept. Kind 1 with fieldMode 3 gives
    // 0x07600000: flag in bit 26, field mode in 24 and 25, format 6 in 20 to 22, before kStart and
    // the ten-bit flag are added.
    control->Write(kStart | (flag << 26) | ((fieldMode & 3) << 24) | (TenBit(componentBits) << 23) |
                   ((format & 7) << 20));
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCaptureChannel::ProgramSecondWindow(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG valueC,
                                                 ULONG valueD)
{
    // The pointers are tested as well as the flag, because SetRegister can replace them without
    // changing the flag.
    if (!m_secondWindowAvailable || m_registers[keKzkVideoSecondAddress] == nullptr ||
        m_registers[keKzkVideoSecondControl] == nullptr)
        return STATUS_NOT_SUPPORTED;
    return kzkvideo::ProgramSecondWindow(m_registers[keKzkVideoSecondAddress], m_registers[keKzkVideoSecondControl],
                                         m_granularity, &m_secondWindowDisabled, address, componentBits, fieldMode,
                                         valueC, valueD, 2);
}

NTSTATUS CKzkCaptureChannel::SetProcAmp(LONG p1, LONG p2, LONG p3, LONG p4, LONG p5, LONG p6)
{
    if (!m_procAmpAvailable || m_registers[keKzkVideoProcAmp1] == nullptr ||
        m_registers[keKzkVideoProcAmp2] == nullptr || m_registers[keKzkVideoProcAmp3] == nullptr)
        return STATUS_NOT_SUPPORTED;
    // Bits 7 to 17 become an 11-bit field, with negative values in two's complement: 0x10000 gives
    // 0x200 and -0x10000 gives 0x600.
    auto field = [](LONG value) { return static_cast<ULONG>(value >> 7) & 0x7FFu; };
    // p1 loses its low 16 bits and is moved up by 64, so 0x100000 gives 80. Bits 6 to 16 of p2
    // land in bits 16 to 26, so 0x10000 puts 0x400 in the upper half.
    m_registers[keKzkVideoProcAmp1]->Write((static_cast<ULONG>((p1 >> 16) + 64) & 0x7FFu) |
                                           ((static_cast<ULONG>(p2) & 0x1FFC0u) << 10));
    m_registers[keKzkVideoProcAmp2]->Write(field(p3) | (field(p4) << 16));
    m_registers[keKzkVideoProcAmp3]->Write(field(p5) | (field(p6) << 16));
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCaptureChannel::ReadInfoRegister(ULONG* word)
{
    if (m_registers[keKzkVideoInfo] == nullptr || word == nullptr)
        return STATUS_INVALID_PARAMETER;
    *word = m_registers[keKzkVideoInfo]->Read();
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCaptureChannel::GetTimeStamp(ULONGLONG* stamp, ULONG* word)
{
    if (stamp == nullptr || word == nullptr)
        return STATUS_INVALID_PARAMETER;
    *stamp = 0;
    *word = 0;
    // The outputs are cleared before this lookup, so a channel without these registers returns
    // zeros along with STATUS_NOT_SUPPORTED.
    CKzkRegister* low = m_registers[keKzkVideoTimeLow];
    CKzkRegister* high = m_registers[keKzkVideoTimeHigh];
    CKzkRegister* third = m_registers[keKzkVideoTimeWord];
    if (low == nullptr || high == nullptr || third == nullptr)
        return STATUS_NOT_SUPPORTED;
    // The high word is held in 64 bits so that the shift by 32 below keeps it.
    const ULONGLONG upper = high->Read();
    *stamp = (upper << 32) | low->Read();
    *word = third->Read();
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCaptureChannel::GetStatus(SKzkVideoStatusRecord* record)
{
    // The caller fills in size beforehand as a check on the record layout. It is set again below
    // because the whole record is zeroed.
    if (record == nullptr || record->size != sizeof(SKzkVideoStatusRecord))
        return STATUS_INVALID_PARAMETER;
    CKzkRegister* const* r = m_registers;
    // A group takes part when both its value registers and its status register are present. One
    // usable group is enough for success; the valid flags of the others stay 0.
    const bool groupC = r[keKzkVideoGroupC1] && r[keKzkVideoGroupC2] && r[keKzkVideoGroupCStatus];
    const bool groupA = r[keKzkVideoGroupA1] && r[keKzkVideoGroupA2] && r[keKzkVideoGroupABStatus];
    const bool groupB = r[keKzkVideoGroupB1] && r[keKzkVideoGroupB2] && r[keKzkVideoGroupABStatus];
    const bool line = r[keKzkVideoLine] != nullptr;
    if (!groupA && !groupB && !groupC && !line)
        return STATUS_NOT_SUPPORTED;
    RtlZeroMemory(record, sizeof(*record));
    record->size = sizeof(SKzkVideoStatusRecord);
    if (groupC) {
        record->groupCValid = (r[keKzkVideoGroupCStatus]->Read() >> 2) & 1;
        if (record->groupCValid) {
            record->groupCFirst = r[keKzkVideoGroupC1]->Read();
            record->groupCSecond = r[keKzkVideoGroupC2]->Read();
        }
    }
    if (groupA || groupB) {
        // Groups A and B share this register, so it is read once and both flags come from the same
        // sample. Bit 0 stands for A and either of bits 1 and 2 for B: a status of 4 makes B valid
        // and A not.
        const ULONG status = r[keKzkVideoGroupABStatus]->Read();
        if (groupA) {
            record->groupAValid = status & 1;
            if (record->groupAValid) {
                record->groupAFirst = r[keKzkVideoGroupA1]->Read();
                record->groupASecond = r[keKzkVideoGroupA2]->Read();
            }
        }
        if (groupB) {
            record->groupBValid = (status & 6) != 0 ? 1 : 0;
            if (record->groupBValid) {
                record->groupBFirst = r[keKzkVideoGroupB1]->Read();
                record->groupBSecond = r[keKzkVideoGroupB2]->Read();
            }
        }
    }
    if (line) {
        // The value sits in bits 16 to 26: 0x02580000 gives 600. No status bit covers it, so it is
        // marked valid whenever the register exists.
        record->lineValue = (r[keKzkVideoLine]->Read() >> 16) & 0x7FFu;
        record->lineValid = 1;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCaptureChannel::StartCapture()
{
    // The state changes before the listener runs, so a listener that asks already sees the channel
    // running. Its result is dropped.
    m_running = TRUE;
    if (m_runListener != nullptr)
        m_runListener(m_runArgument, TRUE);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCaptureChannel::StopCapture()
{
    m_running = FALSE;
    // The listener hears of the stop when the codec hold is set and the override is not. In other
    // cases m_running alone changes. CKzkCodecChannel sets both flags through HoldCapture and
    // SetCaptureOverride.
    if (!m_codecOverride && m_codecHold && m_runListener != nullptr)
        m_runListener(m_runArgument, FALSE);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCaptureChannel::OnChannelStandards(ULONG, const SKzResolutionInfo* input, const SKzResolutionInfo*, ULONG)
{
    // A null input keeps the standard stored earlier.
    if (input != nullptr)
        m_inputStandard = *input;
    return STATUS_SUCCESS;
}

// ---- With a timing generator --------------------------------------------------------------

void CKzkCaptureCrtcChannel::WritePitch(ULONG pitch)
{
    // Here the pitch shares its register: it goes 16 bits higher than in the base class, and the
    // remaining bits keep their cached value.
    if (CKzkRegister* reg = m_registers[keKzkVideoPitch])
        reg->Write((reg->CachedValue() & ~(kPitchField << 16)) | (((pitch >> 2) & kPitchField) << 16));
}

bool CKzkCaptureCrtcChannel::SurfaceFormat(ULONG surfaceKind, ULONG* format, ULONG* flag)
{
    // Both kinds use the same format code, so the format field can't tell them apart.
    if (surfaceKind == kKzkSurfaceKindV210 || surfaceKind == kKzkSurfaceKind2Vuy) {
        *format = 1;
        *flag = 0;
        return true;
    }
    return CKzkCaptureChannel::SurfaceFormat(surfaceKind, format, flag);
}

NTSTATUS CKzkCaptureCrtcChannel::OnChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                                    const SKzResolutionInfo* output, ULONG channel)
{
    // The base call stores the input standard first, so it is kept even when the direction is not
    // input or the timing register is missing.
    CKzkCaptureChannel::OnChannelStandards(directions, input, output, channel);
    if ((directions & kKzkChannelInput) == 0)
        return STATUS_SUCCESS;
    CKzkRegister* timing = m_registers[keKzkVideoTiming];
    if (timing == nullptr)
        return STATUS_UNSUCCESSFUL;
    CKzkCrtc::StartWithCode(timing, KzkGetStandardCode(input));
    return STATUS_SUCCESS;
}
