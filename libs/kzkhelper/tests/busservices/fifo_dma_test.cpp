// The FIFO DMA engine's counter configurations and counting, the host transfer
// controller's programming, and the reference counting that every bus service shares.
#include <string>
#include <vector>

#include "KzkBusServices.h"
#include "KzkInterruptServer.h"
#include "KzkServiceTestChip.h"

namespace {

constexpr ULONG kProgress = 0x40;
constexpr ULONG kFreeSlots = 0x44;
// One group of 32 status bits; bit 3 belongs to source 3.
const ULONG kSourceTable[32] = {0, 0, 0, 3};

class FifoDmaTest : public CKzkServiceTest {
protected:
    // Builds a hardware counter of 16 slots. The chip keeps values by address, so they may be
    // scripted or stored before or after this call.
    SKzkCounterSource HardwareCounter(ULONG modulus)
    {
        SKzkCounterSource source{};
        source.mode = keKzkCounterFromHardware;
        source.capacity = 16;
        source.modulus = modulus;
        source.progressRegister = m_chip->Add(kProgress);
        source.freeSlotRegister = m_chip->Add(kFreeSlots);
        return source;
    }
    // Builds a counter of 4 slots fed by source 3, the source that kSourceTable gives to bit 3.
    // The mask picks which of its events count.
    SKzkCounterSource InterruptCounter(IKzkBusInterruptServer* server, ULONG mask)
    {
        SKzkCounterSource source{};
        source.mode = keKzkCounterFromInterrupts;
        source.capacity = 4;
        source.interruptServer = server;
        source.sourceId = 3;
        source.eventMask = mask;
        return source;
    }
};

struct SConfigCase {
    const char* name;
    ULONG mode;
    ULONG capacity;
    bool withSource;
    bool withServer;
    bool withProgress;
    bool withFreeSlots;
    NTSTATUS expected;
};

class CounterConfigTest : public FifoDmaTest, public testing::WithParamInterface<SConfigCase> {};

TEST_P(CounterConfigTest, RefusesWhatTheModeLacks)
{
    const SConfigCase& c = GetParam();
    CKzkBusInterruptServer server(m_manager, kSourceTable, 1, 4);
    SKzkCounterSource source{};
    source.mode = c.mode;
    source.capacity = c.capacity;
    source.modulus = 256;
    // Every mode other than interrupts takes the second branch. UnknownMode therefore has both
    // registers and a capacity of 16, which leaves the mode itself as the reason for its refusal.
    if (c.mode == keKzkCounterFromInterrupts) {
        source.sourceId = c.withSource ? 3 : 0;
        source.interruptServer = c.withServer ? server.Interface() : nullptr;
    } else {
        source.freeSlotRegister = c.withFreeSlots ? m_chip->Add(kFreeSlots) : nullptr;
    }
    source.progressRegister = c.withProgress ? m_chip->Add(kProgress) : nullptr;
    CKzkFifoDma dma(m_manager);
    EXPECT_EQ(dma.SetCounterSource(&source), c.expected);
    // Only an accepted interrupt counter is registered, holding one reference.
    const bool registered = c.expected == STATUS_SUCCESS && c.mode == keKzkCounterFromInterrupts;
    EXPECT_EQ(server.HandlerCount(3), registered ? 1u : 0u);
    EXPECT_EQ(dma.RefCount(), registered ? 1 : 0);
    if (registered) {
        // The engine is destroyed before the server, so its registration has to be removed while
        // both exist.
        EXPECT_EQ(server.UnregisterHandler(3, &dma, keKzkHandlerServiceRoutine), STATUS_SUCCESS);
    }
}

// Apart from UnknownMode, each refused row differs from an accepted row in one field.
// InterruptsNoServer, for example, is the Interrupts row without the server, so its refusal can
// have no other cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, CounterConfigTest,
    testing::Values(SConfigCase{"InterruptsCapacity0", 1, 0, true, true, false, false, STATUS_INVALID_PARAMETER},
                    SConfigCase{"HardwareCapacity0", 2, 0, false, false, true, true, STATUS_INVALID_PARAMETER},
                    SConfigCase{"InterruptsNoSource", 1, 4, false, true, false, false, STATUS_INVALID_PARAMETER},
                    SConfigCase{"InterruptsNoServer", 1, 4, true, false, false, false, STATUS_INVALID_PARAMETER},
                    SConfigCase{"HardwareNoFreeSlots", 2, 16, false, false, true, false, STATUS_INVALID_PARAMETER},
                    SConfigCase{"HardwareNoProgress", 2, 16, false, false, false, true, STATUS_INVALID_PARAMETER},
                    SConfigCase{"UnknownMode", 3, 16, true, true, true, true, STATUS_INVALID_PARAMETER},
                    SConfigCase{"Interrupts", 1, 4, true, true, false, false, STATUS_SUCCESS},
                    SConfigCase{"Hardware", 2, 16, false, false, true, true, STATUS_SUCCESS}),
    [](const auto& info) { return std::string(info.param.name); });

// Two successive values of the progress register and the distance between them, counted forward
// modulo the modulus: from 250 to 4 at 256 is 6 steps to the wrap and 4 after it, 10 in all.
struct SWrapCase {
    ULONG first;
    ULONG second;
    ULONG modulus;
    ULONG delta;
};

class HardwareDeltaTest : public FifoDmaTest, public testing::WithParamInterface<SWrapCase> {};

TEST_P(HardwareDeltaTest, DeltaFollowsTheProgressRegisterAcrossItsWrap)
{
    const SWrapCase& c = GetParam();
    SKzkCounterSource source = HardwareCounter(c.modulus);
    // The first progress read gives the starting point and the second the new position. Later
    // reads find the script empty and get the stored value, again c.second, so the second
    // TakeDelta sees no movement and gives 0.
    m_chip->Script(kProgress, {c.first, c.second});
    m_chip->Store(kProgress, c.second);
    CKzkFifoDma dma(m_manager);
    ASSERT_EQ(dma.SetCounterSource(&source), STATUS_SUCCESS);
    EXPECT_EQ(dma.ProgressCount(), c.first);
    EXPECT_EQ(dma.TakeDelta(), c.delta);
    EXPECT_EQ(dma.TakeDelta(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HardwareDeltaTest,
                         testing::Values(SWrapCase{250, 4, 256, 10}, SWrapCase{10, 30, 256, 20},
                                         SWrapCase{255, 0, 256, 1}, SWrapCase{7, 7, 256, 0}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(FifoDmaTest, HardwareFreeSlotsAreReadEachTime)
{
    SKzkCounterSource source = HardwareCounter(256);
    CKzkFifoDma dma(m_manager);
    ASSERT_EQ(dma.SetCounterSource(&source), STATUS_SUCCESS);
    // The register gives 3 and then 0 with nothing programmed in between, so a value kept from the
    // first read would show. The capacity stays the configured 16 whatever the register says.
    m_chip->Script(kFreeSlots, {3, 0});
    EXPECT_EQ(dma.ReadCounter(), 3u);
    EXPECT_EQ(dma.ReadCounter(), 0u);
    EXPECT_EQ(dma.GetCapacity(), 16u);
}

// What a row of event words must add up to. With mask 2, event 2 frees a slot and moves the phase
// from 1 to 2, and event 4 completes the open transfer and moves the phase back to 1; event 4 in
// phase 1 counts nothing.
struct SEventCase {
    const char* name;
    ULONG mask;
    std::vector<ULONG> events;
    ULONG freeGained;
    ULONG progress;
    ULONG phase;
};

class InterruptCountTest : public FifoDmaTest, public testing::WithParamInterface<SEventCase> {};

TEST_P(InterruptCountTest, EventsCountFreeSlotsAndCompletions)
{
    const SEventCase& c = GetParam();
    CKzkBusInterruptServer server(m_manager, kSourceTable, 1, 4);
    SKzkCounterSource source = InterruptCounter(server.Interface(), c.mask);
    CKzkFifoDma dma(m_manager);
    ASSERT_EQ(dma.SetCounterSource(&source), STATUS_SUCCESS);
    EXPECT_EQ(dma.ReadCounter(), 4u);
    // The server calls the handler's service-routine slot with the decoded events.
    IKzkInterruptHandler* handler = dma.Interface();
    for (ULONG events : c.events)
        EXPECT_EQ(handler->OnServiceEvent(3, events), STATUS_SUCCESS);
    // Nothing was programmed, so the gained slots rise above the capacity: OpenTwice reads 6 on a
    // counter of 4.
    EXPECT_EQ(dma.ReadCounter(), 4u + c.freeGained);
    EXPECT_EQ(dma.Phase(), c.phase);
    EXPECT_EQ(dma.TakeDelta(), c.progress);
    EXPECT_EQ(dma.TakeDelta(), 0u);
    // The DPC slot counts nothing.
    EXPECT_EQ(handler->OnDeferredEvent(3, 2), STATUS_SUCCESS);
    EXPECT_EQ(dma.TakeDelta(), 0u);
    // The reset also returns the phase to 1, which matters for OpenTwice, as it ends in phase 2.
    EXPECT_EQ(dma.ResetCounter(), 0u);
    EXPECT_EQ(dma.Phase(), 1u);
    EXPECT_EQ(server.UnregisterHandler(3, &dma, keKzkHandlerServiceRoutine), STATUS_SUCCESS);
}

// BothAtOnceWhenOpen in steps: the 2 frees a slot and opens; the 6 completes what was open, frees
// a second slot, then completes its own, which makes 2 freed, 2 completed and phase 1. A second 2,
// as in OpenTwice, likewise completes the open transfer but leaves the phase at 2. With mask 1
// there is no open and close: the words 1 and 3 hold the bit and count as both, the word 2 counts
// as nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptCountTest,
    testing::Values(SEventCase{"OpenThenClose", 2, {2, 4}, 1, 1, 1}, SEventCase{"OpenTwice", 2, {2, 2}, 2, 1, 2},
                    SEventCase{"BothAtOnceWhenIdle", 2, {6}, 1, 1, 1},
                    SEventCase{"BothAtOnceWhenOpen", 2, {2, 6}, 2, 2, 1},
                    SEventCase{"CloseWhenIdle", 2, {4}, 0, 0, 1}, SEventCase{"OtherEvent", 2, {1, 8}, 0, 0, 1},
                    SEventCase{"PlainMask", 1, {1, 2, 3}, 2, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr ULONG kCommand = 0x80;
constexpr ULONG kHostLow = 0x84;
constexpr ULONG kOnBoard = 0x88;
constexpr ULONG kHostHigh = 0x8C;
constexpr ULONG kCount = 0x90;
constexpr ULONG kGeometry = 0x94;

struct STransferCase {
    const char* name;
    ULONG freeSlots;
    ULONG onBoard;
    ULONG pitch;
    ULONG width;
    LONG direction;
    ULONGLONG host;
    ULONG count;
    BOOLEAN notify;
    NTSTATUS expected;
    // (address, value) in the order written; empty when nothing may be written.
    std::vector<std::pair<ULONG, ULONG>> writes;
};

class HostTransferTest : public FifoDmaTest, public testing::WithParamInterface<STransferCase> {};

TEST_P(HostTransferTest, ProgramsTheRegistersInOrder)
{
    const STransferCase& c = GetParam();
    CKzkTransferController controller(m_manager);
    SKzkCounterSource source = HardwareCounter(256);
    ASSERT_EQ(controller.SetCounterSource(&source), STATUS_SUCCESS);
    // The position in this list is the index given to SetRegister, so the entries must stay in the
    // controller's register order, which starts with the command register.
    const ULONG addresses[] = {kCommand, kHostLow, kOnBoard, kHostHigh, kCount, kGeometry};
    for (ULONG i = 0; i < keKzkTransferRegisterCount; ++i)
        ASSERT_TRUE(controller.SetRegister(i, m_chip->Add(addresses[i])));
    m_chip->Store(kFreeSlots, c.freeSlots);
    // Drops what the set-up logged, so that the writes compared below are the transfer's own.
    m_chip->ClearLog();
    IKzkTransferController* transfer = controller.TransferInterface();
    EXPECT_EQ(transfer->ProgramHostTransfer(c.onBoard, c.pitch, c.width, c.direction, c.host, c.count, c.notify),
              c.expected);
    EXPECT_EQ(m_chip->AllWrites(), c.writes);
}

// In LinearFromBoardNotified the host address 0x123456789 splits into 0x23456789 and 0x1, and the
// count 0x2345 is written as 0x345. In PitchedToBoard the on-board address 0xC0000040 loses its
// top two bits, and pitch 8 and width 0x805 are packed as 0x00080005, the pitch in the upper half.
// The command comes last, once the other registers hold their values, and is written twice, the
// second time with 0x80000000 added. The two invalid-parameter statuses number the argument at
// fault: on-board address first, pitch second.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostTransferTest,
    testing::Values(
        STransferCase{"NoFreeSlot", 0, 0x20, 0, 0, 0, 0x1000, 16, FALSE, STATUS_UNSUCCESSFUL, {}},
        STransferCase{"OnBoardNotAligned", 2, 0x21, 0, 0, 0, 0x1000, 16, FALSE, STATUS_INVALID_PARAMETER_1, {}},
        STransferCase{"PitchNotAligned", 2, 0x20, 6, 1, 0, 0x1000, 16, FALSE, STATUS_INVALID_PARAMETER_2, {}},
        STransferCase{"LinearFromBoardNotified",
                      2,
                      0x20,
                      0,
                      0,
                      0,
                      0x123456789ull,
                      0x2345,
                      TRUE,
                      STATUS_SUCCESS,
                      {{kOnBoard, 0x20},
                       {kHostLow, 0x23456789},
                       {kHostHigh, 0x1},
                       {kCount, 0x345},
                       {kGeometry, 0},
                       {kCommand, 0x10000000},
                       {kCommand, 0x90000000}}},
        STransferCase{"PitchedToBoard",
                      1,
                      0xC0000040,
                      8,
                      0x805,
                      1,
                      0xFFFFF000ull,
                      64,
                      FALSE,
                      STATUS_SUCCESS,
                      {{kOnBoard, 0x40},
                       {kHostLow, 0xFFFFF000},
                       {kHostHigh, 0},
                       {kCount, 64},
                       {kGeometry, 0x00080005},
                       {kCommand, 0x60000000},
                       {kCommand, 0xE0000000}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FifoDmaTest, HostTransfersAreCountedFromTheProgressRegister)
{
    CKzkTransferController controller(m_manager);
    SKzkCounterSource source = HardwareCounter(256);
    // Stored before the counter is configured, so that counting starts at 254. The way to 1 then
    // passes 255 and 0, which makes three steps.
    m_chip->Store(kProgress, 254);
    ASSERT_EQ(controller.SetCounterSource(&source), STATUS_SUCCESS);
    const ULONG addresses[] = {kCommand, kHostLow, kOnBoard, kHostHigh, kCount, kGeometry};
    for (ULONG i = 0; i < keKzkTransferRegisterCount; ++i)
        controller.SetRegister(i, m_chip->Add(addresses[i]));
    // The scripted chip doesn't lower this as transfers are programmed, so each of the three finds
    // 16 free and the last ReadCounter still does.
    m_chip->Store(kFreeSlots, 16);
    IKzkTransferController* transfer = controller.TransferInterface();
    for (ULONG i = 0; i < 3; ++i)
        ASSERT_EQ(transfer->ProgramHostTransfer(0x100 * i, 0, 0, 1, 0x10000 + 0x1000 * i, 256, TRUE), STATUS_SUCCESS);
    // The board completes the three (its counter wraps at 256); the free slots come back.
    m_chip->Store(kProgress, 1);
    EXPECT_EQ(transfer->TakeDelta(), 3u);
    EXPECT_EQ(transfer->TakeDelta(), 0u);
    EXPECT_EQ(transfer->ReadCounter(), 16u);
    EXPECT_EQ(m_chip->Writes(kCommand).size(), 6u);
}

TEST_F(FifoDmaTest, BothInterfacesShareOneReferenceCountThatNeverDeletes)
{
    CKzkTransferController controller(m_manager);
    IKzkFifoDma* fifo = controller.FifoInterface();
    IKzkTransferController* transfer = controller.TransferInterface();
    EXPECT_EQ(fifo->AddRef(), 1);
    EXPECT_EQ(transfer->AddRef(), 2);
    IKzkInterface* unknown = nullptr;
    EXPECT_EQ(transfer->QueryInterface(kKzkIidUnknown, &unknown), STATUS_SUCCESS);
    EXPECT_NE(unknown, nullptr);
    EXPECT_EQ(controller.RefCount(), 3);
    const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Starts out non-null, so that the null seen afterwards shows that a failed query clears its
    // output.
    IKzkInterface* none = unknown;
    EXPECT_EQ(fifo->QueryInterface(other, &none), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(fifo->QueryInterface(kKzkIidUnknown, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unknown->Release(), 2);
    EXPECT_EQ(fifo->Release(), 1);
    // The last holder's release leaves the object to its owner, which still uses it.
    EXPECT_EQ(transfer->Release(), 0);
    // One release more than was taken: the count stops at 0 instead of going negative.
    EXPECT_EQ(transfer->Release(), 0);
    EXPECT_EQ(controller.RefCount(), 0);
    // No source was configured, so the capacity is 0; the call also shows that the object still
    // answers after its last release.
    EXPECT_EQ(transfer->GetCapacity(), 0u);
}

}  // namespace
