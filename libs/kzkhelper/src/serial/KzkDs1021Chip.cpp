// The DS1021 programmable delay line: one write-only delay code, set through the
// "Fine H-Pos" setting.
#include "KzkBoardChips.h"

namespace {

// Drives a delay line through one setting and one write-only register. CreateRegisters builds the
// settings table and the register, then reads the setting and stores it back, which programs the
// chip. Each store passes through DelayCode, which needs the table's descriptor and a nonzero
// period.
void CopyText(char* target, ULONG size, const char* text)
{
    CKzkStringBuffer buffer(target, size);
    buffer.Assign(text);
}

}  // namespace

CDs1021Chip::CDs1021Chip(CKzkDebugManager* manager, IKzkSettingsAccessor* accessor)
    : CKzkChipDevice(manager, "Ds1021", 1), m_secondDebug(manager, "Ds1021Sec"), m_accessor(accessor)
{
    m_secondDebug.m_levelMask = 7;
}

CDs1021Chip::~CDs1021Chip()
{
    delete m_settings;
    m_settings = nullptr;
    FreeRegisters();
}

KzkSettingDescriptor CDs1021Chip::SettingDescriptor()
{
    KzkSettingDescriptor d;
    RtlZeroMemory(&d, sizeof(d));
    CopyText(d.name, sizeof(d.name), kKzkDs1021SettingName);
    CopyText(d.unit, sizeof(d.unit), "ns");
    d.minimum = 0;
    d.maximum = 0xFF0000;
    d.firstStep = 0x8000;
    d.secondStep = 0x8000;
    return d;
}

NTSTATUS CDs1021Chip::CreateRegisters()
{
    NTSTATUS status = CKzkChipDevice::CreateRegisters();
    if (!NT_SUCCESS(status))
        return status;
    if (m_settings == nullptr) {
        m_settings = new CKzkSettingsTable(m_accessor);
        if (m_settings == nullptr)
            return STATUS_NO_MEMORY;
        status = m_settings->Initialize(1);
        if (!NT_SUCCESS(status))
            return status;
        KzkSettingDescriptor descriptor = SettingDescriptor();
        status = m_settings->SetDescriptor(0, &descriptor, false);
        if (!NT_SUCCESS(status))
            return status;
    }
    // The register must be in place before the store below, which writes through it.
    status = SetRegister(0, new CKzkWriteOnlyRegister(this, 0, 1, "REGISTER"));
    if (!NT_SUCCESS(status))
        return status;
    LONG value = 0;
    status = AccessSetting(keKzkSettingReadHardware, &value, sizeof(value));
    if (!NT_SUCCESS(status))
        return status;
    // Storing the value just read sends its code to the chip. Creation therefore fails if the
    // period is still zero or the value is out of range.
    return AccessSetting(keKzkSettingStore, &value, sizeof(value));
}

bool CDs1021Chip::DelayCode(LONG value, UCHAR* code, NTSTATUS* status) const
{
    const KzkSettingDescriptor* d = m_settings != nullptr ? m_settings->Descriptor(0) : nullptr;
    if (d == nullptr) {
        *status = STATUS_INVALID_PARAMETER;
        return false;
    }
    // The board's timing must be there before a code can be worked out.
    if (m_period == 0 || d->secondStep == 0) {
        *status = STATUS_INVALID_DEVICE_STATE;
        return false;
    }
    // The remainder keeps the sign of the value, so a negative one falls below the minimum of 0
    // and is refused.
    LONGLONG w = static_cast<LONGLONG>(value) % static_cast<LONGLONG>(m_period);
    if (w < d->minimum || w > d->maximum) {
        *status = STATUS_NOT_IMPLEMENTED;
        return false;
    }
    // The step is scaled by 65536, so 0x8000 counts as one half: a remainder of 3 gives 6 steps.
    // The code counts down from the origin and wraps at 8 bits: origin 100 gives 94, origin 2
    // gives 252.
    LONGLONG steps = w * 65536 / d->secondStep;
    *code = static_cast<UCHAR>((static_cast<LONGLONG>(m_delayOrigin) - steps) & 0xFF);
    *status = STATUS_SUCCESS;
    return true;
}

// A store writes the chip first and the table afterwards, so a failed write leaves the table's
// value unchanged. Other kinds go straight to the table.
NTSTATUS CDs1021Chip::AccessSetting(ULONG kind, void* buffer, ULONG size)
{
    if (m_settings == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (kind == keKzkSettingStore) {
        if (buffer == nullptr || size != sizeof(LONG))
            return STATUS_INVALID_PARAMETER;
        LONG value;
        RtlCopyMemory(&value, buffer, sizeof(value));
        UCHAR code = 0;
        NTSTATUS status;
        if (!DelayCode(value, &code, &status))
            return status;
        CKzkRegister* reg = GetRegister(0);
        status = reg != nullptr ? reg->Write(code) : STATUS_UNSUCCESSFUL;
        if (!NT_SUCCESS(status))
            return status;
    }
    return m_settings->AccessValue(kind, 0, buffer, size);
}
