// The SPI controller's extended protocol against the board's serial flash, reached through
// a second serial register interface: identification, page program, read back (plain and
// with a dummy byte), sector erase and block protection, each command a frame of its own.
#include <windows.h>

#include "KzkSriTestBoard.h"
#include "KzkTime.h"
#include "kzsim/spi_flash.h"

namespace {

constexpr ULONG kFlashSelect = 0x40;

class SerialFlashTest : public CKzkSriBoardTest {
protected:
    void SetUp() override
    {
        CKzkSriBoardTest::SetUp();
        const SKzkSriTestBoard where{"KzkSerialFlashBoard",
                                     0x0304,
                                     0xF6000000ull,
                                     0xE6000000ull,
                                     44,
                                     "ROOT\\KZKSERIALFLASH\\0000",
                                     {KZSIM_SPI_BASE + KZSIM_SPI_STATUS, KZSIM_SPI_BASE + KZSIM_SPI_ADDRESS,
                                      KZSIM_SPI_BASE + KZSIM_SPI_FIFO, KZSIM_SPI_BASE + KZSIM_SPI_DIRECT,
                                      KZSIM_SPI_BASE + KZSIM_SPI_LEVEL}};
        ASSERT_NO_FATAL_FAILURE(AttachBoard(where, [] {
            KzSimSpiFlashOptions options;
            // Long enough that the status read right after the erase command still sees it
            // running on a loaded machine (the clock follows real time here).
            options.sectorEraseTime = 5000000;  // 500 ms
            return std::make_unique<CKzSimSpiFlash>(KZSIM_SPI_BASE, KZSIM_SPI_INT_BITS, options);
        }));
        m_flash = m_board->FindBlock<CKzSimSpiFlash>();
    }

    // One command byte, then addressWidth - 1 bytes of the address.
    static ULONG Command(UCHAR command, ULONG address = 0) { return (static_cast<ULONG>(command) << 24) | address; }
    NTSTATUS Send(UCHAR command) { return m_spi->WriteEx(kFlashSelect, command, 1, 0, 0, TRUE, FALSE); }
    ULONG Status()
    {
        ULONG status = 0xFF;
        EXPECT_EQ(m_spi->ReadEx(kFlashSelect, 0x05, 1, &status, 1, 0, TRUE, FALSE), STATUS_SUCCESS);
        return status;
    }
    // Polls the status until the write in progress ends (at least ten seconds).
    bool WaitWhileWriting()
    {
        for (int i = 0; i < 10000; ++i) {
            if ((Status() & 1) == 0)
                return true;
            KzkSleep(1);
        }
        return false;
    }
    ULONG ReadWord(ULONG address, bool fast)
    {
        ULONG value = 0;
        EXPECT_EQ(m_spi->ReadEx(kFlashSelect, Command(fast ? 0x0B : 0x03, address), 4, &value, 4, fast ? 1 : 0, TRUE,
                                FALSE),
                  STATUS_SUCCESS);
        return value;
    }
    void Program(ULONG address, ULONG value)
    {
        ASSERT_EQ(Send(0x06), STATUS_SUCCESS);
        ASSERT_EQ(m_spi->WriteEx(kFlashSelect, Command(0x02, address), 4, value, 4, TRUE, FALSE), STATUS_SUCCESS);
        ASSERT_TRUE(WaitWhileWriting());
    }

    CKzSimSpiFlash* m_flash = nullptr;
};

TEST_F(SerialFlashTest, ProgramReadBackAndEraseThroughTheController)
{
    ULONG id = 0;
    ASSERT_EQ(m_spi->ReadEx(kFlashSelect, 0x9F, 1, &id, 3, 0, TRUE, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(id, 0x5A2015u);
    EXPECT_EQ(ReadWord(0x100, false), 0xFFFFFFFFu) << "erased";

    Program(0x100, 0xDEADBEEF);
    Program(0x1FFF00, 0x01020304);
    EXPECT_EQ(ReadWord(0x100, false), 0xDEADBEEFu);
    EXPECT_EQ(ReadWord(0x100, true), 0xDEADBEEFu) << "the fast read's dummy byte is dropped";
    EXPECT_EQ(ReadWord(0x1FFF00, false), 0x01020304u);
    {
        auto lock = m_board->Lock();
        EXPECT_EQ(m_flash->Contents(0x100, 4), (std::vector<UCHAR>{0xDE, 0xAD, 0xBE, 0xEF}));
    }

    ASSERT_EQ(Send(0x06), STATUS_SUCCESS);
    ASSERT_EQ(m_spi->WriteEx(kFlashSelect, Command(0xD8, 0x000000), 4, 0, 0, TRUE, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Status() & 1, 1u) << "the erase runs on the board's clock";
    ASSERT_TRUE(WaitWhileWriting());
    EXPECT_EQ(ReadWord(0x100, false), 0xFFFFFFFFu);
    EXPECT_EQ(ReadWord(0x1FFF00, false), 0x01020304u) << "another sector keeps its bytes";
}

TEST_F(SerialFlashTest, AProtectedFlashRefusesThePageProgram)
{
    ASSERT_EQ(Send(0x06), STATUS_SUCCESS);
    ASSERT_EQ(m_spi->WriteEx(kFlashSelect, 0x01, 1, 0x1C, 1, TRUE, FALSE), STATUS_SUCCESS);
    ASSERT_TRUE(WaitWhileWriting());
    EXPECT_EQ(Status() & 0x1C, 0x1Cu);
    Program(0x100, 0x12345678);
    EXPECT_EQ(ReadWord(0x100, false), 0xFFFFFFFFu);
}

} // namespace
