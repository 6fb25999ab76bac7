// The firmware updater's path end to end: user mode opens the bus's firmware interface and
// drives the board's CPLD download engine through the control codes, over a board whose
// registers the bus driver reaches through its mapping.
#include <windows.h>

#include <chrono>
#include <cstring>

#include "KzkBusDevice.h"
#include "KzkBusManager.h"
#include "KzkDownloadTestBoard.h"
#include "KzkDownloadTestBusShared.h"
#include "kzsim/board_set.h"

namespace {

constexpr const char* kBusPath = "ROOT\\KZKDLDBUS\\0000";

// Has to equal the interface class that the bus driver registers, or SetUp finds no link to open.
GUID FirmwareGuid()
{
    return {0x638B904D, 0xA60F, 0x4917, {0xA2, 0x83, 0x70, 0xDA, 0x8A, 0xBD, 0x39, 0x6E}};
}

// Boots a machine in which the real bus driver owns the board, so the tests hold no engine pointer
// and see only what DeviceIoControl returns. The simulated board is looked up directly only to
// check the final PROM content.
class BusDownloadTest : public CKzkMachineTest {
protected:
    void SetUp() override
    {
        CKzkMachineTest::SetUp();
        m_model.name = "KzkDownloadBusBoard";
        m_model.identity = {0x1F2E, 0x0405, 0x1F2E, 0x000A, 0x01, 0x048000};
        m_model.registerWindowSize = 0x10000;
        m_model.memoryWindowSize = 0x100000;
        KzSimCpldLinkOptions options;
        // The hex digits 3 and 5 come back in the device record: 5 as cpldMinor and 3 as
        // cpldThird.
        options.version = 0x00350000;
        options.eraseTime = 500000;
        m_model.blocks.push_back(
            [options] { return std::make_unique<CKzSimCpldLink>(KZSIM_CPLD_BASE, KZSIM_CPLD_INT_BITS, options); });
        AddService("kzkDldBus", KZK_DOWNLOAD_TEST_BUS);
        KzMachineDevice device;
        device.instancePath = kBusPath;
        device.service = "kzkDldBus";
        // Ties this device entry to the model handed to AttachBoards. The two memory ranges below
        // have the same lengths as the model's register and memory windows.
        device.board = m_model.name;
        device.resources = {
            {CmResourceTypeMemory, 0xF7000000ull, 0x10000},
            {CmResourceTypeMemory, 0xE7000000ull, 0x100000},
            {CmResourceTypeInterrupt, 19, 19},
        };
        m_config.devices.push_back(device);
        // The service, the device and the board must all be in place before Boot, which is when
        // the machine starts from this configuration.
        ASSERT_EQ(m_boards.AttachBoards(m_config, {&m_model}), STATUS_SUCCESS);
        Boot();
        KzWdmClockSetMode(KzWdmClockStepped);
        m_pump = std::make_unique<CKzkClockPump>();
        std::vector<std::u16string> links = Links(kBusPath, FirmwareGuid());
        ASSERT_FALSE(links.empty());
        // Opened without FILE_FLAG_OVERLAPPED, so each DeviceIoControl call returns only when its
        // request has completed. That does not mean the job is done: erase, write and read go on
        // afterwards, hence WaitDone.
        m_bus = CreateFileW(KzkTestUserPath(links.front()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_bus, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        if (m_bus != INVALID_HANDLE_VALUE)
            CloseHandle(m_bus);
        // The pump still runs during the base teardown, so a wait on the stepped clock in there
        // can end. The boards are detached last.
        CKzkMachineTest::TearDown();
        m_pump.reset();
        KzWdmClockSetMode(KzWdmClockThreaded);
        m_boards.DetachAll();
    }
    bool Control(ULONG code, void* input, DWORD inputLength, void* output, DWORD outputLength)
    {
        DWORD returned = 0;
        return DeviceIoControl(m_bus, code, input, inputLength, output, outputLength, &returned, nullptr) != FALSE;
    }
    ULONG State()
    {
        ULONG id = kKzkDownloadTestDevice;
        ULONG state = 0;
        EXPECT_TRUE(Control(kKzkIoctlFirmwareRequestState, &id, 4, &state, 4));
        return state;
    }
    LONG Progress(ULONG id)
    {
        // Neither -1 nor a percentage, so a call that fails without writing the output cannot pass
        // for a real answer.
        LONG progress = -2;
        EXPECT_TRUE(Control(kKzkIoctlFirmwareRequestProgress, &id, 4, &progress, 4));
        return progress;
    }
    // Polls as the updater does: until the job's progress is the last progress again and
    // the device is idle.
    bool WaitDone()
    {
        // Virtual time in 100 ns units: 600 * 10000000 is ten minutes on the clock that the pump
        // advances.
        const ULONGLONG end = KzWdmClockNow() + 600 * 10000000ull;
        // Asks about identifier 32, which is not the device's 31. Such a query gives -1 while a
        // job is under way and the last progress, such as 100, once it has ended.
        while (Progress(kKzkDownloadTestDevice + 1) == -1 || State() != keKzkDownloadIdle) {
            if (KzWdmClockNow() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    KzSimBoardModel m_model;
    CKzSimBoardSet m_boards;
    std::unique_ptr<CKzkClockPump> m_pump;
    HANDLE m_bus = INVALID_HANDLE_VALUE;
};

TEST_F(BusDownloadTest, UpdaterWritesAndReadsBackThroughTheFirmwareCodes)
{
    ULONG count = 0;
    ASSERT_TRUE(Control(kKzkIoctlFirmwareDeviceCount, &count, 4, &count, 4));
    EXPECT_EQ(count, 1u);
    UCHAR record[176] = {};
    // Input and output share the buffer. Its first four bytes go in as the device index, here 0
    // for the first device, and are overwritten by the record.
    ASSERT_TRUE(Control(kKzkIoctlFirmwareDeviceRecord, record, 4, record, 176));
    SKzkDownloadRecord shown{};
    std::memcpy(&shown, record, sizeof(record));
    EXPECT_EQ(shown.identifier, kKzkDownloadTestDevice);
    EXPECT_EQ(shown.cpldMinor, 5u);
    EXPECT_EQ(shown.cpldThird, 3u);
    char label[128] = {};
    ASSERT_TRUE(Control(kKzkIoctlFirmwareInfo, label, 128, label, 128));
    EXPECT_STREQ(label, kKzkDownloadTestLabel);

    ULONG id = kKzkDownloadTestDevice;
    // The erase code takes a 24-byte request whose first word is the identifier.
    ULONG erase[6] = {id};
    // The bare identifier is too short on this path, although the board's own dispatch accepts it
    // in bus_firmware_test.cpp.
    EXPECT_FALSE(Control(kKzkIoctlFirmwareRequest1, &id, 4, nullptr, 0));
    ASSERT_TRUE(Control(kKzkIoctlFirmwareRequest1, erase, 24, nullptr, 0));
    ASSERT_TRUE(WaitDone());
    // 3064 bytes: 64 of filler, the 8-byte pattern and 2992 counting bytes. The filler is not
    // stored, so the data read back below starts at the pattern, image byte 64.
    std::vector<UCHAR> image = KzkTestImage(64, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xBB}, 64 + 3000);
    SKzkDownloadRequest write = KzkTestRequest(id, image);
    ASSERT_TRUE(Control(kKzkIoctlFirmwareRequest2, &write, 24, &write, 24));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Progress(id + 1), 100);
    ASSERT_TRUE(Control(kKzkIoctlFirmwareRequest4, &id, 4, nullptr, 0));
    ASSERT_TRUE(WaitDone());

    // Larger than the 3000 bytes written; what the read leaves beyond them is not checked.
    std::vector<UCHAR> back(4096, 0);
    SKzkDownloadRequest read = KzkTestRequest(id, back);
    ASSERT_TRUE(Control(kKzkIoctlFirmwareRequest3, &read, 24, &read, 24));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Progress(id + 1), 100);
    EXPECT_EQ(std::vector<UCHAR>(back.begin(), back.begin() + 3000), std::vector<UCHAR>(image.begin() + 64, image.end()));

    CKzSimPciBoard* board = m_boards.Find(kBusPath);
    ASSERT_NE(board, nullptr);
    auto lock = board->Lock();
    auto* cpld = board->FindBlock<CKzSimCpldLink>();
    ASSERT_NE(cpld, nullptr);
    EXPECT_EQ(cpld->Reconfigurations(), 1u);
    std::vector<UCHAR> prom = cpld->Prom(kKzkDownloadTestSelect);
    // The raw PROM is not a plain copy of the image: its first byte is 0x1D, whereas the image
    // data starts with 0xFF.
    EXPECT_EQ(prom[0], 0x1D);
    EXPECT_EQ(prom[2], 0xFF); // link kind 12 uses the second checksum
}

TEST_F(BusDownloadTest, BadRequestsAreRefused)
{
    // A buffer that is not the caller's memory cannot be locked.
    SKzkDownloadRequest bad{};
    bad.identifier = kKzkDownloadTestDevice;
    // An address in the kernel half of the x64 address space.
    bad.buffer = 0xFFFF800000001000ull;
    bad.length = 4096;
    EXPECT_FALSE(Control(kKzkIoctlFirmwareRequest2, &bad, 24, &bad, 24));
    // The length stays 4096, so this is a null buffer with a nonzero length.
    bad.buffer = 0;
    EXPECT_FALSE(Control(kKzkIoctlFirmwareRequest3, &bad, 24, &bad, 24));
    // The first word of the 24-byte request is the selector. 7 is refused while kKzkSelectOn is
    // accepted at the same size, so the value decides and not the length.
    ULONG selector[6] = {7};
    EXPECT_FALSE(Control(kKzkIoctlFirmwareOperation15, selector, 24, selector, 24));
    selector[0] = kKzkSelectOn;
    EXPECT_TRUE(Control(kKzkIoctlFirmwareOperation15, selector, 24, selector, 24));
    // Shorter than the table's minimum: the bus device refuses it before the board.
    ULONG small = 0;
    EXPECT_FALSE(Control(kKzkIoctlFirmwareRequest2, &small, 4, &small, 4));
}

} // namespace
