// The D-10 AES3 audio element: bytes of known inputs built by hand from the element
// layout, the five-frame cadence, AES3 block starts across elements, and refused inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "KzAES3Element.h"
#include "KzResultCodes.h"

namespace {

// Four of these read as the word 0xAAAAAAAA that the tests look for in places that must stay
// unwritten.
constexpr BYTE kSentinel = 0xAA;

// Channel samples kept alive for one build.
struct SChannels
{
    std::vector<WORD> words16[kKzAES3ChannelCount];
    std::vector<DWORD> words32[kKzAES3ChannelCount];
};

WORD Sample16(DWORD ch, DWORD s)
{
    // Differs by channel and by row, so swapped samples show: channel 2, row 1 gives 0x8001 +
    // 0x2222 + 7 = 0xA22A. In row 0 the top bit is set for all eight channels, which would expose
    // a sign extension. Large rows wrap at 16 bits through the cast.
    return static_cast<WORD>(0x8001 + 0x1111 * ch + 7 * s);
}

// The low byte is set so that the test sees it dropped.
DWORD Sample32(DWORD ch, DWORD s)
{
    // The channel changes the top hex digit and the row the lower bytes: channel 1, row 0 gives
    // 0x99ABCDEF, and channel 0, row 1 gives 0x89AACFEC.
    return 0x89ABCDEFu ^ (ch << 28) ^ (s * 0x00010203u);
}

// Fills the input: present channels with channelSamples samples (or a null pointer when
// listed in nullMask), absent channels with count 0 and no pointer.
SKzAES3ElementInput MakeInput(SChannels& data, BYTE presentMask, BYTE nullMask, DWORD n, DWORD channelSamples,
                              bool sixteenBit)
{
    SKzAES3ElementInput input{};
    input.dwSampleCount = n;
    for (DWORD ch = 0; ch < kKzAES3ChannelCount; ++ch) {
        if ((presentMask & (1u << ch)) == 0) {
            continue;
        }
        // Set before the null check, so a channel in nullMask still counts as present. It has
        // samples but no pointer, and its words are expected to carry zeros.
        input.aChannels[ch].dwSampleCount = channelSamples;
        if ((nullMask & (1u << ch)) != 0) {
            continue;
        }
        for (DWORD s = 0; s < channelSamples; ++s) {
            data.words16[ch].push_back(Sample16(ch, s));
            data.words32[ch].push_back(Sample32(ch, s));
        }
        // Taken only after the last push_back, since a growing vector may move its memory and
        // leave an earlier pointer dangling.
        input.aChannels[ch].pvSamples =
            sixteenBit ? static_cast<const void*>(data.words16[ch].data()) : data.words32[ch].data();
    }
    return input;
}

// One sample word byte by byte: channel in bits 0-2, block start in bit 3, the 24-bit
// sample in bits 4-27 (a 32-bit container's bits 8-31, a 16-bit sample above 8 zero bits).
void AppendWord(std::vector<BYTE>& bytes, DWORD ch, bool blockStart, DWORD sample24)
{
    // Channel 5 with a block start and sample 0x123400 gives the bytes 0D 40 23 01, which read as
    // the word 0x0123400D. Bits 28-31 stay zero.
    bytes.push_back(static_cast<BYTE>(ch | (blockStart ? 0x08 : 0) | ((sample24 & 0x0F) << 4)));
    bytes.push_back(static_cast<BYTE>((sample24 >> 4) & 0xFF));
    bytes.push_back(static_cast<BYTE>((sample24 >> 12) & 0xFF));
    bytes.push_back(static_cast<BYTE>((sample24 >> 20) & 0x0F));
}

struct SElementCase
{
    const char* name;
    BYTE presentMask;
    BYTE nullMask;
    DWORD n;
    bool sixteenBit;
    bool valid;
    bool cadence;
    // Given as passed to the init call, not reduced: 7 means position 2.
    DWORD startingPosition;
    DWORD counterBefore;
    // Kept last with a default, so that only the cases where channels hold more than n samples
    // need to name it.
    DWORD channelSamples = 0;  // each present channel's count; 0: n
};

void PrintTo(const SElementCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds the element a second way, apart from the code under test: four header bytes, then row by
// row one word for each present channel in rising order. Three rows of one channel make 4 + 3 * 4
// = 16 bytes.
std::vector<BYTE> ExpectedBytes(const SElementCase& c)
{
    std::vector<BYTE> bytes;
    // Runs from 1 to 5, so 0 is left to mean no cadence. Starting position 7 gives 7 % 5 + 1 = 3.
    const BYTE sequenceCount = c.cadence ? static_cast<BYTE>(c.startingPosition % 5 + 1) : 0;
    bytes.push_back(static_cast<BYTE>((c.valid ? 0x80 : 0) | sequenceCount));
    // Low byte first: 1602 is 0x0642 and gives 42 06.
    bytes.push_back(static_cast<BYTE>(c.n & 0xFF));
    bytes.push_back(static_cast<BYTE>(c.n >> 8));
    bytes.push_back(c.presentMask);
    DWORD counter = c.counterBefore;
    for (DWORD s = 0; s < c.n; ++s) {
        for (DWORD ch = 0; ch < kKzAES3ChannelCount; ++ch) {
            if ((c.presentMask & (1u << ch)) == 0) {
                continue;
            }
            DWORD sample24 = 0;
            if ((c.nullMask & (1u << ch)) == 0) {
                // Both widths end up as 24 bits aligned at the top: 0x1234 becomes 0x123400, and
                // 0x12345678 loses its low byte and becomes 0x123456.
                sample24 = c.sixteenBit ? static_cast<DWORD>(Sample16(ch, s)) << 8 : Sample32(ch, s) >> 8;
            }
            // The counter moves once a row, not once a word, so all channels of a row share the
            // block start flag.
            AppendWord(bytes, ch, counter % 192 == 0, sample24);
        }
        counter = counter + 1 == kKzAES3SampleCounterWrap ? 0 : counter + 1;
    }
    return bytes;
}

class KzAES3ElementLayout : public testing::TestWithParam<SElementCase>
{
};

TEST_P(KzAES3ElementLayout, WritesTheLayoutsBytes)
{
    const SElementCase& c = GetParam();
    SKzAES3ElementState state;
    ASSERT_EQ(KzInitAES3ElementState(&state, c.startingPosition), S_OK);
    // Must follow the init call, which sets the counter to 0.
    state.dwSampleCounter = c.counterBefore;

    SChannels data;
    SKzAES3ElementInput input = MakeInput(data, c.presentMask, c.nullMask, c.n, c.channelSamples != 0 ? c.channelSamples : c.n, c.sixteenBit);
    const std::vector<BYTE> expected = ExpectedBytes(c);
    // One set bit for each present channel: 0xA4 has three, for channels 2, 5 and 7.
    const DWORD active = static_cast<DWORD>(__builtin_popcount(c.presentMask));
    ASSERT_EQ(expected.size(), KzAES3ElementBytes(c.n, active));

    // One spare word after the element must stay untouched.
    std::vector<DWORD> output(expected.size() / 4 + 1);
    std::memset(output.data(), kSentinel, output.size() * 4);
    // The size passed leaves out the spare word, so the builder is told the exact room it needs.
    ASSERT_EQ(KzBuildAES3Element(&state, output.data(), static_cast<DWORD>(expected.size()), &input, c.sixteenBit,
                                 c.valid, c.cadence),
              S_OK);

    // The builder writes this count back into the input, which is why input is not const here.
    EXPECT_EQ(input.dwActiveChannelCount, active);
    // The state keeps the valid bit alone. With cadence at position 0 the written byte is 0x81,
    // while bHeader is still 0x80.
    EXPECT_EQ(state.bHeader, c.valid ? 0x80 : 0);
    const BYTE* written = reinterpret_cast<const BYTE*>(output.data());
    EXPECT_EQ(std::vector<BYTE>(written, written + expected.size()), expected);
    EXPECT_EQ(output.back(), 0xAAAAAAAAu);
}

// BlockStartMidElement starts at counter 190, so its rows run from 190 to 193 and the third has
// the block start. BlockStartFirstRowOnly starts at 576, three whole blocks, and its 191 rows end
// before the next start at 768. CounterWrapKeepsPhase reaches counter 0 in its third row.
// ZeroSamples and FewerThanTheChannelsHold give the channels 4 and 5 samples but ask for 0 and 2,
// and only the count asked for may be written. NoChannelsCountOnly is a bare header with a count
// of 300.
const SElementCase kElementCases[] = {
    {"OneChannel16", 0x01, 0x00, 3, true, true, false, 0, 0},
    {"Stereo32", 0x03, 0x00, 4, false, false, false, 0, 0},
    {"EightChannels16", 0xFF, 0x00, 2, true, true, false, 0, 0},
    {"EightChannels32", 0xFF, 0x00, 2, false, true, false, 0, 0},
    {"SparseChannels32", 0xA4, 0x00, 5, false, true, false, 0, 0},
    {"HighChannelOnly16", 0x80, 0x00, 1, true, false, false, 0, 0},
    {"NullPointerChannel16", 0x0A, 0x08, 2, true, true, false, 0, 0},
    {"AllPointersNull32", 0x11, 0x11, 3, false, true, false, 0, 0},
    {"ZeroSamples", 0x03, 0x00, 0, true, true, false, 0, 0, 4},
    {"FewerThanTheChannelsHold", 0x06, 0x00, 2, false, true, false, 0, 0, 5},
    {"NoChannels", 0x00, 0x00, 0, true, false, false, 0, 0},
    {"NoChannelsCountOnly", 0x00, 0x00, 300, true, false, false, 0, 0},
    {"CadenceFrame1602", 0x03, 0x00, 1602, true, true, true, 0, 0},
    {"CadenceField800", 0x01, 0x00, 800, false, false, true, 7, 0},
    {"CadenceLastPosition", 0x0F, 0x00, 1602, false, true, true, 4, 0},
    {"BlockStartMidElement", 0x05, 0x00, 4, true, true, false, 0, 190},
    {"BlockStartFirstRowOnly", 0x01, 0x00, 191, false, true, false, 0, 192 * 3},
    {"CounterWrapKeepsPhase", 0x01, 0x00, 3, true, true, false, 0, kKzAES3SampleCounterWrap - 2},
    {"LargestCount", 0x01, 0x00, 0xFFFF, true, true, false, 0, 0},
};

// The case names become test names, so gtest needs them to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, KzAES3ElementLayout, testing::ValuesIn(kElementCases),
                         [](const testing::TestParamInfo<SElementCase>& info) { return info.param.name; });

TEST(KzAES3Element, KnownSampleWords)
{
    SKzAES3ElementState state;
    ASSERT_EQ(KzInitAES3ElementState(&state, 0), S_OK);
    const WORD sample16[2] = {0x1234, 0x1234};
    SKzAES3ElementInput input{};
    input.dwSampleCount = 2;
    input.aChannels[5] = {sample16, 2};
    state.dwSampleCounter = 191;  // rows 191 and 192: the second is a block start
    DWORD out16[3] = {};
    ASSERT_EQ(KzBuildAES3Element(&state, out16, sizeof(out16), &input, true, true, false), S_OK);
    // From the low byte up: 0x80 for valid, the count 2 in two bytes, and the mask 0x20 for
    // channel 5.
    EXPECT_EQ(out16[0], 0x20000280u);
    EXPECT_EQ(out16[1], 0x01234005u);
    EXPECT_EQ(out16[2], 0x0123400Du);
    EXPECT_EQ(state.dwSampleCounter, 193u);

    const DWORD sample32 = 0x12345678;
    // Uses the same state, now at counter 193, so the word below has no block start bit and its
    // low hex digit is just channel 0.
    SKzAES3ElementInput input32{};
    input32.dwSampleCount = 1;
    input32.aChannels[0] = {&sample32, 1};
    DWORD out32[2] = {};
    ASSERT_EQ(KzBuildAES3Element(&state, out32, sizeof(out32), &input32, false, false, false), S_OK);
    EXPECT_EQ(out32[0], 0x01000100u);
    EXPECT_EQ(out32[1], 0x01234560u);
}

// Three elements of 150 rows share one state. The block starts after the first fall inside
// elements, at row 42 of the second (192 - 150) and row 84 of the third (384 - 300), so a counter
// restarted for each element would fail.
TEST(KzAES3Element, BlockStartsRunOnAcrossElements)
{
    SKzAES3ElementState state;
    ASSERT_EQ(KzInitAES3ElementState(&state, 0), S_OK);
    const WORD samples[150] = {};
    std::vector<bool> starts;
    for (int element = 0; element < 3; ++element) {
        SKzAES3ElementInput input{};
        input.dwSampleCount = 150;
        input.aChannels[2] = {samples, 150};
        DWORD out[151];
        ASSERT_EQ(KzBuildAES3Element(&state, out, sizeof(out), &input, true, true, false), S_OK);
        for (int s = 0; s < 150; ++s) {
            // Word 0 is the header, so row s of this single channel is at 1 + s.
            starts.push_back((out[1 + s] & 0x08) != 0);
        }
    }
    for (size_t row = 0; row < starts.size(); ++row) {
        EXPECT_EQ(starts[row], row == 0 || row == 192 || row == 384) << "row " << row;
    }
    EXPECT_EQ(state.dwSampleCounter, 450u);
}

TEST(KzAES3Element, InitReducesThePositionAndFillsTheSequences)
{
    SKzAES3ElementState state;
    // Fills the state with nonzero bytes first, so the zeros checked below must come from the init
    // call.
    std::memset(&state, 0x5A, sizeof(state));
    ASSERT_EQ(KzInitAES3ElementState(&state, 7), S_OK);
    EXPECT_EQ(state.bHeader, 0);
    EXPECT_EQ(state.dwSequencePosition, 2u);
    EXPECT_EQ(state.dwSampleCounter, 0u);
    // The five frames add up to 8008 samples and the five fields to 4004, exactly half.
    const DWORD frames[5] = {1602, 1601, 1602, 1601, 1602};
    const DWORD fields[5] = {801, 801, 800, 801, 801};
    EXPECT_EQ(std::memcmp(state.adwFrameSequence, frames, sizeof(frames)), 0);
    EXPECT_EQ(std::memcmp(state.adwFieldSequence, fields, sizeof(fields)), 0);
    EXPECT_EQ(KzInitAES3ElementState(nullptr, 0), E_INVALIDARG);
}

struct SCadenceCase
{
    const char* name;
    DWORD startingPosition;
    DWORD n;
    HRESULT expected;
    BYTE sequenceCount;  // written header's bits 0-2 on success
    // The position as stored in the state, which a refused build must leave alone.
    DWORD positionAfter;
};

void PrintTo(const SCadenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzAES3ElementCadence : public testing::TestWithParam<SCadenceCase>
{
};

TEST_P(KzAES3ElementCadence, ChecksTheCountAtThePosition)
{
    const SCadenceCase& c = GetParam();
    SKzAES3ElementState state;
    ASSERT_EQ(KzInitAES3ElementState(&state, c.startingPosition), S_OK);
    std::vector<WORD> samples(c.n);
    SKzAES3ElementInput input{};
    input.dwSampleCount = c.n;
    // A channel with count 0 must have no pointer, or the build would be refused with E_INVALIDARG
    // before the cadence check that ZeroSamplesRefused is after.
    input.aChannels[0] = {c.n != 0 ? samples.data() : nullptr, c.n};
    std::vector<DWORD> out(1 + c.n, 0xAAAAAAAAu);
    EXPECT_EQ(KzBuildAES3Element(&state, out.data(), static_cast<DWORD>(out.size() * 4), &input, true, true, true),
              c.expected);
    // Checked on success and on refusal: a good build moves the position on by one, a refused one
    // keeps it.
    EXPECT_EQ(state.dwSequencePosition, c.positionAfter);
    if (c.expected == S_OK) {
        EXPECT_EQ(out[0] & 0xFF, 0x80u | c.sequenceCount);
        EXPECT_EQ(state.dwSampleCounter, c.n);
    } else {
        EXPECT_EQ(out[0], 0xAAAAAAAAu);
        EXPECT_EQ(state.dwSampleCounter, 0u);
    }
}

// Each position accepts its frame count or its field count: 1602 or 801 at position 0, 1602 or 800
// at position 2. The cases that start at 7 and are refused end at 2, because init has already
// reduced the position. Position4Frame1602 ends at 5, not 0, so the reduction is left to the next
// build.
const SCadenceCase kCadenceCases[] = {
    {"Frame1602AtPosition0", 0, 1602, S_OK, 1, 1},
    {"Frame1601AtPosition0Refused", 0, 1601, KZ_E_INVALID_AUDIO_SEQUENCE, 0, 0},
    {"Field801AtPosition0", 0, 801, S_OK, 1, 1},
    {"Frame1601AtPosition1", 1, 1601, S_OK, 2, 2},
    {"Start7Frame1602", 7, 1602, S_OK, 3, 3},
    {"Start7Field800", 7, 800, S_OK, 3, 3},
    {"Start7Frame1601Refused", 7, 1601, KZ_E_INVALID_AUDIO_SEQUENCE, 0, 2},
    {"Start7Field801Refused", 7, 801, KZ_E_INVALID_AUDIO_SEQUENCE, 0, 2},
    {"Position4Frame1602", 4, 1602, S_OK, 5, 5},
    {"ZeroSamplesRefused", 0, 0, KZ_E_INVALID_AUDIO_SEQUENCE, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, KzAES3ElementCadence, testing::ValuesIn(kCadenceCases),
                         [](const testing::TestParamInfo<SCadenceCase>& info) { return info.param.name; });

TEST(KzAES3Element, FiveFrameSequenceRepeats)
{
    SKzAES3ElementState state;
    ASSERT_EQ(KzInitAES3ElementState(&state, 0), S_OK);
    // Two counts more than the cycle has, so that elements six and seven show the sequence count
    // going back to 1 and 2.
    const DWORD counts[7] = {1602, 1601, 1602, 1601, 1602, 1602, 1601};
    const BYTE sequence[7] = {1, 2, 3, 4, 5, 1, 2};
    std::vector<WORD> samples(1602);
    for (int k = 0; k < 7; ++k) {
        SKzAES3ElementInput input{};
        input.dwSampleCount = counts[k];
        input.aChannels[1] = {samples.data(), counts[k]};
        std::vector<DWORD> out(1 + counts[k]);
        ASSERT_EQ(KzBuildAES3Element(&state, out.data(), static_cast<DWORD>(out.size() * 4), &input, true, false,
                                     true),
                  S_OK)
            << "element " << k;
        // The element is built as not valid, so the low byte is the sequence count alone.
        EXPECT_EQ(out[0] & 0xFF, sequence[k]) << "element " << k;
    }
}

TEST(KzAES3Element, WithoutCadenceAnyCountAndNoSequenceCount)
{
    SKzAES3ElementState state;
    ASSERT_EQ(KzInitAES3ElementState(&state, 3), S_OK);
    std::vector<WORD> samples(2002);
    // At position 3 the frame count is 1601, yet even that one gets no sequence count here, and
    // the position stays at 3 throughout.
    for (DWORD n : {1u, 1601u, 1920u, 2002u}) {
        SKzAES3ElementInput input{};
        input.dwSampleCount = n;
        input.aChannels[0] = {samples.data(), n};
        std::vector<DWORD> out(1 + n);
        ASSERT_EQ(KzBuildAES3Element(&state, out.data(), static_cast<DWORD>(out.size() * 4), &input, true, true, false),
                  S_OK);
        EXPECT_EQ(out[0] & 0xFF, 0x80u) << n;
        EXPECT_EQ(state.dwSequencePosition, 3u);
    }
}

struct SRefusalCase
{
    const char* name;
    HRESULT expected;
    bool nullState;
    bool nullOutput;
    bool nullInput;
    DWORD n;
    DWORD counts[kKzAES3ChannelCount];
    // Kept apart from counts, so a case can pair a pointer with a count of 0.
    BYTE pointerMask;  // channels given a pointer
    DWORD outputBytes;
};

void PrintTo(const SRefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzAES3ElementRefusal : public testing::TestWithParam<SRefusalCase>
{
};

TEST_P(KzAES3ElementRefusal, WritesNothing)
{
    const SRefusalCase& c = GetParam();
    SKzAES3ElementState state;
    ASSERT_EQ(KzInitAES3ElementState(&state, 0), S_OK);
    // Long enough for the largest count in the cases, and static because 0x10000 words take 256
    // KB, a lot for a stack.
    static const DWORD samples[0x10000] = {};
    SKzAES3ElementInput input{};
    input.dwSampleCount = c.n;
    for (DWORD ch = 0; ch < kKzAES3ChannelCount; ++ch) {
        input.aChannels[ch].dwSampleCount = c.counts[ch];
        input.aChannels[ch].pvSamples = (c.pointerMask & (1u << ch)) != 0 ? samples : nullptr;
    }
    // 64 words are the 256 bytes that most cases state as their output size.
    std::vector<DWORD> out(64, 0xAAAAAAAAu);
    // Cadence is on, and a count of 2 fits no position, so the expected codes also fix the order
    // of the checks: arguments first, then the output size, then the cadence. CountsDiffer would
    // need far more than 256 bytes and must still give E_INVALIDARG.
    EXPECT_EQ(KzBuildAES3Element(c.nullState ? nullptr : &state, c.nullOutput ? nullptr : out.data(), c.outputBytes,
                                 c.nullInput ? nullptr : &input, false, true, true),
              c.expected);
    EXPECT_EQ(out, std::vector<DWORD>(64, 0xAAAAAAAAu));
    EXPECT_EQ(state.dwSequencePosition, 0u);
    EXPECT_EQ(state.dwSampleCounter, 0u);
}

// OutputOneByteShort needs 4 + 2 * 2 * 4 = 20 bytes and is given 19. OutputTooSmallForAllChannels
// needs 4 + 801 * 8 * 4 = 25636. CountAboveHeaderField uses 0x10000, one more than the 16-bit
// count in the header can hold.
const SRefusalCase kRefusalCases[] = {
    {"NullState", E_INVALIDARG, true, false, false, 2, {2}, 0x01, 256},
    {"NullOutput", E_INVALIDARG, false, true, false, 2, {2}, 0x01, 256},
    {"NullInput", E_INVALIDARG, false, false, true, 2, {2}, 0x01, 256},
    {"CountsDiffer", E_INVALIDARG, false, false, false, 1602, {1602, 1601}, 0x03, 256},
    {"LaterCountDiffers", E_INVALIDARG, false, false, false, 2, {0, 2, 0, 0, 0, 0, 0, 3}, 0x82, 256},
    {"AbsentChannelWithPointer", E_INVALIDARG, false, false, false, 2, {2, 0}, 0x03, 256},
    {"CountAboveChannels", E_INVALIDARG, false, false, false, 3, {2, 2}, 0x03, 256},
    {"CountAboveHeaderField", E_INVALIDARG, false, false, false, 0x10000, {0x10000}, 0x01, 256},
    {"OutputOneByteShort", KZ_E_DESTINATION_BUFFER_TOO_SMALL, false, false, false, 2, {2, 2}, 0x03, 19},
    {"OutputWithoutRoomForHeader", KZ_E_DESTINATION_BUFFER_TOO_SMALL, false, false, false, 0, {}, 0x00, 3},
    {"OutputTooSmallForAllChannels", KZ_E_DESTINATION_BUFFER_TOO_SMALL, false, false, false, 801,
     {801, 801, 801, 801, 801, 801, 801, 801}, 0xFF, 256},
};

INSTANTIATE_TEST_SUITE_P(Cases, KzAES3ElementRefusal, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<SRefusalCase>& info) { return info.param.name; });

}  // namespace
