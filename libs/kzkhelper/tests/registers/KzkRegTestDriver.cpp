// The register test driver: a function driver whose board has chips in slots 1, 3 and 6
// of its chip table (the others empty) and serves the register-access codes.
#include "KzkHelper.h"
#include "KzkTestTableDriver.h"
#include "KzkRegTestChip.h"

namespace {

// The chip table owns the chips: StartHardware fills it, and StopHardware or the destructor
// empties it. Register requests come in through InvokeHandler and OnRegisterAccess and are
// answered from the same table.
class CKzkRegTestDevice : public CKzkDevice {
public:
    // A root device without resources: kind 0 takes none at start.
    explicit CKzkRegTestDevice(CKzkDebugManager* manager) : CKzkDevice(manager, "RegTestBoard", 0)
    {
    }
    ~CKzkRegTestDevice() override { DeleteChips(); }

    static const CKzkIoctlEntry* Table(ULONG* count)
    {
        // The table is static because the caller keeps using the pointer after the return; a
        // repeated call fills in the same entries.
        static CKzkIoctlEntry table[5];
        KzkRegisterIoctlEntries(&CKzkRegTestDevice::OnRegisterAccess, table);
        *count = 5;
        return table;
    }

    NTSTATUS QueryStop() override { return STATUS_SUCCESS; }
    NTSTATUS QueryRemove() override { return STATUS_SUCCESS; }
    NTSTATUS OnPowerChange(bool, ULONG*) override { return STATUS_SUCCESS; }

    NTSTATUS StartHardware(SKzkResourceRecordA*, SKzkResourceRecordB*) override
    {
        // The gaps between the slots matter to the tests: user mode counts occupied slots only, so
        // slots 1, 3 and 6 are chips 0, 1 and 2.
        const struct {
            ULONG slot;
            const char* name;
            ULONG layout;
        } chips[] = {{1, "Decoder", 0}, {3, "Sensor", 1}, {6, "Silent", 2}};
        for (const auto& row : chips) {
            auto* chip = new CKzkRegTestChip(DebugManager(), row.name, row.layout);
            if (chip == nullptr)
                return STATUS_INSUFFICIENT_RESOURCES;
            // The chip goes into the table before its registers are created, so that DeleteChips
            // also frees it when that step fails.
            m_chips.SetChip(row.slot, chip);
            NTSTATUS status = chip->CreateRegisters();
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }

    NTSTATUS StopHardware() override
    {
        DeleteChips();
        return STATUS_SUCCESS;
    }

    NTSTATUS InvokeHandler(KzkIoctlHandler handler, CKzkIoctlRequest* request) override
    {
        return (this->*handler)(request);
    }

    NTSTATUS OnRegisterAccess(CKzkIoctlRequest* request)
    {
        return KzkDispatchRegisterIoctl(&m_chips, CKzkDeviceBase::DeviceName(), request);
    }

private:
    void DeleteChips()
    {
        // Empty slots hold null, which delete ignores. Setting each slot back to null lets the
        // destructor run this again after StopHardware without freeing a chip twice.
        for (ULONG slot = 0; slot < m_chips.SlotCount(); ++slot) {
            delete m_chips.GetChip(slot);
            m_chips.SetChip(slot, nullptr);
        }
    }

    CKzkChipTable m_chips;
};

using CKzkRegTestDriver = TKzkTableTestDriver<CKzkRegTestDevice>;

} // namespace

KZK_DEFINE_DRIVER(CKzkRegTestDriver, "RegTest", "KzkRegTest")
