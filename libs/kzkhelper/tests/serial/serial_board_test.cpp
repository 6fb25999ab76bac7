// The serial chips through the controllers, the board's SRI and its serial engine on the
// simulated board: the temperature sensor's reading and over-temperature event, the
// EEPROM's contents with their checksum (the defaults answering when it is bad), the sync
// separator's power-up values, the delay line's codes, and a hanging engine reported
// rather than waited on.
#include <windows.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "KzkBoardChips.h"
#include "KzkSriTestBoard.h"
#include "KzkTime.h"
#include "kzsim/serial_engine.h"

namespace {

// Puts the chip classes to work on a simulated board and compares what they report with the state
// inside its serial engine. I2C and SPI accesses pass through their controller into the SRI's
// queue, which the engine works off as time passes; a test that inspects the engine after queued
// writes therefore calls Settle first. The delay line bypasses the queue with a direct write to
// the register window. Tests change the engine's state under the board's lock, and delete their
// chips before TearDown releases the controllers beneath them.
constexpr ULONG kBase = KZSIM_SERIAL_BASE;

// Temperatures are compared in 1/65536 degree: 70 gives 0x460000 and -0.5 gives -32768. The halves
// used here convert exactly, so the cast cuts nothing off.
LONG Degrees(double celsius)
{
    return static_cast<LONG>(celsius * 65536);
}

// The board's own primitive for the delay line: its code register in the register window.
class CTestDelayLine : public CDs1021Chip {
public:
    CTestDelayLine(CKzkDebugManager* manager, CKzkWindowChip* window) : CDs1021Chip(manager), m_window(window) {}
    ULONG ReadRegister(ULONG, ULONG) override { return 0; }
    NTSTATUS WriteRegister(ULONG, ULONG value, ULONG) override
    {
        // Address and width from the caller are ignored, as the line has a single code register,
        // written 4 bytes wide.
        return m_window->WriteRegister(kBase + KZSIM_SERIAL_DELAY_CODE, value, 4);
    }

private:
    CKzkWindowChip* m_window;
};

// The board's settings accessor of its EEPROM image: a read gives the image only when its
// checksum holds.
class CEepromSettings : public IKzkSettingsAccessor {
public:
    explicit CEepromSettings(CKzkI2cChip* eeprom) : m_eeprom(eeprom) {}
    bool ReadValue(ULONG, LONG*) override { return false; }
    bool WriteValue(ULONG, LONG, ULONG) override { return false; }
    bool ReadBuffer(ULONG, UCHAR* buffer, ULONG* size) override
    {
        // Only a read of the full image is accepted, since the checksum covers every byte of it.
        if (*size != KZSIM_SERIAL_EEPROM_SIZE || !NT_SUCCESS(m_eeprom->ReadRegisterBlock(0, buffer, *size)))
            return false;
        // The bytes, checksum included, must add up to 0 modulo 256; a sum of 0x200 passes, 0x204
        // does not. The buffer is already overwritten when the sum fails, so a caller must not use
        // it after false.
        UCHAR sum = 0;
        for (ULONG i = 0; i < *size; ++i)
            sum = static_cast<UCHAR>(sum + buffer[i]);
        return sum == 0;
    }
    bool WriteBuffer(ULONG, const UCHAR*, ULONG) override { return false; }

private:
    CKzkI2cChip* m_eeprom;
};

class SerialBoardTest : public CKzkSriBoardTest {
protected:
    void SetUp() override
    {
        CKzkSriBoardTest::SetUp();
        // The five offsets must keep the order status, address, FIFO, direct, level, because
        // AttachBoard hands them to the SRI by position.
        const SKzkSriTestBoard where{"KzkSerialBoard",
                                     0x0303,
                                     0xF5000000ull,
                                     0xE5000000ull,
                                     42,
                                     "ROOT\\KZKSERIALBOARD\\0000",
                                     {kBase + KZSIM_SERIAL_SRI_STATUS, kBase + KZSIM_SERIAL_SRI_ADDRESS,
                                      kBase + KZSIM_SERIAL_SRI_FIFO_DATA, kBase + KZSIM_SERIAL_SRI_DIRECT,
                                      kBase + KZSIM_SERIAL_SRI_FIFO_LEVEL}};
        // An ASSERT inside AttachBoard leaves only that function; this wrapper also ends SetUp,
        // before the next line would use a board that was not attached.
        ASSERT_NO_FATAL_FAILURE(AttachBoard(where, [] { return std::make_unique<CKzSimSerialEngine>(); }));
        // The engine belongs to the board and is valid only until the base TearDown resets
        // m_board.
        m_engine = m_board->FindBlock<CKzSimSerialEngine>();
        m_i2c = new CKzkI2cController(m_manager, "I2CCtl", m_sri->Interface(), KZSIM_SERIAL_I2C_CONTROL,
                                      KZSIM_SERIAL_I2C_DATA);
        // The fixture holds its own reference, which TearDown gives back with Release instead of a
        // delete.
        m_i2c->AddRef();
    }
    void TearDown() override
    {
        // Released before the base class deletes the SRI whose interface it was given. The pointer
        // is null when SetUp stopped early.
        if (m_i2c != nullptr)
            m_i2c->Release();
        CKzkSriBoardTest::TearDown();
    }

    void SetTemperature(double celsius)
    {
        auto lock = m_board->Lock();
        // The engine takes 1/256 degree, not the 1/65536 of Degrees: 70 becomes 0x4600, the form
        // the sensor's limit registers have too.
        m_engine->SetTemperature(*m_board, static_cast<LONG>(celsius * 256));
    }
    void SetStuck(bool stuck)
    {
        auto lock = m_board->Lock();
        m_engine->SetStuck(*m_board, stuck);
    }
    // Lets the engine run its queue empty (the clock follows real time here); a register
    // access brings the block up to now.
    void Settle()
    {
        // The level counts free entries, so the queue is empty when it reaches the full depth. The
        // wait ends after 1000 rounds at the latest, and the assertion below then reports entries
        // left over; it leaves only Settle, not the calling test.
        for (int i = 0; i < 1000 && m_board->ReadRegister(kBase + KZSIM_SERIAL_SRI_FIFO_LEVEL) <
                                        KZSIM_SERIAL_QUEUE_DEPTH;
             ++i)
            KzkSleep(1);
        ASSERT_EQ(m_engine->PendingEntries(), 0u);
    }

    CKzSimSerialEngine* m_engine = nullptr;
    CKzkI2cController* m_i2c = nullptr;
};

TEST_F(SerialBoardTest, TheSensorReportsTheBoardTooHotThroughItsEvent)
{
    auto* sensor = new CTnc75Chip(m_manager, m_i2c->Interface(), 70, kKzkTnc75DeviceAddress, "SimBrd");
    ASSERT_EQ(sensor->CreateRegisters(), STATUS_SUCCESS);
    // CreateRegisters has only queued its writes; without this wait the engine's registers could
    // still hold old values.
    Settle();
    // 70 degrees is 0x46 in the high byte. Limit and hysteresis are equal, so there is no gap
    // between the alarm's on and off points.
    EXPECT_EQ(m_engine->SensorRegister(keKzkTnc75Set), 0x4600u);
    EXPECT_EQ(m_engine->SensorRegister(keKzkTnc75Hysteresis), 0x4600u);
    EXPECT_EQ(m_engine->SensorRegister(keKzkTnc75Config), kKzkTnc75ConfigPowerUp);
    EXPECT_EQ(sensor->GetAlarmLimit(), Degrees(70));

    const char* name = nullptr;
    ULONG length = 0;
    ASSERT_EQ(sensor->CreateNotificationEvent(&name, &length), STATUS_SUCCESS);
    EXPECT_STREQ(name, "SimBrdTempNotif");
    // The length includes the terminator: 15 characters and one more.
    EXPECT_EQ(length, 16u);
    HANDLE user = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\SimBrdTempNotif");
    ASSERT_NE(user, nullptr);

    // The limit itself counts as hot: 69.5 is not, 70.0 is. The reading of -0.5 checks that the
    // sign survives the conversion. The cold readings come first, while the event has not been
    // signalled yet.
    struct {
        double celsius;
        bool hot;
    } readings[] = {{69.5, false}, {-0.5, false}, {25.0, false}, {70.0, true}, {124.5, true}};
    for (const auto& r : readings) {
        SetTemperature(r.celsius);
        EXPECT_EQ(sensor->ReadTemperature(), r.hot) << r.celsius;
        EXPECT_EQ(sensor->LastTemperature(), Degrees(r.celsius)) << r.celsius;
        // A timeout of 0 samples the event without blocking the test.
        EXPECT_EQ(WaitForSingleObject(user, 0), r.hot ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << r.celsius;
        EXPECT_EQ(m_engine->AlarmOutput(), r.hot) << "the chip's own output agrees, " << r.celsius;
    }
    CloseHandle(user);
    delete sensor;
}

TEST_F(SerialBoardTest, SensorsAreNumberedInCreationOrder)
{
    // The names below depend on a count shared by all sensors, so one left alive elsewhere would
    // shift them.
    ASSERT_EQ(CTnc75Chip::LiveCount(), 0);
    auto* first = new CTnc75Chip(m_manager, m_i2c->Interface(), 70);
    auto* second = new CTnc75Chip(m_manager, m_i2c->Interface(), 70);
    EXPECT_STREQ(first->Name(), "Tnc75_1");
    EXPECT_STREQ(second->Name(), "Tnc75_2");
    delete first;
    // The number is the live count at creation plus one: with only the second sensor left, the new
    // one gets 2 again.
    auto* third = new CTnc75Chip(m_manager, m_i2c->Interface(), 70);
    EXPECT_STREQ(third->Name(), "Tnc75_2") << "the count goes down with each sensor deleted";
    const char* name = nullptr;
    ULONG length = 0;
    ASSERT_EQ(third->CreateNotificationEvent(&name, &length), STATUS_SUCCESS);
    EXPECT_STREQ(name, "TempNotif") << "without a board name";
    delete second;
    delete third;
    EXPECT_EQ(CTnc75Chip::LiveCount(), 0);
}

TEST_F(SerialBoardTest, AHangingEngineIsReportedNotWaitedOn)
{
    auto* sensor = new CTnc75Chip(m_manager, m_i2c->Interface(), 70);
    ASSERT_EQ(sensor->CreateRegisters(), STATUS_SUCCESS);
    SetTemperature(90);
    SetStuck(true);
    // The read gets no answer: the reading is 0 and the board is not reported hot; the
    // next read finds the queue still full of the first one and gives up.
    EXPECT_FALSE(sensor->ReadTemperature());
    EXPECT_EQ(sensor->LastTemperature(), 0);
    ULONG value = 0xFFFF;
    EXPECT_EQ(m_i2c->Read(1, kKzkTnc75DeviceAddress, 0, &value, 2), STATUS_UNSUCCESSFUL);
    SetStuck(false);
    // Lets the engine finish the entries of the abandoned read, so the next read finds an empty
    // queue. That it then reports 90 degrees shows that the failure left nothing behind.
    Settle();
    EXPECT_TRUE(sensor->ReadTemperature());
    EXPECT_EQ(sensor->LastTemperature(), Degrees(90));
    delete sensor;
}

TEST_F(SerialBoardTest, TheEepromImageAnswersWhileItsChecksumHolds)
{
    auto* eeprom = new CKzkI2cChip(m_manager, "Eeprom", m_i2c->Interface(), 0xA0, 0, 1);
    CEepromSettings accessor(eeprom);
    CKzkSettingsTable table(&accessor);
    ASSERT_EQ(table.Initialize(1), STATUS_SUCCESS);
    // Starts differently from the engine's image, which begins with SIMBOARD, so the comparisons
    // tell which of the two answered.
    UCHAR defaults[KZSIM_SERIAL_EEPROM_SIZE] = {'D', 'E', 'F', 'A', 'U', 'L', 'T'};
    KzkSettingDescriptor d;
    std::memset(&d, 0, sizeof(d));
    std::strcpy(d.name, "BoardImage");
    d.valueSize = sizeof(defaults);
    d.storedBuffer = defaults;
    d.defaultBuffer = defaults;
    ASSERT_EQ(table.SetDescriptor(0, &d, true), STATUS_SUCCESS);

    UCHAR image[KZSIM_SERIAL_EEPROM_SIZE] = {};
    // A hardware read reaches the accessor's ReadBuffer, which has to fetch the whole image over
    // I2C and find its checksum good.
    ASSERT_EQ(table.AccessValue(keKzkSettingReadHardware, 0, image, sizeof(image)), STATUS_SUCCESS);
    const auto& held = m_engine->Eeprom();
    EXPECT_EQ(std::vector<UCHAR>(image, image + sizeof(image)), std::vector<UCHAR>(held.begin(), held.end()));
    EXPECT_EQ(std::memcmp(image, "SIMBOARD", 8), 0);

    {
        auto lock = m_board->Lock();
        // The image changes without its checksum being adjusted, so ReadBuffer returns false and
        // the table answers with the default buffer, still with STATUS_SUCCESS.
        m_engine->CorruptEeprom(9, 0x04);
    }
    // Cleared so that bytes from the first read cannot pass for an answer.
    std::memset(image, 0, sizeof(image));
    EXPECT_EQ(table.AccessValue(keKzkSettingReadHardware, 0, image, sizeof(image)), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(image, image + sizeof(image)), std::vector<UCHAR>(defaults, defaults + sizeof(defaults)));

    // A page written through the controller reads back once its write cycle is over.
    const UCHAR page[KZSIM_SERIAL_EEPROM_PAGE] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(eeprom->WriteRegisterBlock(0x10, page, sizeof(page)), STATUS_SUCCESS);
    Settle();
    // A second wait is needed because the chip's write cycle starts only once the queued bytes
    // have reached it. The added 1 makes up for the division rounding down: 55000 would give 6.
    KzkSleep(KZSIM_SERIAL_EEPROM_WRITE_TIME / 10000 + 1);  // the write cycle
    UCHAR back[KZSIM_SERIAL_EEPROM_PAGE] = {};
    ASSERT_EQ(eeprom->ReadRegisterBlock(0x10, back, sizeof(back)), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(back, page, sizeof(page)), 0);
    // Looking into the engine's memory as well shows that the bytes were really stored, whatever
    // the read path returned.
    EXPECT_EQ(std::memcmp(&m_engine->Eeprom()[0x10], page, sizeof(page)), 0);
    delete eeprom;
}

TEST_F(SerialBoardTest, TheSyncSeparatorTakesItsPowerUpValues)
{
    auto* sync = new CEl4511Chip(m_manager, m_spi->Interface(), keKzkEl4511HighDefinition);
    ASSERT_EQ(sync->CreateRegisters(), STATUS_SUCCESS);
    EXPECT_EQ(sync->RegisterCount(), kKzkEl4511RegisterCount);
    // The power-up values are queued writes, so they must drain before the engine's registers are
    // compared.
    Settle();
    const struct {
        ULONG address;
        UCHAR value;
    } expected[] = {{1, 0x00}, {2, 0x10}, {3, 0x90}, {4, 0x4C}, {6, 0x22}, {9, 0xD0}, {7, 0x0D}, {13, 0x10}};
    for (const auto& e : expected)
        EXPECT_EQ(m_engine->SyncRegister(e.address), e.value) << e.address;

    // Reads go to the address with bit 7 set.
    CKzkRegister* status = sync->GetRegister(10);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->Read(), 0x01u);
    {
        auto lock = m_board->Lock();
        m_engine->SetReferenceLocked(false);
    }
    // The same descriptor now gives 0, so Read asks the chip each time and does not answer from
    // the cached 1.
    EXPECT_EQ(status->Read(), 0x00u);
    // Index 1 gives 0x10, the value listed above for address 2, while address 1 holds 0x00: a
    // table index is not the chip's address.
    EXPECT_EQ(sync->GetRegister(1)->Read(), 0x10u);
    EXPECT_EQ(status->Write(1), STATUS_UNSUCCESSFUL) << "read-only";
    delete sync;
}

TEST_F(SerialBoardTest, TheDelayLineProgramsItsCodeFromTheSetting)
{
    auto* delay = new CTestDelayLine(m_manager, m_window);
    // SetTiming has to come before CreateRegisters, which programs the first code and needs period
    // and origin for it.
    EXPECT_EQ(delay->CreateRegisters(), STATUS_INVALID_DEVICE_STATE) << "no timing from the board yet";
    delete delay;

    delay = new CTestDelayLine(m_manager, m_window);
    delay->SetTiming(1000, 0x80);
    ASSERT_EQ(delay->CreateRegisters(), STATUS_SUCCESS);
    // Setting 0 subtracts nothing, so the code equals the origin passed to SetTiming.
    EXPECT_EQ(m_engine->DelayCode(), 0x80) << "the default 0 is programmed at start";
    KzkSettingDescriptor d;
    ASSERT_EQ(delay->AccessSetting(keKzkSettingDescriptor, &d, sizeof(d)), STATUS_SUCCESS);
    EXPECT_STREQ(d.name, "Fine H-Pos");
    EXPECT_STREQ(d.unit, "ns");
    EXPECT_EQ(d.maximum, 0xFF0000);

    // code = (origin - (value mod period) x 65536 / 0x8000) AND 0xFF
    const struct {
        LONG value;
        NTSTATUS status;
        UCHAR code;
    } cases[] = {{10, STATUS_SUCCESS, 0x80 - 20},  {1003, STATUS_SUCCESS, 0x80 - 6}, {100, STATUS_SUCCESS, 0xB8},
                 {-1, STATUS_NOT_IMPLEMENTED, 0xB8}, {999, STATUS_SUCCESS, static_cast<UCHAR>(0x80 - 1998)}};
    // The factor 65536 / 0x8000 is 2. With period 1000, 1003 counts as 3 and gives 0x80 - 6 =
    // 0x7A; 100 gives 128 - 200 = -72, which the mask turns into 0xB8; 999 gives 128 - 1998 =
    // -1870, or 0xB2. The order of the rows matters: -1 is refused and must leave the 0xB8 of the
    // row before it.
    for (const auto& c : cases) {
        LONG value = c.value;
        EXPECT_EQ(delay->AccessSetting(keKzkSettingStore, &value, sizeof(value)), c.status) << c.value;
        EXPECT_EQ(m_engine->DelayCode(), c.code) << c.value;
    }
    LONG stored = 0;
    EXPECT_EQ(delay->AccessSetting(keKzkSettingReadStored, &stored, sizeof(stored)), STATUS_SUCCESS);
    // The stored setting is the value itself, not the code 0xB2 made from it.
    EXPECT_EQ(stored, 999);
    delete delay;

    // Beyond the setting's range.
    delay = new CTestDelayLine(m_manager, m_window);
    // With a period this long the modulo changes no value in range, so the refusal below comes
    // from the maximum: 0xFF0001 is one above 0xFF0000.
    delay->SetTiming(0x7FFFFFFF, 0x80);
    ASSERT_EQ(delay->CreateRegisters(), STATUS_SUCCESS);
    LONG value = 0xFF0001;
    EXPECT_EQ(delay->AccessSetting(keKzkSettingStore, &value, sizeof(value)), STATUS_NOT_IMPLEMENTED);
    delete delay;
}

} // namespace
