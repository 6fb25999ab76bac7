// The named settings table: values between the caller, the stored copy and the board's
// hardware, the default answering a failed hardware read, and the descriptor records.
#include <cstring>
#include <vector>

#include "KzkServiceTestChip.h"
#include "KzkSettingsTable.h"

namespace {

// A board's settings accessor whose hardware can fail, with what reached it.
class CFakeAccessor : public IKzkSettingsAccessor {
public:
    // Stores the value even when it reports failure, so a table that used it without checking the
    // result would answer 0 and not the default.
    bool ReadValue(ULONG entry, LONG* value) override
    {
        reads.push_back(entry);
        *value = hardwareValue;
        return works;
    }
    bool WriteValue(ULONG entry, LONG value, ULONG size) override
    {
        writes.push_back(entry);
        written = value;
        writtenSize = size;
        return works;
    }
    bool ReadBuffer(ULONG entry, UCHAR* buffer, ULONG* size) override
    {
        // Value and buffer reads share this log, as the two kinds of write share theirs, so an
        // empty log means that neither form reached the hardware.
        reads.push_back(entry);
        ULONG n = *size < hardwareBuffer.size() ? *size : static_cast<ULONG>(hardwareBuffer.size());
        // An empty vector may give a null data pointer, which memcpy must not be handed.
        if (n != 0)
            std::memcpy(buffer, hardwareBuffer.data(), n);
        *size = shortRead ? n - 1 : n;
        return works;
    }
    bool WriteBuffer(ULONG entry, const UCHAR* buffer, ULONG size) override
    {
        writes.push_back(entry);
        // Copies the bytes, so a test can compare them after the call without relying on the
        // pointer it was given.
        writtenBuffer.assign(buffer, buffer + size);
        return works;
    }

    // One switch for all four calls: false makes reads and writes fail alike.
    bool works = true;
    bool shortRead = false;
    LONG hardwareValue = 0;
    std::vector<UCHAR> hardwareBuffer;
    std::vector<ULONG> reads;
    std::vector<ULONG> writes;
    LONG written = 0;
    ULONG writtenSize = 0;
    std::vector<UCHAR> writtenBuffer;
};

KzkSettingDescriptor Descriptor(const char* name, LONG stored, LONG defaults)
{
    KzkSettingDescriptor d;
    // Zeroing first supplies the terminators that strncpy leaves out for a long name, and leaves
    // valueSize 0 and both buffers null, which is what a number setting needs.
    std::memset(&d, 0, sizeof(d));
    std::strncpy(d.name, name, sizeof(d.name) - 1);
    std::strncpy(d.unit, "ns", sizeof(d.unit) - 1);
    // The table does not hold values to these limits: the tests store 40 and use defaults of 22
    // without a refusal.
    d.minimum = -10;
    d.maximum = 10;
    d.firstStep = 0x10000;
    d.secondStep = 0x8000;
    d.storedValue = stored;
    d.defaultValue = defaults;
    return d;
}

// Must not be 4, because an access of four bytes goes to the number fields even on a buffer
// setting.
constexpr ULONG kBufferSize = 6;

class SettingsTableTest : public CKzkServiceTest {
protected:
    void SetUp() override
    {
        CKzkServiceTest::SetUp();
        m_table = new CKzkSettingsTable(&m_accessor);
        ASSERT_NE(m_table, nullptr);
        ASSERT_EQ(m_table->Initialize(3), STATUS_SUCCESS);
        // Stored and default values differ in each entry, 3 and 7 here and 11 and 22 below, so a
        // result tells which of them answered.
        KzkSettingDescriptor number = Descriptor("Offset", 3, 7);
        ASSERT_EQ(m_table->SetDescriptor(0, &number, false), STATUS_SUCCESS);
        KzkSettingDescriptor buffer = Descriptor("Curve", 11, 22);
        buffer.valueSize = kBufferSize;
        buffer.storedBuffer = m_stored;
        buffer.defaultBuffer = m_defaults;
        ASSERT_EQ(m_table->SetDescriptor(1, &buffer, true), STATUS_SUCCESS);
        // Entry 2 stays invalid.
    }
    void TearDown() override
    {
        // The table was given a pointer to m_accessor, a member of the fixture, so the table goes
        // first.
        delete m_table;
        CKzkServiceTest::TearDown();
    }

    CFakeAccessor m_accessor;
    CKzkSettingsTable* m_table = nullptr;
    UCHAR m_stored[kBufferSize] = {1, 2, 3, 4, 5, 6};
    UCHAR m_defaults[kBufferSize] = {9, 8, 7, 6, 5, 4};
};

TEST_F(SettingsTableTest, AFailedHardwareReadAnswersTheDefaultWithSuccess)
{
    // The failed read is hidden from the caller: the status is success and the value is the
    // default 7, neither the stored 3 nor the 0 in the fake.
    m_accessor.works = false;
    LONG value = 0;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadHardware, 0, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(value, 7);

    UCHAR bytes[kBufferSize] = {};
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadHardware, 1, bytes, kBufferSize), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(bytes, bytes + kBufferSize), std::vector<UCHAR>(m_defaults, m_defaults + kBufferSize));

    // A read that works but gives fewer bytes than asked is no answer either.
    m_accessor.works = true;
    // The fake copies six bytes of 0x55 but reports five. The first and last bytes are checked to
    // show that the defaults replace the whole buffer and not just the missing end.
    m_accessor.shortRead = true;
    m_accessor.hardwareBuffer = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadHardware, 1, bytes, kBufferSize), STATUS_SUCCESS);
    EXPECT_EQ(bytes[0], m_defaults[0]);
    EXPECT_EQ(bytes[kBufferSize - 1], m_defaults[kBufferSize - 1]);

    m_accessor.shortRead = false;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadHardware, 1, bytes, kBufferSize), STATUS_SUCCESS);
    EXPECT_EQ(bytes[0], 0x55);
    m_accessor.hardwareValue = -4;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadHardware, 0, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(value, -4);
}

TEST_F(SettingsTableTest, WritingToTheHardwareKeepsTheStoredValue)
{
    LONG value = 5;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingWriteHardware, 0, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(m_accessor.written, 5);
    // A number setting is passed to the accessor with a size of four bytes.
    EXPECT_EQ(m_accessor.writtenSize, 4u);
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadStored, 0, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(value, 3);

    value = 9;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingStore, 0, &value, 4), STATUS_SUCCESS);
    // The single entry comes from the hardware write at the start of the test.
    EXPECT_TRUE(m_accessor.writes.size() == 1) << "a store does not reach the hardware";
    value = 0;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadStored, 0, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(value, 9);

    // Unlike a failed read, a failed write has no default to fall back on and is reported to the
    // caller.
    m_accessor.works = false;
    value = 1;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingWriteHardware, 0, &value, 4), STATUS_UNSUCCESSFUL);

    UCHAR bytes[kBufferSize] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
    m_accessor.works = true;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingWriteHardware, 1, bytes, kBufferSize), STATUS_SUCCESS);
    EXPECT_EQ(m_accessor.writtenBuffer, std::vector<UCHAR>(bytes, bytes + kBufferSize));
    UCHAR stored[kBufferSize] = {};
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadStored, 1, stored, kBufferSize), STATUS_SUCCESS);
    // The hardware write left the stored copy as it was set up; the store that follows is what
    // replaces it.
    EXPECT_EQ(std::vector<UCHAR>(stored, stored + kBufferSize), std::vector<UCHAR>(m_stored, m_stored + kBufferSize));
    EXPECT_EQ(m_table->AccessValue(keKzkSettingStore, 1, bytes, kBufferSize), STATUS_SUCCESS);
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadStored, 1, stored, kBufferSize), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(stored, stored + kBufferSize), std::vector<UCHAR>(bytes, bytes + kBufferSize));
}

TEST_F(SettingsTableTest, ABufferSettingAccessedWithFourBytesUsesItsNumberFields)
{
    LONG value = 0;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadStored, 1, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(value, 11);
    // The store lands in the number field. The failed hardware read then answers 22, the number
    // default, and not the first bytes of the default buffer.
    value = 40;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingStore, 1, &value, 4), STATUS_SUCCESS);
    m_accessor.works = false;
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadHardware, 1, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(value, 22);

    const KzkSettingDescriptor* d = m_table->Descriptor(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->storedValue, 40);
    // The number and the buffer of one entry are separate: storing 40 leaves the six bytes
    // untouched.
    EXPECT_EQ(std::vector<UCHAR>(d->storedBuffer, d->storedBuffer + kBufferSize),
              std::vector<UCHAR>(m_stored, m_stored + kBufferSize));
}

struct SBadAccess {
    const char* name;
    // A plain ULONG, so that the values 0 and 6, which are not valid kinds, can be passed.
    ULONG kind;
    ULONG index;
    ULONG size;
    NTSTATUS expected;
};

TEST_F(SettingsTableTest, BadAccessesAreRefusedWithTheirCodes)
{
    // Two codes are told apart. A bad index, entry, kind or descriptor size gives
    // STATUS_INVALID_PARAMETER, while a size that does not suit an otherwise valid setting gives
    // STATUS_INVALID_PARAMETER_3. A descriptor must match its 112 bytes exactly, so one byte less
    // and one byte more are both refused.
    const SBadAccess cases[] = {
        {"index beyond the count", keKzkSettingReadStored, 3, 4, STATUS_INVALID_PARAMETER},
        {"invalid entry", keKzkSettingReadStored, 2, 4, STATUS_INVALID_PARAMETER},
        {"invalid entry, descriptor", keKzkSettingDescriptor, 2, 112, STATUS_INVALID_PARAMETER},
        {"unknown kind", 6, 0, 4, STATUS_INVALID_PARAMETER},
        {"kind 0", 0, 0, 4, STATUS_INVALID_PARAMETER},
        {"descriptor of 111 bytes", keKzkSettingDescriptor, 0, 111, STATUS_INVALID_PARAMETER},
        {"descriptor of 113 bytes", keKzkSettingDescriptor, 0, 113, STATUS_INVALID_PARAMETER},
        {"buffer of another size", keKzkSettingReadStored, 1, kBufferSize + 1, STATUS_INVALID_PARAMETER_3},
        {"buffer on a number setting", keKzkSettingStore, 0, 8, STATUS_INVALID_PARAMETER_3},
        {"size 0 on a number setting", keKzkSettingStore, 0, 0, STATUS_INVALID_PARAMETER_3},
        {"write of another size", keKzkSettingWriteHardware, 1, 2, STATUS_INVALID_PARAMETER_3},
    };
    for (const SBadAccess& c : cases) {
        // Larger than the biggest size in the table, 113, so an access wrongly accepted would
        // still stay inside the buffer.
        UCHAR buffer[128];
        std::memset(buffer, 0x5A, sizeof(buffer));
        EXPECT_EQ(m_table->AccessValue(c.kind, c.index, buffer, c.size), c.expected) << c.name;
        EXPECT_EQ(buffer[0], 0x5A) << c.name << ": nothing written";
    }
    // The refusals come before the accessor is called, including the one for a hardware write.
    EXPECT_TRUE(m_accessor.reads.empty() && m_accessor.writes.empty());
    EXPECT_EQ(m_table->AccessValue(keKzkSettingReadStored, 0, nullptr, 4), STATUS_INVALID_PARAMETER);
}

TEST_F(SettingsTableTest, DescriptorsGoOutWithTheCallersBuffers)
{
    KzkSettingDescriptor out;
    std::memset(&out, 0, sizeof(out));
    ASSERT_EQ(m_table->AccessValue(keKzkSettingDescriptor, 0, &out, sizeof(out)), STATUS_SUCCESS);
    EXPECT_STREQ(out.name, "Offset");
    EXPECT_STREQ(out.unit, "ns");
    EXPECT_EQ(out.defaultValue, 7);
    EXPECT_EQ(out.valueSize, 0u);

    // A buffer setting: the caller announces the size and brings two buffers.
    UCHAR stored[kBufferSize] = {};
    UCHAR defaults[kBufferSize] = {};
    std::memset(&out, 0, sizeof(out));
    // The announced size has to equal the setting's size, so 5 for a setting of 6 bytes is
    // refused.
    out.valueSize = kBufferSize - 1;
    out.storedBuffer = stored;
    out.defaultBuffer = defaults;
    EXPECT_EQ(m_table->GetDescriptor(1, &out), STATUS_INVALID_DEVICE_REQUEST);
    out.valueSize = kBufferSize;
    ASSERT_EQ(m_table->GetDescriptor(1, &out), STATUS_SUCCESS);
    EXPECT_STREQ(out.name, "Curve");
    // The record keeps the caller's pointers and the bytes are copied into the buffers behind
    // them; the table's own pointers do not go out.
    EXPECT_EQ(out.storedBuffer, stored);
    EXPECT_EQ(out.defaultBuffer, defaults);
    EXPECT_EQ(std::vector<UCHAR>(stored, stored + kBufferSize), std::vector<UCHAR>(m_stored, m_stored + kBufferSize));
    EXPECT_EQ(std::vector<UCHAR>(defaults, defaults + kBufferSize),
              std::vector<UCHAR>(m_defaults, m_defaults + kBufferSize));
    // The table keeps copies of its own: the caller's originals may change.
    m_stored[0] = 0xEE;
    EXPECT_EQ(m_table->Descriptor(1)->storedBuffer[0], 1);
    // A matching size is not enough: both buffers have to be there.
    out.storedBuffer = nullptr;
    EXPECT_EQ(m_table->GetDescriptor(1, &out), STATUS_INVALID_PARAMETER);
}

TEST_F(SettingsTableTest, DescriptorsAreCheckedWhenSet)
{
    // The helper leaves valueSize 0 and the buffers null, so the first two calls fail for one
    // reason after the other.
    KzkSettingDescriptor d = Descriptor("Gain", 0, 0);
    EXPECT_EQ(m_table->SetDescriptor(1, &d, true), STATUS_INVALID_PARAMETER_2) << "a buffer setting of size 0";
    d.valueSize = 4;
    EXPECT_EQ(m_table->SetDescriptor(1, &d, true), STATUS_INVALID_PARAMETER_2) << "without the caller's buffers";
    EXPECT_EQ(m_table->SetDescriptor(3, &d, false), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_table->SetDescriptor(0, nullptr, false), STATUS_INVALID_PARAMETER);
    // Still 6 from SetUp, although the second refused descriptor announced 4.
    EXPECT_EQ(m_table->Descriptor(1)->valueSize, kBufferSize) << "a refused descriptor leaves the entry";

    // A name without its terminator is cut, and a number setting never keeps buffers.
    std::memset(d.name, 'x', sizeof(d.name));
    // The descriptor now carries a buffer and still has valueSize 4. Set as a number setting, it
    // loses both, and entry 2 ends with a null buffer and size 0.
    d.storedBuffer = m_stored;
    ASSERT_EQ(m_table->SetDescriptor(2, &d, false), STATUS_SUCCESS);
    EXPECT_EQ(std::strlen(m_table->Descriptor(2)->name), 31u);
    EXPECT_EQ(m_table->Descriptor(2)->storedBuffer, nullptr);
    EXPECT_EQ(m_table->Descriptor(2)->valueSize, 0u);
}

} // namespace
