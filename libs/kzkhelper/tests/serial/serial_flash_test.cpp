// The SPI controller's extended protocol against the board's serial flash, reached through
// a second serial register interface: identification, page program, read back (plain and
// with a dummy byte), sector erase and block protection, each command a frame of its own.
#include <windows.h>

#include "KzkSerialController.h"
#include "KzkServiceTestBoard.h"
#include "KzkTime.h"
#include "kzsim/spi_flash.h"

namespace {

constexpr ULONGLONG kRegisterBase = 0xF6000000ull;
constexpr ULONG kRegisterSize = 0x4000;
constexpr ULONGLONG kMemoryBase = 0xE6000000ull;
constexpr ULONG kMemorySize = 0x100000;
constexpr ULONG kFlashSelect = 0x40;

class SerialFlashTest : public CKzkServiceTest {
protected:
    void SetUp() override
    {
        CKzkServiceTest::SetUp();
        KzSimBoardModel model;
        model.name = "KzkSerialFlashBoard";
        model.identity = {0x1F2E, 0x0304, 0x1F2E, 0x0001, 0x01, 0x048000};
        model.registerWindowSize = kRegisterSize;
        model.memoryWindowSize = kMemorySize;
        model.blocks.push_back([] {
            KzSimSpiFlashOptions options;
            options.sectorEraseTime = 20000;  // 2 ms
            return std::make_unique<CKzSimSpiFlash>(KZSIM_SPI_BASE, KZSIM_SPI_INT_BITS, options);
        });
        ASSERT_EQ(CKzSimPciBoard::Create(model, &m_board), STATUS_SUCCESS);
        KzSimBoardPlacement placement;
        placement.registerBase = kRegisterBase;
        placement.memoryBase = kMemoryBase;
        placement.vector = 44;
        ASSERT_EQ(m_board->Attach("ROOT\\KZKSERIALFLASH\\0000", placement), STATUS_SUCCESS);
        m_flash = m_board->FindBlock<CKzSimSpiFlash>();
        m_mapping = new CKzkIoSpaceMapping(kRegisterBase, kRegisterSize);
        ASSERT_NE(m_mapping->GetSystemAddress(), nullptr);
        m_window = new CKzkWindowChip(m_manager, m_mapping->GetSystemAddress());
        m_sri = new CKzkSriController(m_manager);
        ASSERT_EQ(m_sri->Initialize(m_window->Add(KZSIM_SPI_BASE + KZSIM_SPI_STATUS),
                                    m_window->Add(KZSIM_SPI_BASE + KZSIM_SPI_ADDRESS),
                                    m_window->Add(KZSIM_SPI_BASE + KZSIM_SPI_FIFO),
                                    m_window->Add(KZSIM_SPI_BASE + KZSIM_SPI_DIRECT),
                                    m_window->Add(KZSIM_SPI_BASE + KZSIM_SPI_LEVEL)),
                  STATUS_SUCCESS);
        m_spi = new CKzkSpiController(m_manager, m_sri->Interface());
        m_spi->AddRef();
    }
    void TearDown() override
    {
        m_spi->Release();
        delete m_sri;
        delete m_window;
        delete m_mapping;
        m_board.reset();
        CKzkServiceTest::TearDown();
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
    // Polls the status until the write in progress ends (at most a second).
    bool WaitWhileWriting()
    {
        for (int i = 0; i < 1000; ++i) {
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

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzSimSpiFlash* m_flash = nullptr;
    CKzkIoSpaceMapping* m_mapping = nullptr;
    CKzkWindowChip* m_window = nullptr;
    CKzkSriController* m_sri = nullptr;
    CKzkSpiController* m_spi = nullptr;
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
