// The main of a benchmark whose engine comes through COM: the build's registry, where the
// engine creator is registered, unless one is given, and COM for the whole run.
#pragma once

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <objbase.h>

inline int KzComBenchMain(int argc, char** argv, const char* registry)
{
    setenv("KZ_REGISTRY", registry, 0);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CoUninitialize();
    return 0;
}
