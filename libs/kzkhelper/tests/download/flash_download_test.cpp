// The serial-flash download engine through the board's serial register interface against
// the simulated flash: opening and closing with the block protection, images programmed
// from their start and read back, the header in the last page, and a failing flash.
#include "KzkDownloadTestBoard.h"
#include "KzkFlashSpi.h"
#include "KzkOnBoardMemory.h"

#include <cstring>

namespace {

const std::vector<UCHAR> kStart = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x30, 0xA1};
constexpr ULONG kDevice = 44;
constexpr UCHAR kSelect = 1;

// MakeFlashBoard sets up the board and the serial controller, and the engines then work through
// that controller's interface without owning it. An engine must therefore be deleted before
// TearDown removes the controller. Jobs need an engine opened with Open, and their outcome is read
// from the last progress and from the simulated flash.
class FlashDownloadTest : public CKzkDownloadTest {
protected:
    // Returns void because the ASSERT_ macros can be used only in functions that do.
    void MakeFlashBoard()
    {
        KzSimSpiFlashOptions options;
        options.bulkEraseTime = 3000000;
        MakeBoard({}, options);
        {
            auto lock = m_board->Lock();
            // The flash starts with its block protection on, so a test that opens the engine can
            // see the bits being cleared.
            Flash()->SetStatusRegister(kKzkFlashBlockProtect);
        }
        m_sri = new CKzkSriController(m_manager);
        ASSERT_NE(m_sri, nullptr);
        ASSERT_EQ(m_sri->Initialize(m_chip->Bind("SriStatus"), m_chip->Bind("SriAddress"), m_chip->Bind("SriFifo"),
                                    m_chip->Bind("SriDirect"), m_chip->Bind("SriLevel")),
                  STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The controller is bound to the chip's registers, so it goes before the base class takes
        // the board down. If set-up stopped early the pointer is still null, and deleting null
        // does nothing.
        delete m_sri;
        m_sri = nullptr;
        CKzkDownloadTest::TearDown();
    }

    CKzkFlashSpi* Engine()
    {
        auto* engine = new CKzkFlashSpi(m_manager, m_sri->Interface());
        EXPECT_NE(engine, nullptr);
        EXPECT_EQ(engine->InitWithVersionRegister(m_chip->Bind("CpldVersion")), STATUS_SUCCESS);
        EXPECT_EQ(engine->AddDevice(kDevice, "Main FPGA", "Serial flash", kSelect), STATUS_SUCCESS);
        return engine;
    }
    // Opening clears the flash's block protection and closing sets it again. Writes and erases on
    // an engine that was not opened end below 100.
    static void Open(CKzkDownloadDevice* engine, bool on)
    {
        const ULONG selector = on ? kKzkSelectOn : kKzkSelectOff;
        EXPECT_EQ(engine->Select(&selector), STATUS_SUCCESS);
    }
    std::vector<UCHAR> Contents(ULONG address, ULONG length)
    {
        auto lock = m_board->Lock();
        return Flash()->Contents(address, length);
    }
    UCHAR Status()
    {
        auto lock = m_board->Lock();
        return Flash()->StatusRegister();
    }
    LONG LastProgress(CKzkDownloadDevice* engine)
    {
        // An identifier other than kDevice gets the progress the last job ended with, so this is
        // meant for use after WaitIdle.
        const ULONG other = 1;
        LONG progress = -2;
        EXPECT_EQ(engine->GetProgress(&other, &progress), STATUS_SUCCESS);
        return progress;
    }

    CKzkSriController* m_sri = nullptr;
};

TEST_F(FlashDownloadTest, ImageIsProgrammedFromItsStartAndReadsBackEqual)
{
    MakeFlashBoard();
    {
        auto lock = m_board->Lock();
        // Zeros where the image will go: the 0xFF bytes expected behind the image can be there
        // only if the erase ran before the write.
        Flash()->SetContents(0, std::vector<UCHAR>(4096, 0x00));
    }
    CKzkFlashSpi* engine = Engine();
    Open(engine, true);
    EXPECT_TRUE(engine->IsOpen());
    EXPECT_EQ(Status() & kKzkFlashBlockProtect, 0);

    std::vector<UCHAR> image = KzkTestImage(100, kStart, 100 + 700);
    const ULONG id = kDevice;
    ASSERT_EQ(engine->QueueErase(&id), STATUS_SUCCESS);
    SKzkDownloadRequest write = KzkTestRequest(kDevice, image);
    ASSERT_EQ(engine->QueueWrite(&write), STATUS_SUCCESS);
    ASSERT_TRUE(WaitIdle(engine));
    EXPECT_EQ(LastProgress(engine), 100);
    EXPECT_EQ(Contents(0, 1)[0], image[100]);
    // The 100 bytes before the start pattern are left out, so image byte 100 lands at flash
    // address 0. There is no header page in front, unlike in the CPLD's PROM.
    EXPECT_EQ(Contents(0, 700), std::vector<UCHAR>(image.begin() + 100, image.end()));
    // 700 bytes end 188 bytes into the third page, and the remaining 68 bytes up to 768 read as
    // erased.
    EXPECT_EQ(Contents(700, 68), std::vector<UCHAR>(68, 0xFF));
    std::vector<UCHAR> header = Contents(kKzkFlashHeaderAddress, 256);
    EXPECT_EQ(header[0], 0x1D);
    EXPECT_EQ(header[1], 0xFC);
    EXPECT_EQ(header[2], 0xFF); // the second checksum is used
    EXPECT_EQ(header[6], kSelect);
    // The header fills 255 bytes and the page's last byte is written as 0, not left at the erased
    // 0xFF.
    EXPECT_EQ(header[255], 0x00);

    std::vector<UCHAR> back(1024, 0);
    SKzkDownloadRequest read = KzkTestRequest(kDevice, back);
    ASSERT_EQ(engine->QueueRead(&read), STATUS_SUCCESS);
    ASSERT_TRUE(WaitIdle(engine));
    EXPECT_EQ(LastProgress(engine), 100);
    EXPECT_EQ(std::vector<UCHAR>(back.begin(), back.begin() + 700), std::vector<UCHAR>(image.begin() + 100, image.end()));
    SKzkDownloadRecord record{};
    ASSERT_TRUE(engine->RecordAt(0, &record));
    // A read that reaches its end leaves the device's select code here. One cut short by its
    // buffer leaves kKzkDownloadMarkWritten, as ReadStopsWhereTheBufferEnds checks.
    EXPECT_EQ(record.lastOperation, kSelect);

    Open(engine, false);
    EXPECT_FALSE(engine->IsOpen());
    EXPECT_EQ(Status() & kKzkFlashBlockProtect, kKzkFlashBlockProtect);
    delete engine;
}

TEST_F(FlashDownloadTest, HeaderInTheLastPageDecidesTheWriteCount)
{
    struct {
        const char* name;
        bool breakMagic;
        UCHAR invalid;
        // The count after one more write. The valid header holds 5, so the engine writes 6. With
        // the magic broken the old count is dropped and the new header starts at 1.
        ULONG countAfter;
    } cases[] = {{"Valid", false, 0, 6}, {"WrongMagic", true, 1, 1}};
    MakeFlashBoard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A header of a fifth write, made as the engine makes them.
        SKzkDownloadRecord made{};
        made.selectCode = kSelect;
        made.year = 2020;
        made.month = 2;
        made.day = 29;
        // headerInvalid is left at 0, so the build takes 4 as a valid count and raises it to 5.
        made.header[8] = 4;
        const UCHAR image[9] = {'0', '0', '1', '2', '0', '3', 'x', '0', '4'};
        KzkBuildDownloadHeader(&made, image, 9, true);
        std::vector<UCHAR> page(made.header, made.header + 255);
        page.push_back(0);
        if (c.breakMagic)
            page[1] = 0xCF;
        {
            auto lock = m_board->Lock();
            Flash()->SetContents(0, std::vector<UCHAR>(256, 0xFF));
            // The page must be in the flash before the engine is made and opened, since the engine
            // takes the old count from it.
            Flash()->SetContents(kKzkFlashHeaderAddress, page);
        }
        CKzkFlashSpi* engine = Engine();
        Open(engine, true);
        UCHAR shown[kKzkDownloadRecordPublicLength] = {};
        ASSERT_EQ(engine->GetDeviceRecord(0, shown), STATUS_SUCCESS);
        SKzkDownloadRecord record{};
        ASSERT_TRUE(engine->RecordAt(0, &record));
        EXPECT_EQ(record.headerRead, 1);
        EXPECT_EQ(record.headerInvalid, c.invalid);
        // Date and versions are expected in both cases: a header with the wrong magic is marked
        // invalid but still decoded. The versions come from the image's character pairs "01", "03"
        // and "04".
        EXPECT_EQ(record.year, 2020u);
        EXPECT_EQ(record.versionA, 0x01u);
        EXPECT_EQ(record.versionB, 0x03u);
        EXPECT_EQ(record.versionC, 0x04u);

        std::vector<UCHAR> next = KzkTestImage(0, kStart, 256);
        // The erase runs between reading the old header and writing the new one, and the count
        // must carry on across it.
        ASSERT_EQ(engine->QueueErase(&kDevice), STATUS_SUCCESS);
        SKzkDownloadRequest write = KzkTestRequest(kDevice, next);
        ASSERT_EQ(engine->QueueWrite(&write), STATUS_SUCCESS);
        ASSERT_TRUE(WaitIdle(engine));
        std::vector<UCHAR> header = Contents(kKzkFlashHeaderAddress, 10);
        EXPECT_EQ(header[1], 0xFC);
        EXPECT_EQ(header[8] | (header[9] << 8), static_cast<int>(c.countAfter));
        delete engine;
    }
}

TEST_F(FlashDownloadTest, ReadStopsWhereTheBufferEnds)
{
    MakeFlashBoard();
    std::vector<UCHAR> written = KzkTestImage(0, kStart, 768);
    {
        auto lock = m_board->Lock();
        Flash()->SetContents(0, written);
    }
    CKzkFlashSpi* engine = Engine();
    Open(engine, true);
    // 512 bytes hold two of the three pages in the flash, so the buffer is full before the read
    // has reached its end.
    std::vector<UCHAR> back(512, 0);
    SKzkDownloadRequest read = KzkTestRequest(kDevice, back);
    ASSERT_EQ(engine->QueueRead(&read), STATUS_SUCCESS);
    ASSERT_TRUE(WaitIdle(engine));
    const LONG progress = LastProgress(engine);
    // At least 0 shows that the read started, below 100 that it did not complete. The two pages
    // that fit must still be delivered.
    EXPECT_GE(progress, 0);
    EXPECT_LT(progress, 100);
    EXPECT_EQ(back, std::vector<UCHAR>(written.begin(), written.begin() + 512));
    SKzkDownloadRecord record{};
    ASSERT_TRUE(engine->RecordAt(0, &record));
    EXPECT_EQ(record.lastOperation, kKzkDownloadMarkWritten);
    delete engine;
}

TEST_F(FlashDownloadTest, FailingFlashIsReportedNotWaitedOnForEver)
{
    enum class Fault { Closed, FifoNeverDrains, WriteNeverEnds, EraseNeverEnds };
    struct {
        const char* name;
        Fault fault;
        ULONG job;
    } cases[] = {
        {"WriteWhileClosed", Fault::Closed, keKzkJobWrite},
        {"EraseWhileClosed", Fault::Closed, keKzkJobErase},
        {"FifoNeverDrains", Fault::FifoNeverDrains, keKzkJobWrite},
        {"WriteNeverEnds", Fault::WriteNeverEnds, keKzkJobWrite},
        {"EraseNeverEnds", Fault::EraseNeverEnds, keKzkJobErase},
    };
    MakeFlashBoard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto lock = m_board->Lock();
            // The faults of the previous case are cleared before the next engine is made, so
            // set-up and opening work on a flash that answers.
            Flash()->SetStuck(false);
            Flash()->SetFifoStuck(false);
            // The protection bits are cleared for the closed cases too, so it is not the flash's
            // block protection that makes those jobs fail.
            Flash()->SetStatusRegister(0);
            Flash()->SetContents(0, std::vector<UCHAR>(512, 0xFF));
        }
        CKzkFlashSpi* engine = Engine();
        if (c.fault != Fault::Closed)
            Open(engine, true);
        {
            auto lock = m_board->Lock();
            // The fault is set after Open, because opening talks to the flash as well and Open
            // expects it to succeed.
            Flash()->SetFifoStuck(c.fault == Fault::FifoNeverDrains);
            Flash()->SetStuck(c.fault == Fault::WriteNeverEnds || c.fault == Fault::EraseNeverEnds);
        }
        std::vector<UCHAR> image = KzkTestImage(0, kStart, 1024);
        SKzkDownloadRequest write = KzkTestRequest(kDevice, image);
        ASSERT_EQ(c.job == keKzkJobWrite ? engine->QueueWrite(&write) : engine->QueueErase(&kDevice), STATUS_SUCCESS);
        // The job has to give up by itself before this wait runs out, so the limit must stay
        // longer than the engine's own time-outs.
        ASSERT_TRUE(WaitIdle(engine, 300));
        EXPECT_LT(LastProgress(engine), 100);
        ULONG state = 0;
        EXPECT_EQ(engine->GetState(&kDevice, &state), STATUS_SUCCESS);
        // A failed job must leave the device idle and not stuck in its writing or erasing state.
        EXPECT_EQ(state, static_cast<ULONG>(keKzkDownloadIdle));
        EXPECT_EQ(Contents(0, 1)[0], 0xFF);
        {
            auto lock = m_board->Lock();
            // The faults are lifted before the delete, so the destructor does not meet a flash
            // that hangs.
            Flash()->SetStuck(false);
            Flash()->SetFifoStuck(false);
        }
        delete engine;
    }
}

TEST_F(FlashDownloadTest, PortWaitsForFreeFifoEntriesABoundedTime)
{
    MakeFlashBoard();
    // The port is used here without an engine. As a local it is gone before TearDown deletes the
    // controller it works through.
    CKzkFlashSpiPort port(m_manager, m_sri->Interface());
    EXPECT_EQ(port.WaitFifo(260, 260), STATUS_SUCCESS);
    {
        auto lock = m_board->Lock();
        Flash()->SetFifoStuck(true);
    }
    // With the FIFO stuck, even a small request has to come back as a failure after a limited
    // wait. SendBytes must pass such a failure on.
    EXPECT_EQ(port.WaitFifo(2, 1), STATUS_UNSUCCESSFUL);
    const UCHAR command = 0x05;
    EXPECT_EQ(port.SendBytes(&command, 1), STATUS_UNSUCCESSFUL);
    // The engine's other slots of the CPLD form.
    CKzkFlashSpi* engine = Engine();
    UCHAR status = 0xEE;
    // The FIFO is still stuck here, so making the engine and asking for the link status must not
    // depend on it. The 0xEE beforehand shows that the 0 was written by the call.
    EXPECT_EQ(engine->ReadLinkStatus(&status), STATUS_SUCCESS);
    EXPECT_EQ(status, 0);
    // This engine turns down the CPLD forms of initialisation and accepts a version register,
    // which must not be null even after an earlier successful call.
    EXPECT_EQ(engine->InitWithRegisters(nullptr, nullptr, nullptr, 7), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine->InitWithConfigSpace(nullptr, 0, 0, 7), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine->InitWithVersionRegister(nullptr), STATUS_UNSUCCESSFUL);
    delete engine;
}

} // namespace
