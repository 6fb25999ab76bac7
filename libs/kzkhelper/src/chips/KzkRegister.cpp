// Register descriptors: hardware access through the owning chip, the cached and pending
// values, and the stored form of their names.
#include "KzkChip.h"

// Moves values between a hardware register and two software copies, with the owning chip doing the
// access. The cached value is the last one read or successfully written; the pending value waits
// for Commit. Read and a successful Write set both alike. The read-only and write-only kinds
// answer the forbidden direction themselves, touching neither the hardware nor the copies.
CKzkRegister::CKzkRegister(CKzkChipDevice* chip, ULONG address, ULONG accessFlags, const char* name,
                           ULONG pendingValue)
    : m_chip(chip), m_address(address), m_accessFlags(accessFlags), m_pendingValue(pendingValue)
{
    if (name != nullptr) {
        char stored[kKzkRegisterNameLength + 1];
        EncodeName(name, stored, sizeof(stored));
        m_name.Assign(stored);
    } else {
        m_name.Format("%u", static_cast<unsigned>(address));
    }
}

void CKzkRegister::EncodeName(const char* plain, char* stored, ULONG size)
{
    if (stored == nullptr || size == 0)
        return;
    ULONG i = 0;
    // The test i + 1 < size keeps a place for the terminator: with size 4, at most three
    // characters are stored.
    for (; plain != nullptr && plain[i] != 0 && i + 1 < size && i < kKzkRegisterNameLength; ++i) {
        UCHAR character = static_cast<UCHAR>(plain[i]);
        if (character >= 0x80)
            character = '?';
        stored[i] = static_cast<char>(static_cast<UCHAR>(character + kKzkRegisterNameOffset));
    }
    stored[i] = 0;
}

void CKzkRegister::DecodeName(const char* stored, char* plain, ULONG size)
{
    if (plain == nullptr || size == 0)
        return;
    ULONG i = 0;
    // The subtraction is cut back to one byte, so it also undoes an addition in EncodeName that
    // wrapped past 255.
    for (; stored != nullptr && stored[i] != 0 && i + 1 < size; ++i)
        plain[i] = static_cast<char>(static_cast<UCHAR>(static_cast<UCHAR>(stored[i]) - kKzkRegisterNameOffset));
    plain[i] = 0;
}

ULONG CKzkRegister::HardwareRead()
{
    // A register without a chip reads as 0, which a caller cannot tell from a real 0.
    return m_chip != nullptr ? m_chip->ReadRegister(m_address, Width()) : 0;
}

NTSTATUS CKzkRegister::HardwareWrite(ULONG value)
{
    return m_chip != nullptr ? m_chip->WriteRegister(m_address, value, Width()) : STATUS_UNSUCCESSFUL;
}

ULONG CKzkRegister::Read()
{
    ULONG value = HardwareRead();
    m_cachedValue = value;
    m_pendingValue = value;
    return value;
}

NTSTATUS CKzkRegister::Write(ULONG value)
{
    NTSTATUS status = HardwareWrite(value);
    if (NT_SUCCESS(status)) {
        m_cachedValue = value;
        m_pendingValue = value;
    } else {
        // A failed write drops the pending value and falls back to the cached one, whereas a
        // failed Commit keeps it, so that Commit can be tried again.
        m_pendingValue = m_cachedValue;
    }
    return status;
}

NTSTATUS CKzkRegister::Commit()
{
    NTSTATUS status = HardwareWrite(m_pendingValue);
    if (NT_SUCCESS(status))
        m_cachedValue = m_pendingValue;
    return status;
}

NTSTATUS CKzkReadOnlyRegister::Write(ULONG)
{
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkReadOnlyRegister::Commit()
{
    return STATUS_UNSUCCESSFUL;
}

ULONG CKzkWriteOnlyRegister::Read()
{
    return 0;
}
