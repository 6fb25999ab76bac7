// The timing objects: genlock reference generators and input/output generators, told of
// new standards by the resource server.
#include "KzkTimingGenerator.h"

#include "../busservices/KzkServiceName.h"
#include "KzkChip.h"
#include "KzkTime.h"

namespace {

// Input/output generators alive in this driver, per variant.
volatile LONG g_ioCallbackAlive = 0;
// Each variant counts on its own while all share one name prefix, so objects of different variants
// can carry the same number.
volatile LONG g_ioLockAlive = 0;
volatile LONG g_ioFullAlive = 0;

constexpr ULONG kRunBit = 0x1;
constexpr ULONG kCodeShift = 4;
constexpr ULONG kCodeField = 0x1F0;          // bits 4-8
// Genlock control registers hold the code four bits higher than the input and output controls, so
// the two sets of masks must not be mixed.
constexpr ULONG kGenlockCodeShift = 8;
constexpr ULONG kGenlockCodeField = 0x1F00;  // bits 8-12
constexpr ULONG kLowCodeField = 0x1F;        // bits 0-4

SKzkServiceName IoName(volatile LONG* alive)
{
    return KzkNumberedServiceName("IOCrtc_", InterlockedIncrement(alive));
}

// Output bit of the generators with an output dependent service: restart, then tell it.
NTSTATUS RestartOutput(CKzkRegister* control, IKzkOutputStandardService* service, const SKzResolutionInfo* output,
                       ULONG channel)
{
    // Without a control register the call fails before the service hears of the standard. The
    // service itself is optional and is told after the generator runs again.
    if (control == nullptr)
        return STATUS_UNSUCCESSFUL;
    CKzkCrtc::RestartWithCode(control, KzkGetStandardCode(output));
    if (service != nullptr)
        service->OnOutputStandard(output, 0, channel);
    return STATUS_SUCCESS;
}

}  // namespace

// ---- Base ---------------------------------------------------------------------------------

CKzkCrtc::CKzkCrtc(CKzkDebugManager* manager, const char* name) : m_crtcDebug(manager, name)
{
}

// Uses three writes: stop, new code while stopped, run. The cached value is read once and the
// later words are built from it. Code 17 ends up as 0x110 in bits 4-8, and higher bits of a code
// are masked off.
void CKzkCrtc::RestartWithCode(CKzkRegister* control, ULONG code)
{
    const ULONG stopped = control->CachedValue() & ~kRunBit;
    control->Write(stopped);
    const ULONG programmed = (stopped & ~kCodeField) | ((code << kCodeShift) & kCodeField);
    control->Write(programmed);
    // Adding 1 equals setting the run bit, because that bit was cleared above.
    control->Write(programmed + 1);
}

// Unlike RestartWithCode, puts the code and the run bit in the same write, so there are two writes
// instead of three.
void CKzkCrtc::StartWithCode(CKzkRegister* control, ULONG code)
{
    const ULONG stopped = control->CachedValue() & ~kRunBit;
    control->Write(stopped);
    control->Write((stopped & ~kCodeField) | ((code << kCodeShift) & kCodeField) | kRunBit);
}

// Bit 0 carries the integer-rate flag here and is not a run bit, so there is no stop and start.
// Code 5 at an integer rate sets 0x501. Any write error is reported as STATUS_UNSUCCESSFUL.
NTSTATUS CKzkCrtc::WriteGenlockControl(CKzkRegister* control, const SKzResolutionInfo* standard)
{
    const ULONG code = KzkGetStandardCode(standard);
    const ULONG value = (control->CachedValue() & ~(kGenlockCodeField | kRunBit)) |
                        ((code << kGenlockCodeShift) & kGenlockCodeField) | (KzkIsIntegerRate(standard) & 1);
    return NT_SUCCESS(control->Write(value)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void CKzkCrtc::LoadInputStandard(CKzkRegister* standardRegister, CKzkRegister* pulse, ULONG code)
{
    if (standardRegister != nullptr)
        standardRegister->Write((standardRegister->CachedValue() & ~kLowCodeField) | (code & kLowCodeField));
    if (pulse != nullptr) {
        // Writing 0 first makes sure the register goes from 0 to 1 whatever it held before. The
        // code must already be in place by then, so this follows the standard register.
        pulse->Write(0);
        pulse->Write(1);
    }
}

// Default for generators that do not handle channel standards; those that do override it.
NTSTATUS CKzkTimingObject::OnChannelStandards(ULONG, const SKzResolutionInfo*, const SKzResolutionInfo*, ULONG)
{
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CKzkTimingObject::OnGenlockStandard(const SKzResolutionInfo*, ULONG)
{
    return STATUS_NOT_IMPLEMENTED;
}

// ---- Genlock generators -------------------------------------------------------------------

NTSTATUS CKzkGenlockCrtc::OnGenlockStandard(const SKzResolutionInfo* standard, ULONG)
{
    if (m_control == nullptr || standard == nullptr)
        return STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(WriteGenlockControl(m_control, standard)))
        return STATUS_UNSUCCESSFUL;
    // Blocks the caller for the settle time, so the call must come from a context that may wait. A
    // failed write returns without waiting.
    KzkSleep(kKzkGenlockSettleMilliseconds);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkGenlockFollowCrtc::OnGenlockStandard(const SKzResolutionInfo* standard, ULONG argument)
{
    if (m_control == nullptr || standard == nullptr)
        return STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(WriteGenlockControl(m_control, standard)))
        return STATUS_UNSUCCESSFUL;
    // The follower is told after the generator's own control has been written and before the wait,
    // so one settle time covers both. Having no follower is not an error.
    if (m_follower != nullptr && !NT_SUCCESS(m_follower->FollowGenlock(standard, argument)))
        return STATUS_UNSUCCESSFUL;
    KzkSleep(kKzkGenlockSettleMilliseconds);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkGenlockDelayCrtc::OnGenlockStandard(const SKzResolutionInfo* standard, ULONG argument)
{
    if (m_delay == nullptr || m_control == nullptr || standard == nullptr)
        return STATUS_UNSUCCESSFUL;
    const ULONG code = KzkGetStandardCode(standard);
    // Codes 16 and 17 also go into the mode register, with bit 16 cleared; for any other code that
    // register stays as it is.
    if (m_mode != nullptr && (code == 16 || code == 17))
        m_mode->Write((m_mode->CachedValue() & ~(kLowCodeField | 0x10000u)) | code);
    // The code is not masked here, so it must fit in five bits or it would change the bits above.
    // The delay is set before the control register takes the new standard.
    m_delay->Write((m_delay->CachedValue() & ~kLowCodeField) | code);
    if (!NT_SUCCESS(WriteGenlockControl(m_control, standard)))
        return STATUS_UNSUCCESSFUL;
    if (m_follower != nullptr && !NT_SUCCESS(m_follower->FollowGenlock(standard, argument)))
        return STATUS_UNSUCCESSFUL;
    KzkSleep(kKzkGenlockSettleMilliseconds);
    return STATUS_SUCCESS;
}

// ---- Input/output generators --------------------------------------------------------------

CKzkIoCallbackCrtc::CKzkIoCallbackCrtc(CKzkDebugManager* manager)
    : CKzkTimingObject(manager, IoName(&g_ioCallbackAlive).text)
{
}

CKzkIoCallbackCrtc::~CKzkIoCallbackCrtc()
{
    InterlockedDecrement(&g_ioCallbackAlive);
}

LONG CKzkIoCallbackCrtc::LiveCount()
{
    return g_ioCallbackAlive;
}

// A failed output restart returns early, so the callback does not learn of a standard that was not
// programmed. Otherwise the callback is told for input-only changes too, and its result does not
// affect the status.
NTSTATUS CKzkIoCallbackCrtc::OnChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                                const SKzResolutionInfo* output, ULONG channel)
{
    if ((directions & kKzkChannelOutput) != 0) {
        NTSTATUS status = RestartOutput(m_outputControl, m_outputService, output, channel);
        if (!NT_SUCCESS(status))
            return status;
    }
    if (m_callback != nullptr)
        m_callback->OnChannelStandards(directions, input, output, channel);
    return STATUS_SUCCESS;
}

CKzkIoLockCrtc::CKzkIoLockCrtc(CKzkDebugManager* manager) : CKzkTimingObject(manager, IoName(&g_ioLockAlive).text)
{
}

CKzkIoLockCrtc::~CKzkIoLockCrtc()
{
    InterlockedDecrement(&g_ioLockAlive);
}

LONG CKzkIoLockCrtc::LiveCount()
{
    return g_ioLockAlive;
}

void CKzkIoLockCrtc::RestartOutput()
{
    // Shares the lock with the output part of OnChannelStandards, so the stop and run writes of
    // one cannot fall between those of the other.
    CKzkLockGuard guard(m_lock);
    if (m_outputControl == nullptr)
        return;
    m_outputControl->Write(m_outputControl->CachedValue() & ~kRunBit);
    m_outputControl->Write(m_outputControl->CachedValue() | kRunBit);
}

NTSTATUS CKzkIoLockCrtc::OnChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                            const SKzResolutionInfo* output, ULONG)
{
    if ((directions & kKzkChannelInput) != 0) {
        // Here a missing input control is an error, whereas LoadInputStandard skips registers that
        // are absent.
        if (m_inputControl == nullptr)
            return STATUS_UNSUCCESSFUL;
        StartWithCode(m_inputControl, KzkGetStandardCode(input));
    }
    if ((directions & kKzkChannelOutput) != 0) {
        // The lock covers just the output control, the register that RestartOutput writes as well.
        CKzkLockGuard guard(m_lock);
        if (m_outputControl == nullptr)
            return STATUS_UNSUCCESSFUL;
        RestartWithCode(m_outputControl, KzkGetStandardCode(output));
    }
    return STATUS_SUCCESS;
}

CKzkIoFullCrtc::CKzkIoFullCrtc(CKzkDebugManager* manager) : CKzkTimingObject(manager, IoName(&g_ioFullAlive).text)
{
}

CKzkIoFullCrtc::~CKzkIoFullCrtc()
{
    InterlockedDecrement(&g_ioFullAlive);
}

LONG CKzkIoFullCrtc::LiveCount()
{
    return g_ioFullAlive;
}

NTSTATUS CKzkIoFullCrtc::OnChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                            const SKzResolutionInfo* output, ULONG channel)
{
    // The input is loaded before the output restarts, so an output failure leaves the new input
    // standard in place and the callback uninformed.
    if ((directions & kKzkChannelInput) != 0)
        LoadInputStandard(m_inputStandard, m_inputPulse, KzkGetStandardCode(input));
    if ((directions & kKzkChannelOutput) != 0) {
        NTSTATUS status = RestartOutput(m_outputControl, m_outputService, output, channel);
        if (!NT_SUCCESS(status))
            return status;
    }
    if (m_callback != nullptr)
        m_callback->OnChannelStandards(directions, input, output, channel);
    return STATUS_SUCCESS;
}

// Programs the input side alone. An output direction is passed on to the callback untouched, and
// the call succeeds even when no register or callback is set.
NTSTATUS CKzkInputCrtc::OnChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                           const SKzResolutionInfo* output, ULONG channel)
{
    if ((directions & kKzkChannelInput) != 0)
        LoadInputStandard(m_inputStandard, m_inputPulse, KzkGetStandardCode(input));
    if (m_callback != nullptr)
        m_callback->OnChannelStandards(directions, input, output, channel);
    return STATUS_SUCCESS;
}
