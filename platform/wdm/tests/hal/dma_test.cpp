// DMA adapters of a bus master: the map registers a description gets, common buffers,
// scatter-gather lists of buffers over pages that are not contiguous and cut at the
// adapter's maximum length, bounce buffers of adapters without 64-bit addresses, and the
// rules of the level and of giving lists and adapters back.
#include <gtest/gtest.h>

#include <wdm.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver_support.h"
#include "kz_test_support.h"
#include "kzwdm/hardware.h"
#include "kzwdm/machine.h"
#include "machine_support.h"

namespace {

// Boots a one-driver machine for each test and drives the DMA operations directly on its physical
// device, without any DMA code in the driver. A device description goes to IoGetDmaAdapter, the
// adapter turns a locked buffer into a list handed to an execution routine, and that routine
// copies the list into a record the test checks. Physical reads and writes then play the device's
// part. Lists and common buffers have to be given back before their adapter, and list calls are
// made at DISPATCH_LEVEL. The death tests break these rules on purpose.
const char* const kInstance = "ROOT\\HALDMA\\0000";

// The tests need a device that starts and stops, nothing more, so there is no resource handling
// here.
NTSTATUS PassPnp(PDEVICE_OBJECT device, PIRP irp)
{
    // The minor codes up to this one are the start, stop and remove requests with their queries
    // and cancels, which the driver accepts. Later codes, such as the query for device relations,
    // keep the status they came with, because a driver must not alter the status of a PnP request
    // it does not handle.
    if (IoGetCurrentIrpStackLocation(irp)->MinorFunction <= IRP_MN_CANCEL_STOP_DEVICE)
        irp->IoStatus.Status = STATUS_SUCCESS;
    return KzTestPassPnp(device, irp);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = KzTestAddDevice<>;
    driver->MajorFunction[IRP_MJ_PNP] = PassPnp;
    return STATUS_SUCCESS;
}

// Describes a PCI bus master with scatter-gather, varying only the two properties that the tests
// are about. Tests that need another description change the returned copy.
DEVICE_DESCRIPTION BusMaster(ULONG maximumLength, bool addresses64)
{
    // Value initialization zeroes the remaining fields, so Dma32BitAddresses stays FALSE unless a
    // test sets it.
    DEVICE_DESCRIPTION d{};
    d.Version = DEVICE_DESCRIPTION_VERSION;
    d.Master = TRUE;
    d.ScatterGather = TRUE;
    d.Dma64BitAddresses = addresses64;
    d.InterfaceType = PCIBus;
    d.MaximumLength = maximumLength;
    return d;
}

// What the execution routine received, copied out of the list.
struct Received {
    // Starts at 0, so a refused request can be told from one that ran the routine.
    int calls = 0;
    KIRQL irql = PASSIVE_LEVEL;
    // Kept only so that the test can put the list back. It stays null when the routine did not
    // run.
    PSCATTER_GATHER_LIST list = nullptr;
    // Pairs of address and length, which remain usable after the list itself has been put back.
    std::vector<std::pair<ULONGLONG, ULONG>> elements;
};

// Runs within the list call, so the caller can check the record as soon as that call returns. The
// elements are appended and never cleared, so a record used for two lists would hold the elements
// of both.
void Execute(PDEVICE_OBJECT, PIRP, PSCATTER_GATHER_LIST list, PVOID context)
{
    auto* received = static_cast<Received*>(context);
    ++received->calls;
    received->irql = KeGetCurrentIrql();
    received->list = list;
    for (ULONG i = 0; i < list->NumberOfElements; ++i)
        received->elements.emplace_back(static_cast<ULONGLONG>(list->Elements[i].Address.QuadPart),
                                        list->Elements[i].Length);
}

class Dma : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the boot, so that the machine's registry goes to the test's own folder
        // and no state passes between tests.
        setenv("KZ_REGISTRY", folder_.File("registry.db").c_str(), 1);
        const KzMachineConfig config = KzTestOneService("kzwdmHalDma", Entry, {kInstance});
        ASSERT_EQ(KzMachineBoot(config), STATUS_SUCCESS);
        pdo_ = KzMachineGetPhysicalDevice(kInstance);
        ASSERT_NE(pdo_, nullptr);
    }
    // GoogleTest also calls this after a fatal failure in SetUp, in which case the test body is
    // skipped.
    void TearDown() override { KzMachineShutdown(); }

    // Gets a list at DISPATCH_LEVEL, as drivers must.
    NTSTATUS GetList(PDMA_ADAPTER adapter, PMDL mdl, PVOID va, ULONG length, BOOLEAN writeToDevice, Received* received)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NTSTATUS status = adapter->DmaOperations->GetScatterGatherList(adapter, pdo_, mdl, va, length, Execute,
                                                                             received, writeToDevice);
        // The level is restored whatever the status, so a failing ASSERT in a caller cannot leave
        // the thread raised.
        KeLowerIrql(old);
        return status;
    }
    // Putting a list back has the same level rule as getting it. The direction passed here matches
    // the one the list was made with.
    void PutList(PDMA_ADAPTER adapter, PSCATTER_GATHER_LIST list, BOOLEAN writeToDevice)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        adapter->DmaOperations->PutScatterGatherList(adapter, list, writeToDevice);
        KeLowerIrql(old);
    }

    // Constructed before SetUp and destroyed after TearDown, so the folder outlives the machine
    // that keeps its registry there.
    CKzTestTempDir folder_;
    PDEVICE_OBJECT pdo_ = nullptr;
};

TEST_F(Dma, AdaptersAreForBusMastersWithTheirMapRegisters)
{
    struct Case {
        const char* name;
        DEVICE_DESCRIPTION description;
        bool made;
        ULONG mapRegisters;
    };
    // Each refused description differs from an accepted one in a single field, so the refusal can
    // come from that field alone.
    DEVICE_DESCRIPTION slave = BusMaster(0x10000, true);
    slave.Master = FALSE;
    DEVICE_DESCRIPTION future = BusMaster(0x10000, true);
    future.Version = 3;
    // The count is the pages of the maximum length plus one, since a buffer that starts inside a
    // page touches one page more. 0x10000 bytes are 16 pages, giving 17; 8294400 / 4096 is 2025,
    // giving 2026. 1 GiB would need 262145 and is held at 4096.
    const Case cases[] = {
        {"64 KiB", BusMaster(0x10000, true), true, 17},
        {"a frame of 8294400 bytes", BusMaster(8294400, true), true, 2026},
        {"1 GiB is capped", BusMaster(0x40000000, true), true, 4096},
        {"not a bus master", slave, false, 0},
        {"an unknown version", future, false, 0},
        {"maximum length 0", BusMaster(0, true), false, 0},
    };
    for (const Case& c : cases) {
        // IoGetDmaAdapter takes a pointer to a description that is not const, so each round passes
        // a copy of the constant case.
        DEVICE_DESCRIPTION description = c.description;
        ULONG mapRegisters = 0;
        PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &description, &mapRegisters);
        EXPECT_EQ(adapter != nullptr, c.made) << c.name;
        // A refused description leaves nothing to query or give back.
        if (!adapter)
            continue;
        EXPECT_EQ(mapRegisters, c.mapRegisters) << c.name;
        EXPECT_EQ(adapter->DmaOperations->GetDmaAlignment(adapter), 1u) << c.name;
        adapter->DmaOperations->PutDmaAdapter(adapter);
    }
}

TEST_F(Dma, CommonBuffersAreContiguousBelow4GiBAndReachableByTheDevice)
{
    DEVICE_DESCRIPTION description = BusMaster(0x10000, true);
    ULONG mapRegisters;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &description, &mapRegisters);
    ASSERT_NE(adapter, nullptr);
    PHYSICAL_ADDRESS logical{};
    auto* buffer = static_cast<PUCHAR>(adapter->DmaOperations->AllocateCommonBuffer(adapter, 3 * PAGE_SIZE, &logical,
                                                                                    TRUE));
    ASSERT_NE(buffer, nullptr);
    // The sum is the address just past the buffer, so the whole buffer is checked and not only its
    // start.
    EXPECT_LT(static_cast<ULONGLONG>(logical.QuadPart) + 3 * PAGE_SIZE, 0x100000000ull);
    // Checks an address in the third page. It equals the logical address plus the same offset only
    // if the pages follow one another physically.
    EXPECT_EQ(MmGetPhysicalAddress(buffer + 2 * PAGE_SIZE + 5).QuadPart, logical.QuadPart + 2 * PAGE_SIZE + 5);
    std::memset(buffer, 0x3C, 3 * PAGE_SIZE);
    std::vector<UCHAR> seen(3 * PAGE_SIZE);
    // Reads by physical address, as the device would, and must find what the processor wrote
    // through its own mapping.
    ASSERT_TRUE(KzWdmReadPhysical(static_cast<ULONGLONG>(logical.QuadPart), seen.data(), seen.size()));
    EXPECT_EQ(seen, std::vector<UCHAR>(3 * PAGE_SIZE, 0x3C));
    KZ_WDM_DMA_USAGE usage;
    KzWdmQueryDmaAdapter(adapter, &usage);
    EXPECT_EQ(usage.CommonBuffers, 1u);
    // The length and both addresses are those of the allocation. This has to happen before
    // PutDmaAdapter, which stops the machine while a common buffer is out.
    adapter->DmaOperations->FreeCommonBuffer(adapter, 3 * PAGE_SIZE, logical, buffer, TRUE);
    KzWdmQueryDmaAdapter(adapter, &usage);
    EXPECT_EQ(usage.CommonBuffers, 0u);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

// ---- Scatter-gather lists ------------------------------------------------------------------

enum class Memory { Heap, Contiguous };

// One buffer layout with the list it should give. Heap pages need not be physically adjacent,
// while contiguous memory forms a single run.
struct SListCase {
    const char* name;
    Memory memory;
    ULONG offset;
    ULONG length;
    ULONG maximumLength;
    // Expected element lengths (addresses follow the pages).
    std::vector<ULONG> lengths;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const SListCase& c, std::ostream* os) { *os << c.name; }

// Dma already derives from testing::Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class ScatterGather : public Dma, public testing::WithParamInterface<SListCase> {};

TEST_P(ScatterGather, ListsThePhysicalRunsCutAtTheMaximumLength)
{
    const SListCase& c = GetParam();
    // Rounded up because aligned_alloc wants a multiple of the alignment. Offset 0x200 with length
    // 0x3000 ends at 0x3200 and takes four pages.
    const size_t size = ROUND_TO_PAGES(c.offset + c.length);
    PUCHAR base;
    if (c.memory == Memory::Heap) {
        base = static_cast<PUCHAR>(std::aligned_alloc(PAGE_SIZE, size));
    } else {
        PHYSICAL_ADDRESS highest;
        // The highest acceptable address is the last byte below 4 GiB.
        highest.QuadPart = 0xFFFFFFFF;
        base = static_cast<PUCHAR>(MmAllocateContiguousMemory(size, highest));
    }
    ASSERT_NE(base, nullptr);
    PUCHAR buffer = base + c.offset;
    for (ULONG i = 0; i < c.length; ++i)
        buffer[i] = static_cast<UCHAR>(i * 13 + 1);
    PMDL mdl = IoAllocateMdl(buffer, c.length, FALSE, FALSE, nullptr);
    // Heap pages have to be locked, which also fills the MDL's page-frame array. Contiguous memory
    // is resident already, so its MDL is only built, and the cleanup below unlocks only in the
    // heap case.
    if (c.memory == Memory::Heap)
        MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
    else
        MmBuildMdlForNonPagedPool(mdl);

    DEVICE_DESCRIPTION description = BusMaster(c.maximumLength, true);
    ULONG mapRegisters;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &description, &mapRegisters);
    ASSERT_NE(adapter, nullptr);
    Received received;
    ASSERT_EQ(GetList(adapter, mdl, MmGetMdlVirtualAddress(mdl), c.length, TRUE, &received), STATUS_SUCCESS);
    EXPECT_EQ(received.calls, 1);
    EXPECT_EQ(received.irql, DISPATCH_LEVEL);
    std::vector<ULONG> lengths;
    for (const auto& element : received.elements)
        lengths.push_back(element.second);
    EXPECT_EQ(lengths, c.lengths);
    // The elements start where the page-frame array says, and read back the buffer.
    EXPECT_EQ(received.elements[0].first, (ULONGLONG{MmGetMdlPfnArray(mdl)[0]} << PAGE_SHIFT) + BYTE_OFFSET(buffer));
    std::vector<UCHAR> device;
    // Joins the elements in list order, so a missing, repeated or misplaced run changes the
    // result.
    for (const auto& [address, length] : received.elements) {
        std::vector<UCHAR> part(length);
        ASSERT_TRUE(KzWdmReadPhysical(address, part.data(), length));
        device.insert(device.end(), part.begin(), part.end());
    }
    EXPECT_EQ(device, std::vector<UCHAR>(buffer, buffer + c.length));
    KZ_WDM_DMA_USAGE usage;
    KzWdmQueryDmaAdapter(adapter, &usage);
    EXPECT_EQ(usage.ScatterGatherLists, 1u);
    // The adapter counts the list as live until this call, and PutDmaAdapter below requires that
    // count to be 0.
    PutList(adapter, received.list, TRUE);
    KzWdmQueryDmaAdapter(adapter, &usage);
    EXPECT_EQ(usage.ScatterGatherLists, 0u);
    adapter->DmaOperations->PutDmaAdapter(adapter);

    if (c.memory == Memory::Heap) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        std::free(base);
    } else {
        IoFreeMdl(mdl);
        MmFreeContiguousMemory(base);
    }
}

// In the first case the buffer starts 0x200 into a page, so the elements are 0xE00, 0x1000, 0x1000
// and 0x200, together 0x3000. The maximum length bounds one element and not the whole transfer:
// 0x4000 contiguous bytes with a maximum of 0x3000 are accepted and split into 0x3000 and 0x1000.
const SListCase kLists[] = {
    {"heap: one element per page", Memory::Heap, 0x200, 3 * PAGE_SIZE, 0x100000,
     {PAGE_SIZE - 0x200, PAGE_SIZE, PAGE_SIZE, 0x200}},
    {"heap: pages cut at a maximum of 0x800", Memory::Heap, 0, 2 * PAGE_SIZE, 0x800, {0x800, 0x800, 0x800, 0x800}},
    {"contiguous: one run", Memory::Contiguous, 0x100, 5 * PAGE_SIZE, 0x100000, {5 * PAGE_SIZE}},
    {"contiguous: cut at 0x3000", Memory::Contiguous, 0, 4 * PAGE_SIZE, 0x3000, {0x3000, 0x1000}},
};
INSTANTIATE_TEST_SUITE_P(Buffers, ScatterGather, testing::ValuesIn(kLists));

TEST_F(Dma, RefusesRangesOutsideTheMdlAndMoreThanTheMapRegisters)
{
    auto* buffer = static_cast<PUCHAR>(std::aligned_alloc(PAGE_SIZE, 4 * PAGE_SIZE));
    PMDL mdl = IoAllocateMdl(buffer, 4 * PAGE_SIZE, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess);
    DEVICE_DESCRIPTION description = BusMaster(2 * PAGE_SIZE, true); // three map registers
    ULONG mapRegisters;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &description, &mapRegisters);
    ASSERT_EQ(mapRegisters, 3u);
    struct Case {
        const char* name;
        ULONG offset, length;
        NTSTATUS expected;
    };
    // Four pages need four registers where the adapter has three. The range past the end covers
    // 0x3000 to 0x5000 of a 0x4000 byte MDL but only two pages, so the registers would suffice and
    // the range itself is what gets refused.
    const Case cases[] = {
        {"three pages", 0, 3 * PAGE_SIZE, STATUS_SUCCESS},
        {"four pages", 0, 4 * PAGE_SIZE, STATUS_INSUFFICIENT_RESOURCES},
        {"past the MDL's end", 3 * PAGE_SIZE, 2 * PAGE_SIZE, STATUS_INVALID_PARAMETER},
        {"length 0", 0, 0, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        Received received;
        EXPECT_EQ(GetList(adapter, mdl, buffer + c.offset, c.length, FALSE, &received), c.expected) << c.name;
        EXPECT_EQ(received.calls, c.expected == STATUS_SUCCESS ? 1 : 0) << c.name;
        // Only an accepted request sets the list. It must be put back in the same round, or
        // PutDmaAdapter after the loop would stop the machine.
        if (received.list)
            PutList(adapter, received.list, FALSE);
    }
    adapter->DmaOperations->PutDmaAdapter(adapter);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    std::free(buffer);
}

TEST_F(Dma, AdaptersWithout64BitAddressesBounceThroughLowMemory)
{
    // Ends 0x80 bytes into a third page, so the copies have to handle a partial last page.
    const ULONG length = 2 * PAGE_SIZE + 0x80;
    auto* buffer = static_cast<PUCHAR>(std::aligned_alloc(PAGE_SIZE, 3 * PAGE_SIZE));
    std::memset(buffer, 0x11, length);
    PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
    DEVICE_DESCRIPTION description = BusMaster(0x100000, false);
    description.Dma32BitAddresses = TRUE;
    ULONG mapRegisters;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &description, &mapRegisters);

    // To the device: the data is in the bounce buffer when the routine runs.
    Received out;
    ASSERT_EQ(GetList(adapter, mdl, buffer, length, TRUE, &out), STATUS_SUCCESS);
    // The buffer spans three pages, yet the device sees one element, because the bounce buffer is
    // a single physical run.
    ASSERT_EQ(out.elements.size(), 1u);
    EXPECT_LT(out.elements[0].first + out.elements[0].second, 0x100000000ull);
    std::vector<UCHAR> device(length);
    ASSERT_TRUE(KzWdmReadPhysical(out.elements[0].first, device.data(), length));
    EXPECT_EQ(device, std::vector<UCHAR>(length, 0x11));
    PutList(adapter, out.list, TRUE);

    // From the device: what it wrote reaches the buffer when the list is put back.
    Received in;
    ASSERT_EQ(GetList(adapter, mdl, buffer, length, FALSE, &in), STATUS_SUCCESS);
    const std::vector<UCHAR> written(length, 0x77);
    ASSERT_TRUE(KzWdmWritePhysical(in.elements[0].first, written.data(), length));
    // The device has written only to the bounce buffer so far, so the caller's buffer still holds
    // the old bytes. A driver must not read its data before putting the list back.
    EXPECT_EQ(buffer[0], 0x11);
    PutList(adapter, in.list, FALSE);
    EXPECT_EQ(std::vector<UCHAR>(buffer, buffer + length), written);

    adapter->DmaOperations->PutDmaAdapter(adapter);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    std::free(buffer);
}

TEST_F(Dma, BuildScatterGatherListFillsTheCallersBuffer)
{
    auto* buffer = static_cast<PUCHAR>(std::aligned_alloc(PAGE_SIZE, 2 * PAGE_SIZE));
    PMDL mdl = IoAllocateMdl(buffer, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
    DEVICE_DESCRIPTION description = BusMaster(0x10000, true);
    ULONG mapRegisters;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &description, &mapRegisters);
    ULONG size = 0, registers = 0;
    // Gives the bytes a list for this range needs and the map registers it uses, here one for each
    // of the two pages.
    ASSERT_EQ(adapter->DmaOperations->CalculateScatterGatherList(adapter, mdl, buffer, 2 * PAGE_SIZE, &size,
                                                                 &registers),
              STATUS_SUCCESS);
    EXPECT_EQ(registers, 2u);
    std::vector<UCHAR> storage(size);
    KIRQL old;
    // Level held over both builds and the put. The checks up to KeLowerIrql are EXPECT and not
    // ASSERT, since an early return would leave the thread at DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Received received;
    // Eight bytes cannot hold the list, so the build fails without running the routine. The
    // element count of 2 below confirms it, as a second run would have appended two more.
    EXPECT_EQ(adapter->DmaOperations->BuildScatterGatherList(adapter, pdo_, mdl, buffer, 2 * PAGE_SIZE, Execute,
                                                             &received, TRUE, storage.data(), 8),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(adapter->DmaOperations->BuildScatterGatherList(adapter, pdo_, mdl, buffer, 2 * PAGE_SIZE, Execute,
                                                             &received, TRUE, storage.data(), size),
              STATUS_SUCCESS);
    // The list lives in the caller's storage, which therefore has to stay allocated until the list
    // is put back.
    EXPECT_EQ(static_cast<PVOID>(received.list), static_cast<PVOID>(storage.data()));
    EXPECT_EQ(received.elements.size(), 2u);
    adapter->DmaOperations->PutScatterGatherList(adapter, received.list, TRUE);
    KeLowerIrql(old);
    adapter->DmaOperations->PutDmaAdapter(adapter);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    std::free(buffer);
}

// ---- Faults ------------------------------------------------------------------------------------

class DmaDeathTest : public Dma {
protected:
    void SetUp() override
    {
        // In this style the child process runs the test again from its start, SetUp included, so
        // it boots a machine of its own.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Dma::SetUp();
    }
};

TEST_F(DmaDeathTest, LevelAndGiveBackRulesStopTheMachine)
{
    static PUCHAR buffer = static_cast<PUCHAR>(std::aligned_alloc(PAGE_SIZE, PAGE_SIZE));
    PMDL mdl = IoAllocateMdl(buffer, PAGE_SIZE, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
    DEVICE_DESCRIPTION description = BusMaster(0x10000, true);
    ULONG mapRegisters;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &description, &mapRegisters);
    Received received;
    // Calls the operation directly because the GetList helper would raise the level first.
    EXPECT_DEATH(adapter->DmaOperations->GetScatterGatherList(adapter, pdo_, mdl, buffer, PAGE_SIZE, Execute, &received,
                                                              TRUE),
                 "GetScatterGatherList: called at another level than DISPATCH_LEVEL");
    // The statement runs in the child process only. The list it gets never exists in the parent,
    // so the parent's adapter can still be given back normally at the end.
    EXPECT_DEATH(
        {
            GetList(adapter, mdl, buffer, PAGE_SIZE, TRUE, &received);
            adapter->DmaOperations->PutDmaAdapter(adapter);
        },
        "PutDmaAdapter: giving back an adapter with scatter-gather lists or common buffers still out");
    // The first put ends the list's life, so the second passes a pointer the adapter no longer
    // knows.
    EXPECT_DEATH(
        {
            GetList(adapter, mdl, buffer, PAGE_SIZE, TRUE, &received);
            PutList(adapter, received.list, TRUE);
            PutList(adapter, received.list, TRUE);
        },
        "PutScatterGatherList: putting a list that is no live list of the adapter");
    adapter->DmaOperations->PutDmaAdapter(adapter);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

} // namespace
