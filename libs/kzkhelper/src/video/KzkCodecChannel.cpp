// The codec path: it controls a capture path, reads from on-board memory with its own DMA
// registers, has its own timing generator and a few control bits of the codec.
#include "KzkTime.h"
#include "KzkVideoShared.h"

using namespace kzkvideo;

CKzkCodecChannel::CKzkCodecChannel(CKzkDebugManager* manager)
    : TKzkBusService<IKzkCodecChannel>(manager, "CodecCtl"), m_crtc(manager, "CodCrtc")
{
}

void CKzkCodecChannel::SetRegister(EKzkVideoRegister role, CKzkRegister* reg)
{
    // Passing null takes a register away again; the methods that test their register then report
    // an error or skip it.
    if (role < keKzkVideoRegisterCount)
        m_registers[role] = reg;
}

NTSTATUS CKzkCodecChannel::ProgramCapture(ULONG address, ULONG componentBits, ULONG unused, ULONG fieldMode,
                                          ULONG pitch, ULONG surfaceKind)
{
    if (m_capture == nullptr)
        return STATUS_UNSUCCESSFUL;
    // A running capture keeps its own window: the request is dropped and still reported as
    // success, so the status doesn't show whether the registers were written.
    if (m_capture->IsRunning())
        return STATUS_SUCCESS;
    return m_capture->ProgramCapture(address, componentBits, unused, fieldMode, pitch, surfaceKind);
}

NTSTATUS CKzkCodecChannel::SetStandard(const SKzResolutionInfo* standard)
{
    if (standard == nullptr || standard->dwSize != sizeof(SKzResolutionInfo))
        return STATUS_INVALID_PARAMETER;
    CKzkRegister* reg = m_registers[keKzkVideoStandard];
    if (reg == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    const ULONG code = KzkGetStandardCode(standard);
    // The codec has no 1080-line 50 and 60 frame standards: they are left as they were.
    if (code == 12 || code == 13)
        return STATUS_SUCCESS;
    // The code replaces the low five bits and isn't masked, so it has to fit in them. The upper
    // bits keep their cached value.
    reg->Write((reg->CachedValue() & ~0x1Fu) | code);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::ProgramRead(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG pitch,
                                       ULONG surfaceKind, PVOID* nextBuffer, ULONG, BOOLEAN flag)
{
    CKzkRegister* addressRegister = m_registers[keKzkVideoAddress];
    CKzkRegister* control = m_registers[keKzkVideoControl];
    if (addressRegister == nullptr || control == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    if (NTSTATUS status = CheckWindow(address, m_granularity, componentBits); !NT_SUCCESS(status))
        return status;
    // The earlier failures return before this, so they leave the caller's pointer unchanged.
    if (nextBuffer != nullptr)
        *nextBuffer = nullptr;
    // The address takes 29 bits and the top three keep their cached value. It is written before
    // the surface kind is checked, so a wrong kind returns with the new address set but the
    // control register untouched.
    addressRegister->Write((addressRegister->CachedValue() & 0xE0000000u) | (address & 0x1FFFFFFFu));
    if (surfaceKind != kKzkSurfaceKindYuyv)
        return STATUS_INVALID_PARAMETER_5;
    // The pitch shares the control register here, in units of 4 bytes: 3840 becomes 960 before the
    // mask. The kept bits are 11 to 22 and 26 to 29; the rest are cleared first so that old fields
    // don't mix with new ones.
    control->Write((control->CachedValue() & 0x3C7FF800u) | kStart | ((flag ? 1u : 0u) << 30) |
                   ((fieldMode & 3) << 24) | (TenBit(componentBits) << 23) | ((pitch >> 2) & kPitchField));
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::SetTiming(const SKzResolutionInfo* standard, BOOLEAN scaled)
{
    if (!HasTimingRegisters(m_registers))
        return STATUS_INVALID_DEVICE_STATE;
    if (standard == nullptr || standard->dwSize != sizeof(SKzResolutionInfo))
        return STATUS_INVALID_PARAMETER;
    WriteOutputTiming(m_registers, standard, scaled, nullptr);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::SetPosition(ULONG colour, BOOLEAN setValues, BOOLEAN dValue, BOOLEAN setD,
                                       ULONG controlBit)
{
    // The defaults are set up afresh on each call, so overrides from an earlier call don't carry
    // over.
    ULONG values[4] = {512, 512, 64, 0};
    ULONG mask = 0;
    KzkOverrideColourValues(colour, setValues, dValue, setD, values, &mask);
    KzkWriteColourPair(m_registers[keKzkVideoPosition1], m_registers[keKzkVideoPosition2], values, mask);
    // This is the control register that ProgramRead writes too, so the two methods act on shared
    // state.
    WriteControlMode(m_registers[keKzkVideoControl], controlBit);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::GetStoredValues(ULONGLONG* first, ULONG* second)
{
    if (first == nullptr || second == nullptr)
        return STATUS_UNSUCCESSFUL;
    *first = m_storedFirst;
    *second = m_storedSecond;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::GetBuffer(PVOID* buffer, ULONG* length)
{
    if (m_buffer == nullptr || buffer == nullptr || length == nullptr)
        return STATUS_UNSUCCESSFUL;
    *buffer = m_buffer->Buffer();
    *length = m_bufferLength;
    // Both outputs are already written at this point, so a failure here can leave a null buffer or
    // a zero length in them.
    return (*buffer != nullptr && *length != 0) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

BOOLEAN CKzkCodecChannel::IsBusy()
{
    // Without a buffer the channel counts as busy, and so does a failed idle query, so FALSE means
    // that idleness was confirmed.
    if (m_buffer == nullptr)
        return TRUE;
    return NT_SUCCESS(m_buffer->QueryIdle()) ? FALSE : TRUE;
}

NTSTATUS CKzkCodecChannel::SetLowBits(ULONG value)
{
    CKzkRegister* reg = m_registers[keKzkVideoLowBits];
    if (reg == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    // This starts from a fresh read instead of the cached value, so bits 7 and up are those the
    // register reports now. A value of 0x85 is cut to 5.
    reg->Write((reg->Read() & ~0x7Fu) | (value & 0x7Fu));
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::SetEnable(BOOLEAN enable)
{
    CKzkRegister* reg = m_registers[keKzkVideoEnable];
    if (reg == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    reg->Write((reg->CachedValue() & ~1u) | (enable ? 1u : 0u));
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::SetReset(BOOLEAN reset)
{
    CKzkRegister* first = m_registers[keKzkVideoReset1];
    if (first == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    // A cleared kStart bit is the reset state. The first register stays in it until a call with
    // FALSE sets the bit again.
    if (!reset) {
        first->Write(first->CachedValue() | kStart);
        return STATUS_SUCCESS;
    }
    first->Write(first->CachedValue() & ~kStart);
    // The second register is optional and gets a pulse: its bit is cleared, held for the stall and
    // set again before the method returns, while the first stays cleared.
    if (CKzkRegister* second = m_registers[keKzkVideoReset2]) {
        second->Write(second->CachedValue() & ~kStart);
        KzkStall(100);
        second->Write(second->CachedValue() | kStart);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::HoldCapture()
{
    if (m_capture == nullptr)
        return STATUS_UNSUCCESSFUL;
    // This sets the flag without calling the run listener; the effect shows at the next
    // StopCapture, which reads it.
    m_capture->SetCodecHold(TRUE);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::ReleaseCapture()
{
    if (m_capture == nullptr)
        return STATUS_UNSUCCESSFUL;
    m_capture->SetCodecHold(FALSE);
    // The result is dropped, so a capture path without a listener still gives success.
    m_capture->CallRunListener(TRUE);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::SetCaptureOverride(BOOLEAN value)
{
    if (m_capture == nullptr)
        return STATUS_UNSUCCESSFUL;
    // The override is stored before the listener is looked for, so it stays in force even when
    // this returns a failure.
    m_capture->SetCodecOverride(value);
    if (!m_capture->HasRunListener())
        return STATUS_UNSUCCESSFUL;
    // Taking the override away doesn't stop a running capture: the listener gets FALSE when
    // neither the override nor the capture needs it.
    m_capture->CallRunListener((value || m_capture->IsRunning()) ? TRUE : FALSE);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkCodecChannel::Pulse(ULONG value)
{
    CKzkRegister* reg = m_registers[keKzkVideoPulse];
    if (value != 1 || reg == nullptr)
        return STATUS_UNSUCCESSFUL;
    // The other bits come from a fresh read, so raising bit 9 doesn't write back an older cached
    // value.
    const ULONG current = reg->Read();
    reg->Write(current | 0x200u);
    KzkSleep(100);
    reg->Write(reg->CachedValue() & ~0x200u);
    // The value is dropped; reading back is the usual way to push a posted write out to the device
    // before going on.
    reg->Read();
    return STATUS_SUCCESS;
}
