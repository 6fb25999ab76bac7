// Timecodes: frame counts to labels for every frame-rate code (drop frame included), the
// refused codes, and the packed BCD word with its carry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "KzTimecode.h"

namespace {

// Runs CKzTimecode through its two jobs: turning a frame count into a label, and packing the
// current label into a BCD word. A conversion writes two labels, the current and the computed one,
// while SetCurrent and the packing carry touch the current one alone. Table rows name a frame-rate
// code and a scan mode, and Resolution wraps these in the structure that the calls take. Labels
// are compared as text, except in the frame-by-frame walk, which compares fields. Drop-frame
// disabling is set ahead of each conversion or packing that depends on it.
SKzResolutionInfo Resolution(DWORD frameRate, DWORD scanMode)
{
    return SKzResolutionInfo{28, 1920, 1080, 10, keKzAspectRatio16x9, frameRate, scanMode};
}

std::string Text(const SKzTimecodeValue& v)
{
    // Two digits is a minimum width, so a field of 100 or more would show all its digits and not
    // match an expected label by accident. snprintf keeps the text within the buffer.
    char text[64];
    std::snprintf(text, sizeof(text), "%02llu:%02llu:%02llu:%02llu", static_cast<unsigned long long>(v.ullHours),
                  static_cast<unsigned long long>(v.ullMinutes), static_cast<unsigned long long>(v.ullSeconds),
                  static_cast<unsigned long long>(v.ullFrames));
    return text;
}

SKzTimecodeValue Value(ULONGLONG h, ULONGLONG m, ULONGLONG s, ULONGLONG f)
{
    // The structure starts with the frames and ends with the hours, the reverse of the parameter
    // order. All four fields take the same type, so a swapped order would compile and show up
    // merely as wrong labels.
    return SKzTimecodeValue{f, s, m, h};
}

struct SConversionCase
{
    DWORD frameRate;
    DWORD scanMode;
    ULONGLONG frameCount;
    // Asks for a label at half the frame number. The rows show it taking effect for the codes 6 to
    // 8 in scan modes 3 and 4, and being ignored in modes 1 and 2.
    bool halve;
    bool disabled;
    const char* expected;  // hh:mm:ss:ff
    // Expected answer of IsDropFrameActive after the conversion. It is true for codes 5 and 8
    // unless drop frame is disabled, and halving does not change it.
    bool dropFrame;
};

// googletest finds this overload through the namespace of the argument type, so it has to stay in
// the same namespace as the structure. Failures then name the case in words rather than as raw
// bytes.
void PrintTo(const SConversionCase& c, std::ostream* os)
{
    *os << "code " << c.frameRate << " scan " << c.scanMode << " frame " << c.frameCount << (c.halve ? " halved" : "")
        << (c.disabled ? " drop frame disabled" : "");
}

class KzTimecodeConversion : public testing::TestWithParam<SConversionCase>
{
};

// Converts one count on a new object and checks that the current and the computed label agree with
// the same expected text, so a conversion that updated just one of them would fail.
TEST_P(KzTimecodeConversion, GivesTheLabelInBothCopies)
{
    const SConversionCase& c = GetParam();
    CKzTimecode timecode;
    // Has to come before the conversion, which uses the setting to choose between skipping labels
    // and plain counting.
    timecode.SetDropFrameDisabled(c.disabled);
    const SKzResolutionInfo resolution = Resolution(c.frameRate, c.scanMode);
    ASSERT_EQ(timecode.SetFromFrameCount(&resolution, c.frameCount, c.halve), S_OK);
    EXPECT_EQ(Text(timecode.GetCurrent()), c.expected);
    EXPECT_EQ(Text(timecode.GetComputed()), c.expected);
    EXPECT_EQ(timecode.IsDropFrameActive(), c.dropFrame);
}

// The drop-frame counts follow from the skipped labels. Ten minutes of code 5 hold 10 * 1800 - 9 *
// 2 = 17982 frames, an hour 6 * 17982 = 107892. Frame 19782 is 17982 + 1800, one full minute past
// 00:10:00:00, so it lands on 00:11:00:02. With dropping disabled, 17982 / 30 gives 599 seconds
// and 12 frames, hence 00:09:59:12. For code 8, ten minutes hold 36000 - 9 * 4 = 35964 frames.
// Counts of a whole day start again at zero.
INSTANTIATE_TEST_SUITE_P(
    Codes, KzTimecodeConversion,
    testing::Values(
        // 1: 24
        SConversionCase{1, 3, 0, false, false, "00:00:00:00", false},
        SConversionCase{1, 3, 23, false, false, "00:00:00:23", false},
        SConversionCase{1, 3, 24, false, false, "00:00:01:00", false},
        SConversionCase{1, 3, 2073599, false, false, "23:59:59:23", false},
        SConversionCase{1, 3, 2073600, false, false, "00:00:00:00", false},
        // 2: 24000/1001, counted without dropping
        SConversionCase{2, 3, 1439, false, false, "00:00:59:23", false},
        SConversionCase{2, 3, 1440, false, false, "00:01:00:00", false},
        // 3: 25
        SConversionCase{3, 1, 90000, false, false, "01:00:00:00", false},
        SConversionCase{3, 1, 2160000, false, false, "00:00:00:00", false},
        SConversionCase{3, 1, 93079, false, false, "01:02:03:04", false},
        // 4: 30
        SConversionCase{4, 1, 1800, false, false, "00:01:00:00", false},
        SConversionCase{4, 1, 107999, false, false, "00:59:59:29", false},
        // 5: 30000/1001, drop frame
        SConversionCase{5, 1, 1799, false, false, "00:00:59:29", true},
        SConversionCase{5, 1, 1800, false, false, "00:01:00:02", true},
        SConversionCase{5, 1, 3597, false, false, "00:01:59:29", true},
        SConversionCase{5, 1, 3598, false, false, "00:02:00:02", true},
        SConversionCase{5, 1, 17982, false, false, "00:10:00:00", true},
        SConversionCase{5, 1, 19782, false, false, "00:11:00:02", true},
        SConversionCase{5, 1, 107892, false, false, "01:00:00:00", true},
        SConversionCase{5, 1, 24 * 107892, false, false, "00:00:00:00", true},
        // ... and with drop frame disabled, 30 frames in every minute
        SConversionCase{5, 1, 1800, false, true, "00:01:00:00", false},
        SConversionCase{5, 1, 17982, false, true, "00:09:59:12", false},
        // 6: 50, halved only in the frame-based scan modes
        SConversionCase{6, 1, 49, false, false, "00:00:00:49", false},
        SConversionCase{6, 1, 50, false, false, "00:00:01:00", false},
        SConversionCase{6, 3, 49, true, false, "00:00:00:24", false},
        SConversionCase{6, 1, 49, true, false, "00:00:00:49", false},
        // 7: 60
        SConversionCase{7, 3, 3600, false, false, "00:01:00:00", false},
        SConversionCase{7, 3, 59, false, false, "00:00:00:59", false},
        SConversionCase{7, 4, 59, true, false, "00:00:00:29", false},
        SConversionCase{7, 2, 59, true, false, "00:00:00:59", false},
        // 8: 60000/1001, drop frame
        SConversionCase{8, 1, 3599, false, false, "00:00:59:59", true},
        SConversionCase{8, 1, 3600, false, false, "00:01:00:04", true},
        SConversionCase{8, 1, 35964, false, false, "00:10:00:00", true},
        SConversionCase{8, 1, 215784, false, false, "01:00:00:00", true},
        SConversionCase{8, 3, 119, true, false, "00:00:01:29", true},
        SConversionCase{8, 1, 119, true, false, "00:00:01:59", true},
        SConversionCase{8, 1, 3600, false, true, "00:01:00:00", false}));

// Every frame of the first two hours and a minute against a label counter that skips the
// dropped labels, for each code with and without drop-frame counting.
struct SWalkCase
{
    DWORD frameRate;
    // Number of frame labels in a second, not the true rate: code 2 counts 24 and code 8 counts
    // 60, although both run slightly slower.
    ULONGLONG framesPerSecond;
    // Labels skipped at the start of a minute, except in minutes divisible by ten: 2 for code 5
    // and 4 for code 8.
    ULONGLONG dropped;
    bool disabled;
};

void PrintTo(const SWalkCase& c, std::ostream* os)
{
    *os << "code " << c.frameRate << (c.disabled ? " drop frame disabled" : "");
}

class KzTimecodeWalk : public testing::TestWithParam<SWalkCase>
{
};

// Keeps its own label beside the converter and advances it by one per frame with plain carries, so
// the expected values do not come from the division arithmetic used for a single count.
TEST_P(KzTimecodeWalk, EveryFrameHasTheNextLabel)
{
    const SWalkCase& c = GetParam();
    // With drop frame disabled the model skips nothing, though the row still carries the code's
    // usual number.
    const ULONGLONG dropped = c.disabled ? 0 : c.dropped;
    const SKzResolutionInfo resolution = Resolution(c.frameRate, keKzScanModeFirstFieldTop);
    // One object serves the whole walk, so each conversion also has to replace what the previous
    // one left behind.
    CKzTimecode timecode;
    timecode.SetDropFrameDisabled(c.disabled);
    SKzTimecodeValue label{};
    // Counts 7260 seconds at the label rate. With dropping, the labels run ahead: code 5 walks
    // 217800 frames, while two hours take 215784 and the next minute 1800, so the last label lies
    // a few seconds after 02:01:00:02.
    const ULONGLONG end = (2 * 3600 + 60) * c.framesPerSecond;
    for (ULONGLONG frame = 0; frame < end; ++frame) {
        ASSERT_EQ(timecode.SetFromFrameCount(&resolution, frame, false), S_OK);
        const SKzTimecodeValue& got = timecode.GetCurrent();
        // Compares numbers and builds text just for a failure, because a walk at 60 frames has
        // 435600 steps. The assertion stops at the first mismatch, as one slip would shift the
        // labels after it too.
        ASSERT_TRUE(got.ullHours == label.ullHours && got.ullMinutes == label.ullMinutes &&
                    got.ullSeconds == label.ullSeconds && got.ullFrames == label.ullFrames)
            << "frame " << frame << ": " << Text(got) << ", expected " << Text(label);
        // The label moves on after the comparison, so at the top of the loop it belongs to the
        // frame about to be converted.
        if (++label.ullFrames < c.framesPerSecond)
            continue;
        label.ullFrames = 0;
        if (++label.ullSeconds < 60)
            continue;
        label.ullSeconds = 0;
        // Hours need no wrap at 24, since the walk ends in the third hour.
        if (++label.ullMinutes == 60) {
            label.ullMinutes = 0;
            ++label.ullHours;
        }
        // Reached only when a minute has just begun, and tests the new minute. For code 5,
        // 00:00:59:29 is followed by 00:01:00:02, but 00:09:59:29 by 00:10:00:00. A new hour
        // starts at minute 0 and so skips nothing.
        if (label.ullMinutes % 10 != 0)
            label.ullFrames = dropped;
    }
}

// Codes 5 and 8 appear twice, once skipping labels and once with dropping disabled.
INSTANTIATE_TEST_SUITE_P(Codes, KzTimecodeWalk,
                         testing::Values(SWalkCase{1, 24, 0, false}, SWalkCase{2, 24, 0, false},
                                         SWalkCase{3, 25, 0, false}, SWalkCase{4, 30, 0, false},
                                         SWalkCase{5, 30, 2, false}, SWalkCase{5, 30, 2, true},
                                         SWalkCase{6, 50, 0, false}, SWalkCase{7, 60, 0, false},
                                         SWalkCase{8, 60, 4, false}, SWalkCase{8, 60, 4, true}));

// Drop-frame counting starts out permitted but not active; it turns active through a conversion or
// a packing.
TEST(KzTimecode, NewObjectIsCleared)
{
    CKzTimecode timecode;
    EXPECT_EQ(Text(timecode.GetCurrent()), "00:00:00:00");
    EXPECT_EQ(Text(timecode.GetComputed()), "00:00:00:00");
    EXPECT_FALSE(timecode.IsDropFrameDisabled());
    EXPECT_FALSE(timecode.IsDropFrameActive());
}

// Sets up a state in which the current label, the computed label and the active flag all differ
// from a new object, so a refused call that cleared or overwrote one of them would be seen.
TEST(KzTimecode, CodesOutsideOneToEightAreRefusedWithTheObjectUnchanged)
{
    CKzTimecode timecode;
    const SKzResolutionInfo dropFrame = Resolution(keKzFrameRate29_97, keKzScanModeFirstFieldTop);
    ASSERT_EQ(timecode.SetFromFrameCount(&dropFrame, 19782, false), S_OK);
    // Moves the current label away from the computed one, which stays at 00:11:00:02, so the two
    // can be told apart below.
    ASSERT_EQ(timecode.SetCurrent(Value(3, 4, 5, 6)), S_OK);

    // Zero and 9 are the neighbours of the valid range; the largest DWORD would catch a code taken
    // as signed or used as an index without a limit.
    for (DWORD code : {0u, 9u, 10u, 0xFFFFFFFFu}) {
        const SKzResolutionInfo resolution = Resolution(code, keKzScanModeProgressive);
        EXPECT_EQ(timecode.SetFromFrameCount(&resolution, 90000, true), E_FAIL) << "code " << code;
        EXPECT_EQ(Text(timecode.GetCurrent()), "03:04:05:06");
        EXPECT_EQ(Text(timecode.GetComputed()), "00:11:00:02");
        EXPECT_TRUE(timecode.IsDropFrameActive());
    }
    // A null resolution gets its own result code, distinct from E_FAIL for an unknown rate, and
    // leaves the object alone as well.
    EXPECT_EQ(timecode.SetFromFrameCount(nullptr, 90000, false), E_POINTER);
    EXPECT_EQ(Text(timecode.GetCurrent()), "03:04:05:06");
    EXPECT_TRUE(timecode.IsDropFrameActive());
}

TEST(KzTimecode, SetCurrentRefusesOutOfRangeFields)
{
    CKzTimecode timecode;
    // The highest accepted value in each field. No frame rate is involved here, so 59 frames pass
    // whatever rate is used later.
    ASSERT_EQ(timecode.SetCurrent(Value(23, 59, 59, 59)), S_OK);
    // Each value is one past the limit in a single field, so every field's check is tested by
    // itself.
    for (const SKzTimecodeValue& bad : {Value(24, 0, 0, 0), Value(0, 60, 0, 0), Value(0, 0, 60, 0), Value(0, 0, 0, 60)})
        EXPECT_EQ(timecode.SetCurrent(bad), E_INVALIDARG) << Text(bad);
    EXPECT_EQ(Text(timecode.GetCurrent()), "23:59:59:59");
    // SetCurrent does not write the computed label, which still has its initial value.
    EXPECT_EQ(Text(timecode.GetComputed()), "00:00:00:00");
}

struct SPackCase
{
    const char* name;
    DWORD frameRate;
    DWORD scanMode;
    SKzTimecodeValue current;
    // Matters for the high rates in scan modes 3 and 4, where its frame number is averaged with
    // the current one. The other rows pass 0.
    ULONGLONG secondFrameCount;
    bool disabled;
    // Two BCD digits per field: frames in the low byte, then seconds, minutes and hours. Bit 6 is
    // the fractional flag and bit 15 sits above the seconds. For 12:34:56:29 at code 5, 56 with
    // bit 15 gives D6 and 29 with bit 6 gives 69, so the word is 0x1234D669.
    ULONGLONG word;
    const char* currentAfter;  // after the carry step
    bool dropFrameAfter;
};

void PrintTo(const SPackCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzTimecodePack : public testing::TestWithParam<SPackCase>
{
};

// Packing both writes the word and changes the object, so the label and the flag are read again
// after the call.
TEST_P(KzTimecodePack, WritesTheWordAndCarries)
{
    const SPackCase& c = GetParam();
    CKzTimecode timecode;
    timecode.SetDropFrameDisabled(c.disabled);
    ASSERT_EQ(timecode.SetCurrent(c.current), S_OK);
    const SKzResolutionInfo resolution = Resolution(c.frameRate, c.scanMode);
    // All bits start set. The expected words fit in 32 bits, so the call has to write the upper
    // half too.
    ULONGLONG word = ~0ull;
    ASSERT_EQ(timecode.GetPackedTimecode(&resolution, c.secondFrameCount, &word), S_OK);
    EXPECT_EQ(word, c.word) << std::hex << "0x" << word;
    EXPECT_EQ(Text(timecode.GetCurrent()), c.currentAfter);
    // Packing sets this flag by its own rule: code 2 ends with it true here, whereas a conversion
    // with code 2 leaves it false.
    EXPECT_EQ(timecode.IsDropFrameActive(), c.dropFrameAfter);
}

// The carry adds to the seconds but leaves the stored frames as they were: 00:00:00:45 at base 30
// packs as one second and 15 frames, yet the label reads 00:00:01:45. For the mean, 59 and 1 give
// 30, which carries to second 1, frame 0. A second count of 45 is not below 30 and adds nothing,
// so 20 / 2 packs as 10. Code 6 uses base 25, where 40 and 10 average to 25 and carry.
INSTANTIATE_TEST_SUITE_P(
    Words, KzTimecodePack,
    testing::Values(
        SPackCase{"Code3", 3, 1, Value(1, 2, 3, 4), 0, false, 0x01028304, "01:02:03:04", false},
        // Code 8: bit 15 clear, the fractional flag in bit 6 unless drop frame is disabled.
        SPackCase{"Code8", 8, 1, Value(1, 2, 3, 4), 0, false, 0x01020344, "01:02:03:04", true},
        SPackCase{"Code8Disabled", 8, 1, Value(1, 2, 3, 4), 0, true, 0x01020304, "01:02:03:04", false},
        SPackCase{"Code5AllDigits", 5, 1, Value(12, 34, 56, 29), 0, false, 0x1234D669, "12:34:56:29", true},
        SPackCase{"Code2Fractional", 2, 1, Value(0, 0, 0, 0), 0, false, 0x8040, "00:00:00:00", true},
        SPackCase{"Code7", 7, 1, Value(0, 0, 0, 29), 0, false, 0x8029, "00:00:00:29", false},
        // Frames at or above the base: one second more, frames modulo the base.
        SPackCase{"Code7CarriesASecond", 7, 1, Value(0, 0, 0, 45), 0, false, 0x8115, "00:00:01:45", false},
        SPackCase{"Code3CarriesAMinute", 3, 1, Value(0, 0, 59, 25), 0, false, 0x00018000, "00:01:00:25", false},
        SPackCase{"Code4WrapsTheDay", 4, 1, Value(23, 59, 59, 30), 0, false, 0x8000, "00:00:00:30", false},
        // Frame-based high rates pack the mean with the second count's frames (below 30).
        SPackCase{"Code7FrameBasedMean", 7, 3, Value(0, 0, 0, 59), 1, false, 0x8100, "00:00:01:59", false},
        SPackCase{"Code7FrameBasedHighSecond", 7, 3, Value(0, 0, 0, 20), 45, false, 0x8010, "00:00:00:20", false},
        SPackCase{"Code6PsFMean", 6, 4, Value(0, 0, 0, 40), 10, false, 0x8100, "00:00:01:40", false},
        SPackCase{"Code8FrameBased", 8, 3, Value(0, 0, 0, 20), 4, false, 0x0052, "00:00:00:20", true},
        // An unknown code packs with base 30 and no fractional flag.
        SPackCase{"UnknownCode", 0, 1, Value(0, 0, 0, 29), 0, false, 0x8029, "00:00:00:29", false},
        SPackCase{"UnknownCodeCarries", 9, 3, Value(0, 0, 0, 45), 0, false, 0x8115, "00:00:01:45", false}),
    [](const testing::TestParamInfo<SPackCase>& info) { return std::string(info.param.name); });

// Joins the two jobs: the conversion leaves 00:11:00:02 as the current label, which packing then
// reads. Frames 02 with bit 6 make 42, and seconds 00 with bit 15 make 80.
TEST(KzTimecode, PackingAConversionOfTheSameCount)
{
    CKzTimecode timecode;
    const SKzResolutionInfo resolution = Resolution(keKzFrameRate29_97, keKzScanModeFirstFieldTop);
    ASSERT_EQ(timecode.SetFromFrameCount(&resolution, 19782, false), S_OK);
    ULONGLONG word = 0;
    ASSERT_EQ(timecode.GetPackedTimecode(&resolution, 19782, &word), S_OK);
    EXPECT_EQ(word, 0x00118042u);  // 00:11:00;02
}

TEST(KzTimecode, PackingRefusesNullPointers)
{
    CKzTimecode timecode;
    // With 25 frames per second this label would carry into the next minute, so finding it
    // unchanged shows that both refusals come before the carry.
    ASSERT_EQ(timecode.SetCurrent(Value(0, 0, 59, 29)), S_OK);
    const SKzResolutionInfo resolution = Resolution(keKzFrameRate25, keKzScanModeFirstFieldTop);
    // An arbitrary mark that shows whether a refused call wrote to the output.
    ULONGLONG word = 7;
    EXPECT_EQ(timecode.GetPackedTimecode(nullptr, 0, &word), E_POINTER);
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(timecode.GetPackedTimecode(&resolution, 0, nullptr), E_POINTER);
    EXPECT_EQ(Text(timecode.GetCurrent()), "00:00:59:29");
}

} // namespace
