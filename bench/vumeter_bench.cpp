// Level metering of 16-channel 24-bit audio (one 40 ms buffer per operation) through the
// level-meter engine, against a plain sum-of-absolutes loop over the same samples; the
// counter samples_per_s gives the meter's throughput in samples (all channels).
#include <IKzVuMeter.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KzaVUMeter.h"
#include "KzqAudioTestSupport.h"
#include "side_by_side.h"

namespace {

// 1920 frames last 40 ms at 48 kHz, so one operation meters 16 * 1920 = 30720 samples.
constexpr ULONG kChannels = 16;
constexpr ULONG kFrames = 1920;

void BM_VuMeter16Channels24Bit(benchmark::State& state)
{
    std::vector<LONG> data(kChannels * kFrames);
    // Channel c carries a sine with a peak of (c + 1) / 17 of 24-bit full scale, so channel 15
    // reaches 16/17 and nothing clips. The shift by 8 puts the 24-bit value in the top of its
    // 32-bit container, and the cast to ULONG keeps the shift of negative samples unsigned.
    for (ULONG f = 0; f < kFrames; ++f)
        for (ULONG c = 0; c < kChannels; ++c)
            data[f * kChannels + c] = static_cast<LONG>(
                static_cast<ULONG>(std::lround(8388607.0 * (c + 1) / 17.0 * std::sin(f * 0.1309))) << 8);
    const ULONG bytes = static_cast<ULONG>(data.size() * sizeof(LONG));

    CKzqTestDriverManager* driver = new CKzqTestDriverManager();
    HRESULT hr = E_FAIL;
    IKzAudioSamples* samples = KzqTestCreateAudioSamples(2, nullptr, driver, &hr);
    const SKzUserAudioSamplesDescription description =
        KzqTestUserDescription(data.data(), bytes, bytes, kChannels, 32, 24);
    if (FAILED(hr) || FAILED(samples->AssignUserBuffer(&description))) {
        state.SkipWithError("audio samples");
        return;
    }
    CKzaVUMeter meter;
    SKzVuMeterLevel records[kChannels];
    float sink = 0;
    int64_t reference = 0;
    KzSideBySide(
        state, "meter", "sum_of_absolutes", 16,
        [&](size_t) {
            meter.GetLevels(samples, records, kChannels);
            sink += records[0].fLevel;
        },
        [&](size_t) {
            int64_t sum = 0;
            // Shifting right by 8 undoes the layout of the fill. The sum needs 64 bits: 30720
            // samples near 8388607 would reach about 2.6e11.
            for (LONG s : data)
                sum += std::abs(s >> 8);
            reference += sum;
        });
    benchmark::DoNotOptimize(sink);
    benchmark::DoNotOptimize(reference);
    // KzSideBySide sets this counter from the name "meter", so it can be read only afterwards. At
    // 10000 ns per operation, 30720 samples give 3.072e9 samples per second.
    const double meterNs = state.counters["meter_ns"];
    state.counters["samples_per_s"] = meterNs > 0 ? kChannels * kFrames * 1e9 / meterNs : 0;
    samples->Release();
    driver->Release();
}

}  // namespace

BENCHMARK(BM_VuMeter16Channels24Bit);
BENCHMARK_MAIN();
