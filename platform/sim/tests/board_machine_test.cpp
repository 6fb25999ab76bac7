// Boards in a machine: a [device] section names the board model, the board set attaches a
// board at the device's resources (before boot or after it), the device reports the board's
// hardware IDs, a function driver reads the board's configuration space through its PDO,
// maps the register window from its start resources and services the board's interrupt.
#include <stdlib.h>

#include <string>
#include <vector>

#include "driver_support.h"
#include "kz_test_support.h"
#include "kzsim/board_set.h"
#include "kzwdm/machine.h"
#include "machine_support.h"
#include "sim_fixture.h"

namespace {

// Boots a simulated machine from a short text configuration and checks that a board model and a
// function driver meet through it. BoardEntry installs BoardPnp, which on start has StartBoard map
// the registers and connect BoardService, and on stop or removal has StopBoard undo both. The
// driver keeps its state in BoardExtension, which the tests reach through the fixture's Driver()
// to use its mapping and see the bits it claimed. A board must be attached before the driver
// starts and stay attached until the machine is shut down.
constexpr const char* kPath = "ROOT\\KZSIMBOARD\\0000";

// A small function driver of the test board.
struct BoardExtension {
    PDEVICE_OBJECT lower; // first: the shared pass-through routines find it there
    volatile ULONG* registers;
    // Kept from the start resources because MmUnmapIoSpace needs the length that was mapped.
    ULONG registersLength;
    PKINTERRUPT interrupt;
    ULONG claimed; // status bits its service routine took
};

// Returns FALSE when no source is pending, so that another routine sharing the line can be asked.
// Otherwise it writes back exactly the bits it read: a 1 clears its bit, and a source raised after
// the read stays pending for the next call.
BOOLEAN BoardService(PKINTERRUPT, PVOID context)
{
    auto* ext = static_cast<BoardExtension*>(context);
    const ULONG pending = READ_REGISTER_ULONG(ext->registers + KZSIM_REG_INT_STATUS / 4) & KZSIM_INT_SOURCES;
    if (!pending)
        return FALSE;
    WRITE_REGISTER_ULONG(ext->registers + KZSIM_REG_INT_STATUS / 4, pending);
    ext->claimed |= pending;
    return TRUE;
}

// Runs after the lower drivers have started the device. It takes the first memory range and the
// first interrupt it finds; the second memory range is passed over because ext->registers is
// already set, so the register window must be listed ahead of the board memory.
NTSTATUS StartBoard(BoardExtension* ext, PIRP irp)
{
    // MmMapIoSpace and IoConnectInterrupt work on translated addresses and vectors, so the raw
    // list would not do here.
    PCM_RESOURCE_LIST list = IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResourcesTranslated;
    if (!list)
        return STATUS_INSUFFICIENT_RESOURCES;
    const CM_PARTIAL_RESOURCE_LIST& partial = list->List[0].PartialResourceList;
    for (ULONG i = 0; i < partial.Count; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = partial.PartialDescriptors[i];
        if (d.Type == CmResourceTypeMemory && !ext->registers) {
            ext->registers = static_cast<volatile ULONG*>(MmMapIoSpace(d.u.Memory.Start, d.u.Memory.Length, MmNonCached));
            ext->registersLength = d.u.Memory.Length;
        } else if (d.Type == CmResourceTypeInterrupt && !ext->interrupt) {
            // BoardService can run as soon as this succeeds and reads through ext->registers, so
            // the memory range has to come before the interrupt, the order the fixture's
            // configuration uses. The same level serves as the routine's IRQL and its
            // synchronizing IRQL, since it is connected to one vector only.
            const NTSTATUS status = IoConnectInterrupt(
                &ext->interrupt, BoardService, ext, nullptr, d.u.Interrupt.Vector, static_cast<KIRQL>(d.u.Interrupt.Level),
                static_cast<KIRQL>(d.u.Interrupt.Level),
                (d.Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive,
                d.ShareDisposition == CmResourceShareShared, d.u.Interrupt.Affinity, FALSE);
            if (!NT_SUCCESS(status))
                return status;
        }
    }
    // A list with only one of the two resources fails the start.
    return ext->registers && ext->interrupt ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

// Disconnects first, because BoardService reads the registers and must not run once the mapping is
// gone. Clearing both pointers makes a second call do nothing, as when a removal follows a
// surprise removal, and lets StartBoard fill them again after a stop.
void StopBoard(BoardExtension* ext)
{
    if (ext->interrupt)
        IoDisconnectInterrupt(ext->interrupt);
    if (ext->registers)
        MmUnmapIoSpace(const_cast<ULONG*>(ext->registers), ext->registersLength);
    ext->interrupt = nullptr;
    ext->registers = nullptr;
}

// A start is handled on the way back up: the lower drivers finish first, then StartBoard uses the
// resources, and the IRP is completed here with the combined status. For stop and removal the
// order is reversed, so the driver lets go of the hardware before the request travels down. Other
// minor codes just pass through.
NTSTATUS BoardPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* ext = static_cast<BoardExtension*>(device->DeviceExtension);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor == IRP_MN_START_DEVICE) {
        NTSTATUS status = KzTestForwardAndWait(ext->lower, irp);
        // If the lower drivers failed, their status is returned and no resource is touched.
        if (NT_SUCCESS(status))
            status = StartBoard(ext, irp);
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    if (minor == IRP_MN_STOP_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_REMOVE_DEVICE)
        StopBoard(ext);
    return KzTestPassPnpDown(device, ext->lower, irp);
}

NTSTATUS BoardEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // The template argument sizes the device extension, so BoardPnp may cast DeviceExtension to
    // BoardExtension.
    driver->DriverExtension->AddDevice = KzTestAddDevice<sizeof(BoardExtension)>;
    driver->MajorFunction[IRP_MJ_PNP] = BoardPnp;
    driver->MajorFunction[IRP_MJ_POWER] = KzTestPassPower;
    return STATUS_SUCCESS;
}

class BoardMachineTest : public SteppedBoardTest {
protected:
    void SetUp() override
    {
        SteppedBoardTest::SetUp();
        // Set before any boot, so that the machine's registry lives in this test's temporary
        // folder.
        setenv("KZ_REGISTRY", folder_.File("registry.db").c_str(), 1);
        std::string error;
        ASSERT_TRUE(KzMachineParseConfig("[service kzSimBoard]\n"
                                         "[device ROOT\\KZSIMBOARD\\0000]\n"
                                         "service = kzSimBoard\n"
                                         "hardware = ROOT\\KzSimBoard\n"
                                         "board = kzsimtestboard\n"
                                         "memory = 0xF8000000:0x1000\n"
                                         "memory = 0xE8000000:0x100000\n"
                                         "interrupt = 28:11\n",
                                         &config_, &error))
            << error;
        // The text can name a service but not carry a function, so the entry point is filled in
        // here. Index 0 is the only service section above.
        config_.services[0].entry = BoardEntry;
        model_ = TestModel();
    }
    // The machine goes down before the boards are detached, while the driver may still hold a
    // mapping and a connected interrupt. Both calls also run after a test that has already made
    // them, so they must accept having nothing left to do.
    void TearDown() override
    {
        KzMachineShutdown();
        boards_.DetachAll();
        SteppedBoardTest::TearDown();
    }

    // Waits for the machine to go idle, so that callers see the device in its settled state rather
    // than halfway through starting.
    NTSTATUS Boot()
    {
        const NTSTATUS status = KzMachineBoot(config_);
        KzMachineWaitIdle();
        return status;
    }

    // Returns the extension of the topmost device in the stack, which must be the one BoardEntry's
    // driver added. The reference is dropped at once, so the pointer is good only until the
    // machine shuts down.
    static BoardExtension* Driver()
    {
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(KzMachineGetPhysicalDevice(kPath));
        auto* ext = static_cast<BoardExtension*>(top->DeviceExtension);
        ObDereferenceObject(top);
        return ext;
    }

    CKzTestTempDir folder_;
    KzMachineConfig config_;
    KzSimBoardModel model_;
    CKzSimBoardSet boards_;
};

TEST_F(BoardMachineTest, BoardServesItsDeviceAttachedBeforeOrAfterBoot)
{
    EXPECT_EQ("kzsimtestboard", config_.devices[0].board);
    for (bool beforeBoot : {true, false}) {
        if (beforeBoot) {
            ASSERT_EQ(STATUS_SUCCESS, boards_.AttachBoards(config_, {&model_}));
        }
        // In the second pass the boot leaves the device unstarted, the board is attached to the
        // running machine, and KzMachineStartDevice then starts it.
        config_.devices[0].start = beforeBoot; // without its board the driver could not start
        ASSERT_EQ(STATUS_SUCCESS, Boot());
        if (!beforeBoot) {
            ASSERT_EQ(STATUS_SUCCESS, boards_.AttachBoards(config_, {&model_}));
            ASSERT_EQ(STATUS_SUCCESS, KzMachineStartDevice(kPath));
        }
        EXPECT_EQ(KzDeviceState::Started, KzMachineQueryDevice(kPath).state) << beforeBoot;
        // The lower-case path shows that the lookup ignores case.
        CKzSimPciBoard* board = boards_.Find("root\\kzsimboard\\0000");
        ASSERT_NE(nullptr, board);

        // The device's hardware IDs are the board's.
        WCHAR ids[256] = {};
        ULONG length = 0;
        ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceProperty(KzMachineGetPhysicalDevice(kPath), DevicePropertyHardwareID,
                                                      sizeof ids, ids, &length));
        // The property is a list of strings, each ended by a null, so stopping at the first null
        // yields the first ID alone.
        std::string first;
        for (const WCHAR* p = ids; *p; ++p)
            first.push_back(static_cast<char>(*p));
        EXPECT_EQ("PCI\\VEN_1F2E&DEV_0101&SUBSYS_00071F2E&REV_03", first) << beforeBoot;
        EXPECT_EQ(first, board->HardwareId());

        // Configuration space through the PDO, with the BARs where the machine put them.
        PCI_COMMON_HEADER header{};
        ULONG_PTR done = 0;
        ASSERT_EQ(STATUS_SUCCESS, KzTestConfigRequest(kPath, IRP_MN_READ_CONFIG, PCI_WHICHSPACE_CONFIG, &header, 0,
                                                      sizeof header, &done));
        EXPECT_EQ(sizeof header, done);
        EXPECT_EQ(0x1F2E, header.VendorID);
        EXPECT_EQ(0xF8000000u, header.u.type0.BaseAddresses[0]);
        // The base 0xE8000000 with the BAR's type bits 0xC in the low four bits.
        EXPECT_EQ(0xE800000Cu, header.u.type0.BaseAddresses[1]);
        EXPECT_EQ(28, header.u.type0.InterruptLine);

        // The driver's mapping and service routine reach the board.
        BoardExtension* driver = Driver();
        ASSERT_NE(nullptr, driver->registers);
        EXPECT_EQ(0xB0A2D001u, READ_REGISTER_ULONG(driver->registers + KZSIM_REG_BOARD_ID / 4));
        // The driver never writes the enable register, so the test does it through the driver's
        // own mapping before raising the source.
        WRITE_REGISTER_ULONG(driver->registers + KZSIM_REG_INT_ENABLE / 4, kSourceEvent | KZSIM_INT_MASTER_ENABLE);
        board->RaiseInterrupt(kSourceEvent);
        KzWdmRunPendingDpcs();
        EXPECT_EQ(kSourceEvent, driver->claimed) << beforeBoot;
        // The line has dropped because BoardService cleared the status bit, not because the source
        // was disabled.
        EXPECT_FALSE(board->InterruptAsserted());

        // Ends this pass completely, so the next one boots with no machine running and no board
        // attached.
        KzMachineShutdown();
        boards_.DetachAll();
    }
}

// Covers a configuration whose board name matches no given model, then one whose device lacks an
// interrupt.
TEST_F(BoardMachineTest, UnknownModelOrMissingResourcesAreRefused)
{
    KzSimBoardModel other = TestModel();
    other.name = "SomethingElse";
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, boards_.AttachBoards(config_, {&other}));
    KzMachineConfig noInterrupt = config_;
    // The interrupt is the last resource in the configuration, so pop_back removes it and leaves
    // both memory ranges.
    noInterrupt.devices[0].resources.pop_back();
    EXPECT_EQ(STATUS_INVALID_PARAMETER, boards_.AttachBoards(noInterrupt, {&model_}));
    EXPECT_EQ(nullptr, boards_.Find(kPath));
    // Nothing stayed claimed: the full configuration attaches now.
    EXPECT_EQ(STATUS_SUCCESS, boards_.AttachBoards(config_, {&model_}));
}

} // namespace
