// The serial flash block through its serial register interface: commands framed by the
// select and release control words, write enable, page program and erases on the virtual
// clock with the write-in-progress bit, block protection, identification, and the faults a
// test can give it.
#include "sim_fixture.h"

#include "kzsim/spi_flash.h"

namespace {

constexpr ULONG kAddress = KZSIM_SPI_BASE + KZSIM_SPI_ADDRESS;
constexpr ULONG kFifo = KZSIM_SPI_BASE + KZSIM_SPI_FIFO;
constexpr ULONG kLevel = KZSIM_SPI_BASE + KZSIM_SPI_LEVEL;

class SpiFlashTest : public SteppedBoardTest {
protected:
    void SetUp() override
    {
        SteppedBoardTest::SetUp();
        KzSimSpiFlashOptions options;
        options.pageProgramTime = 100;
        options.bulkEraseTime = 1000;
        options.writeStatusTime = 50;
        const KzSimBoardModel model = BlockModel(
            0x10000,
            {[options] { return std::make_unique<CKzSimSpiFlash>(KZSIM_SPI_BASE, KZSIM_SPI_INT_BITS, options); }});
        m_board = Attached(model, 0, 40, "ROOT\\KZSIMSPI\\0000");
        ASSERT_TRUE(m_board);
        m_flash = m_board->FindBlock<CKzSimSpiFlash>();
        ASSERT_NE(m_flash, nullptr);
    }
    void Put(ULONG address, UCHAR value)
    {
        m_board->WriteRegister(kAddress, address);
        m_board->WriteRegister(kFifo, value);
    }
    ULONG Get(ULONG address)
    {
        m_board->WriteRegister(kAddress, address);
        return m_board->ReadRegister(kFifo);
    }
    // One command: the bytes sent, then as many bytes received.
    std::vector<UCHAR> Command(std::vector<UCHAR> sent, size_t received = 0)
    {
        Put(1, 0x40);
        Put(1, 0x41);
        for (UCHAR b : sent)
            Put(2, b);
        std::vector<UCHAR> answer;
        for (size_t i = 0; i < received; ++i) {
            Put(2, 0xFF);
            const ULONG word = Get(2);
            EXPECT_EQ(word >> 16, 0x8002u);
            answer.push_back(static_cast<UCHAR>(word));
        }
        Put(1, 0x40);
        Put(1, 0x42);
        Put(1, 0);
        return answer;
    }
    UCHAR Status() { return Command({0x05}, 1)[0]; }

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzSimSpiFlash* m_flash = nullptr;
};

TEST_F(SpiFlashTest, ProgramNeedsWriteEnableAndTakesItsTime)
{
    EXPECT_EQ(Command({0x9F}, 4), (std::vector<UCHAR>{0x5A, 0x20, 0x15, 0x00}));
    EXPECT_EQ(m_board->ReadRegister(kLevel), KZSIM_SPI_FIFO_DEPTH);
    Command({0x02, 0x00, 0x01, 0x00, 0x12, 0x34});
    EXPECT_EQ(Status(), 0x00); // refused without write enable
    Command({0x06});
    EXPECT_EQ(Status(), 0x02);
    Command({0x02, 0x00, 0x01, 0xFF, 0x12, 0x34}); // the second byte wraps to the page start
    EXPECT_EQ(Status(), 0x03);
    EXPECT_EQ(Command({0x03, 0x00, 0x01, 0xFF}, 1)[0], 0xFF); // nothing but the status meanwhile
    Step(99);
    EXPECT_EQ(Status() & 0x01, 0x01);
    Step(1);
    EXPECT_EQ(Status(), 0x00);
    EXPECT_EQ(Command({0x0B, 0x00, 0x01, 0xFF, 0x00}, 2), (std::vector<UCHAR>{0x12, 0xFF}));
    EXPECT_EQ(Command({0x03, 0x00, 0x01, 0x00}, 1)[0], 0x34);
    EXPECT_NE(m_board->RegisterValue(KZSIM_REG_INT_STATUS) & KZSIM_SPI_INT_BITS, 0u);
    // Programming only clears bits.
    Command({0x06});
    Command({0x02, 0x00, 0x01, 0xFF, 0xF0});
    Step(100);
    EXPECT_EQ(Command({0x03, 0x00, 0x01, 0xFF}, 1)[0], 0x10);
}

TEST_F(SpiFlashTest, BlockProtectionGuardsProgramAndErase)
{
    {
        auto lock = m_board->Lock();
        m_flash->SetContents(0, {0x00});
        m_flash->SetContents(0x1FFF00, {0x00});
    }
    Command({0x06});
    Command({0x01, 0x04}); // protect the top 1/32
    Step(50);
    EXPECT_EQ(Status(), 0x04);
    Command({0x06});
    Command({0x02, 0x1F, 0xFF, 0x00, 0x55});
    EXPECT_EQ(Status(), 0x04); // refused: no write started
    Command({0x06});
    Command({0x02, 0x00, 0x00, 0x10, 0x55});
    Step(100);
    EXPECT_EQ(Command({0x03, 0x00, 0x00, 0x10}, 1)[0], 0x55);
    Command({0x06});
    Command({0xC7});
    EXPECT_EQ(Status(), 0x04); // a bulk erase needs no protection at all
    Command({0x06});
    Command({0x01, 0x00});
    Step(50);
    Command({0x06});
    Command({0xC7});
    Step(999);
    EXPECT_EQ(Status() & 0x01, 0x01);
    Step(1);
    EXPECT_EQ(Status(), 0x00);
    auto lock = m_board->Lock();
    EXPECT_EQ(m_flash->Contents(0, 1)[0], 0xFF);
    EXPECT_EQ(m_flash->Contents(0x1FFF00, 1)[0], 0xFF);
}

TEST_F(SpiFlashTest, FaultsAFlashCanHave)
{
    {
        auto lock = m_board->Lock();
        m_flash->SetStuck(true);
    }
    Command({0x06});
    Command({0xC7});
    Step(100000);
    EXPECT_EQ(Status() & 0x01, 0x01); // the erase never ends
    EXPECT_EQ(Get(3) & 0x40000000u, 0x40000000u); // no such device register
    auto lock = m_board->Lock();
    m_flash->SetFifoStuck(true);
    lock.unlock();
    EXPECT_EQ(m_board->ReadRegister(kLevel), 0u);
}

} // namespace
