// Transfers end to end: user mode hands its buffers to the DMA test driver, whose engine
// (derived from the framework's request manager) moves them through scatter-gather lists
// to the simulated board's on-board memory and back, on the stepped virtual clock; the
// board's done interrupt and the driver's DPC report them finished.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KzkDmaEngine.h"
#include "KzkDmaTestShared.h"
#include "KzkTestMachine.h"
#include "kzsim/board_set.h"

namespace {

// Drives the DMA test driver from user mode on a simulated machine with one four-channel board. A
// test opens the device, submits transfers through DeviceIoControl, then alternates between
// querying their state and stepping the virtual clock until they are done. Submit returns before
// the data has moved, so a buffer must stay alive until its transfer reports done. Results are
// checked at both ends: directly in the board's memory, and in the buffer filled on the way back.
const char* const kDevice = "ROOT\\KZKDMATEST\\0000";
// 64 MiB per second: a page takes 64 microseconds of virtual time.
constexpr ULONGLONG kBytesPerSecond = 64ull << 20;
// Bounds every board offset used below. The highest end is reached by the contiguous transfer,
// 0x10000 + 0x50000 = 0x60000, which leaves room in the 0x100000 bytes.
constexpr ULONG kBoardMemory = 0x100000;

// The i >> 9 term keeps pages from looking alike: i * 131 alone repeats every 256 bytes. With seed
// 1, byte 0 is 17 and byte 4096 is 17 + 8 = 25, so pages swapped within 0x20000 bytes of each
// other show up in a compare. Different seeds shift the whole pattern, which exposes data of the
// wrong transfer.
std::vector<UCHAR> Pattern(size_t length, UCHAR seed)
{
    std::vector<UCHAR> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<UCHAR>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
    return bytes;
}

class DmaTransferTest : public CKzkMachineTest {
protected:
    // The order matters: the model is filled in before the boards are attached, and both the
    // boards and the stepped clock are in place before Boot starts the driver on its device.
    void SetUp() override
    {
        CKzkMachineTest::SetUp();
        m_model.name = "KzkDmaTestBoard";
        m_model.identity.vendorId = 0x5A5A;
        m_model.identity.deviceId = 0x0D0A;
        m_model.memoryWindowSize = kBoardMemory;
        m_model.dmaChannels = kKzkDmaTestChannels;
        m_model.dmaBytesPerSecond = kBytesPerSecond;
        AddService("kzkDmaTest", KZK_DMA_TEST_DRIVER);
        KzMachineDevice& device = AddDevice(kDevice, "kzkDmaTest");
        device.board = m_model.name;
        // The second memory range has the same length as the model's memory window; both come from
        // kBoardMemory and must stay equal.
        device.resources = {{CmResourceTypeMemory, 0xF0000000ull, 0x10000},
                            {CmResourceTypeMemory, 0xF1000000ull, kBoardMemory},
                            {CmResourceTypeInterrupt, 11, 11}};
        ASSERT_EQ(m_boards.AttachBoards(m_config, {&m_model}), STATUS_SUCCESS);
        KzWdmClockSetMode(KzWdmClockStepped);
        Boot();
        // Boot's outcome is read from the device state, so a driver that fails to start stops the
        // test here and not at the first open.
        ASSERT_EQ(KzMachineQueryDevice(kDevice).state, KzDeviceState::Started);
        m_path = KzkTestUserPath(FrameworkLink(kDevice));
        ASSERT_FALSE(m_path.empty());
        m_board = m_boards.Find(kDevice);
        ASSERT_NE(m_board, nullptr);
    }
    // The machine comes down while its boards are still attached. The clock mode is set through a
    // global call, so it is put back for whatever test runs next.
    void TearDown() override
    {
        CKzkMachineTest::TearDown();
        m_boards.DetachAll();
        KzWdmClockSetMode(KzWdmClockThreaded);
    }

    // Opens without FILE_FLAG_OVERLAPPED, so each DeviceIoControl on the handle is synchronous.
    // The handle belongs to the process current at the call, and the test closes it.
    HANDLE Open()
    {
        return CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    // Returns the transfer's id, or 0 when the request is refused. The buffer's address travels as
    // a number inside the record, so buffered I/O copies the record but not the data: the driver
    // works on the caller's memory itself.
    ULONG Submit(HANDLE handle, const void* address, ULONG length, ULONG boardOffset, bool toHost,
                 ULONG source = keKzkDmaCallerBuffer)
    {
        SKzkDmaTestSubmit submit{reinterpret_cast<ULONG_PTR>(address), length, boardOffset, toHost ? 1u : 0u, source};
        ULONG id = 0;
        DWORD returned = 0;
        if (!DeviceIoControl(handle, kKzkDmaTestSubmit, &submit, sizeof(submit), &id, sizeof(id), &returned, nullptr))
            return 0;
        return id;
    }

    // One record serves as input and output: the id goes in, the state comes back. It starts
    // zeroed, so an unfilled answer reads as keKzkDmaUnknown and is not mistaken for done.
    SKzkDmaTestQuery Query(HANDLE handle, ULONG id)
    {
        SKzkDmaTestQuery query{};
        query.id = id;
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(handle, kKzkDmaTestQuery, &query, sizeof(query), &query, sizeof(query), &returned,
                                    nullptr));
        return query;
    }

    // Lets the board work for a while of virtual time; its done interrupt and the
    // driver's DPC run here.
    void Step(ULONGLONG units = 2000)
    {
        KzWdmClockAdvance(units);
        // The second call gives a DPC queued during the first one its turn before the test looks
        // at the state again.
        KzWdmRunPendingDpcs();
        KzWdmRunPendingDpcs();
    }

    // Steps until every transfer is done; false when they never finish.
    bool RunUntilDone(HANDLE handle, const std::vector<ULONG>& ids)
    {
        // The bound turns a stuck transfer into a failed assertion instead of a hang. The query
        // comes before the step, so transfers that are already done cost no virtual time.
        for (int round = 0; round < 10000; ++round) {
            bool all = true;
            for (ULONG id : ids)
                all = all && Query(handle, id).state == keKzkDmaDone;
            if (all)
                return true;
            Step();
        }
        return false;
    }

    // AttachBoards receives this object's address, so it is declared before m_boards and destroyed
    // after it.
    KzSimBoardModel m_model;
    CKzSimBoardSet m_boards;
    CKzSimPciBoard* m_board = nullptr;
    std::u16string m_path;
};

TEST_F(DmaTransferTest, PatternGoesToTheBoardAndBackOverScatteredPages)
{
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // 25576 bytes cover at least seven pages wherever the buffer starts, hence the lower bound of
    // seven elements below.
    constexpr ULONG kLength = 6 * 4096 + 1000;
    // The 64 spare bytes make room for the odd start offsets, 37 here and 5 on the way back, and
    // for the guard bytes around the returned data.
    std::vector<UCHAR> source = Pattern(kLength + 64, 1);
    std::vector<UCHAR> back(kLength + 64, 0);
    const UCHAR* data = source.data() + 37;

    ULONG out = Submit(handle, data, kLength, 0x2000, false);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(RunUntilDone(handle, {out}));
    SKzkDmaTestQuery query = Query(handle, out);
    EXPECT_EQ(query.status, 0u);
    // Neighbouring pages of the buffer are not neighbours in physical memory.
    EXPECT_GE(query.elements, 7u);
    // An element is a 64-bit address and a 32-bit length, which makes three words; seven elements
    // give 21.
    EXPECT_EQ(query.listWords, query.elements * 3);
    // Reading the board's memory directly proves this leg by itself, so two errors that cancel out
    // over the round trip can't pass.
    EXPECT_EQ(std::memcmp(m_board->BoardMemory() + 0x2000, data, kLength), 0);

    ULONG in = Submit(handle, back.data() + 5, kLength, 0x2000, true);
    ASSERT_NE(in, 0u);
    ASSERT_TRUE(RunUntilDone(handle, {in}));
    EXPECT_EQ(Query(handle, in).status, 0u);
    EXPECT_EQ(std::memcmp(back.data() + 5, data, kLength), 0);
    // Nothing beyond the range was written.
    EXPECT_EQ(back[4], 0);
    EXPECT_EQ(back[5 + kLength], 0);
    CloseHandle(handle);
}

TEST_F(DmaTransferTest, ContiguousBufferIsSplitAtTheElementLimit)
{
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    constexpr ULONG kLength = 0x50000;
    ULONG length = kLength;
    ULONGLONG view = 0;
    DWORD returned = 0;
    // The wanted length goes in and the address of the caller's view comes out. Writing through
    // that view fills the driver's contiguous buffer.
    ASSERT_TRUE(DeviceIoControl(handle, kKzkDmaTestShared, &length, sizeof(length), &view, sizeof(view), &returned,
                                nullptr));
    ASSERT_NE(view, 0u);
    auto* shared = reinterpret_cast<UCHAR*>(static_cast<ULONG_PTR>(view));
    std::vector<UCHAR> pattern = Pattern(kLength, 2);
    std::memcpy(shared, pattern.data(), kLength);

    // Address and length are null and 0 because this source stands for the driver's whole buffer.
    ULONG out = Submit(handle, nullptr, 0, 0x10000, false, keKzkDmaSharedBuffer);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(RunUntilDone(handle, {out}));
    SKzkDmaTestQuery query = Query(handle, out);
    EXPECT_EQ(query.status, 0u);
    // One physical run of 0x50000 bytes: 0x1F000, 0x1F000 and 0x12000.
    EXPECT_EQ(query.elements, 3u);
    EXPECT_EQ(query.listWords, 9u);
    EXPECT_EQ(std::memcmp(m_board->BoardMemory() + 0x10000, pattern.data(), kLength), 0);

    // Cleared first, so the pattern found afterwards can only have come from the board.
    std::memset(shared, 0, kLength);
    ULONG in = Submit(handle, nullptr, 0, 0x10000, true, keKzkDmaSharedBuffer);
    ASSERT_TRUE(RunUntilDone(handle, {in}));
    EXPECT_EQ(std::memcmp(shared, pattern.data(), kLength), 0);
    CloseHandle(handle);
}

TEST_F(DmaTransferTest, ManyTransfersShareTheChannels)
{
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    constexpr ULONG kTransfers = 12;
    constexpr ULONG kLength = 3 * 4096 + 500;
    std::vector<std::vector<UCHAR>> sources;
    std::vector<std::vector<UCHAR>> backs;
    std::vector<ULONG> ids;
    for (ULONG i = 0; i < kTransfers; ++i) {
        // Growing the outer vector moves the inner vectors but not their heap storage, so
        // addresses already handed to Submit stay valid.
        sources.push_back(Pattern(kLength, static_cast<UCHAR>(10 + i)));
        backs.emplace_back(kLength, 0);
        // Slots are 0x8000 apart and a transfer is 12788 (0x31F4) bytes long, so neighbours don't
        // overlap on the board.
        ids.push_back(Submit(handle, sources[i].data(), kLength, i * 0x8000, false));
        ASSERT_NE(ids.back(), 0u);
    }
    // More than the channels hold: the rest waits its turn.
    ULONG queued = 0;
    for (ULONG id : ids)
        queued += Query(handle, id).state == keKzkDmaQueued ? 1 : 0;
    // No time has been stepped yet, so the transfers on the channels count as queued too: the
    // state has no separate value for running.
    EXPECT_EQ(queued, kTransfers);
    ASSERT_TRUE(RunUntilDone(handle, ids));
    ids.clear();
    for (ULONG i = 0; i < kTransfers; ++i)
        ids.push_back(Submit(handle, backs[i].data(), kLength, i * 0x8000, true));
    ASSERT_TRUE(RunUntilDone(handle, ids));
    for (ULONG i = 0; i < kTransfers; ++i) {
        EXPECT_EQ(Query(handle, ids[i]).status, 0u) << i;
        EXPECT_EQ(backs[i], sources[i]) << i;
    }
    CloseHandle(handle);
}

// Submissions 0 to 3 take the channels and 4 to 7 wait. The first process owns the even ones, so
// its ids at index 0 and 1 are running and those at 2 and 3 are waiting when its handle closes.
TEST_F(DmaTransferTest, LastCloseCancelsThatProcessesTransfersOnly)
{
    PEPROCESS first = nullptr;
    PEPROCESS second = nullptr;
    ASSERT_EQ(KzWdmCreateProcess("first", &first), STATUS_SUCCESS);
    ASSERT_EQ(KzWdmCreateProcess("second", &second), STATUS_SUCCESS);
    HANDLE firstHandle = INVALID_HANDLE_VALUE;
    HANDLE secondHandle = INVALID_HANDLE_VALUE;
    {
        KzWdmProcessScope scope(first);
        firstHandle = Open();
    }
    {
        KzWdmProcessScope scope(second);
        secondHandle = Open();
    }
    ASSERT_NE(firstHandle, INVALID_HANDLE_VALUE);
    ASSERT_NE(secondHandle, INVALID_HANDLE_VALUE);

    constexpr ULONG kPerProcess = 4;
    constexpr ULONG kLength = 8 * 4096;
    std::vector<std::vector<UCHAR>> sources;
    std::vector<ULONG> firstIds;
    std::vector<ULONG> secondIds;
    // Interleaved: two of each process run on the four channels, the rest wait.
    for (ULONG i = 0; i < 2 * kPerProcess; ++i) {
        bool ofFirst = i % 2 == 0;
        KzWdmProcessScope scope(ofFirst ? first : second);
        sources.push_back(Pattern(kLength, static_cast<UCHAR>(40 + i)));
        ULONG id = Submit(ofFirst ? firstHandle : secondHandle, sources.back().data(), kLength, i * kLength, false);
        ASSERT_NE(id, 0u);
        (ofFirst ? firstIds : secondIds).push_back(id);
    }
    // Short enough that nothing finishes: eight pages need 8 * 64 = 512 microseconds.
    Step(10);

    {
        KzWdmProcessScope scope(first);
        CloseHandle(firstHandle);
    }
    // The first process's waiting transfers are cancelled at once; its running ones stay
    // on the engine until it has finished with their pages.
    for (ULONG i = 0; i < kPerProcess; ++i) {
        // The first handle is closed, so its transfers are looked up through the second process's
        // handle.
        SKzkDmaTestQuery query = Query(secondHandle, firstIds[i]);
        if (i < 2) {
            EXPECT_EQ(query.state, keKzkDmaQueued) << i;
        } else {
            EXPECT_EQ(query.state, keKzkDmaDone) << i;
            EXPECT_EQ(query.status, static_cast<ULONG>(kKzSynchroStatusCancelled)) << i;
            // No elements means that no board list was ever started for it.
            EXPECT_EQ(query.elements, 0u) << i;
        }
    }
    ASSERT_TRUE(RunUntilDone(secondHandle, firstIds));
    for (ULONG i = 0; i < 2; ++i)
        EXPECT_EQ(Query(secondHandle, firstIds[i]).status, static_cast<ULONG>(kKzSynchroStatusCancelled)) << i;
    // The running ones finished their transfer before their pages were let go.
    EXPECT_EQ(std::memcmp(m_board->BoardMemory(), sources[0].data(), kLength), 0);
    EXPECT_EQ(std::memcmp(m_board->BoardMemory() + 2 * kLength, sources[2].data(), kLength), 0);

    // The second process's transfers all ran.
    ASSERT_TRUE(RunUntilDone(secondHandle, secondIds));
    for (ULONG i = 0; i < kPerProcess; ++i) {
        // Maps an index in secondIds back to the submission number: secondIds[1] was submission 3,
        // at board offset 3 * 0x8000 = 0x18000.
        ULONG slot = 2 * i + 1;
        EXPECT_EQ(Query(secondHandle, secondIds[i]).status, 0u) << i;
        EXPECT_EQ(std::memcmp(m_board->BoardMemory() + slot * kLength, sources[slot].data(), kLength), 0) << i;
    }
    {
        KzWdmProcessScope scope(second);
        CloseHandle(secondHandle);
    }
    // The processes are deleted only after both handles have been closed.
    KzWdmDeleteProcess(first);
    KzWdmDeleteProcess(second);
}

} // namespace
