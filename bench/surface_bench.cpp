// Clearing a 1920 x 1080 surface through CKzqSurface::Clear against memset of the same
// bytes, measured side by side in the same run, for 4:2:2 at 8 bits (rows of 3840 bytes on
// a 3840-byte pitch) and at 10 bits (rows of 4800 bytes on a 4864-byte pitch). The surface
// lives in host memory that the engine allocated; its Clear goes through the surface's
// lock and memory to a host buffer engine, played here by one that fills the rows of the
// surface's view with memset, as a processing library would.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <IKzHostBufferEngine.h>

#include "contents/KzqSurface.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"
#include "side_by_side.h"

namespace {

// Fills every row of a host surface's view with the value's low byte.
class CRowFillingHostBufferEngine : public IKzHostBufferEngine, public CKzLightUnknown
{
public:
    CRowFillingHostBufferEngine() : CKzLightUnknown(u"RowFillingHostBufferEngine", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP CopySurface(IKzSurface*, const SKzSurfaceRectangle*, IKzSurface*, const SKzSurfaceRectangle*, ULONG,
                             ULONG) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP ClearSurface(IKzSurface* surface, ULONG value, FLOAT, ULONG) override
    {
        SKzSurfaceDescription description{};
        description.dwSize = sizeof(description);
        HRESULT hr = surface->GetSurfaceDescription(&description);
        if (FAILED(hr))
            return hr;
        SKzSurfaceBufferInfo info{};
        info.dwSize = sizeof(info);
        hr = surface->GetBufferInfo(0, 0, &info);
        if (FAILED(hr))
            return hr;
        BYTE* row = reinterpret_cast<BYTE*>(info.ui64Address);
        for (ULONG line = 0; line < info.ulHeight; ++line, row += info.ulPitch)
            std::memset(row, static_cast<int>(value & 0xFF), description.ulRowLength);
        return surface->ReleaseBufferInfo(0, 0);
    }
    STDMETHODIMP SetConversionOptions(const SKzConversionOptions*) override { return E_NOTIMPL; }
    STDMETHODIMP CombineVideoAndKeySurfaces(IKzSurface*, IKzSurface*, IKzSurface*, ULONG, BYTE) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP ExtractVideoAndKeySurfaces(IKzSurface*, IKzSurface*, IKzSurface*, ULONG) override
    {
        return E_NOTIMPL;
    }
};

void BM_Clear(benchmark::State& state)
{
    const ULONG bits = static_cast<ULONG>(state.range(0));
    auto* manager = new CKzqSoftwareDriverManager();
    auto* engine = new CRowFillingHostBufferEngine();
    const SKzqSurfaceServices services{manager, nullptr, engine};
    SKzCreateSurfaceDescription d{};
    d.dwSize = sizeof(d);
    d.ulWidth = 1920;
    d.ulHeight = 1080;
    d.ulDepth = 1;
    d.ulComponentBitCount = bits;
    d.ulSurfaceFormat = 5;
    d.ulMemoryLocation = 1;
    d.ulPolarity = 3;
    d.ulImageOrigin = 1;
    HRESULT hr = E_FAIL;
    auto* surface = new CKzqSurface(keKzAVContentDescribed, &d, services, nullptr, 1, &hr);
    if (FAILED(hr)) {
        state.SkipWithError("the surface could not be created");
    } else {
        SKzSurfaceDescription description{};
        description.dwSize = sizeof(description);
        surface->GetSurfaceDescription(&description);
        // The reference writes as many bytes as the clear does.
        std::vector<BYTE> block(static_cast<size_t>(description.ulRowLength) * description.ulHeight);
        KzSideBySide(
            state, "surface_clear", "memset", 4,
            [&](size_t i) { surface->Clear(static_cast<ULONG>(i), 0.0, 0); },
            [&](size_t i) {
                std::memset(block.data(), static_cast<int>(i & 0xFF), block.size());
                benchmark::DoNotOptimize(block.data());
            });
        state.counters["bytes"] = static_cast<double>(block.size());
    }
    surface->NonDelegatingRelease();
    engine->Release();
    manager->Release();
}
BENCHMARK(BM_Clear)->Arg(8)->Arg(10)->ArgName("bits");

}  // namespace

BENCHMARK_MAIN();
