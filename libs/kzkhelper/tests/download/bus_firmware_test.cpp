// The bus's firmware codes reach the board's download engine: each code calls its slot
// with the request's buffers; a board without an engine refuses them.
#include "KzkBusManager.h"
#include "KzkChildlessBoard.h"
#include "KzkDownloadTestBoard.h"

#include <cstring>

namespace {

constexpr ULONG kDevice = 29;
constexpr UCHAR kSelect = 3;

// A board object without children, only its control codes matter here.
class CKzkFirmwareTestBoard : public CKzkChildlessBoard {
public:
    explicit CKzkFirmwareTestBoard(CKzkDebugManager* manager) : CKzkChildlessBoard(manager, "FwBoard", 0) {}
};

// Calls DispatchIoctl directly, with no bus device in front. The tests therefore see the exact
// NTSTATUS, and the bus device's own minimum lengths do not apply.
class BusFirmwareTest : public CKzkDownloadTest {
protected:
    NTSTATUS Send(CKzkBusManager& board, ULONG code, void* input, ULONG inputLength, void* output,
                  ULONG outputLength, ULONG* returned = nullptr)
    {
        // A marker that shows up in the returned count if the dispatch leaves it unwritten. The
        // count is handed out on failure too.
        ULONG bytes = 0xDEAD;
        CKzkIoctlRequest request{code, input, inputLength, output, outputLength, &bytes};
        NTSTATUS status = board.DispatchIoctl(&request);
        if (returned != nullptr)
            *returned = bytes;
        return status;
    }
};

TEST_F(BusFirmwareTest, BoardWithoutEngineRefusesTheFirmwareCodes)
{
    CKzkFirmwareTestBoard board(m_manager);
    UCHAR buffer[256] = {};
    for (ULONG code : {kKzkIoctlFirmwareInfo, kKzkIoctlFirmwareInfo2, kKzkIoctlFirmwareDeviceCount,
                       kKzkIoctlFirmwareDeviceRecord, kKzkIoctlFirmwareRequest1, kKzkIoctlFirmwareRequest2,
                       kKzkIoctlFirmwareRequest3, kKzkIoctlFirmwareRequest4, kKzkIoctlFirmwareRequestState,
                       kKzkIoctlFirmwareRequestProgress, kKzkIoctlFirmwareOperation15}) {
        // STATUS_NOT_SUPPORTED, not STATUS_INVALID_PARAMETER: the refusal is about the missing
        // engine and not about the buffer sizes.
        EXPECT_EQ(Send(board, code, buffer, 24, buffer, 176), STATUS_NOT_SUPPORTED) << std::hex << code;
    }
}

TEST_F(BusFirmwareTest, CodesCallTheEngineSlots)
{
    MakeBoard();
    CKzkFirmwareTestBoard board(m_manager);
    auto* engine = new CKzkBoardCpld(m_manager);
    ASSERT_NE(engine, nullptr);
    // The names must match rows of the simulated board's register table, since Bind returns null
    // for an unknown one.
    ASSERT_EQ(engine->InitWithRegisters(m_chip->Bind("CpldVersion"), m_chip->Bind("CpldLink"),
                                        m_chip->Bind("CpldAux"), 7),
              STATUS_SUCCESS);
    ASSERT_EQ(engine->AddDevice(kDevice, "Main FPGA", "Board PROM", kSelect), STATUS_SUCCESS);
    // From here the board owns the engine. Being a local, the board is destroyed at the end of the
    // test, before TearDown deletes the chip whose registers the engine uses.
    board.SetUpdateService(engine);

    ULONG count = 0;
    ULONG returned = 0;
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareDeviceCount, &count, 4, &count, 4, &returned), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(returned, 4u);
    char label[128] = {};
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareInfo, label, 128, label, 128), STATUS_SUCCESS);
    EXPECT_STREQ(label, "Board PROM");
    UCHAR record[176] = {};
    ULONG index = 0;
    std::memcpy(record, &index, 4);
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareDeviceRecord, record, 4, record, 176, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 176u);
    SKzkDownloadRecord shown{};
    std::memcpy(&shown, record, 176);
    EXPECT_EQ(shown.identifier, kDevice);
    EXPECT_STREQ(shown.name, "Main FPGA");
    // The previous reply overwrote the index in the shared buffer, so it has to be written again.
    // Only one device was added, so index 5 is past the end; the buffer sizes are valid, and the
    // failure is STATUS_UNSUCCESSFUL.
    index = 5;
    std::memcpy(record, &index, 4);
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareDeviceRecord, record, 4, record, 176), STATUS_UNSUCCESSFUL);
    // Buffers shorter than the slot's record are refused before the engine sees them.
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareInfo, label, 128, label, 64), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareRequest2, record, 16, nullptr, 0), STATUS_INVALID_PARAMETER);

    // Erase, write and complete through the codes; state and progress answer meanwhile.
    ULONG id = kDevice;
    // Erase, write and complete are sent back to back without waiting for the engine in between.
    // The image must stay alive until WaitIdle returns, because the write may still be using it.
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareRequest1, &id, 4, nullptr, 0), STATUS_SUCCESS);
    std::vector<UCHAR> image = KzkTestImage(5, {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66}, 5 + 512);
    SKzkDownloadRequest write = KzkTestRequest(kDevice, image);
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareRequest2, &write, 24, &write, 24), STATUS_SUCCESS);
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareRequest4, &id, 4, nullptr, 0), STATUS_SUCCESS);
    ULONG other[1] = {kDevice + 1};
    // Starts at a value that is neither of the expected answers, so an output left unwritten fails
    // the check.
    LONG progress = 7;
    // Identifier 30 has no job, so the answer is -1 while the engine works for device 29. After
    // WaitIdle the same query gives the last progress, 100.
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareRequestProgress, other, 4, &progress, 4), STATUS_SUCCESS);
    EXPECT_EQ(progress, -1);
    ASSERT_TRUE(WaitIdle(engine));
    ULONG state = 0;
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareRequestState, &id, 4, &state, 4), STATUS_SUCCESS);
    EXPECT_EQ(state, static_cast<ULONG>(keKzkDownloadIdle));
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareRequestProgress, other, 4, &progress, 4), STATUS_SUCCESS);
    EXPECT_EQ(progress, 100);
    std::vector<UCHAR> back(1024, 0);
    SKzkDownloadRequest read = KzkTestRequest(kDevice, back);
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareRequest3, &read, 24, &read, 24), STATUS_SUCCESS);
    ASSERT_TRUE(WaitIdle(engine));
    // The five filler bytes were dropped on writing, so the 512 bytes read back match the image
    // from byte 5 on.
    EXPECT_EQ(std::vector<UCHAR>(back.begin(), back.begin() + 512), std::vector<UCHAR>(image.begin() + 5, image.end()));
    {
        // The inner scope releases the board's lock before further codes are sent. One
        // reconfiguration is expected, from the complete request; the read adds none.
        auto lock = m_board->Lock();
        EXPECT_EQ(Cpld()->Reconfigurations(), 1u);
    }

    ULONG selector[6] = {kKzkSelectOn};
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareOperation15, selector, 24, selector, 24), STATUS_SUCCESS);
    EXPECT_EQ(engine->SelectorState(), 1u);
    // An unknown selector passes the size check and is refused with STATUS_UNSUCCESSFUL, like the
    // bad index above.
    selector[0] = 9;
    EXPECT_EQ(Send(board, kKzkIoctlFirmwareOperation15, selector, 24, selector, 24), STATUS_UNSUCCESSFUL);
    // The board owns the engine and deletes it.
}

} // namespace
