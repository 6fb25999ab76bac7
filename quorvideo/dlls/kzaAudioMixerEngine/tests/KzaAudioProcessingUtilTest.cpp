// The audio processing base: every format code of the classification and formats next to
// them that it refuses, the first-match lookup in a derived class's table, and the buffer
// information of audio samples.
#include <gtest/gtest.h>

#include <KzResultCodes.h>
#include <KzSmartPtr.h>

#include <vector>

#include "KzaAudioProcessingUtil.h"
#include "KzqAudioTestSupport.h"

namespace {

// One format and the code it must give. An expected code of 0 also means that the call must return
// the failure result.
struct SClassifyCase
{
    ULONG channels, dataType, rate, bits, validBits;
    ULONG expected;
};

class Classify : public testing::TestWithParam<SClassifyCase>
{
};

TEST_P(Classify, GivesTheFormatCode)
{
    const SClassifyCase& k = GetParam();
    const SKzAudioSamplesFormat format{sizeof(SKzAudioSamplesFormat), k.channels, k.dataType, k.rate, k.bits,
                                       k.validBits};
    // The start value is no format code, so a refused format passes only if the call really
    // overwrites it with 0.
    ULONG code = 0xFFFF;
    EXPECT_EQ(CKzaAudioProcessingUtil::ClassifyFormat(format, &code),
              k.expected == 0 ? KZ_E_FORMAT_NOT_SUPPORTED : S_OK);
    EXPECT_EQ(code, k.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Classify,
    testing::Values(
        // 16-bit at 48 kHz: data type 1 or 3 for one or two channels, type 1 only for more.
        SClassifyCase{1, 1, 48000, 16, 16, 1}, SClassifyCase{2, 3, 48000, 16, 16, 2},
        SClassifyCase{4, 1, 48000, 16, 16, 3}, SClassifyCase{8, 1, 48000, 16, 16, 4},
        SClassifyCase{16, 1, 48000, 16, 16, 5}, SClassifyCase{4, 3, 48000, 16, 16, 0},
        SClassifyCase{3, 1, 48000, 16, 16, 0}, SClassifyCase{0, 1, 48000, 16, 16, 0},
        // 24 valid bits in 32-bit containers, types 1 and 3; 20 valid bits, type 1, up to stereo.
        SClassifyCase{1, 1, 48000, 32, 24, 6}, SClassifyCase{2, 3, 48000, 32, 24, 7},
        SClassifyCase{4, 1, 48000, 32, 24, 8}, SClassifyCase{8, 1, 48000, 32, 24, 9},
        SClassifyCase{16, 3, 48000, 32, 24, 10}, SClassifyCase{32, 1, 48000, 32, 24, 0},
        SClassifyCase{1, 1, 48000, 32, 20, 6}, SClassifyCase{2, 1, 48000, 32, 20, 7},
        SClassifyCase{4, 1, 48000, 32, 20, 0}, SClassifyCase{2, 3, 48000, 32, 20, 0},
        // Floats, 44.1 kHz 16-bit and packed 24-bit.
        SClassifyCase{1, 2, 48000, 32, 32, 11}, SClassifyCase{2, 2, 48000, 32, 32, 12},
        SClassifyCase{4, 2, 48000, 32, 32, 0}, SClassifyCase{1, 1, 44100, 16, 16, 13},
        SClassifyCase{2, 1, 44100, 16, 16, 14}, SClassifyCase{2, 3, 44100, 16, 16, 0},
        SClassifyCase{1, 1, 48000, 24, 24, 15}, SClassifyCase{2, 1, 48000, 24, 24, 16},
        SClassifyCase{4, 1, 48000, 24, 24, 17}, SClassifyCase{8, 1, 48000, 24, 24, 18},
        SClassifyCase{16, 1, 48000, 24, 24, 19}, SClassifyCase{2, 3, 48000, 24, 24, 0},
        // Other rates and widths.
        SClassifyCase{2, 1, 96000, 32, 24, 0}, SClassifyCase{2, 1, 44100, 32, 24, 0},
        SClassifyCase{2, 1, 48000, 8, 8, 0}, SClassifyCase{2, 4, 48000, 16, 16, 0}));

// The constructor and destructor of the base are protected, so the lookup can be tested only
// through a derived class.
class CTestProcessing : public CKzaAudioProcessingUtil
{
public:
    CTestProcessing(const SKzaAudioProcessingEntry* table, ULONG entries) : CKzaAudioProcessingUtil(table, entries) {}
};

TEST(AudioProcessingUtil, FindsTheFirstMatchingEntry)
{
    // The pair (7, 7) appears twice with different routines, so the answer 12 rather than 13
    // proves that the first entry wins.
    const SKzaAudioProcessingEntry table[] = {{2, 2, 10}, {7, 2, 11}, {7, 7, 12}, {7, 7, 13}};
    const CTestProcessing util(table, 4);
    ULONG routine = 0;
    EXPECT_EQ(util.FindRoutine(7, 7, &routine), S_OK);
    EXPECT_EQ(routine, 12u);
    EXPECT_EQ(util.FindRoutine(7, 2, &routine), S_OK);
    EXPECT_EQ(routine, 11u);
    // 99 is in no table entry; finding it again after the failed lookup shows that the output is
    // left alone. The pair (2, 7) also checks direction, since only (7, 2) is in the table.
    routine = 99;
    EXPECT_EQ(util.FindRoutine(2, 7, &routine), KZ_E_PROCESSING_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(routine, 99u);
    // The pair (2, 2) is in the table, so the refusal can come only from the null pointer.
    EXPECT_EQ(util.FindRoutine(2, 2, nullptr), KZ_E_INVALID_PARAMETER);

    // The constructor turns the count of a null table into 0, so the search ends without reading
    // an entry despite the 4 passed here.
    const CTestProcessing empty(nullptr, 4);
    EXPECT_EQ(empty.FindRoutine(2, 2, &routine), KZ_E_PROCESSING_FORMAT_NOT_SUPPORTED);
}

// Holds the driver object that the samples are created with. The smart pointers in a test body are
// gone before TearDown releases it.
class BufferInfo : public testing::Test
{
protected:
    void SetUp() override { m_driver = new CKzqTestDriverManager(); }
    void TearDown() override { m_driver->Release(); }

    // Makes samples over memory that stays the caller's. The checks are EXPECT because the ASSERT
    // macros of the test library cannot be used in a function that returns a value.
    TKzSmartPtr<IKzAudioSamples> UserSamples(void* buffer, ULONG size, ULONG validLength, ULONG channels, ULONG bits,
                                             ULONG validBits)
    {
        HRESULT hr = E_FAIL;
        IKzAudioSamples* made = KzqTestCreateAudioSamples(2, nullptr, m_driver, &hr);
        EXPECT_EQ(hr, S_OK);
        TKzSmartPtr<IKzAudioSamples> samples;
        // The smart pointer has to take its own reference here, because the next line gives up the
        // one that creation returned.
        samples = made;
        made->Release();
        const SKzUserAudioSamplesDescription description =
            KzqTestUserDescription(buffer, size, validLength, channels, bits, validBits);
        EXPECT_EQ(samples->AssignUserBuffer(&description), S_OK);
        return samples;
    }

    CKzqTestDriverManager* m_driver = nullptr;
};

TEST_F(BufferInfo, CountsWholeFramesOfTheValidLength)
{
    // Declared before the samples, so the memory is destroyed after the pointers that refer to it.
    std::vector<BYTE> data(4096);
    // 16 channels of 32-bit containers: 64-byte frames; 1000 valid bytes hold 15 whole frames.
    TKzSmartPtr<IKzAudioSamples> samples = UserSamples(data.data(), 4096, 1000, 16, 32, 24);
    SKzaAudioBufferInfo info{};
    ASSERT_EQ(CKzaAudioProcessingUtil::GetBufferInfo(samples, &info), S_OK);
    // The pointer must be the user buffer itself, not a copy of it.
    EXPECT_EQ(info.pBuffer, data.data());
    EXPECT_EQ(info.ulFrameSize, 64u);
    EXPECT_EQ(info.ulFrames, 15u);
    EXPECT_EQ(info.ulFormat, static_cast<ULONG>(eKzaAudioFormat24In32Bit48k16Channels));
    ULONG count = 0;
    ASSERT_EQ(samples->GetNumberOfSamples(&count), S_OK);
    // The sample count is compared with the samples' own answer, as GetBufferInfo passes it on
    // without deriving it from the frames.
    EXPECT_EQ(info.ulSamples, count);

    // An unsupported format still gives its buffer information, with code 0.
    TKzSmartPtr<IKzAudioSamples> odd = UserSamples(data.data(), 4096, 4096, 3, 16, 16);
    ASSERT_EQ(CKzaAudioProcessingUtil::GetBufferInfo(odd, &info), S_OK);
    // Three channels of 2 bytes make 6-byte frames, and 4096 / 6 gives 682 with 4 bytes left over.
    // The same info is reused, so code 0 must replace the 10 of the first call.
    EXPECT_EQ(info.ulFrameSize, 6u);
    EXPECT_EQ(info.ulFrames, 682u);
    EXPECT_EQ(info.ulFormat, 0u);
}

TEST_F(BufferInfo, RefusesWhatItCannotRead)
{
    std::vector<BYTE> data(64);
    SKzaAudioBufferInfo info{};
    EXPECT_EQ(CKzaAudioProcessingUtil::GetBufferInfo(nullptr, &info), KZ_E_INVALID_POINTER);
    // These samples are readable, which leaves the null info as the one reason to refuse.
    TKzSmartPtr<IKzAudioSamples> samples = UserSamples(data.data(), 64, 64, 2, 16, 16);
    EXPECT_EQ(CKzaAudioProcessingUtil::GetBufferInfo(samples, nullptr), KZ_E_INVALID_PARAMETER);
    // Samples narrower than a byte make no frame.
    TKzSmartPtr<IKzAudioSamples> narrow = UserSamples(data.data(), 64, 64, 2, 4, 4);
    // 4 / 8 is 0 in integer division, so the frame size is 0 and the call stops before it asks for
    // the buffer.
    EXPECT_EQ(CKzaAudioProcessingUtil::GetBufferInfo(narrow, &info), KZ_E_FORMAT_NOT_SUPPORTED);

    // Without a user buffer the description query fails, and its result comes back.
    HRESULT hr = E_FAIL;
    IKzAudioSamples* bare = KzqTestCreateAudioSamples(2, nullptr, m_driver, &hr);
    ASSERT_EQ(hr, S_OK);
    SKzAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    // The expected result is taken from the query itself, so the test depends on no particular
    // error code, only on the same one coming back.
    const HRESULT expected = bare->GetDescription(&description);
    EXPECT_TRUE(FAILED(expected));
    EXPECT_EQ(CKzaAudioProcessingUtil::GetBufferInfo(bare, &info), expected);
    // This pointer is held without a smart pointer, so its reference is given up by hand.
    bare->Release();
}

}  // namespace
