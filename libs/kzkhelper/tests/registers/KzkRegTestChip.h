// A test chip over a small register file in memory: each register kind, one register
// without a name, and one whose hardware writes fail. Reads of an address outside the
// file return a marker, so a reader sees whether the hardware was really read.
#pragma once

#include "KzkChip.h"

constexpr ULONG kRegTestOutsideMarker = 0xBAD0BAD0u;
constexpr ULONG kRegTestFailingAddress = 0x10;
constexpr ULONG kRegTestStatusValue = 0x5A5A0000u;

class CKzkRegTestChip : public CKzkChipDevice {
public:
    // Layout 0: the full chip (status, control, strobe, unnamed, failing); 1: one
    // read-write register; 2: no registers.
    CKzkRegTestChip(CKzkDebugManager* manager, const char* name, ULONG layout)
        : CKzkChipDevice(manager, name, layout == 0 ? 5 : (layout == 1 ? 1 : 0)), m_layout(layout)
    {
        m_file[0] = kRegTestStatusValue;
    }
    ~CKzkRegTestChip() override { FreeRegisters(); }

    NTSTATUS CreateRegisters() override
    {
        NTSTATUS status = CKzkChipDevice::CreateRegisters();
        if (!NT_SUCCESS(status) || m_layout == 2)
            return status;
        if (m_layout == 1)
            return SetRegister(0, new CKzkReadWriteRegister(this, 0x04, 4, "Level"));
        const struct {
            ULONG kind;
            ULONG address;
            const char* name;
        } rows[] = {
            {0, 0x00, "Status"}, {1, 0x04, "Control"}, {2, 0x08, "Strobe"}, {1, 0x0C, nullptr},
            {1, kRegTestFailingAddress, "Fails"},
        };
        for (ULONG i = 0; i < 5; ++i) {
            CKzkRegister* descriptor = nullptr;
            if (rows[i].kind == 0)
                descriptor = new CKzkReadOnlyRegister(this, rows[i].address, 4, rows[i].name);
            else if (rows[i].kind == 1)
                descriptor = new CKzkReadWriteRegister(this, rows[i].address, 4, rows[i].name);
            else
                descriptor = new CKzkWriteOnlyRegister(this, rows[i].address, 4, rows[i].name);
            status = SetRegister(i, descriptor);
            if (!NT_SUCCESS(status))
                return status;
        }
        return status;
    }

    ULONG ReadRegister(ULONG address, ULONG width) override
    {
        ++m_hardwareReads;
        m_lastWidth = width;
        // The status register counts its reads in its low bits, as a live register would.
        if (address == 0)
            return m_file[0] + m_hardwareReads;
        if (address == 0x08 || address / 4 >= kFileWords)
            return kRegTestOutsideMarker;
        return m_file[address / 4];
    }

    NTSTATUS WriteRegister(ULONG address, ULONG value, ULONG width) override
    {
        ++m_hardwareWrites;
        m_lastWidth = width;
        if (address == kRegTestFailingAddress || address / 4 >= kFileWords)
            return STATUS_IO_DEVICE_ERROR;
        m_file[address / 4] = value;
        return STATUS_SUCCESS;
    }

    ULONG HardwareValue(ULONG address) const { return m_file[address / 4]; }
    ULONG HardwareReads() const { return m_hardwareReads; }
    ULONG HardwareWrites() const { return m_hardwareWrites; }
    ULONG LastWidth() const { return m_lastWidth; }

private:
    static constexpr ULONG kFileWords = 8;
    ULONG m_layout;
    ULONG m_file[kFileWords] = {};
    ULONG m_hardwareReads = 0;
    ULONG m_hardwareWrites = 0;
    ULONG m_lastWidth = 0;
};
