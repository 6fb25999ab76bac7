// What the engine computes itself about contents: the buffer size of a surface
// description and the audio bytes of one picture; and the miscellaneous driver's memory
// requests, which refuse missing addresses before reaching the driver manager.
#include <gtest/gtest.h>

#include <KzResultCodes.h>
#include <ostream>

#include "KzqEngineTestSupport.h"

namespace {

// Fixture shared by the tests below. GoogleTest builds a new fixture object for each test, so each
// one starts with its own engine on the reserved profile and nothing a test does to that engine
// reaches the next.
class EngineComputationsTest : public testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests of this fixture can
    // call through m_engine without checking it first.
    void SetUp() override { ASSERT_EQ(m_engine.Result(), S_OK); }
    CKzqTestEngine m_engine{keKzHardwareProfileReserved};
};

// --- surface buffer sizes ---

struct SBufferCase
{
    const char* name;
    ULONG width;
    ULONG height;
    ULONG format;
    ULONG memoryLocation;
    HRESULT expected;
    // Compared only when expected is a success code; the zeros in the refused rows are
    // placeholders.
    ULONG size;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages; without it the parameter would appear as a dump of raw bytes.
void PrintTo(const SBufferCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineSurfaceBufferSizeTest : public EngineComputationsTest, public testing::WithParamInterface<SBufferCase>
{
};

// Worked rows: 720 pixels of two bytes are 1440 bytes, which round up to 12 x 128 = 1536, while
// 1920 x 2 = 3840 is already 30 x 128 and gains no padding. In ASizeBeyond32Bits a row of 131072
// bytes still fits and only the product with the height overflows; in RowsBeyond32Bits the row
// alone is 2^32 bytes, so a 32-bit row size would wrap to 0.
TEST_P(EngineSurfaceBufferSizeTest, AnswersTheSizeOfTheDescriptionOrRefusesIt)
{
    const SBufferCase& c = GetParam();
    SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(c.width, c.height);
    description.ulSurfaceFormat = c.format;
    description.ulMemoryLocation = c.memoryLocation;
    // A recognisable start value, so that the last check can tell a refusal that leaves the output
    // untouched from one that writes 0 or a partial size.
    ULONG size = 0xDEADBEEF;
    EXPECT_EQ(m_engine->GetSurfaceBufferSize(&description, &size), c.expected);
    EXPECT_EQ(size, SUCCEEDED(c.expected) ? c.size : 0xDEADBEEFu);
}

// Format 5 is 8-bit 4:2:2, two bytes a pixel; host rows start on 128 bytes.
const SBufferCase kBufferCases[] = {
    {"HighDefinitionFrame", 1920, 1080, 5, 1, S_OK, 1920 * 2 * 1080},
    {"RowsPaddedTo128Bytes", 720, 486, 5, 1, S_OK, 1536 * 486},
    {"TransportStreamInItsFixedBuffer", 1920, 1080, 55, 5, S_OK, 0x5E000},
    {"OnlyTransportStreamsInLocation5", 1920, 1080, 5, 5, KZ_E_UNSUPPORTED_MEMORY_LOCATION, 0},
    {"Location7", 1920, 1080, 5, 7, KZ_E_UNSUPPORTED_MEMORY_LOCATION, 0},
    {"Location11", 1920, 1080, 5, 11, KZ_E_UNSUPPORTED_MEMORY_LOCATION, 0},
    // 65536 x 65536 x 2 bytes is 8 GiB: refused rather than cut to 32 bits.
    {"ASizeBeyond32Bits", 65536, 65536, 5, 1, KZ_E_INVALID_PARAMETER, 0},
    {"RowsBeyond32Bits", 0x80000000u, 2, 5, 1, KZ_E_INVALID_PARAMETER, 0},
};

// The generator turns the row's name into the test's suffix, so names must be unique and hold only
// characters valid in a test name.
INSTANTIATE_TEST_SUITE_P(EngineBufferSizes, EngineSurfaceBufferSizeTest, testing::ValuesIn(kBufferCases),
                         [](const testing::TestParamInfo<SBufferCase>& info) { return info.param.name; });

TEST_F(EngineComputationsTest, ASurfaceBufferSizeNeedsItsRecordAndOutput)
{
    SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(1920, 1080);
    ULONG size = 0;
    EXPECT_EQ(m_engine->GetSurfaceBufferSize(nullptr, &size), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_engine->GetSurfaceBufferSize(&description, nullptr), KZ_E_INVALID_PARAMETER);
    // Both pointers are valid from here on, so the answer can only come from the record's size.
    description.dwSize = 71;
    EXPECT_EQ(m_engine->GetSurfaceBufferSize(&description, &size), KZ_E_INVALID_STRUCTURE_SIZE);
}

// --- audio bytes per picture ---

struct SAudioCase
{
    const char* name;
    ULONG sampleRate;
    ULONG channels;
    ULONG bitsPerSample;
    ULONG frameRate;
    ULONG scanMode;
    HRESULT expected;
    // Largest picture in bytes: one sample frame more than the whole quotient, even when the
    // division leaves no remainder, as in 4 x 1921 for a quotient of 1920.
    ULONG maximum;
    // Smallest picture in bytes: the quotient times the bytes of a sample frame when there is a
    // remainder, 0 when the division is exact.
    ULONG minimum;
};

void PrintTo(const SAudioCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineAudioBytesTest : public EngineComputationsTest, public testing::WithParamInterface<SAudioCase>
{
};

TEST_P(EngineAudioBytesTest, AnswersTheLargestAndSmallestPicture)
{
    const SAudioCase& c = GetParam();
    SKzCreateAudioSamplesDescription audio = KzqHostAudioSamplesDescription();
    audio.sFormat.ulSamplesPerSecond = c.sampleRate;
    audio.sFormat.ulChannels = c.channels;
    audio.sFormat.ulBitsPerSample = c.bitsPerSample;
    const SKzResolutionDescription resolution{sizeof(SKzResolutionDescription), 1920, 1080, 10, 2, c.frameRate,
                                              c.scanMode};
    // The two start values differ from each other and from the expected sizes, so a success that
    // leaves an output unwritten fails. After a refusal the outputs are not compared.
    ULONG maximum = 0xDEAD;
    ULONG minimum = 0xBEEF;
    EXPECT_EQ(m_engine->GetAudioBytesPerPicture(&audio, &resolution, &maximum, &minimum), c.expected);
    if (SUCCEEDED(c.expected)) {
        EXPECT_EQ(maximum, c.maximum);
        EXPECT_EQ(minimum, c.minimum);
    }
}

// The bytes of a sample frame are channels times bits / 8, so eight channels of 24 bits give 24.
// In the last row a sample frame takes 0xFFFF x 4 = 262140 bytes, and the rate adds well over a
// hundred million of them per picture, far past 32 bits.
const SAudioCase kAudioCases[] = {
    // 48000 / 25 = 1920 sample frames of 4 bytes, no remainder.
    {"WholeSamplesPerFrame", 48000, 2, 16, 3, 3, S_OK, 4 * 1921, 0},
    // 48000 x 1001 / 30000 = 1601 remainder 18000.
    {"NtscFramesVary", 48000, 2, 16, 5, 3, S_OK, 4 * 1602, 4 * 1601},
    // Fields: 48000 / 50 = 960.
    {"FieldsHalveTheFrame", 48000, 2, 16, 3, 1, S_OK, 4 * 961, 0},
    {"EightChannelsOf24Bits", 48000, 8, 24, 1, 4, S_OK, 24 * 2001, 0},
    {"FieldsAtFiftyFramesAreRefused", 48000, 2, 16, 6, 1, KZ_E_UNSUPPORTED_FRAMERATE, 0, 0},
    {"FieldsAt60000Over1001AreRefused", 48000, 2, 16, 8, 2, KZ_E_UNSUPPORTED_FRAMERATE, 0, 0},
    {"FrameRateCode0", 48000, 2, 16, 0, 3, KZ_E_UNSUPPORTED_FRAMERATE, 0, 0},
    {"VariableFrameRate", 48000, 2, 16, 9, 3, KZ_E_UNSUPPORTED_FRAMERATE, 0, 0},
    {"ScanMode5", 48000, 2, 16, 3, 5, KZ_E_UNSUPPORTED_SCANMODE, 0, 0},
    {"ScanMode0", 48000, 2, 16, 3, 0, KZ_E_UNSUPPORTED_SCANMODE, 0, 0},
    // A size beyond the 32-bit answers is refused rather than cut.
    {"BeyondThirtyTwoBits", 0xFFFFFFFF, 0xFFFF, 32, 1, 4, KZ_E_INVALID_PARAMETER, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(EngineAudioBytes, EngineAudioBytesTest, testing::ValuesIn(kAudioCases),
                         [](const testing::TestParamInfo<SAudioCase>& info) { return info.param.name; });

// Missing arguments answer KZ_E_INVALID_POINTER here, whereas GetSurfaceBufferSize answers
// KZ_E_INVALID_PARAMETER; callers that tell the codes apart depend on the difference.
TEST_F(EngineComputationsTest, AudioBytesNeedTheirRecordsAndOutputs)
{
    SKzCreateAudioSamplesDescription audio = KzqHostAudioSamplesDescription();
    SKzResolutionDescription resolution{sizeof(SKzResolutionDescription), 1920, 1080, 10, 2, 3, 3};
    ULONG maximum = 0;
    ULONG minimum = 0;
    EXPECT_EQ(m_engine->GetAudioBytesPerPicture(nullptr, &resolution, &maximum, &minimum), KZ_E_INVALID_POINTER);
    EXPECT_EQ(m_engine->GetAudioBytesPerPicture(&audio, nullptr, &maximum, &minimum), KZ_E_INVALID_POINTER);
    EXPECT_EQ(m_engine->GetAudioBytesPerPicture(&audio, &resolution, nullptr, &minimum), KZ_E_INVALID_POINTER);
    EXPECT_EQ(m_engine->GetAudioBytesPerPicture(&audio, &resolution, &maximum, nullptr), KZ_E_INVALID_POINTER);
    resolution.dwSize = 24;
    EXPECT_EQ(m_engine->GetAudioBytesPerPicture(&audio, &resolution, &maximum, &minimum),
              KZ_E_INVALID_STRUCTURE_SIZE);
    // The resolution must be valid again before the audio record is spoiled: both faults give the
    // same code, so otherwise the next check would pass on the resolution alone.
    resolution.dwSize = sizeof(resolution);
    audio.dwSize = 40;
    EXPECT_EQ(m_engine->GetAudioBytesPerPicture(&audio, &resolution, &maximum, &minimum),
              KZ_E_INVALID_STRUCTURE_SIZE);
}

// --- the miscellaneous driver's memory requests ---

// Missing addresses and outputs are refused before any request; the rest reach the driver
// manager, whose software form serves none of the memory requests.
TEST_F(EngineComputationsTest, MemoryRequestsRefuseMissingAddressesAndAnswerTheDriverManager)
{
    BYTE buffer[64] = {};
    ULONGLONG handle = 0;
    ULONG value = 0;
    void* pointer = nullptr;
    // Each call in this group lacks one address or output and has the others in place, so a
    // refusal points at that one argument.
    EXPECT_EQ(m_engine->LockMemory(nullptr, 64, &handle), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_engine->LockMemory(buffer, 64, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_engine->MapLockedMemory(1, nullptr, &pointer), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_engine->MapLockedMemory(1, &value, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_engine->GetPhysicalAddress(buffer, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_engine->RegisterProcessMemory(nullptr, 1), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_engine->UnregisterProcessMemory(nullptr, 1), KZ_E_INVALID_PARAMETER);

    ULONGLONG physical = 0;
    EXPECT_EQ(m_engine->LockMemory(buffer, 64, &handle), KZ_E_DEVICE_NOT_PRESENT);
    // The failed lock gives no usable handle; the value is passed on only to show that the request
    // itself is answered with the missing device.
    EXPECT_EQ(m_engine->UnlockMemory(handle), KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_EQ(m_engine->MapLockedMemory(handle, &value, &pointer), KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_EQ(m_engine->GetPhysicalAddress(buffer, &physical), KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_EQ(m_engine->RegisterProcessMemory(buffer, 1), KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_EQ(m_engine->UnregisterProcessMemory(buffer, 1), KZ_E_DEVICE_NOT_PRESENT);
}

TEST_F(EngineComputationsTest, DeviceQueriesAnswerTheDriverManager)
{
    // The software driver manager of the reserved profile answers without devices.
    ULONG count = 7;
    EXPECT_EQ(m_engine->GetDeviceCount(GUID_NULL, &count), S_OK);
    // Even a null description gets S_OK, so the engine passes the pointer on without a check of
    // its own.
    EXPECT_EQ(m_engine->GetDeviceDescription(GUID_NULL, 0, nullptr), S_OK);

    // An engine that stopped at its drivers has no driver manager to ask.
    CKzqTestEngine failed(3);
    // The failure is the precondition here: the object can still be called after its
    // initialisation failed, and the calls below rely on that.
    ASSERT_EQ(failed.Result(), KZ_E_KERNEL_DRIVER_NOT_PRESENT);
    EXPECT_EQ(failed->GetDeviceCount(GUID_NULL, &count), KZ_E_DEVICE_NOT_PRESENT);
    // The null output is reported ahead of the missing driver manager; the same call with a
    // handle, below, gets KZ_E_DEVICE_NOT_PRESENT. This pins the order of the two checks.
    EXPECT_EQ(failed->LockMemory(&count, 4, nullptr), KZ_E_INVALID_PARAMETER);
    ULONGLONG handle = 0;
    EXPECT_EQ(failed->LockMemory(&count, 4, &handle), KZ_E_DEVICE_NOT_PRESENT);
}

}  // namespace
