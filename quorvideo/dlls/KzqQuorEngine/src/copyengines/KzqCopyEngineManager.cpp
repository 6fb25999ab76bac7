/*
 * Owns one copy engine per transfer method and routes each media operation to the engine that can
 * carry it out. For copies, combinations and extractions the destination surface names the
 * transfer method for its source, and that number indexes the engine table; scaling and
 * de-interlacing use the LQ scaler engine, conversion options the CPU engine. A call is validated
 * first, and a failure up to that point completes the contents here. Once an engine has been
 * called, its failure is returned without further signalling, and its success is followed by a
 * change notification to the destination's buffer. CreateCopyEngines must run before operations
 * can find an engine.
 */
#include "copyengines/KzqCopyEngineManager.h"

#include <new>

#include <IKzQuorEngine.h>
#include <IKzSurface.h>
#include <IKzHostBufferEngine.h>
#include <KzExceptions.h>
#include <KzResultCodes.h>

#include "copyengines/KzqCPUCopy.h"
#include "copyengines/KzqFXDMACopy.h"
#include "copyengines/KzqGraphicEngineCopy.h"
#include "copyengines/KzqIODMACopy.h"
#include "copyengines/KzqLQScalerCopy.h"

namespace {

// The de-interlacing mode in which DeinterlaceSurface insists on a second source.
constexpr ULONG kDeinterlaceTwoSources = 1;

// Builds one engine; an exception of the common library or a failed allocation leaves
// the slot empty.
template <class Engine>
CKzqCopyEngine* MakeEngine(IKzQuorEngine* engine)
{
    try {
        // The nothrow form covers only the memory of the engine object itself; an allocation that
        // fails inside its constructor still throws, which is why bad_alloc is caught as well.
        return new (std::nothrow) Engine(engine);
    } catch (const CKzBaseException&) {
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

// The memory face of a surface, or empty.
TKzSmartPtr<IKzSurfaceMemoryPrivate> MemoryOf(IKzSurface* surface)
{
    // The surface must not be null. The result of the query is not looked at: callers test the
    // pointer for empty.
    TKzSmartPtr<IKzSurfaceMemoryPrivate> memory;
    surface->QueryInterface(IID_IKzSurfaceMemoryPrivate, reinterpret_cast<void**>(&memory));
    return memory;
}

}  // namespace

// The slots start out null, so destroying the manager before CreateCopyEngines has run deletes
// nothing.
CKzqCopyEngineManager::CKzqCopyEngineManager() : m_apEngines{}
{
}

CKzqCopyEngineManager::~CKzqCopyEngineManager()
{
    DestroyCopyEngines();
}

void CKzqCopyEngineManager::CreateCopyEngines(IKzQuorEngine* engine)
{
    // The slots are overwritten without deleting what they held, so DestroyCopyEngines must come
    // before a second call. The two graphic methods get an object each; sharing one between both
    // slots would delete it twice.
    m_apEngines[keKzqTransferGraphicEngine] = MakeEngine<CKzqGraphicEngineCopy>(engine);
    m_apEngines[keKzqTransferGraphicEngine2] = MakeEngine<CKzqGraphicEngineCopy>(engine);
    m_apEngines[keKzqTransferCPU] = MakeEngine<CKzqCPUCopy>(engine);
    m_apEngines[keKzqTransferLQScaler] = MakeEngine<CKzqLQScalerCopy>(engine);
    m_apEngines[keKzqTransferFXDMA] = MakeEngine<CKzqFXDMACopy>(engine);
    m_apEngines[keKzqTransferIODMA] = MakeEngine<CKzqIODMACopy>(engine);
    if (engine != nullptr)
        engine->GetAudioSamplesEngine(&m_pAudioSamplesEngine);
}

void CKzqCopyEngineManager::DestroyCopyEngines()
{
    // The loop variable is a reference to the slot, so the slot itself is nulled. This makes a
    // second call harmless, as when the destructor follows an explicit DestroyCopyEngines.
    for (CKzqCopyEngine*& engine : m_apEngines) {
        delete engine;
        engine = nullptr;
    }
    m_pAudioSamplesEngine = nullptr;
}

CKzqCopyEngine* CKzqCopyEngineManager::GetCopyEngine(ULONG transferMethod) const
{
    // A number beyond the table and a slot whose engine could not be built both give null, which
    // callers report as KZ_E_DEVICE_NOT_PRESENT.
    return transferMethod < KZQ_COPY_ENGINE_COUNT ? m_apEngines[transferMethod] : nullptr;
}

HRESULT CKzqCopyEngineManager::AttachGraphicDevice(IKzQuor3DDevice* device)
{
    // Each engine is offered the device even if an earlier one refused it; the individual results
    // are dropped and the answer is S_OK.
    for (CKzqCopyEngine* engine : m_apEngines)
        if (engine != nullptr)
            engine->AttachGraphicDevice(device);
    return S_OK;
}

HRESULT CKzqCopyEngineManager::DetachGraphicDevice()
{
    for (CKzqCopyEngine* engine : m_apEngines)
        if (engine != nullptr)
            engine->DetachGraphicDevice();
    return S_OK;
}

// The destination must not be null. The returned result is that of the query for the buffer; what
// the notification itself answers is dropped.
HRESULT CKzqCopyEngineManager::NotifyContentChanged(IKzSurface* destination)
{
    TKzSmartPtr<IKzSurfaceMemoryBuffer> buffer;
    const HRESULT hr = destination->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&buffer));
    if (SUCCEEDED(hr) && buffer)
        buffer->NotifyContentChanged();
    return hr;
}

HRESULT CKzqCopyEngineManager::FindEngine(IKzSurface* source, IKzSurface* destination, ULONG* transferMethod,
                                          CKzqCopyEngine** engine) const
{
    *transferMethod = keKzqTransferNone;
    *engine = nullptr;
    // The destination is asked, with the source as argument, because the method depends on the
    // pair and not on one surface alone.
    const HRESULT hr = destination->GetTransferMethod(source, transferMethod);
    if (FAILED(hr))
        return hr;
    *engine = GetCopyEngine(*transferMethod);
    return *engine ? S_OK : KZ_E_DEVICE_NOT_PRESENT;
}

// Finds the one engine that can serve both the video and the key transfer. On failure *engine may
// still point to the engine of the video method, so callers must go by the result and not by the
// pointer.
HRESULT CKzqCopyEngineManager::FindVideoAndKeyEngine(IKzSurface* videoSource, IKzSurface* videoDestination,
                                                     IKzSurface* keySource, IKzSurface* keyDestination,
                                                     CKzqCopyEngine** engine) const
{
    *engine = nullptr;
    if (videoSource == nullptr || videoDestination == nullptr || keySource == nullptr || keyDestination == nullptr)
        return KZ_E_INVALID_POINTER;
    // Only the presence of the memory interface is tested; the references are dropped again at the
    // end of the condition.
    if (!MemoryOf(videoDestination) || !MemoryOf(keyDestination) || !MemoryOf(videoSource) || !MemoryOf(keySource))
        return KZ_E_FAIL;
    ULONG videoMethod = keKzqTransferNone;
    ULONG keyMethod = keKzqTransferNone;
    HRESULT hr = videoDestination->GetTransferMethod(videoSource, &videoMethod);
    if (SUCCEEDED(hr))
        hr = keyDestination->GetTransferMethod(keySource, &keyMethod);
    // A single engine call handles video and key together, so the two methods must agree. If video
    // would go by keKzqTransferCPU and key by keKzqTransferFXDMA, the answer is KZ_E_FAIL.
    if (SUCCEEDED(hr) && videoMethod != keyMethod)
        hr = KZ_E_FAIL;
    *engine = GetCopyEngine(videoMethod);
    // An empty slot is reported only when nothing failed earlier, so that the first failure code
    // is kept.
    if (SUCCEEDED(hr) && *engine == nullptr)
        hr = KZ_E_DEVICE_NOT_PRESENT;
    return hr;
}

// ---- surfaces ----

HRESULT CKzqCopyEngineManager::CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                           IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                           ULONG option1, ULONG option2)
{
    // Completes both contents with the code and hands it back for the return. It may be used only
    // until the engine is called.
    auto fail = [&](HRESULT code) {
        CKzqCopyEngine::SignalCopyCompletion(source, destination, code);
        return code;
    };
    if (source == nullptr || destination == nullptr)
        return fail(KZ_E_INVALID_POINTER);
    TKzSmartPtr<IKzSurfaceMemoryPrivate> destinationMemory = MemoryOf(destination);
    TKzSmartPtr<IKzSurfaceMemoryPrivate> sourceMemory = MemoryOf(source);
    if (!destinationMemory || !sourceMemory)
        return fail(KZ_E_FAIL);
    ULONG transferMethod = keKzqTransferNone;
    CKzqCopyEngine* engine = nullptr;
    HRESULT hr = FindEngine(source, destination, &transferMethod, &engine);
    if (FAILED(hr))
        return fail(hr);
    SKzSurfaceRectangle clippedSource{};
    SKzSurfaceRectangle clippedDestination{};
    // The two rectangles are clipped independently, each against its own surface. The engine
    // receives the clipped copies, so its rectangle pointers are not null whatever the caller
    // passed.
    hr = sourceMemory->ClipRectangle(sourceRectangle, &clippedSource);
    if (SUCCEEDED(hr))
        hr = destinationMemory->ClipRectangle(destinationRectangle, &clippedDestination);
    if (FAILED(hr))
        return fail(hr);
    hr = engine->CopySurface(source, &clippedSource, destination, &clippedDestination, option1, option2);
    // No completion here: an engine that refuses a copy has already completed the contents itself.
    if (FAILED(hr))
        return hr;
    return NotifyContentChanged(destination);
}

HRESULT CKzqCopyEngineManager::CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource,
                                                          IKzSurface* destination, ULONG option, BYTE flag)
{
    auto fail = [&](HRESULT code) {
        CKzqCopyEngine::SignalCombineCompletion(videoSource, keySource, destination, code);
        return code;
    };
    CKzqCopyEngine* engine = nullptr;
    // The destination is passed twice, as the target of the video and of the key, so both sources
    // must reach it by the same method.
    HRESULT hr = FindVideoAndKeyEngine(videoSource, destination, keySource, destination, &engine);
    if (FAILED(hr))
        return fail(hr);
    hr = engine->CombineVideoAndKeySurfaces(videoSource, keySource, destination, option, flag);
    if (FAILED(hr))
        return hr;
    return NotifyContentChanged(destination);
}

HRESULT CKzqCopyEngineManager::ExtractVideoAndKeySurfaces(IKzSurface* source, IKzSurface* videoDestination,
                                                          IKzSurface* keyDestination, ULONG option)
{
    auto fail = [&](HRESULT code) {
        CKzqCopyEngine::SignalExtractCompletion(source, videoDestination, keyDestination, code);
        return code;
    };
    CKzqCopyEngine* engine = nullptr;
    // Here the source is the one passed twice, since video and key leave the same surface for two
    // destinations.
    HRESULT hr = FindVideoAndKeyEngine(source, videoDestination, source, keyDestination, &engine);
    if (FAILED(hr))
        return fail(hr);
    hr = engine->ExtractVideoAndKeySurfaces(source, videoDestination, keyDestination, option);
    if (FAILED(hr))
        return hr;
    // Both buffers are notified; the caller gets the result for the key destination only.
    NotifyContentChanged(videoDestination);
    return NotifyContentChanged(keyDestination);
}

// The checks and clipping shared by the two scaling operations. The steps run only while hr is a
// success, which also guarantees that the memory pointers are set before they are used. No
// transfer method is asked for, because the LQ scaler engine is fixed.
HRESULT CKzqCopyEngineManager::PrepareScale(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                            IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                            SKzSurfaceRectangle* clippedSource,
                                            SKzSurfaceRectangle* clippedDestination)
{
    HRESULT hr = S_OK;
    TKzSmartPtr<IKzSurfaceMemoryPrivate> destinationMemory;
    TKzSmartPtr<IKzSurfaceMemoryPrivate> sourceMemory;
    if (source == nullptr || destination == nullptr) {
        hr = KZ_E_INVALID_POINTER;
    } else {
        destinationMemory = MemoryOf(destination);
        sourceMemory = MemoryOf(source);
        if (!destinationMemory || !sourceMemory)
            hr = KZ_E_FAIL;
        else if (GetCopyEngine(keKzqTransferLQScaler) == nullptr)
            hr = KZ_E_DEVICE_NOT_PRESENT;
    }
    if (SUCCEEDED(hr))
        hr = sourceMemory->ClipRectangle(sourceRectangle, clippedSource);
    if (SUCCEEDED(hr))
        hr = destinationMemory->ClipRectangle(destinationRectangle, clippedDestination);
    // The single place where a failed preparation completes the contents, so the callers just
    // return the code.
    if (FAILED(hr))
        CKzqCopyEngine::SignalCopyCompletion(source, destination, hr);
    return hr;
}

HRESULT CKzqCopyEngineManager::ScaleSurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                            ULONG parameter1, IKzSurface* destination,
                                            const SKzSurfaceRectangle* destinationRectangle, ULONG parameter2,
                                            ULONG parameter3, const ULONG* values, ULONG parameter4)
{
    SKzSurfaceRectangle clippedSource{};
    SKzSurfaceRectangle clippedDestination{};
    HRESULT hr =
        PrepareScale(source, sourceRectangle, destination, destinationRectangle, &clippedSource, &clippedDestination);
    if (FAILED(hr))
        return hr;
    // The engine needs no null check, because PrepareScale fails when its slot is empty.
    hr = GetCopyEngine(keKzqTransferLQScaler)
             ->ScaleSurface(source, &clippedSource, parameter1, destination, &clippedDestination, parameter2,
                            parameter3, values, parameter4);
    if (FAILED(hr))
        return hr;
    return NotifyContentChanged(destination);
}

HRESULT CKzqCopyEngineManager::ScaleSurfaceWithPolarity(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                                        IKzSurface* destination,
                                                        const SKzSurfaceRectangle* destinationRectangle,
                                                        const ULONG* values, ULONG parameter1, ULONG parameter2,
                                                        ULONG parameter3, ULONG parameter4)
{
    SKzSurfaceRectangle clippedSource{};
    SKzSurfaceRectangle clippedDestination{};
    HRESULT hr =
        PrepareScale(source, sourceRectangle, destination, destinationRectangle, &clippedSource, &clippedDestination);
    if (FAILED(hr))
        return hr;
    // As in ScaleSurface, PrepareScale has already made sure that the scaler engine exists.
    hr = GetCopyEngine(keKzqTransferLQScaler)
             ->ScaleSurfaceWithPolarity(source, &clippedSource, destination, &clippedDestination, values, parameter1,
                                        parameter2, parameter3, parameter4);
    if (FAILED(hr))
        return hr;
    return NotifyContentChanged(destination);
}

HRESULT CKzqCopyEngineManager::DeinterlaceSurface(IKzSurface* firstSource, IKzSurface* secondSource,
                                                  ULONG parameterA, IKzSurface* destination, ULONG parameterB,
                                                  IUnknown* context, ULONG mode, ULONG parameterC)
{
    // The copy completion takes only one source, so the second is completed separately; when it is
    // null, that step does nothing.
    auto fail = [&](HRESULT code) {
        CKzqCopyEngine::SignalCopyCompletion(firstSource, destination, code);
        CKzqCopyEngine::SignalReadCompletion(secondSource);
        return code;
    };
    // The context is required in every mode, the second source only in mode 1. With a null second
    // source, mode 1 answers KZ_E_INVALID_POINTER, while another mode passes the null on to the
    // engine.
    if (firstSource == nullptr || destination == nullptr || context == nullptr ||
        (mode == kDeinterlaceTwoSources && secondSource == nullptr))
        return fail(KZ_E_INVALID_POINTER);
    CKzqCopyEngine* const engine = GetCopyEngine(keKzqTransferLQScaler);
    if (engine == nullptr)
        return fail(KZ_E_DEVICE_NOT_PRESENT);
    // The surfaces go to the engine whole: this operation has no rectangles to clip and does not
    // test for the memory interface.
    const HRESULT hr = engine->DeinterlaceSurface(firstSource, secondSource, parameterA, destination, parameterB,
                                                  context, mode, parameterC);
    if (FAILED(hr))
        return hr;
    return NotifyContentChanged(destination);
}

HRESULT CKzqCopyEngineManager::SetConversionOptions(const SKzConversionOptions* options)
{
    if (options == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // The size must match exactly, so a caller built with a different layout of the structure is
    // turned away before a field is read by the engine.
    if (options->dwSize != sizeof(SKzConversionOptions))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    CKzqCopyEngine* const engine = GetCopyEngine(keKzqTransferCPU);
    if (engine == nullptr)
        return KZ_E_DEVICE_NOT_PRESENT;
    // Only the CPU engine receives the options. No contents are involved, so failures are reported
    // by the result alone.
    return engine->SetConversionOptions(options);
}
