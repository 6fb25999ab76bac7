// Times an operation and its reference in alternating batches of one benchmark run, so
// both see the same machine state, and reports each in nanoseconds beside their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>

// measured(i) and reference(i) each run one operation; i counts operations from 0.
template <class Measured, class Reference>
void KzSideBySide(benchmark::State& state, const char* measuredName, const char* referenceName, int batch,
                  Measured measured, Reference reference)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration a{}, b{};
    size_t i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < batch; ++k)
            measured(i + static_cast<size_t>(k));
        const auto t1 = Clock::now();
        for (int k = 0; k < batch; ++k)
            reference(i + static_cast<size_t>(k));
        const auto t2 = Clock::now();
        a += t1 - t0;
        b += t2 - t1;
        i += static_cast<size_t>(batch);
    }
    const double operations = static_cast<double>(state.iterations()) * batch;
    const double measuredNs = std::chrono::duration<double, std::nano>(a).count() / operations;
    const double referenceNs = std::chrono::duration<double, std::nano>(b).count() / operations;
    state.counters[std::string(measuredName) + "_ns"] = measuredNs;
    state.counters[std::string(referenceName) + "_ns"] = referenceNs;
    state.counters["ratio"] = referenceNs > 0 ? measuredNs / referenceNs : 0;
}
