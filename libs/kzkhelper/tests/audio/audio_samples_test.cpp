// The audio bus build's sample routines: Q31 gain ramps read forwards and backwards,
// widening of 16-bit samples, and a stereo pair placed into and taken out of frames of
// eight channels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KzkAudioSamples.h"

namespace {

TEST(AudioSamplesTest, GainRampAppliesEachFramesGain)
{
    // Frames of two samples; gains: one half, minus one half, nearly one, zero.
    std::vector<LONG> frames = {1000, -1000, 0x40000000, -0x40000000, 12345678, -7, 0x7FFFFFFF, 5};
    const LONG gains[] = {0x40000000, -0x40000000, 0x7FFFFFFF, 0};
    std::vector<UCHAR> table(8 + sizeof(gains), 0xEE);
    std::memcpy(table.data() + 8, gains, sizeof(gains));
    ApplyGainRamp(frames.data(), table.data(), 8, 4);
    const std::vector<LONG> expected = {500, -500, -0x20000000, 0x20000000, 12345676, -8, 0, 0};
    EXPECT_EQ(frames, expected);
}

TEST(AudioSamplesTest, ReverseRampWalksTheGainsBackwards)
{
    std::vector<LONG> frames = {800, 800, 800, 800, 800, 800};
    const LONG gains[] = {0x20000000, 0x40000000, 0x7FFFFFFF};
    ApplyGainRampReverse(frames.data(), &gains[2], 0, 3);
    const std::vector<LONG> expected = {798, 798, 400, 400, 200, 200};
    EXPECT_EQ(frames, expected);
}

TEST(AudioSamplesTest, SixteenBitSamplesMoveToTheUpperHalf)
{
    const USHORT input[] = {0x8001, 0x0001, 0x7FFF, 0xFFFF, 0x1234, 0x5678};
    std::vector<LONG> output(8, 0x11);
    // Two whole steps of 4 bytes and a stray half step, which is left.
    Expand16To32(reinterpret_cast<const SHORT*>(input), output.data(), 10);
    const std::vector<ULONG> expected = {0x80010000u, 0x00010000u, 0x7FFF0000u, 0xFFFF0000u, 0x11, 0x11, 0x11, 0x11};
    EXPECT_EQ(std::vector<ULONG>(output.begin(), output.end()), expected);
}

TEST(AudioSamplesTest, StereoPairsScatterAndGatherBack)
{
    const ULONG pairs[6] = {1, 2, 3, 4, 5, 6};
    std::vector<ULONG> frames(3 * 8, 0xAA);
    ScatterStereoPair(reinterpret_cast<const UCHAR*>(pairs), reinterpret_cast<UCHAR*>(frames.data()), sizeof(pairs));
    for (ULONG frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(frames[frame * 8], pairs[2 * frame]);
        EXPECT_EQ(frames[frame * 8 + 1], pairs[2 * frame + 1]);
        for (ULONG channel = 2; channel < 8; ++channel)
            EXPECT_EQ(frames[frame * 8 + channel], 0xAAu) << frame << "/" << channel;
    }
    ULONG back[6] = {};
    GatherStereoPair(reinterpret_cast<const UCHAR*>(frames.data()), reinterpret_cast<UCHAR*>(back), sizeof(back));
    EXPECT_EQ(std::vector<ULONG>(back, back + 6), std::vector<ULONG>(pairs, pairs + 6));
}

TEST(AudioSamplesTest, EmptyCountsTouchNothing)
{
    LONG frames[2] = {100, 100};
    const LONG gain = 0;
    ApplyGainRamp(frames, reinterpret_cast<const UCHAR*>(&gain), 0, 0);
    ApplyGainRampReverse(frames, &gain, 0, 0);
    LONG wide[2] = {7, 7};
    const SHORT narrow[2] = {1, 1};
    Expand16To32(narrow, wide, 0);
    UCHAR out[32] = {};
    ScatterStereoPair(reinterpret_cast<const UCHAR*>(frames), out, 0);
    GatherStereoPair(out, reinterpret_cast<UCHAR*>(frames), 4);
    EXPECT_EQ(frames[0], 100);
    EXPECT_EQ(frames[1], 100);
    EXPECT_EQ(wide[0], 7);
    EXPECT_EQ(out[0], 0);
}

}  // namespace
