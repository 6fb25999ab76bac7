// A board bus driver whose board family updates its configuration memory through the board
// CPLD: the board object's register table names the CPLD's registers, the board's download
// engine is made at each start from the registers found by those names and serves the
// bus's firmware codes.
#include <cstring>

#include "KzkBusDevice.h"
#include "KzkBusManager.h"
#include "KzkChildlessBoard.h"
#include "KzkDownloadDevice.h"
#include "KzkDownloadTestBusShared.h"
#include "kzsim/cpld_link.h"

namespace {

const SKzkRegisterDefinition kRegisters[] = {
    {0, KZSIM_CPLD_BASE + KZSIM_CPLD_VERSION, 0, kKzkDefinitionReadOnly, "CpldVersion"},
    {1, KZSIM_CPLD_BASE + KZSIM_CPLD_LINK, 0x00070000, kKzkDefinitionReadWrite, "CpldLink"},
    {2, KZSIM_CPLD_BASE + KZSIM_CPLD_AUX, 0, kKzkDefinitionReadWrite, "CpldAux"},
};
constexpr ULONG kRegisterCount = sizeof(kRegisters) / sizeof(kRegisters[0]);

class CKzkDownloadTestBoard : public CKzkChildlessBoard {
public:
    explicit CKzkDownloadTestBoard(CKzkDebugManager* manager)
        : CKzkChildlessBoard(manager, "KzkDldBoard", kRegisterCount), m_manager(manager)
    {
    }

    NTSTATUS Initialize(const SKzkResourceRecordA* recordA, const SKzkResourceRecordB* recordB) override
    {
        NTSTATUS status = CKzkBusManager::Initialize(recordA, recordB);
        if (NT_SUCCESS(status))
            status = AddRegisters(kRegisters, kRegisterCount);
        if (!NT_SUCCESS(status))
            return status;
        CKzkRegister* version = Find("CpldVersion");
        CKzkRegister* link = Find("CpldLink");
        CKzkRegister* aux = Find("CpldAux");
        if (version == nullptr || link == nullptr || aux == nullptr)
            return STATUS_INVALID_DEVICE_STATE;
        auto* engine = new CKzkBoardCpld(m_manager);
        if (engine == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        engine->InitWithRegisters(version, link, aux, kKzkDownloadTestLinkKind);
        status = engine->AddDevice(kKzkDownloadTestDevice, "Main FPGA", kKzkDownloadTestLabel,
                                   kKzkDownloadTestSelect);
        SetUpdateService(engine);
        return status;
    }
    NTSTATUS GetChildInfo(ULONG, SKzkChildDescriptor*) override { return STATUS_INVALID_PARAMETER; }

private:
    // The register of the table with the name.
    CKzkRegister* Find(const char* name)
    {
        for (ULONG i = 0; i < RegisterCount(); ++i) {
            CKzkRegister* reg = GetRegister(i);
            if (reg == nullptr)
                continue;
            char plain[kKzkRegisterNameLength + 1] = {};
            CKzkRegister::DecodeName(reg->Name(), plain, sizeof(plain));
            if (std::strcmp(plain, name) == 0)
                return reg;
        }
        return nullptr;
    }

    CKzkDebugManager* m_manager;
};

} // namespace

CKzkBusManager* CKzkBoardBusDevice::CreateBoard(CKzkDebugManager* manager, PDEVICE_OBJECT)
{
    return new CKzkDownloadTestBoard(manager);
}

KZK_DEFINE_DRIVER(CKzkBusDriver, "kzkDldBus", "kzkDldBus")
