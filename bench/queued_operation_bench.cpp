// The queued operation frame measured on one thread: taking a decompress-frame operation from
// its pool, preparing it (output alias, key, input event), executing it and sending it home,
// side by side with the same frame codec called directly on the same surfaces. The
// difference is what the frame costs a request beyond its codec. Counters: the aliases the
// alias pool had to make (it reuses those that have come home) and the operations the pool
// holds after the run (no growth means no allocation per request).
// The engine is created through COM on the reserved profile, from the build's registry.
#include <benchmark/benchmark.h>

#include <objbase.h>

#include <cstdlib>
#include <cstring>

#include <IKzQuorEngineCreator.h>
#include <KzQuorEngineRecords.h>
#include <KzqRecordBuilders.h>
#include <KzqStandInComponents.h>

#include "com_bench_main.h"
#include "operations/KzqFrameDecompressionOperations.h"
#include "side_by_side.h"

namespace {

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Decompresses by writing one byte into the output and completing it; every other slot is
// not implemented.
class CBenchCodec : public CKzLightUnknown, public IKzcCodecFx
{
public:
    CBenchCodec() : CKzLightUnknown(u"CBenchCodec", nullptr) {}
    KZ_DECLARE_IUNKNOWN

#define KZ_BENCH_NOT_IMPLEMENTED(name, ...)                                                                            \
    STDMETHODIMP name(__VA_ARGS__) override { return KZ_E_NOT_IMPLEMENTED; }
    KZ_BENCH_NOT_IMPLEMENTED(CompressFrame, IKzSurface*, IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(CompressFields, IKzSurface*, IKzSurface*, IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFields, IKzSurface*, IKzSurface*, IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(GetCodecOption, void*, ULONG)
    KZ_BENCH_NOT_IMPLEMENTED(SetCodecOption, const void*, ULONG)
    KZ_BENCH_NOT_IMPLEMENTED(IsCodecOptionSupported, ULONG, BYTE*)
    KZ_BENCH_NOT_IMPLEMENTED(GetGOPDescription, IKzGroupOfPicturesDescriptor**, IKzSurface*, const BYTE*, ULONG)
    KZ_BENCH_NOT_IMPLEMENTED(GetGOPDescriptionEx, IKzGroupOfPicturesDescriptor**, IKzSurface*, const void*, void*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFrameFromGroupOfPictures, IKzSurface*, IKzGroupOfPicturesDescriptor*,
                             IKzSurface*, IKzGroupOfPicturesDescriptor*, INT, IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFieldsFromGroupOfPictures, IKzSurface*, IKzGroupOfPicturesDescriptor*,
                             IKzSurface*, IKzGroupOfPicturesDescriptor*, INT, IKzSurface*, IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(CompressFrameVideoAndVbi, IKzSurface*, IKzSurface*, IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFrameVideoAndVbi, IKzSurface*, IKzSurface*, IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(CompressFieldsVideoAndVbi, IKzSurface*, IKzSurface*, IKzSurface*, IKzSurface*,
                             IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFieldsVideoAndVbi, IKzSurface*, IKzSurface*, IKzSurface*, IKzSurface*,
                             IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFrameAndVBIFromGroupOfPictures, IKzSurface*, IKzGroupOfPicturesDescriptor*,
                             IKzSurface*, IKzGroupOfPicturesDescriptor*, INT, IKzSurface*, IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFieldsAndVBIFromGroupOfPictures, IKzSurface*, IKzGroupOfPicturesDescriptor*,
                             IKzSurface*, IKzGroupOfPicturesDescriptor*, INT, IKzSurface*, IKzSurface*, IKzSurface*,
                             IKzSurface*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFrameFx, IKzSurface*, IKzSurface*, IKzEffectSettings*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFieldsFx, IKzSurface*, IKzSurface*, IKzSurface*, IKzEffectSettings*,
                             IKzEffectSettings*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFrameFromGroupOfPicturesFX, IKzSurface*, IKzGroupOfPicturesDescriptor*,
                             IKzSurface*, IKzGroupOfPicturesDescriptor*, INT, IKzSurface*, IKzEffectSettings*)
    KZ_BENCH_NOT_IMPLEMENTED(DecompressFieldsFromGroupOfPicturesFX, IKzSurface*, IKzGroupOfPicturesDescriptor*,
                             IKzSurface*, IKzGroupOfPicturesDescriptor*, INT, IKzSurface*, IKzSurface*,
                             IKzEffectSettings*, IKzEffectSettings*)
#undef KZ_BENCH_NOT_IMPLEMENTED

    STDMETHODIMP DecompressFrame(IKzSurface* input, IKzSurface* output) override
    {
        SKzSurfaceBufferInfo info{};
        // The record states its own size before the call, as versioned structures of this kind do;
        // the braces above have already zeroed the address, so the test for 0 below also holds if
        // the call leaves it untouched.
        info.dwSize = sizeof(info);
        // The conditions run left to right, so the buffer is asked for only when both surfaces are
        // there, and the byte is written only through an address that is not 0. The address is a
        // 64-bit integer and goes through ULONG_PTR to become a pointer.
        if (input != nullptr && output != nullptr && SUCCEEDED(output->GetBufferInfo(0, 0, &info)) &&
            info.ui64Address != 0)
            *reinterpret_cast<BYTE*>(static_cast<ULONG_PTR>(info.ui64Address)) = 1;
        if (output != nullptr) {
            output->ReleaseBufferInfo(0, 0);
            // Completes one write per call, whether or not the byte was written. The direct side
            // raises the count by one before each call, so over a batch of 64 calls 64 raises meet
            // 64 completions and the count ends where it began.
            output->SignalWriteCompletion();
        }
        return S_OK;
    }
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Makes one 64x16 host surface and hands its reference to the caller, or returns null if the
// engine refuses. The codec touches a single byte, so the picture size adds nothing to its own
// work.
IKzSurface* MakeSurface(IKzQuorEngine* engine)
{
    const SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(64, 16);
    IKzSurface* surface = nullptr;
    return SUCCEEDED(engine->CreateSurface(&description, &surface)) ? surface : nullptr;
}

// Creates the engine, two surfaces, an alias pool, a codec and an operation pool, then times both
// paths over them. A failure before the engine exists returns at once; a later one skips the
// measurement and falls through to the common releases at the end.
void BM_PrepareAndExecute(benchmark::State& state)
{
    // The engine's required components come from the stand-in components.
    const CKzqStandInRegistry standIns;
    IKzQuorEngineCreator* creator = nullptr;
    IKzQuorEngine* engine = nullptr;
    if (FAILED(CoCreateInstance(CLSID_KzQuorEngineCreator, nullptr, CLSCTX_INPROC_SERVER, IID_IKzQuorEngineCreator,
                                reinterpret_cast<void**>(&creator)))) {
        state.SkipWithError("no engine creator in the registry");
        return;
    }
    const SKzQuorEngineBasicCreationDescription creation =
        KzqEngineBasicCreationDescription(keKzHardwareProfileReserved);
    const HRESULT created = creator->CreateEngine(&creation, &engine);
    // The creator is needed for this one call only. Releasing it before the result is tested
    // covers the failing path as well.
    creator->Release();
    if (FAILED(created)) {
        state.SkipWithError("no engine on the reserved profile");
        return;
    }
    // Either surface may be null here; both are tested together with the pool below, so that one
    // cleanup path serves every outcome.
    IKzSurface* input = MakeSurface(engine);
    IKzSurface* output = MakeSurface(engine);
    // One alias pool serves the whole run, so an alias that has come home can be taken by a later
    // request and the counter below covers all requests.
    CKzqAvContentPoolSurfaceAlias* aliases = new CKzqAvContentPoolSurfaceAlias(engine);
    CBenchCodec* codec = new CBenchCodec;
    IKzPoolManager* pool =
        CreateOperationPool<CKzqDecompressFrameOperation>(u"CKzqCodecAbstractor::DecompressFrame", KZQ_OPERATION_POOL_COUNT);
    if (input == nullptr || output == nullptr || pool == nullptr) {
        state.SkipWithError("no surfaces or no pool");
    } else {
        // The lambdas ignore their index: each call uses the same input, output and codec, which
        // leaves the operation frame as the difference between the two sides.
        KzSideBySide(
            state, "queued", "direct", 64,
            [&](size_t) {
                IUnknown* element = nullptr;
                if (FAILED(pool->GetElement(&element)))
                    return;
                IKzSerializedOperation* serialized = nullptr;
                element->QueryInterface(IID_IKzSerializedOperation, reinterpret_cast<void**>(&serialized));
                // PrepareOperation is called on the concrete class, not through the interface. The
                // downcast relies on the pool having been created for
                // CKzqDecompressFrameOperation, so the two types must change together.
                auto* operation = static_cast<CKzqDecompressFrameOperation*>(serialized);
                // Execute is called directly on this thread, with no serializer or wait in
                // between, and only after a successful preparation. A failed preparation still
                // goes on to the two releases.
                if (SUCCEEDED(operation->PrepareOperation(input, output, codec, aliases)))
                    serialized->Execute();
                // Two references are held, one from QueryInterface and one from GetElement. Both
                // must be dropped for the operation to return to its pool.
                serialized->Release();
                element->Release();
            },
            [&](size_t) {
                // The codec completes a write on the output in each call, so the matching raise
                // has to come first.
                output->IncrementWriteCount();
                codec->DecompressFrame(input, output);
            });
        // Both counters are read while the pools are still alive, as they are released below.
        state.counters["aliases_made"] = static_cast<double>(aliases->GetNumberOfAliasesCreated());
        // This counts free elements only. It stands for the pool's whole content because each call
        // has dropped its operation by now.
        state.counters["operations_in_pool"] =
            static_cast<double>(static_cast<IKzPoolManager2*>(pool)->GetNumberOfFreeElements());
    }
    // The users go before what they use: the pool of operations first, then codec, aliases and
    // surfaces. The pool and the surfaces are tested because a failed setup also arrives here;
    // codec and aliases come from new, which does not return null.
    if (pool != nullptr)
        pool->Release();
    codec->Release();
    aliases->Release();
    if (input != nullptr)
        input->Release();
    if (output != nullptr)
        output->Release();
    // The engine is released last, while standIns still exists: that local is destroyed only when
    // the function returns.
    engine->Release();
}
// Wall-clock time, not the thread's CPU time, decides how many iterations run.
BENCHMARK(BM_PrepareAndExecute)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The registry is passed in because the benchmark finds the engine creator through
    // CoCreateInstance, which needs the class to be registered.
    return KzComBenchMain(argc, argv, KZ_BENCH_REGISTRY);
}
