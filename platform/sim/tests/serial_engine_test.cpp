// The serial engine block: the SRI's command queue on the virtual clock, the I2C master's
// start, address, acknowledge, data and stop decoding against the temperature sensor and
// the EEPROM, the SPI master against the sync separator, and what a test can do to them.
#include "kzsim/serial_engine.h"

#include <numeric>

#include "sim_fixture.h"

namespace {

constexpr ULONG kBase = KZSIM_SERIAL_BASE;
constexpr ULONG kAlarmSource = 1u << KZSIM_SERIAL_ALARM_BIT;

class SerialEngineTest : public SteppedBoardTest {
protected:
    void SetUp() override
    {
        SteppedBoardTest::SetUp();
        const KzSimBoardModel model =
            BlockModel(0x4000, {[] { return std::make_unique<CKzSimSerialEngine>(); }});
        m_board = Attached(model, 3, 43, "ROOT\\KZSIMSERIAL\\0000");
        ASSERT_TRUE(m_board);
        m_engine = m_board->FindBlock<CKzSimSerialEngine>();
        ASSERT_NE(m_engine, nullptr);
    }
    void TearDown() override
    {
        m_board.reset();
        SteppedBoardTest::TearDown();
    }

    ULONG Reg(ULONG offset) { return m_board->ReadRegister(kBase + offset); }
    void SetReg(ULONG offset, ULONG value) { m_board->WriteRegister(kBase + offset, value); }
    void Queue(ULONG address, ULONG value)
    {
        SetReg(KZSIM_SERIAL_SRI_ADDRESS, address);
        SetReg(KZSIM_SERIAL_SRI_FIFO_DATA, value);
    }
    // Runs the clock until the queue is empty (at most a second of virtual time).
    void Drain()
    {
        for (int i = 0; i < 10000 && Reg(KZSIM_SERIAL_SRI_FIFO_LEVEL) < KZSIM_SERIAL_QUEUE_DEPTH; ++i) {
            KzWdmClockAdvance(1000);
            KzWdmRunPendingDpcs();
        }
    }
    ULONG Result(ULONG address)
    {
        SetReg(KZSIM_SERIAL_SRI_ADDRESS, address);
        return Reg(KZSIM_SERIAL_SRI_FIFO_DATA);
    }
    // The byte of a drained data register.
    UCHAR Received(ULONG dataRegister)
    {
        Drain();
        ULONG result = Result(dataRegister);
        EXPECT_NE(result & KZSIM_SERIAL_RESULT_VALID, 0u);
        return static_cast<UCHAR>(result);
    }
    void I2c(ULONG control) { Queue(KZSIM_SERIAL_I2C_CONTROL, control); }
    void I2cByte(ULONG byte) { Queue(KZSIM_SERIAL_I2C_DATA, byte); }
    ULONG I2cState()
    {
        Drain();
        return Result(KZSIM_SERIAL_I2C_CONTROL) & 0xFF;
    }
    // A register read as the controllers make it: address, subaddress, repeated start.
    std::vector<UCHAR> I2cRead(UCHAR device, UCHAR subaddress, size_t count)
    {
        I2c(6);
        I2c(7);
        I2cByte(device);
        I2cByte(subaddress);
        I2c(6);
        I2c(7);
        I2cByte(device + 1);
        std::vector<UCHAR> bytes;
        for (size_t i = 0; i < count; ++i) {
            I2c(i + 1 == count ? 7 : 3);
            I2cByte(0xFF);
            bytes.push_back(Received(KZSIM_SERIAL_I2C_DATA));
        }
        I2c(5);
        I2c(7);
        Drain();
        return bytes;
    }
    void I2cWrite(UCHAR device, UCHAR subaddress, std::vector<UCHAR> bytes)
    {
        I2c(6);
        I2c(7);
        I2cByte(device);
        I2cByte(subaddress);
        for (UCHAR b : bytes)
            I2cByte(b);
        I2c(5);
        I2c(7);
        Drain();
    }
    UCHAR SpiFrame(ULONG select, UCHAR address, UCHAR value)
    {
        Queue(KZSIM_SERIAL_SPI_CONTROL, select);
        Queue(KZSIM_SERIAL_SPI_CONTROL, select | 1);
        Queue(KZSIM_SERIAL_SPI_DATA, address);
        Queue(KZSIM_SERIAL_SPI_DATA, value);
        UCHAR answer = Received(KZSIM_SERIAL_SPI_DATA);
        Queue(KZSIM_SERIAL_SPI_CONTROL, select | 2);
        Queue(KZSIM_SERIAL_SPI_CONTROL, 0);
        Drain();
        return answer;
    }
    void SetTemperature(LONG fractional)
    {
        auto lock = m_board->Lock();
        m_engine->SetTemperature(*m_board, fractional);
    }

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzSimSerialEngine* m_engine = nullptr;
};

TEST_F(SerialEngineTest, TheQueueRunsInOrderOnTheVirtualClock)
{
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_FIFO_LEVEL), KZSIM_SERIAL_QUEUE_DEPTH);
    for (int i = 0; i < 4; ++i)
        I2cByte(0x00);  // bytes without a start: timed, but nobody listens
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_FIFO_LEVEL), KZSIM_SERIAL_QUEUE_DEPTH - 4);
    EXPECT_EQ(Result(KZSIM_SERIAL_I2C_DATA) & KZSIM_SERIAL_RESULT_VALID, 0u) << "no answer before the queue ran";
    KzWdmClockAdvance(KZSIM_SERIAL_I2C_BYTE_TIME);
    KzWdmRunPendingDpcs();
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_FIFO_LEVEL), KZSIM_SERIAL_QUEUE_DEPTH - 3);
    KzWdmClockAdvance(3 * KZSIM_SERIAL_I2C_BYTE_TIME - 1);
    KzWdmRunPendingDpcs();
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_FIFO_LEVEL), KZSIM_SERIAL_QUEUE_DEPTH - 1);
    KzWdmClockAdvance(1);
    KzWdmRunPendingDpcs();  // the board's timer ends the queue without any access
    EXPECT_EQ(m_engine->PendingEntries(), 0u);
    EXPECT_EQ(Result(KZSIM_SERIAL_I2C_CONTROL) & (KZSIM_SERIAL_RESULT_VALID | 0x3FF0000u),
              KZSIM_SERIAL_RESULT_VALID | (KZSIM_SERIAL_I2C_CONTROL << 16));
    EXPECT_EQ(Result(KZSIM_SERIAL_I2C_CONTROL) & KZSIM_SERIAL_I2C_NACK, KZSIM_SERIAL_I2C_NACK);

    // A full queue loses what is written to it, and says so.
    for (ULONG i = 0; i <= KZSIM_SERIAL_QUEUE_DEPTH; ++i)
        Queue(KZSIM_SERIAL_SPI_CONTROL, 0);
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_FIFO_LEVEL), 0u);
    EXPECT_EQ(Reg(KZSIM_SERIAL_STATUS) & KZSIM_SERIAL_STATUS_QUEUE_LOST, KZSIM_SERIAL_STATUS_QUEUE_LOST);
}

TEST_F(SerialEngineTest, TheSensorAnswersItsAddressWithTheTemperature)
{
    SetTemperature(70 * 256 + 128 + 5);  // 70.52 degrees: nine significant bits
    EXPECT_EQ(I2cRead(0x90, 0, 2), (std::vector<UCHAR>{0x46, 0x80}));
    EXPECT_EQ(I2cState(), 0u) << "the stop lets the bus go, every byte acknowledged";
    SetTemperature(-256 / 2);
    EXPECT_EQ(I2cRead(0x90, 0, 2), (std::vector<UCHAR>{0xFF, 0x80})) << "two's complement";

    // THyst and TSet are written most significant byte first; the configuration is one
    // byte; reads repeat a register's bytes.
    I2cWrite(0x90, 3, {0x46, 0x00});
    I2cWrite(0x90, 1, {0x1A});
    EXPECT_EQ(m_engine->SensorRegister(3), 0x4600u);
    EXPECT_EQ(I2cRead(0x90, 1, 2), (std::vector<UCHAR>{0x1A, 0x1A}));
    EXPECT_EQ(I2cRead(0x90, 3, 3), (std::vector<UCHAR>{0x46, 0x00, 0x46}));

    // No chip at another address: the address goes unacknowledged, reads clock in 0xFF.
    I2c(6);
    I2c(7);
    I2cByte(0x93);
    EXPECT_EQ(I2cState(), KZSIM_SERIAL_I2C_HELD | KZSIM_SERIAL_I2C_NACK);
    I2c(7);
    I2cByte(0xFF);
    EXPECT_EQ(Received(KZSIM_SERIAL_I2C_DATA), 0xFF);
    I2c(5);
    EXPECT_EQ(I2cState(), KZSIM_SERIAL_I2C_NACK);
}

TEST_F(SerialEngineTest, TheAlarmFollowsTSetAndTHyst)
{
    // Power-up limits: TSet 80 degrees, THyst 75.
    struct {
        LONG degrees256;
        bool alarm;
    } steps[] = {{79 * 256 + 128, false}, {80 * 256, true}, {76 * 256, true}, {74 * 256 + 128, false}, {81 * 256, true}};
    ULONG raised = 0;
    for (const auto& step : steps) {
        m_board->WriteRegister(KZSIM_REG_INT_STATUS, kAlarmSource);
        SetTemperature(step.degrees256);
        EXPECT_EQ((Reg(KZSIM_SERIAL_STATUS) & KZSIM_SERIAL_STATUS_ALARM) != 0, step.alarm) << step.degrees256;
        if (m_board->RegisterValue(KZSIM_REG_INT_STATUS) & kAlarmSource)
            ++raised;
    }
    EXPECT_EQ(raised, 2u) << "the source is raised each time the output turns on";

    // A lower TSet written over the bus turns the output on at once.
    SetTemperature(40 * 256);
    EXPECT_FALSE(m_engine->AlarmOutput());
    I2cWrite(0x90, 3, {0x28, 0x00});
    EXPECT_TRUE(m_engine->AlarmOutput());
}

TEST_F(SerialEngineTest, TheEepromTakesPagesAndHoldsOffDuringItsWriteCycle)
{
    auto image = m_engine->Eeprom();
    EXPECT_EQ(std::accumulate(image.begin(), image.end(), 0u) % 256, 0u) << "the power-on image's checksum holds";
    EXPECT_EQ(I2cRead(0xA0, 0, 8), std::vector<UCHAR>(image.begin(), image.begin() + 8));

    // A page write from byte 6 wraps within its page of 8.
    I2cWrite(0xA0, 6, {0xA1, 0xA2, 0xA3});
    EXPECT_EQ(m_engine->Eeprom()[6], 0xA1);
    EXPECT_EQ(m_engine->Eeprom()[7], 0xA2);
    EXPECT_EQ(m_engine->Eeprom()[0], 0xA3);
    EXPECT_EQ(m_engine->Eeprom()[8], image[8]);

    // During the write cycle the chip does not acknowledge its address.
    I2c(6);
    I2c(7);
    I2cByte(0xA0);
    EXPECT_EQ(I2cState() & KZSIM_SERIAL_I2C_NACK, KZSIM_SERIAL_I2C_NACK);
    I2c(5);
    KzWdmClockAdvance(KZSIM_SERIAL_EEPROM_WRITE_TIME);
    KzWdmRunPendingDpcs();
    EXPECT_EQ(I2cRead(0xA0, 6, 2), (std::vector<UCHAR>{0xA1, 0xA2}));
    EXPECT_EQ(I2cState() & KZSIM_SERIAL_I2C_NACK, 0u);

    // A page that a repeated start interrupts is not written.
    KzWdmClockAdvance(KZSIM_SERIAL_EEPROM_WRITE_TIME);
    I2c(6);
    I2c(7);
    I2cByte(0xA0);
    I2cByte(0x20);
    I2cByte(0x55);
    I2c(6);
    I2c(5);
    Drain();
    EXPECT_EQ(m_engine->Eeprom()[0x20], image[0x20]);

    auto lock = m_board->Lock();
    m_engine->CorruptEeprom(3, 0x10);
    auto corrupted = m_engine->Eeprom();
    EXPECT_EQ(KzSimEepromChecksum(corrupted.data()) == corrupted[255], false);
}

TEST_F(SerialEngineTest, TheSyncSeparatorSitsAtItsChipSelect)
{
    SpiFrame(8, 0x02, 0x10);
    EXPECT_EQ(m_engine->SyncRegister(2), 0x10);
    EXPECT_EQ(SpiFrame(8, 0x82, 0xFF), 0x10);
    SpiFrame(8, 16, 0x00);  // read-only: kept
    EXPECT_EQ(SpiFrame(8, 0x80 | 16, 0xFF), 0x01) << "the reference is locked";
    {
        auto lock = m_board->Lock();
        m_engine->SetReferenceLocked(false);
    }
    EXPECT_EQ(SpiFrame(8, 0x80 | 16, 0xFF), 0x00);
    EXPECT_EQ(SpiFrame(0x40, 0x82, 0xFF), 0xFF) << "no chip at that select";
}

TEST_F(SerialEngineTest, DirectAccessAddressErrorsAndAHeldEngine)
{
    EXPECT_EQ(Result(5), KZSIM_SERIAL_RESULT_ADDRESS_ERROR | (5u << 16));
    EXPECT_EQ(Result(0x400 | KZSIM_SERIAL_I2C_DATA), KZSIM_SERIAL_RESULT_ADDRESS_ERROR | (KZSIM_SERIAL_I2C_DATA << 16));

    // Direct: a write reaches the engine at once; a read answers on the second look.
    SetReg(KZSIM_SERIAL_SRI_STATUS, 1);
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_STATUS), 0u);
    SetReg(KZSIM_SERIAL_SRI_ADDRESS, KZSIM_SERIAL_I2C_CONTROL);
    SetReg(KZSIM_SERIAL_SRI_DIRECT, 6);
    SetReg(KZSIM_SERIAL_SRI_ADDRESS, KZSIM_SERIAL_I2C_CONTROL);
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_DIRECT), 0u);
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_DIRECT),
              KZSIM_SERIAL_RESULT_VALID | (KZSIM_SERIAL_I2C_CONTROL << 16) | KZSIM_SERIAL_I2C_HELD);
    SetReg(KZSIM_SERIAL_SRI_STATUS, 0);
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_DIRECT), 0u) << "no answer outside direct access";

    // A held engine keeps its queue and shows busy to direct access until released.
    {
        auto lock = m_board->Lock();
        m_engine->SetStuck(*m_board, true);
    }
    I2c(5);
    KzWdmClockAdvance(10000);
    KzWdmRunPendingDpcs();
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_FIFO_LEVEL), KZSIM_SERIAL_QUEUE_DEPTH - 1);
    SetReg(KZSIM_SERIAL_SRI_STATUS, 1);
    EXPECT_EQ(Reg(KZSIM_SERIAL_SRI_STATUS), KZSIM_SERIAL_SRI_BUSY);
    SetReg(KZSIM_SERIAL_SRI_STATUS, 0);
    {
        auto lock = m_board->Lock();
        m_engine->SetStuck(*m_board, false);
    }
    EXPECT_EQ(I2cState(), 0u) << "the held stop ran";
}

TEST_F(SerialEngineTest, ABoardResetBringsThePowerOnStateBack)
{
    SetReg(KZSIM_SERIAL_DELAY_CODE, 0x1A5);
    EXPECT_EQ(m_engine->DelayCode(), 0xA5);
    I2cWrite(0xA0, 0, {0x00});
    I2c(6);
    SpiFrame(8, 0x02, 0x77);
    m_board->WriteRegister(KZSIM_REG_RESET, KZSIM_RESET_KEY);
    EXPECT_EQ(m_engine->DelayCode(), 0);
    EXPECT_EQ(m_engine->Eeprom(), CKzSimSerialEngine::DefaultEeprom());
    EXPECT_EQ(m_engine->SyncRegister(2), 0);
    EXPECT_EQ(m_engine->PendingEntries(), 0u);
    EXPECT_EQ(I2cState(), 0u);
}

} // namespace
