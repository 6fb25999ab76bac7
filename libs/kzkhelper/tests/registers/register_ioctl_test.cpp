// The register-access codes from user mode: a function driver's board with chips in some
// of its slots, reached through CreateFile and DeviceIoControl with real IRPs.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "KzkChip.h"
#include "KzkStatus.h"
#include "KzkTestMachine.h"

namespace {

const char* const kDevice = "ROOT\\KZKREGTEST\\0000";
constexpr DWORD kErrorSize = 0xEFAC900Du;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorBelowMinimum = 1784;
// This value and the next repeat constants of the test chip's header, which is not included here,
// so they have to be changed together.
constexpr ULONG kStatusValue = 0x5A5A0000u;
constexpr ULONG kOutsideMarker = 0xBAD0BAD0u;

struct SResult {
    bool ok;
    DWORD error;
    DWORD returned;
};

// Each test gets a booted machine with the register test board and one open user-mode handle that
// its requests go through.
class RegisterIoctlTest : public CKzkMachineTest {
protected:
    void SetUp() override
    {
        CKzkMachineTest::SetUp();
        AddService("kzkRegTest", KZK_REG_TEST_DRIVER);
        AddDevice(kDevice, "kzkRegTest");
        Boot();
        std::u16string path = KzkTestUserPath(FrameworkLink(kDevice));
        // Without a link there is no path to open, and stopping here gives a clearer failure than
        // the open would.
        ASSERT_FALSE(path.empty());
        m_handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_handle, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        // The handle is still invalid if SetUp stopped early. An open one is closed before the
        // base class takes the machine down.
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        CKzkMachineTest::TearDown();
    }

    SResult Call(ULONG code, const void* input, DWORD inputLength, void* output, DWORD outputLength)
    {
        SResult result{};
        result.ok = DeviceIoControl(m_handle, code, const_cast<void*>(input), inputLength, output, outputLength,
                                    &result.returned, nullptr) != FALSE;
        // The error code is fetched directly after the call, since another Windows call could
        // overwrite it. It is set to 0 on success, so tests never see a stale code.
        result.error = result.ok ? 0 : GetLastError();
        return result;
    }

    SResult Access(ULONG code, ULONG chip, ULONG index, ULONG* value)
    {
        // One 16-byte record serves as input and output. The value is copied back after a failure
        // too, so a caller has to look at the result before it uses the value.
        SKzkRegisterAccessRecord record{chip, 0, index, *value};
        SResult result = Call(code, &record, sizeof(record), &record, sizeof(record));
        *value = record.value;
        return result;
    }

    ULONG Read(ULONG chip, ULONG index, SResult* result = nullptr)
    {
        // The preset makes a value that was never filled in differ from a register that reads 0.
        ULONG value = 0xFFFFFFFFu;
        SResult r = Access(kKzkIoctlReadRegister, chip, index, &value);
        if (result != nullptr)
            *result = r;
        return value;
    }

    // The value is a copy, so what Access writes back does not reach the caller.
    SResult Write(ULONG chip, ULONG index, ULONG value) { return Access(kKzkIoctlWriteRegister, chip, index, &value); }

    // The register list of a chip with the given register count.
    std::vector<UCHAR> List(ULONG chip, ULONG count, SResult* result)
    {
        // The record is an 8-byte header with 52 bytes for each register, 268 bytes for five. The
        // 0xEE fill shows afterwards which bytes the driver left alone.
        std::vector<UCHAR> record(8 + 52 * count, 0xEE);
        SKzkRegisterListHeader header{static_cast<ULONG>(record.size()), chip};
        std::memcpy(record.data(), &header, sizeof(header));
        *result = Call(kKzkIoctlGetRegisterList, record.data(), static_cast<DWORD>(record.size()), record.data(),
                       static_cast<DWORD>(record.size()));
        return record;
    }

    static SKzkRegisterListEntry Entry(const std::vector<UCHAR>& record, ULONG k)
    {
        SKzkRegisterListEntry entry;
        // Entry k starts at 8 + 52 * k, so entry 1 is at 60. Copying it out avoids reading a
        // structure in place from a plain byte buffer.
        std::memcpy(&entry, record.data() + 8 + 52 * k, sizeof(entry));
        return entry;
    }

    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

TEST_F(RegisterIoctlTest, IdentityAndChipListNumberTheOccupiedSlots)
{
    SKzkChipIdentityRecord identity{};
    // The driver does not fill this field, and the marker must come back unchanged.
    identity.unused = 0xCAFEF00Du;
    SResult result = Call(kKzkIoctlGetDeviceIdentity, &identity, sizeof(identity), &identity, sizeof(identity));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.returned, 44u);
    EXPECT_EQ(identity.unused, 0xCAFEF00Du);
    EXPECT_STREQ(identity.name, "RegTestBoard");
    EXPECT_EQ(identity.count, 3u);

    SKzkChipIdentityRecord chips[3];
    std::memset(chips, 0, sizeof(chips));
    // The buffer must have room for exactly the three occupied slots, 3 * 44 = 132 bytes; the size
    // cases below try one and four entries.
    result = Call(kKzkIoctlGetChipList, chips, sizeof(chips), chips, sizeof(chips));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.returned, sizeof(chips));
    const char* names[] = {"Decoder", "Sensor", "Silent"};
    const ULONG counts[] = {5, 1, 0};
    // The position in the list is the chip number the other codes expect, and it follows the order
    // of the slots with the empty ones left out.
    for (ULONG n = 0; n < 3; ++n) {
        EXPECT_STREQ(chips[n].name, names[n]);
        EXPECT_EQ(chips[n].count, counts[n]);
    }
}

struct SSizeCase {
    const char* label;
    ULONG code;
    DWORD inputLength;
    DWORD outputLength;
    DWORD error;
};

class RegisterSizeTest : public RegisterIoctlTest, public testing::WithParamInterface<SSizeCase> {};

TEST_P(RegisterSizeTest, LengthsThatDoNotMatchAreRefused)
{
    const SSizeCase& row = GetParam();
    std::vector<UCHAR> input(row.inputLength, 0);
    std::vector<UCHAR> output(row.outputLength, 0xEE);
    SResult result = Call(row.code, input.data(), row.inputLength, output.data(), row.outputLength);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(result.returned, 0u);
    // A refused request must not write any output, so the whole fill has to survive.
    for (UCHAR byte : output)
        ASSERT_EQ(byte, 0xEE);
}

// The accepted lengths are exact: 44 for the identity, 132 for the chip list and 16 for a register
// access. A length below the minimum gets its own error although it does not match either, so that
// check comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterSizeTest,
    testing::Values(SSizeCase{"IdentityLongerInput", kKzkIoctlGetDeviceIdentity, 48, 44, kErrorSize},
                    SSizeCase{"IdentityLongerOutput", kKzkIoctlGetDeviceIdentity, 44, 48, kErrorSize},
                    SSizeCase{"IdentityBelowMinimum", kKzkIoctlGetDeviceIdentity, 40, 40, kErrorBelowMinimum},
                    SSizeCase{"ChipListOneEntry", kKzkIoctlGetChipList, 44, 44, kErrorSize},
                    SSizeCase{"ChipListFourEntries", kKzkIoctlGetChipList, 176, 176, kErrorSize},
                    SSizeCase{"ChipListUneven", kKzkIoctlGetChipList, 132, 176, kErrorSize},
                    SSizeCase{"ReadLongerInput", kKzkIoctlReadRegister, 20, 16, kErrorSize},
                    SSizeCase{"ReadLongerOutput", kKzkIoctlReadRegister, 16, 20, kErrorSize},
                    SSizeCase{"WriteLonger", kKzkIoctlWriteRegister, 20, 20, kErrorSize},
                    SSizeCase{"WriteBelowMinimum", kKzkIoctlWriteRegister, 12, 16, kErrorBelowMinimum}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegisterIoctlTest, RegisterListShowsStoredNamesAddressesCachedValuesAndFlags)
{
    SResult result{};
    std::vector<UCHAR> record = List(0, 5, &result);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.returned, record.size());
    // The low part of the flags is the register width of 4 bytes. 0x10000000 marks a readable
    // register, 0x20000000 a writable one, and 0x30000000 has both.
    const struct {
        const char* name;
        ULONG address;
        ULONG flags;
    } expected[] = {{"Status", 0x00, 0x10000004u}, {"Control", 0x04, 0x30000004u}, {"Strobe", 0x08, 0x20000004u},
                    {nullptr, 0x0C, 0x30000004u}, {"Fails", 0x10, 0x30000004u}};
    for (ULONG k = 0; k < 5; ++k) {
        SKzkRegisterListEntry entry = Entry(record, k);
        // The driver leaves this field as it was sent, so the fill of the request shows through.
        EXPECT_EQ(entry.unused, 0xEEEEEEEEu);
        EXPECT_EQ(entry.address, expected[k].address);
        EXPECT_EQ(entry.accessFlags, expected[k].flags);
        // Nothing was read yet: the cached values, not the hardware's.
        EXPECT_EQ(entry.value, 0u);
        if (expected[k].name == nullptr) {
            // A register without a name is listed under its address in decimal: 0x0C becomes "12".
            EXPECT_STREQ(entry.name, "12");
        } else {
            char plain[40];
            // Names are listed in their stored, encoded form, so the test decodes them before
            // comparing and then checks that the raw text differs from the plain one.
            CKzkRegister::DecodeName(entry.name, plain, sizeof(plain));
            EXPECT_STREQ(plain, expected[k].name);
            EXPECT_STRNE(entry.name, expected[k].name);
        }
    }
}

struct SListCase {
    const char* label;
    ULONG chip;
    // The size is what the header claims and the length is what the request really carries; the
    // two are set apart to test each check by itself.
    ULONG size;
    DWORD length;
    DWORD error;
};

class RegisterListSizeTest : public RegisterIoctlTest, public testing::WithParamInterface<SListCase> {};

TEST_P(RegisterListSizeTest, RecordSizeMustMatchTheChipAndTheRequest)
{
    const SListCase& row = GetParam();
    std::vector<UCHAR> record(row.length, 0xEE);
    SKzkRegisterListHeader header{row.size, row.chip};
    std::memcpy(record.data(), &header, sizeof(header));
    // The same buffer is input and output, so a copy is needed to show that a refusal changed
    // nothing.
    std::vector<UCHAR> before = record;
    SResult result = Call(kKzkIoctlGetRegisterList, record.data(), row.length, record.data(), row.length);
    if (row.error == 0) {
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.returned, row.size);
        // The one register of chip 1 is at address 4, which shows that the list came from the chip
        // that was asked for.
        EXPECT_EQ(Entry(record, 0).address, 0x04u);
        return;
    }
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(record, before);
}

// One register needs 8 + 52 = 60 bytes, and 59 or 61 is refused even when the request has room.
// The claim of 268 is right for the five registers of chip 0 but exceeds the 60 bytes sent. A chip
// without registers has no accepted size, not even the bare header of 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterListSizeTest,
    testing::Values(SListCase{"OneRegisterExact", 1, 60, 60, 0},
                    SListCase{"OneRegisterShort", 1, 59, 64, kErrorSize},
                    SListCase{"OneRegisterLong", 1, 61, 64, kErrorSize},
                    SListCase{"OneRegisterTwoEntries", 1, 112, 112, kErrorSize},
                    SListCase{"NoRegistersAlwaysFails", 2, 60, 60, kErrorSize},
                    SListCase{"NoRegistersHeaderOnly", 2, 8, 60, kErrorSize},
                    SListCase{"ClaimsMoreThanTheRequest", 0, 268, 60, kErrorSize},
                    SListCase{"NoSuchChip", 3, 60, 60, kErrorInvalidParameter},
                    SListCase{"FarChipIndex", 0xFFFFFFFFu, 60, 60, kErrorInvalidParameter}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegisterIoctlTest, ReadReportsTheBytesItWroteAndFollowsTheReadRight)
{
    SResult result{};
    // Read-only status: the hardware is read each time.
    ULONG first = Read(0, 0, &result);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.returned, 16u);
    // The low half of the status register counts hardware reads, so only the high half is fixed.
    // Two reads in a row, such as 0x5A5A0001 and 0x5A5A0002, have to differ, which a cached value
    // would not.
    EXPECT_EQ(first & 0xFFFF0000u, kStatusValue);
    EXPECT_NE(Read(0, 0), first);

    // Write-only strobe: the last value written, not a hardware read (which gives the marker).
    EXPECT_EQ(Read(0, 2, &result), 0u);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(Write(0, 2, 0x42).returned, 16u);
    EXPECT_EQ(Read(0, 2, &result), 0x42u);
    EXPECT_EQ(result.returned, 16u);
    EXPECT_NE(Read(0, 2), kOutsideMarker);

    // Read-write on another chip: the value written comes back from the hardware.
    EXPECT_EQ(Write(1, 0, 0x1234ABCDu).returned, 16u);
    EXPECT_EQ(Read(1, 0), 0x1234ABCDu);
}

TEST_F(RegisterIoctlTest, WriteSucceedsWithByteCountZeroWhenTheRegisterRefuses)
{
    // Register 0 is read-only, 1 is read-write and 4 fails in the hardware. The request succeeds
    // for all three, so a caller learns of the refusal only from the byte count of 0.
    struct {
        ULONG index;
        DWORD returned;
    } rows[] = {{0, 0}, {1, 16}, {4, 0}};
    for (const auto& row : rows) {
        SResult result = Write(0, row.index, 0x77);
        EXPECT_TRUE(result.ok) << row.index;
        EXPECT_EQ(result.returned, row.returned) << row.index;
    }
    // The list reports cached values without reading the hardware, which makes it the way to see
    // what each write left in the cache.
    SResult result{};
    std::vector<UCHAR> record = List(0, 5, &result);
    ASSERT_TRUE(result.ok);
    // The read-only and the failing register keep their cached values.
    EXPECT_EQ(Entry(record, 0).value, 0u);
    EXPECT_EQ(Entry(record, 1).value, 0x77u);
    EXPECT_EQ(Entry(record, 4).value, 0u);
}

// Each pair misses for one reason: an index one past the end on chips 0 and 1, the chip without
// registers, a chip number past the last, and the largest values, where adding to the number
// before the check could wrap around.
TEST_F(RegisterIoctlTest, NumbersThatNameNothingAreRefused)
{
    const struct {
        ULONG chip;
        ULONG index;
    } rows[] = {{0, 5}, {1, 1}, {2, 0}, {3, 0}, {0xFFFFFFFFu, 0}, {0, 0xFFFFFFFFu}};
    for (const auto& row : rows) {
        SResult result{};
        Read(row.chip, row.index, &result);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, kErrorInvalidParameter);
        // The write goes through the same number checks, so it fails outright here and does not
        // succeed with a count of 0 as a refusing register does.
        result = Write(row.chip, row.index, 1);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, kErrorInvalidParameter);
    }
}

} // namespace
