// The video channels: at every field of their timing generator, capture channels write a
// field of the pattern or of queued frames into on-board memory and playback channels read
// one and keep it, each raising its interrupt source.
#include "kzsim/video_channels.h"

#include <cstring>

#include "kzsim/timing_generator.h"
#include "sim_fixture.h"

namespace {

constexpr ULONG kGen0 = KZSIM_TIMING_BASE + KZSIM_TIMING_GENERATOR(0);
constexpr ULONG kGen1 = KZSIM_TIMING_BASE + KZSIM_TIMING_GENERATOR(1);
constexpr ULONG kCapture = KZSIM_VIDEO_BASE + KZSIM_VIDEO_CHANNEL(0);
constexpr ULONG kPlayback = KZSIM_VIDEO_BASE + KZSIM_VIDEO_CHANNEL(2);
// Each channel has one bit in the interrupt status, counted from the first video source, so
// channel 2 sits two bits above channel 0.
constexpr ULONG kCaptureSource = 1u << KZSIM_VIDEO_FIRST_SOURCE;
constexpr ULONG kPlaybackSource = 1u << (KZSIM_VIDEO_FIRST_SOURCE + 2);

// A custom progressive timing of 16 pixels by 8 lines, a field every 1000 units.
constexpr ULONG kLines = 8;
// A line is 16 pixels of two bytes. The pitch registers count four-byte words, which is why the
// tests write kPitch / 4, or 8.
constexpr ULONG kPitch = 32;
constexpr ULONGLONG kField = 1000;

KzSimBoardModel VideoModel()
{
    // Both blocks sit on one board because a channel moves data only when its timing generator
    // reaches a field.
    return BlockModel(0x4000, {[] { return std::make_unique<CKzSimTimingGenerator>(); },
                               [] { return std::make_unique<CKzSimVideoChannels>(); }});
}

class VideoChannelsTest : public SteppedBoardTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the board is attached, and TearDown undoes the two in
        // the opposite order. A failed ASSERT in here keeps the test body from running.
        SteppedBoardTest::SetUp();
        m_board = Attached(VideoModel(), 0, 43, "ROOT\\KZSIMVIDEO\\0000");
        ASSERT_TRUE(m_board);
        // The board owns the block, so this pointer is good only while m_board lives.
        m_channels = m_board->FindBlock<CKzSimVideoChannels>();
        ASSERT_NE(nullptr, m_channels);
    }
    void TearDown() override
    {
        m_board.reset();
        SteppedBoardTest::TearDown();
    }
    // 74.25 MHz pixels by lines that last kField units.
    void StartCustomTiming(ULONG generator)
    {
        const ULONG g = KZSIM_TIMING_BASE + KZSIM_TIMING_GENERATOR(generator);
        // 2475 pixels by 3 lines are 7425 pixels, and at 74.25 MHz they last 100 microseconds,
        // which is 1000 units of 100 ns. The total sets only the duration; the 8 lines that are
        // moved come from the scaled size below.
        m_board->WriteRegister(g + KZSIM_TIMING_TOTAL, 2475u | (3u << 16));
        m_board->WriteRegister(g + KZSIM_TIMING_SCALED_SIZE, 16u | (kLines << 16));
        // The run bit goes in last, when total and size are already in place.
        m_board->WriteRegister(g + KZSIM_TIMING_CONTROL, KZSIM_TIMING_CUSTOM | (31u << 4) | KZSIM_TIMING_RUN);
    }
    std::vector<UCHAR> Memory(ULONG offset, ULONG length)
    {
        // Returns a copy, so a later field cannot change what a test has taken.
        return std::vector<UCHAR>(m_board->BoardMemory() + offset, m_board->BoardMemory() + offset + length);
    }
    static std::vector<UCHAR> PatternFrame(ULONGLONG frame, ULONG lines, ULONG pitch)
    {
        // The pattern fills the whole pitch, so a line has no padding bytes that a comparison
        // would have to skip.
        std::vector<UCHAR> bytes(lines * pitch);
        for (ULONG y = 0; y < lines; ++y)
            for (ULONG x = 0; x < pitch; ++x)
                bytes[y * pitch + x] = CKzSimVideoChannels::PatternByte(frame, y, x);
        return bytes;
    }
    // Masking keeps the bits of other interrupt sources out of the comparison.
    ULONG Pending(ULONG bits) { return m_board->RegisterValue(KZSIM_REG_INT_STATUS) & bits; }

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzSimVideoChannels* m_channels = nullptr;
};

TEST_F(VideoChannelsTest, CaptureWritesOneFrameOfThePatternAtEachField)
{
    StartCustomTiming(0);
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_ADDRESS, 0x1000);
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_PITCH, kPitch / 4);
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_CONTROL, KZSIM_VIDEO_ENABLE);
    const std::vector<UCHAR> untouched(kLines * kPitch, 0);

    // Stops one unit short of the first field. The steps below then end at 1999, 2999 and 3999, so
    // each of them crosses exactly one field boundary.
    Step(kField - 1);
    EXPECT_EQ(untouched, Memory(0x1000, kLines * kPitch));
    EXPECT_EQ(0u, Pending(kCaptureSource));
    for (ULONGLONG frame = 0; frame < 3; ++frame) {
        Step(kField);
        EXPECT_EQ(PatternFrame(frame, kLines, kPitch), Memory(0x1000, kLines * kPitch)) << "frame " << frame;
        EXPECT_EQ(kCaptureSource, Pending(kCaptureSource));
        // Writes the bit back to acknowledge the interrupt, so the next round has to see it raised
        // anew.
        m_board->WriteRegister(KZSIM_REG_INT_STATUS, kCaptureSource);
    }
    EXPECT_EQ(3u, m_board->ReadRegister(kCapture + KZSIM_VIDEO_FIELDS));
    // The status is compared whole, so the out-of-range bit must be clear too.
    EXPECT_EQ(KZSIM_VIDEO_STATUS_MOVED | KZSIM_VIDEO_STATUS_CAPTURE,
              m_board->ReadRegister(kCapture + KZSIM_VIDEO_STATUS));
    // Nothing outside the field.
    EXPECT_EQ(std::vector<UCHAR>(64, 0), Memory(0x1000 + kLines * kPitch, 64));
    // Board memory starts as zeros, so a stray write of nonzero pattern bytes into the 64 bytes
    // (two lines) on either side would show.
    EXPECT_EQ(std::vector<UCHAR>(64, 0), Memory(0x1000 - 64, 64));

    // With the channel disabled, ten more fields pass and frame 2 must still be in memory.
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_CONTROL, 0);
    Step(10 * kField);
    EXPECT_EQ(PatternFrame(2, kLines, kPitch), Memory(0x1000, kLines * kPitch));
}

TEST_F(VideoChannelsTest, QueuedFramesGoFirstAndInterlacedFieldsFillTheirLines)
{
    // 576 lines interlaced, 16 bytes a line, fields into alternate lines of one buffer.
    constexpr ULONG pitch = 16;
    constexpr ULONG frameLines = 576;
    m_board->WriteRegister(kGen1 + KZSIM_TIMING_CONTROL, (17u << 4) | KZSIM_TIMING_RUN);
    // Moves channel 0 from generator 0, which it follows in the first test, to generator 1.
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_SOURCE, 1);
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_ADDRESS, 0x2000);
    // The high half holds 16 / 4 = 4 words; the first test uses the low half instead.
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_PITCH, (pitch / 4) << 16); // the high field
    std::vector<UCHAR> given(frameLines * pitch);
    // A line is 16 bytes, so its first byte is 112 more than that of the line above: 3, 115, 227.
    // Swapped neighbouring lines would therefore be noticed.
    for (size_t i = 0; i < given.size(); ++i)
        given[i] = static_cast<UCHAR>(i * 7 + 3);
    {
        // The frame is queued under the board's lock, and the braces release it before the channel
        // is enabled.
        auto lock = m_board->Lock();
        m_channels->QueueFrame(0, given);
    }
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_CONTROL,
                           KZSIM_VIDEO_ENABLE | (KZSIM_VIDEO_FIELD_MODE_INTERLEAVED << 24));

    // 200000 units are 20 ms, one field at 50 fields a second.
    Step(200000); // the first (upper) field
    std::vector<UCHAR> memory = Memory(0x2000, frameLines * pitch);
    for (ULONG y = 0; y < frameLines; ++y) {
        const UCHAR* row = &memory[y * pitch];
        const UCHAR* expected = &given[y * pitch];
        // The first field brings 288 lines, to 0, 2, 4 and so on. The odd lines must still be
        // zero.
        if (y % 2 == 0)
            ASSERT_EQ(0, std::memcmp(row, expected, pitch)) << "line " << y;
        else
            ASSERT_EQ(std::vector<UCHAR>(pitch, 0), std::vector<UCHAR>(row, row + pitch)) << "line " << y;
    }
    Step(200000); // the second field completes the queued frame
    EXPECT_EQ(given, Memory(0x2000, frameLines * pitch));
    // Two more fields make one whole frame. The pattern is expected with number 1, because the
    // queued frame used up number 0.
    Step(400000); // the next frame is the pattern's first
    EXPECT_EQ(PatternFrame(1, frameLines, pitch), Memory(0x2000, frameLines * pitch));
}

TEST_F(VideoChannelsTest, PlaybackKeepsWhatItReadAtEachField)
{
    // No source register is written here: channel 2 follows generator 2 by default, as channel 0
    // follows generator 0.
    StartCustomTiming(2);
    std::vector<UCHAR> picture(kLines * kPitch);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<UCHAR>(255 - i);
    std::memcpy(m_board->BoardMemory() + 0x8000, picture.data(), picture.size());
    m_board->WriteRegister(kPlayback + KZSIM_VIDEO_ADDRESS, 0x8000);
    // A playback channel takes its pitch in the low bits of the control word, not from a separate
    // register as capture does.
    m_board->WriteRegister(kPlayback + KZSIM_VIDEO_CONTROL, KZSIM_VIDEO_ENABLE | (kPitch / 4));

    Step(kField);
    EXPECT_EQ(kPlaybackSource, Pending(kPlaybackSource));
    // Changes the byte, 255 until now, after the first field was read, so only the second record
    // may show it.
    m_board->BoardMemory()[0x8000] = 0x5A; // the next field shows the change
    Step(kField);
    // The lock is held to the end of the test because played refers to the channel's own list, not
    // to a copy.
    auto lock = m_board->Lock();
    const auto& played = m_channels->Played(2);
    ASSERT_EQ(2u, played.size());
    // Field numbers in the records start at 1, while the list index starts at 0.
    EXPECT_EQ(1u, played[0].field);
    EXPECT_EQ(0x8000u, played[0].address);
    EXPECT_EQ(picture, played[0].bytes);
    picture[0] = 0x5A;
    EXPECT_EQ(picture, played[1].bytes);
}

TEST_F(VideoChannelsTest, AFieldBeyondTheMemoryIsNotMoved)
{
    StartCustomTiming(0);
    // Only the first of the 8 lines fits between this address and the end of memory.
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_ADDRESS, m_board->BoardMemorySize() - kPitch);
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_PITCH, kPitch / 4);
    m_board->WriteRegister(kCapture + KZSIM_VIDEO_CONTROL, KZSIM_VIDEO_ENABLE);
    Step(kField);
    // The field is refused as a whole: it raises no interrupt and is not counted.
    EXPECT_EQ(0u, Pending(kCaptureSource));
    EXPECT_EQ(0u, m_board->ReadRegister(kCapture + KZSIM_VIDEO_FIELDS));
    // The mask keeps the two lowest status bits and leaves the others out of the check.
    EXPECT_EQ(KZSIM_VIDEO_STATUS_OUT_OF_RANGE, m_board->ReadRegister(kCapture + KZSIM_VIDEO_STATUS) & 0x3u);
    // Even the one line that would have fitted must stay unwritten.
    EXPECT_EQ(std::vector<UCHAR>(kPitch, 0), Memory(m_board->BoardMemorySize() - kPitch, kPitch));
}

} // namespace
