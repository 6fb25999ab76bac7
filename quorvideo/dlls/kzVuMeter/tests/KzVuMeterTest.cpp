// The level meter created through CoCreateInstance and fed audio samples over user
// buffers (and host memory): known tones read their dBFS values in 16-bit and 24-bit
// audio, silence reads the silence value, and bad input gets its code and changes nothing.
#include <gtest/gtest.h>

#include <IKzVuMeter.h>
#include <KzManagerSingleton.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <objbase.h>

#include <cmath>
#include <cstring>
#include <list>
#include <vector>

#include "KzqAudioTestSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kSilence = -999.9f;

// The interleaved frames of a 1 kHz sine at 48 kHz, channel c at amplitudes[c] of full
// scale, as 16-bit samples or as 24-bit samples in the high bits of 32-bit containers.
std::vector<BYTE> Sine(ULONG bits, const std::vector<double>& amplitudes, ULONG frames, ULONG startFrame = 0)
{
    const size_t channels = amplitudes.size();
    std::vector<BYTE> data(frames * channels * (bits / 8));
    for (ULONG f = 0; f < frames; ++f) {
        const double s = std::sin(2.0 * kPi * 1000.0 * (startFrame + f) / 48000.0);
        for (size_t c = 0; c < channels; ++c) {
            const size_t at = (f * channels + c) * (bits / 8);
            if (bits == 16) {
                const SHORT v = static_cast<SHORT>(std::lround(amplitudes[c] * 32767.0 * s));
                std::memcpy(&data[at], &v, sizeof(v));
            } else {
                const LONG v = static_cast<LONG>(static_cast<ULONG>(std::lround(amplitudes[c] * 8388607.0 * s)) << 8);
                std::memcpy(&data[at], &v, sizeof(v));
            }
        }
    }
    return data;
}

// Samples of the given values, channel after channel, frame after frame.
std::vector<BYTE> Values(ULONG bits, const std::vector<LONG>& values)
{
    std::vector<BYTE> data(values.size() * (bits / 8));
    for (size_t i = 0; i < values.size(); ++i) {
        if (bits == 16) {
            const SHORT v = static_cast<SHORT>(values[i]);
            std::memcpy(&data[i * 2], &v, 2);
        } else {
            const LONG v = static_cast<LONG>(static_cast<ULONG>(values[i]) << 8);
            std::memcpy(&data[i * 4], &v, 4);
        }
    }
    return data;
}

struct SFormat
{
    ULONG channels;
    ULONG bits;  // container bits
    ULONG validBits;
    ULONG dataType = 1;
    ULONG rate = 48000;
};

SFormat Pcm16(ULONG channels) { return {channels, 16, 16}; }
SFormat Pcm24(ULONG channels) { return {channels, 32, 24}; }

using MeterPtr = TKzSmartPtr<IKzVuMeter>;
using SamplesPtr = TKzSmartPtr<IKzAudioSamples>;

class VuMeter : public testing::Test
{
protected:
    // Each test enters the apartment and leaves it in the documented order: the managers
    // that the audio samples' logging brings up are destroyed before COM is left.
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_driver = new CKzqTestDriverManager();
        m_meter = CreateMeter();
        ASSERT_NE(static_cast<IKzVuMeter*>(m_meter), nullptr);
    }
    void TearDown() override
    {
        m_meter = nullptr;
        m_samples.clear();
        m_buffers.clear();
        m_driver->Release();
        CKzManagerSingletonDestroyer::UnRegisterDestruction();
        CoUninitialize();
    }

    static MeterPtr CreateMeter()
    {
        IKzVuMeter* meter = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_KzVuMeter, nullptr, CLSCTX_INPROC_SERVER, IID_IKzVuMeter,
                                   reinterpret_cast<void**>(&meter)),
                  S_OK);
        MeterPtr held;
        held = meter;
        if (meter != nullptr)
            meter->Release();
        return held;
    }

    static SamplesPtr Hold(IKzAudioSamples* samples)
    {
        SamplesPtr held;
        held = samples;
        if (samples != nullptr)
            samples->Release();
        return held;
    }

    // Audio samples over a user buffer (memory location 6) holding the data; the buffer
    // lives as long as the test.
    IKzAudioSamples* User(const SFormat& format, const std::vector<BYTE>& data)
    {
        HRESULT hr = E_FAIL;
        SamplesPtr samples = Hold(KzqTestCreateAudioSamples(2, nullptr, m_driver, &hr));
        EXPECT_EQ(hr, S_OK);
        m_buffers.push_back(data);
        m_buffers.back().resize(std::max<size_t>(data.size(), 4));
        const ULONG size = static_cast<ULONG>(m_buffers.back().size());
        SKzUserAudioSamplesDescription description =
            KzqTestUserDescription(m_buffers.back().data(), size, static_cast<ULONG>(data.size()), format.channels,
                                   format.bits, format.validBits, format.dataType);
        description.sFormat.ulSamplesPerSecond = format.rate;
        EXPECT_EQ(samples->AssignUserBuffer(&description), S_OK);
        m_samples.push_back(samples);
        return samples;
    }

    // Audio samples of the engine's own memory at a location (1 host, 5 on-board) holding the data.
    IKzAudioSamples* Described(ULONG location, const SFormat& format, const std::vector<BYTE>& data)
    {
        const SKzCreateAudioSamplesDescription description = KzqTestDescription(
            location, static_cast<ULONG>(data.size()), format.channels, format.bits, format.validBits, format.dataType);
        HRESULT hr = E_FAIL;
        SamplesPtr samples = Hold(KzqTestCreateAudioSamples(1, &description, m_driver, &hr));
        EXPECT_EQ(hr, S_OK);
        BYTE* buffer = nullptr;
        ULONG length = 0;
        EXPECT_EQ(samples->GetBuffer(&buffer, &length), S_OK);
        std::memcpy(buffer, data.data(), data.size());
        EXPECT_EQ(samples->SetValidLength(static_cast<ULONG>(data.size())), S_OK);
        m_samples.push_back(samples);
        return samples;
    }

    // Feeds a sine buffer after buffer (40 ms each) until the level has settled, and
    // returns the last reading.
    std::vector<SKzVuMeterLevel> Settle(IKzVuMeter* meter, ULONG bits, const std::vector<double>& amplitudes)
    {
        const SFormat format = bits == 16 ? Pcm16(static_cast<ULONG>(amplitudes.size()))
                                          : Pcm24(static_cast<ULONG>(amplitudes.size()));
        std::vector<SKzVuMeterLevel> records(amplitudes.size());
        for (ULONG i = 0; i < 20; ++i) {
            IKzAudioSamples* samples = User(format, Sine(bits, amplitudes, 1920, i * 1920));
            EXPECT_EQ(meter->GetLevels(samples, records.data(), static_cast<ULONG>(records.size())), S_OK);
        }
        return records;
    }

    CKzqTestDriverManager* m_driver = nullptr;
    MeterPtr m_meter;
    std::list<std::vector<BYTE>> m_buffers;
    std::list<SamplesPtr> m_samples;
};

double Db(double amplitude) { return 20.0 * std::log10(amplitude); }

// A sine reads its peak amplitude as level, and its peak, in every format and channel;
// each channel carries its own amplitude, so channels that mixed would show.
struct SToneCase
{
    ULONG bits;
    std::vector<double> amplitudes;
};

class VuMeterTone : public VuMeter, public testing::WithParamInterface<SToneCase>
{
};

TEST_P(VuMeterTone, SineReadsItsPeakAmplitude)
{
    const SToneCase& tone = GetParam();
    const std::vector<SKzVuMeterLevel> records = Settle(m_meter, tone.bits, tone.amplitudes);
    for (size_t c = 0; c < tone.amplitudes.size(); ++c) {
        SCOPED_TRACE(c);
        const double expected = Db(tone.amplitudes[c]);
        EXPECT_NEAR(records[c].fLevel, std::min(expected, 0.0), 0.05);
        EXPECT_LE(records[c].fLevel, 0.0f);
        EXPECT_NEAR(records[c].fPeak, expected, 0.01);
        EXPECT_EQ(records[c].bClip, tone.amplitudes[c] == 1.0 ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VuMeterTone,
    testing::Values(SToneCase{16, {0.5, 0.25}}, SToneCase{16, {1.0, 0.1}}, SToneCase{32, {0.5}},
                    SToneCase{32, {1.0, 0.5}}, SToneCase{32, {0.5, 0.25, 0.125, 0.1}},
                    SToneCase{32, {0.5, 0.25, 0.125, 0.1, 1.0, 0.01, 0.3, 0.7}},
                    SToneCase{32, {0.5, 0.25, 0.125, 0.1, 1.0, 0.01, 0.3, 0.7, 0.9, 0.8, 0.6, 0.4, 0.2, 0.05,
                                   0.02, 0.001}}));

// Halving the amplitude lowers both readings by 6.02 dB.
TEST_F(VuMeter, HalvingTheAmplitudeLowersSixDecibels)
{
    for (ULONG bits : {16u, 32u}) {
        SCOPED_TRACE(bits);
        MeterPtr full = CreateMeter(), half = CreateMeter();
        const auto a = Settle(full, bits, {0.8, 0.4});
        const auto b = Settle(half, bits, {0.4, 0.2});
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(a[c].fLevel - b[c].fLevel, 6.02, 0.03);
            EXPECT_NEAR(a[c].fPeak - b[c].fPeak, 6.02, 0.01);
        }
        EXPECT_NEAR(a[0].fLevel - a[1].fLevel, 6.02, 0.03);
    }
}

// A full-scale square (+full scale, then the most negative value) peaks at 0 dB and clips.
TEST_F(VuMeter, FullScaleSquareClips)
{
    struct SCase
    {
        SFormat format;
        LONG high, low;
    };
    for (const SCase& k : {SCase{Pcm16(2), 32767, -32768}, SCase{Pcm24(2), 8388607, -8388608},
                           SCase{Pcm24(16), 8388607, -8388608}}) {
        SCOPED_TRACE(k.format.channels * 100 + k.format.bits);
        std::vector<LONG> values;
        for (ULONG f = 0; f < 4800; ++f)
            for (ULONG c = 0; c < k.format.channels; ++c)
                values.push_back((f / 24) % 2 == 0 ? k.high : k.low);
        std::vector<SKzVuMeterLevel> records(k.format.channels);
        MeterPtr meter = CreateMeter();
        ASSERT_EQ(meter->GetLevels(User(k.format, Values(k.format.bits, values)), records.data(),
                                   k.format.channels),
                  S_OK);
        for (const SKzVuMeterLevel& r : records) {
            EXPECT_FLOAT_EQ(r.fPeak, 0.0f);
            EXPECT_EQ(r.bClip, 1);
            EXPECT_FLOAT_EQ(r.fLevel, 0.0f);
        }
    }
}

// Silence reads the silence value in both fields and does not clip; the 4 bytes before
// them stay the caller's.
TEST_F(VuMeter, SilenceReadsTheSilenceValue)
{
    for (const SFormat& format : {Pcm16(2), Pcm24(1), Pcm24(2), Pcm24(8)}) {
        SCOPED_TRACE(format.channels * 100 + format.bits);
        std::vector<SKzVuMeterLevel> records(format.channels);
        for (SKzVuMeterLevel& r : records)
            std::memset(&r, 0xAB, sizeof(r));
        ASSERT_EQ(m_meter->GetLevels(User(format, std::vector<BYTE>(960 * format.channels * format.bits / 8)),
                                     records.data(), format.channels),
                  S_OK);
        for (const SKzVuMeterLevel& r : records) {
            EXPECT_EQ(r.fLevel, kSilence);
            EXPECT_EQ(r.fPeak, kSilence);
            EXPECT_EQ(r.bClip, 0);
            EXPECT_EQ(r.abNotWritten[0], 0xAB);
            EXPECT_EQ(r.abNotWritten[3], 0xAB);
        }
    }
}

// Records past the buffer's channels read silence, also past the 16 channels the state holds.
TEST_F(VuMeter, ExtraRecordsReadSilence)
{
    struct SCase
    {
        SFormat format;
        ULONG records;
    };
    for (const SCase& k : {SCase{Pcm24(2), 4}, SCase{Pcm24(16), 20}}) {
        std::vector<double> amplitudes(k.format.channels, 0.5);
        std::vector<SKzVuMeterLevel> records(k.records);
        ASSERT_EQ(m_meter->GetLevels(User(k.format, Sine(32, amplitudes, 480)), records.data(), k.records), S_OK);
        for (ULONG c = 0; c < k.records; ++c) {
            SCOPED_TRACE(c);
            if (c < k.format.channels) {
                EXPECT_NEAR(records[c].fPeak, Db(0.5), 0.01);
            } else {
                EXPECT_EQ(records[c].fLevel, kSilence);
                EXPECT_EQ(records[c].fPeak, kSilence);
                EXPECT_EQ(records[c].bClip, 0);
            }
        }
    }
}

// The level carries over from buffer to buffer, and Reset starts afresh: the first buffer
// after it reads as on a new meter.
TEST_F(VuMeter, LevelContinuesAcrossBuffersUntilReset)
{
    for (const SFormat& format : {Pcm16(2), Pcm24(4)}) {
        SCOPED_TRACE(format.bits);
        std::vector<double> amplitudes(format.channels, 0.5);
        IKzAudioSamples* first = User(format, Sine(format.bits, amplitudes, 480));
        IKzAudioSamples* second = User(format, Sine(format.bits, amplitudes, 480, 480));
        std::vector<SKzVuMeterLevel> a(format.channels), b(format.channels), c(format.channels);
        MeterPtr meter = CreateMeter();
        ASSERT_EQ(meter->GetLevels(first, a.data(), format.channels), S_OK);
        ASSERT_EQ(meter->GetLevels(second, b.data(), format.channels), S_OK);
        EXPECT_GT(b[0].fLevel, a[0].fLevel + 1.0f);  // still rising towards -6 dB
        ASSERT_EQ(meter->Reset(), S_OK);
        ASSERT_EQ(meter->GetLevels(first, c.data(), format.channels), S_OK);
        EXPECT_EQ(c[0].fLevel, a[0].fLevel);
        // Another meter keeps its own state.
        MeterPtr other = CreateMeter();
        ASSERT_EQ(other->GetLevels(first, c.data(), format.channels), S_OK);
        EXPECT_EQ(c[0].fLevel, a[0].fLevel);
    }
}

// The stereo call serves stereo and 24-bit mono (whose right reads silence), keeps the
// caller's header and refuses wider formats without touching the output.
TEST_F(VuMeter, StereoLevels)
{
    SKzVuMeterStereoLevels levels;
    std::memset(&levels, 0xCD, sizeof(levels));
    ASSERT_EQ(m_meter->GetStereoLevels(User(Pcm16(2), Sine(16, {0.5, 0.25}, 480)), &levels), S_OK);
    EXPECT_NEAR(levels.sLeft.fPeak, Db(0.5), 0.01);
    EXPECT_NEAR(levels.sRight.fPeak, Db(0.25), 0.01);
    EXPECT_EQ(levels.abHeader[0], 0xCD);
    EXPECT_EQ(levels.sLeft.abNotWritten[0], 0xCD);
    EXPECT_EQ(levels.sRight.abNotWritten[0], 0xCD);

    MeterPtr mono = CreateMeter();
    ASSERT_EQ(mono->GetStereoLevels(User(Pcm24(1), Sine(32, {0.5}, 480)), &levels), S_OK);
    EXPECT_NEAR(levels.sLeft.fPeak, Db(0.5), 0.01);
    EXPECT_EQ(levels.sRight.fLevel, kSilence);
    EXPECT_EQ(levels.sRight.fPeak, kSilence);

    SKzVuMeterStereoLevels before = levels;
    EXPECT_EQ(m_meter->GetStereoLevels(User(Pcm24(4), Sine(32, {0.5, 0.5, 0.5, 0.5}, 480)), &levels),
              KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(std::memcmp(&before, &levels, sizeof(levels)), 0);
    EXPECT_EQ(m_meter->GetStereoLevels(User(Pcm16(2), Sine(16, {0.5, 0.5}, 48)), nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_meter->GetStereoLevels(nullptr, &levels), KZ_E_INVALID_POINTER);
    EXPECT_EQ(m_meter->GetStereoLevels(User({2, 16, 16, 3}, Sine(16, {0.5, 0.5}, 48)), &levels),
              KZ_E_UNSUPPORTED_AUDIO_DATA_TYPE);
}

// Host memory is measured as user memory is; 20 valid bits in 32-bit containers are
// measured as 24-bit audio.
TEST_F(VuMeter, HostMemoryAndTwentyBitAudio)
{
    SKzVuMeterLevel records[2];
    ASSERT_EQ(m_meter->GetLevels(Described(1, Pcm16(2), Sine(16, {0.5, 0.25}, 480)), records, 2), S_OK);
    EXPECT_NEAR(records[1].fPeak, Db(0.25), 0.01);
    ASSERT_EQ(m_meter->GetLevels(User({2, 32, 20}, Sine(32, {0.25, 0.5}, 480)), records, 2), S_OK);
    EXPECT_NEAR(records[1].fPeak, Db(0.5), 0.01);
}

// Bad input gets its code, and a refused call changes neither the records nor the state:
// the next reading equals that of a meter that never saw the refused calls.
TEST_F(VuMeter, RefusedCallsChangeNothing)
{
    HRESULT hr = E_FAIL;
    SamplesPtr unassigned = Hold(KzqTestCreateAudioSamples(2, nullptr, m_driver, &hr));
    ASSERT_EQ(hr, S_OK);
    SKzAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    const HRESULT unassignedResult = unassigned->GetDescription(&description);

    struct SCase
    {
        const char* what;
        IKzAudioSamples* samples;
        ULONG records;
        bool nullRecords;
        HRESULT expected;
    };
    const std::vector<SCase> cases = {
        {"16-bit mono", User(Pcm16(1), Sine(16, {0.5}, 480)), 2, false, KZ_E_INPUT_FORMAT_NOT_SUPPORTED},
        {"44100 Hz", User({2, 16, 16, 1, 44100}, Sine(16, {0.5, 0.5}, 480)), 2, false,
         KZ_E_INPUT_FORMAT_NOT_SUPPORTED},
        {"16-bit 4 channels", User(Pcm16(4), Sine(16, {0.5, 0.5, 0.5, 0.5}, 48)), 4, false,
         KZ_E_INPUT_FORMAT_NOT_SUPPORTED},
        {"24-bit 3 channels", User(Pcm24(3), Sine(32, {0.5, 0.5, 0.5}, 48)), 3, false,
         KZ_E_INPUT_FORMAT_NOT_SUPPORTED},
        {"float", User({2, 32, 32, 2}, std::vector<BYTE>(384)), 2, false, KZ_E_INPUT_FORMAT_NOT_SUPPORTED},
        {"data type 3", User({2, 16, 16, 3}, Sine(16, {0.5, 0.5}, 48)), 2, false, KZ_E_UNSUPPORTED_AUDIO_DATA_TYPE},
        {"on-board memory", Described(5, Pcm16(2), Sine(16, {0.5, 0.5}, 48)), 2, false,
         KZ_E_UNSUPPORTED_MEMORY_LOCATION},
        {"three records", User(Pcm16(2), Sine(16, {0.5, 0.5}, 48)), 3, false, KZ_E_INVALID_PARAMETER},
        {"one record", User(Pcm16(2), Sine(16, {0.5, 0.5}, 48)), 1, false, KZ_E_INVALID_PARAMETER},
        {"null records", User(Pcm16(2), Sine(16, {0.5, 0.5}, 48)), 2, true, KZ_E_INVALID_PARAMETER},
        {"null records 24-bit", User(Pcm24(2), Sine(32, {0.5, 0.5}, 48)), 2, true, KZ_E_INVALID_PARAMETER},
        {"fewer records than channels", User(Pcm24(8), std::vector<BYTE>(8 * 4 * 48)), 4, false,
         KZ_E_INVALID_PARAMETER},
        {"no frames 16-bit", User(Pcm16(2), {}), 2, false, KZ_E_INVALID_PARAMETER},
        {"no frames 24-bit", User(Pcm24(2), {}), 2, false, KZ_E_INVALID_PARAMETER},
        {"less than a frame", User(Pcm24(2), std::vector<BYTE>(7)), 2, false, KZ_E_INVALID_PARAMETER},
        {"no buffer assigned", unassigned, 2, false, unassignedResult},
        {"null samples", nullptr, 2, false, KZ_E_INVALID_POINTER},
    };
    ASSERT_TRUE(FAILED(unassignedResult));

    for (ULONG bits : {16u, 32u}) {
        SCOPED_TRACE(bits);
        const SFormat format = bits == 16 ? Pcm16(2) : Pcm24(2);
        IKzAudioSamples* first = User(format, Sine(bits, {0.5, 0.25}, 960));
        IKzAudioSamples* second = User(format, Sine(bits, {0.5, 0.25}, 960, 960));
        MeterPtr meter = CreateMeter(), reference = CreateMeter();
        SKzVuMeterLevel expected[2], got[2];
        std::memset(expected, 0, sizeof(expected));
        std::memset(got, 0, sizeof(got));
        ASSERT_EQ(meter->GetLevels(first, got, 2), S_OK);
        ASSERT_EQ(reference->GetLevels(first, expected, 2), S_OK);
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.what);
            std::vector<SKzVuMeterLevel> records(std::max<ULONG>(k.records, 1));
            std::memset(records.data(), 0x5A, records.size() * sizeof(SKzVuMeterLevel));
            EXPECT_EQ(meter->GetLevels(k.samples, k.nullRecords ? nullptr : records.data(), k.records), k.expected);
            for (const SKzVuMeterLevel& r : records)
                EXPECT_EQ(r.bClip, 0x5A);
        }
        ASSERT_EQ(meter->GetLevels(second, got, 2), S_OK);
        ASSERT_EQ(reference->GetLevels(second, expected, 2), S_OK);
        EXPECT_EQ(std::memcmp(got, expected, sizeof(got)), 0);
    }
}

}  // namespace
