// The engine's thin slots: the Win32 calls it wraps, the copy operations carried out by its
// copy engine manager, and the operations of the neighbours that come later.
#include <IKzAudioSamples.h>
#include <IKzEffect.h>
#include <IKzQuor3DDevice.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <objbase.h>

#include "engine/KzqDeInterlacerContext.h"
#include "engine/KzqQuorEngine.h"
#include "engine/KzqQuorEngineHelpers.h"

using kzq_engine::Refuse;

STDMETHODIMP_(BOOL) CKzqQuorEngine::SetEvent(HANDLE event)
{
    // The leading :: is needed. Inside the class the plain name finds this method, which would
    // then call itself without end. The same holds for the other wrappers whose names equal the
    // Win32 function's.
    return ::SetEvent(event);
}
STDMETHODIMP_(BOOL) CKzqQuorEngine::ResetEvent(HANDLE event)
{
    return ::ResetEvent(event);
}

STDMETHODIMP_(HANDLE) CKzqQuorEngine::OpenEvent(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name)
{
    // The A function is named outright because the name is a narrow string, whatever character set
    // the build uses. A failure is a null handle, as from Win32 itself.
    return ::OpenEventA(desiredAccess, inheritHandle, name);
}

STDMETHODIMP_(BOOL) CKzqQuorEngine::CloseHandle(HANDLE object)
{
    return ::CloseHandle(object);
}

STDMETHODIMP_(HANDLE)
CKzqQuorEngine::CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    // Also the narrow function, for the same reason as in OpenEvent. The handle belongs to the
    // caller, who closes it, for instance through CloseHandle above.
    return ::CreateEventA(attributes, manualReset, initialState, name);
}

STDMETHODIMP_(DWORD) CKzqQuorEngine::WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    // Blocks the calling thread. The wait result comes back as Win32 gives it, so a timeout or a
    // failed wait is a DWORD to compare and not an HRESULT.
    return ::WaitForSingleObject(object, milliseconds);
}

STDMETHODIMP_(DWORD)
CKzqQuorEngine::WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    // The count is neither checked nor split into several waits, so the Win32 limit of
    // MAXIMUM_WAIT_OBJECTS applies to one call.
    return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

// ---- Copy operations: carried out by the copy engine manager, arguments and results unchanged ----
// The audio operations name the audio engine by an index into the engine's first priority
// list; an index past the list is refused, its contents completed, before anything moves.

STDMETHODIMP CKzqQuorEngine::ApplyVolume(IKzAudioSamples* source, IKzAudioSamples* destination,
                                         const SKzaVolumeRamp* ramps, ULONG rampCount, ULONG engineIndex)
{
    // The pattern of the audio operations that follow. On a bad index the manager is not reached,
    // so the contents must be completed here. Every content passed in has to be named to Refuse,
    // sources in the first list and destinations in the second, together with the failure code;
    // one left out would not be completed by this path.
    if (!IsEngineIndex(engineIndex)) {
        return Refuse({source}, {destination}, KZ_E_INVALID_PARAMETER);
    }
    return m_oCopyEngineManager.ApplyVolume(source, destination, ramps, rampCount, engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination,
                                              ULONG engineIndex)
{
    if (!IsEngineIndex(engineIndex)) {
        return Refuse({source}, {destination}, KZ_E_INVALID_PARAMETER);
    }
    return m_oCopyEngineManager.CopyAudioSamples(source, destination, engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesMonoToStereo(IKzAudioSamples* firstSource, IKzAudioSamples* secondSource,
                                                          IKzAudioSamples* destination, ULONG engineIndex)
{
    if (!IsEngineIndex(engineIndex)) {
        // Both sources are named, since both were handed over for this operation.
        return Refuse({firstSource, secondSource}, {destination}, KZ_E_INVALID_PARAMETER);
    }
    return m_oCopyEngineManager.CopyAudioSamplesMonoToStereo(firstSource, secondSource, destination, engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesStereoToMono(IKzAudioSamples* source, IKzAudioSamples* firstDestination,
                                                          IKzAudioSamples* secondDestination, ULONG engineIndex)
{
    if (!IsEngineIndex(engineIndex)) {
        // One source and two destinations; both destinations are completed with the failure.
        return Refuse({source}, {firstDestination, secondDestination}, KZ_E_INVALID_PARAMETER);
    }
    return m_oCopyEngineManager.CopyAudioSamplesStereoToMono(source, firstDestination, secondDestination,
                                                             engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesMonoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                                       IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                                                       ULONG rampCount, ULONG engineIndex)
{
    if (!IsEngineIndex(engineIndex)) {
        // The number of sources is known only at run time, so they cannot be written as a braced
        // list for Refuse. They are completed from the array first, and Refuse then gets an empty
        // source list and deals with the destination alone.
        kzq_engine::CompleteSources(sources, sourceCount);
        return Refuse({}, {destination}, KZ_E_INVALID_PARAMETER);
    }
    return m_oCopyEngineManager.CopyAudioSamplesMonoToMux(sources, sourceCount, destination, ramps, rampCount,
                                                          engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesStereoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                                         IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                                                         ULONG rampCount, ULONG engineIndex)
{
    if (!IsEngineIndex(engineIndex)) {
        // Same split as in CopyAudioSamplesMonoToMux: the array here, the single destination
        // through Refuse.
        kzq_engine::CompleteSources(sources, sourceCount);
        return Refuse({}, {destination}, KZ_E_INVALID_PARAMETER);
    }
    return m_oCopyEngineManager.CopyAudioSamplesStereoToMux(sources, sourceCount, destination, ramps, rampCount,
                                                            engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesMuxToMono(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                                       ULONG destinationCount, const SKzaVolumeRamp* ramps,
                                                       ULONG rampCount, ULONG engineIndex)
{
    if (!IsEngineIndex(engineIndex)) {
        // The mirror image of the mux operations above: here the destinations are the array. They
        // need the failure code as an argument, which CompleteSources does not take, so the same
        // code appears twice and the two places must agree.
        kzq_engine::CompleteDestinations(destinations, destinationCount, KZ_E_INVALID_PARAMETER);
        return Refuse({source}, {}, KZ_E_INVALID_PARAMETER);
    }
    return m_oCopyEngineManager.CopyAudioSamplesMuxToMono(source, destinations, destinationCount, ramps, rampCount,
                                                          engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesMuxToStereo(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                                         ULONG destinationCount, const SKzaVolumeRamp* ramps,
                                                         ULONG rampCount, ULONG engineIndex)
{
    if (!IsEngineIndex(engineIndex)) {
        // As in CopyAudioSamplesMuxToMono, the destinations are completed with the code that the
        // method then returns, and Refuse completes the one source.
        kzq_engine::CompleteDestinations(destinations, destinationCount, KZ_E_INVALID_PARAMETER);
        return Refuse({source}, {}, KZ_E_INVALID_PARAMETER);
    }
    return m_oCopyEngineManager.CopyAudioSamplesMuxToStereo(source, destinations, destinationCount, ramps, rampCount,
                                                            engineIndex);
}

// The surface operations take no engine index, so nothing is checked or completed at this level.
// Any refusal is the copy engine manager's.
STDMETHODIMP CKzqQuorEngine::CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                         IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                         ULONG option1, ULONG option2)
{
    return m_oCopyEngineManager.CopySurface(source, sourceRectangle, destination, destinationRectangle, option1,
                                            option2);
}

// Several neighbouring arguments here are of the same ULONG type, so a changed order would still
// compile. The call below must keep the order of the signature.
STDMETHODIMP CKzqQuorEngine::ScaleSurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                          ULONG parameter1, IKzSurface* destination,
                                          const SKzSurfaceRectangle* destinationRectangle, ULONG parameter2,
                                          ULONG parameter3, const ULONG* values, ULONG parameter4)
{
    return m_oCopyEngineManager.ScaleSurface(source, sourceRectangle, parameter1, destination, destinationRectangle,
                                             parameter2, parameter3, values, parameter4);
}

// The arguments are ordered differently from ScaleSurface: the destination follows the source
// rectangle directly, and the values come before all four numbered parameters. One call cannot be
// turned into the other by adding an argument.
STDMETHODIMP CKzqQuorEngine::ScaleSurfaceWithPolarity(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                                      IKzSurface* destination,
                                                      const SKzSurfaceRectangle* destinationRectangle,
                                                      const ULONG* values, ULONG parameter1, ULONG parameter2,
                                                      ULONG parameter3, ULONG parameter4)
{
    return m_oCopyEngineManager.ScaleSurfaceWithPolarity(source, sourceRectangle, destination, destinationRectangle,
                                                         values, parameter1, parameter2, parameter3, parameter4);
}

STDMETHODIMP CKzqQuorEngine::DeinterlaceSurface(IKzSurface* firstSource, IKzSurface* secondSource, ULONG parameter1,
                                                IKzSurface* destination, ULONG parameter2, IUnknown* context,
                                                ULONG mode, ULONG parameter3)
{
    return m_oCopyEngineManager.DeinterlaceSurface(firstSource, secondSource, parameter1, destination, parameter2,
                                                   context, mode, parameter3);
}

STDMETHODIMP CKzqQuorEngine::CombineVideoAndKeySurfacesDefault(IKzSurface* videoSource, IKzSurface* keySource,
                                                               IKzSurface* destination, ULONG option)
{
    // Goes through the engine's own fuller method with the flag 0 instead of calling the manager,
    // so both forms share one path and a change made there reaches this one too.
    return CombineVideoAndKeySurfaces(videoSource, keySource, destination, option, 0);
}

STDMETHODIMP CKzqQuorEngine::ExtractVideoAndKeySurfaces(IKzSurface* source, IKzSurface* videoDestination,
                                                        IKzSurface* keyDestination, ULONG option)
{
    return m_oCopyEngineManager.ExtractVideoAndKeySurfaces(source, videoDestination, keyDestination, option);
}

STDMETHODIMP CKzqQuorEngine::DuplicateAudioSamples(IKzAudioSamples* source, ULONG sourceOffset,
                                                   IKzAudioSamples* destination, ULONG destinationOffset, ULONG length,
                                                   ULONG engineIndex)
{
    // Only the engine index is checked here. Offsets and length go on to the manager as given.
    if (!IsEngineIndex(engineIndex)) {
        return Refuse({source}, {destination}, KZ_E_INVALID_PARAMETER);
    }
    return m_oCopyEngineManager.DuplicateAudioSamples(source, sourceOffset, destination, destinationOffset, length,
                                                      engineIndex);
}

STDMETHODIMP CKzqQuorEngine::SetConversionOptions(const SKzConversionOptions* options)
{
    // The pointer is passed on without a check, null included; what null means is up to the
    // manager.
    return m_oCopyEngineManager.SetConversionOptions(options);
}

STDMETHODIMP CKzqQuorEngine::CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource,
                                                        IKzSurface* destination, ULONG option, BYTE flag)
{
    return m_oCopyEngineManager.CombineVideoAndKeySurfaces(videoSource, keySource, destination, option, flag);
}

STDMETHODIMP CKzqQuorEngine::CreateAudioResampler(const SKzAudioSamplesFormat* sourceFormat,
                                                  const SKzAudioSamplesFormat* destinationFormat, IUnknown** resampler,
                                                  ULONG engineIndex)
{
    // No audio contents are involved, so there is nothing for Refuse to complete. The out pointer
    // is cleared instead, and tested first because it may itself be null: with a bad index and a
    // null pointer the answer is still KZ_E_INVALID_PARAMETER.
    if (!IsEngineIndex(engineIndex)) {
        if (resampler)
            *resampler = nullptr;
        return KZ_E_INVALID_PARAMETER;
    }
    return m_oCopyEngineManager.CreateAudioResampler(sourceFormat, destinationFormat, resampler, engineIndex);
}

STDMETHODIMP CKzqQuorEngine::ProcessAudioResampler(IKzAudioSamples* source, IKzAudioSamples* destination, LONG mode,
                                                   IUnknown* resampler, ULONG engineIndex)
{
    if (!IsEngineIndex(engineIndex))
        return Refuse({source}, {destination}, KZ_E_INVALID_PARAMETER);
    return m_oCopyEngineManager.ProcessAudioResampler(source, destination, mode, resampler, engineIndex);
}

// ---- Operations of neighbours that come later ----
// Codec abstractors, file readers and writers, work contents, IEEE 1394 and transport
// streams.

namespace {

// What an operation of a neighbour not built yet answers: its arguments are checked as the
// operation will check them, then KZ_E_NOT_IMPLEMENTED with nothing handed out.
HRESULT NotBuilt(IUnknown** out, bool argumentsGiven = true)
{
    // Cleared before the arguments are judged, so a caller who passes a null class also finds null
    // in the output and not an old value.
    if (out != nullptr)
        *out = nullptr;
    // Missing arguments are reported ahead of the missing operation. CreateCodecAbstractor with a
    // null class answers KZ_E_INVALID_PARAMETER, with a class KZ_E_NOT_IMPLEMENTED.
    if (out == nullptr || !argumentsGiven)
        return KZ_E_INVALID_PARAMETER;
    return KZ_E_NOT_IMPLEMENTED;
}

}  // namespace

STDMETHODIMP CKzqQuorEngine::CreateCodecAbstractor(const CLSID* codecClass, IUnknown** abstractor)
{
    return NotBuilt(abstractor, codecClass != nullptr);
}
STDMETHODIMP CKzqQuorEngine::CreateCodecAbstractorEx(const CLSID* codecClass, IUnknown** abstractor)
{
    return NotBuilt(abstractor, codecClass != nullptr);
}
STDMETHODIMP CKzqQuorEngine::CreateQuorWriter(IUnknown** writer)
{
    // With no input to judge, the second argument of NotBuilt keeps its default of true and the
    // out pointer alone decides the answer.
    return NotBuilt(writer);
}
STDMETHODIMP CKzqQuorEngine::CreateQuorReader(IUnknown** reader)
{
    return NotBuilt(reader);
}

// The first two parameters are unnamed and have no part in the answer: a null first argument still
// gets KZ_E_NOT_IMPLEMENTED as long as the out pointer is given.
STDMETHODIMP CKzqQuorEngine::CreateQuor1394Reader(IUnknown*, ULONG, IUnknown** reader)
{
    return NotBuilt(reader);
}
STDMETHODIMP CKzqQuorEngine::CreateQuor1394Writer(IUnknown*, ULONG, IUnknown** writer)
{
    return NotBuilt(writer);
}
STDMETHODIMP CKzqQuorEngine::CreateMediaReader(IUnknown** reader)
{
    return NotBuilt(reader);
}
STDMETHODIMP CKzqQuorEngine::CreateMediaWriter(IUnknown** writer)
{
    return NotBuilt(writer);
}
STDMETHODIMP CKzqQuorEngine::CreateTSEncoder(IUnknown** encoder)
{
    return NotBuilt(encoder);
}
STDMETHODIMP CKzqQuorEngine::CreateMPEG2TSMuxer(IUnknown** muxer)
{
    return NotBuilt(muxer);
}

// ---- Effects ----

namespace {

// Profiles whose effects must render on the GPU: a renderer that could only be made
// without it is refused there.
bool NeedsGpuRenderer(ULONG profileType)
{
    // A profile that is not listed falls to the default and may run effects on the CPU. A new
    // profile that must have the GPU has to be added here.
    switch (profileType) {
    case 2: case 4: case 6: case 8: case 9: case 11: case 14: case 15: case 21: case 23: case 24: case 25:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The effect's renderer on the GPU when the effect has one and the engine a 3D device, or
// on the CPU. An effect with no renderer the engine can use is refused with a failure:
// KZ_E_DEVICE_NOT_PRESENT when only the missing 3D device stands in the way,
// KZ_E_NOT_SUPPORTED when the effect has no renderer at all.
STDMETHODIMP CKzqQuorEngine::CreateEffect(const CLSID* effectClass, IKzEffect** effect)
{
    if (effect != nullptr)
        *effect = nullptr;
    if (effectClass == nullptr || effect == nullptr)
        return KZ_E_INVALID_PARAMETER;
    TKzSmartPtr<IKzEffectRendererFactory> factory;
    // The effect class is created in the caller's process and asked directly for its renderer
    // factory, so COM must be initialized on the calling thread. A class without that interface
    // fails here with COM's own code.
    HRESULT hr = CoCreateInstance(*effectClass, nullptr, CLSCTX_INPROC_SERVER, IID_IKzEffectRendererFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    // Guards against a class that reports success but gives no factory; the calls below go through
    // this pointer.
    if (!factory)
        return KZ_E_FAIL;
    TKzSmartPtr<IKzQuor3DDevice> device;
    // Both a success code and a pointer are required. An engine without a component manager counts
    // as having no device. The device is not handed to the factory; it only helps to decide below
    // whether the effect can be accepted.
    const bool hasDevice = SUCCEEDED(Get3DDevice(&device)) && device;
    SKzEffectInfo information{};
    // The size is filled in before the call to tell the factory which layout of the structure it
    // is writing to.
    information.dwSize = sizeof(information);
    hr = factory->GetEffectInfo(Engine(), &information);
    if (FAILED(hr))
        return hr;
    const bool gpu = information.bHasGpuRenderer != 0 && hasDevice;
    // An effect with a CPU renderer passes whether or not there is a device. One with a GPU
    // renderer only, on an engine without a device, gets KZ_E_DEVICE_NOT_PRESENT; one with neither
    // gets KZ_E_NOT_SUPPORTED.
    if (!gpu && information.bHasCpuRenderer == 0)
        return information.bHasGpuRenderer != 0 ? KZ_E_DEVICE_NOT_PRESENT : KZ_E_NOT_SUPPORTED;

    // The third priority list, the same one the component manager receives on its own when
    // components are created. The choice made above is not passed along: the factory gets the
    // engine and this list and picks the renderer itself.
    const SKzThreadPriorityList& list = m_asPriorityLists[2].sList;
    hr = factory->CreateEffect(Engine(), list.ulCount, list.pulPriorities, effect);
    // This code can come together with a finished effect, so the pointer is looked at as well.
    // Under profile 3 such an effect is kept and the result becomes S_OK. Under profile 4, which
    // needs the GPU, the case goes on to the refusal below.
    if (hr == KZ_E_HW_RENDERER_CREATION_FAILED && *effect != nullptr && !NeedsGpuRenderer(ProfileType()))
        return S_OK;  // the effect renders without the GPU
    // Success without an effect is treated as a failure too, so a caller who sees success has an
    // object.
    if (FAILED(hr) || *effect == nullptr) {
        // An effect that came with a failure still holds a reference. A caller who sees a failure
        // will not release it, so that is done here before the pointer is cleared.
        if (*effect != nullptr)
            (*effect)->Release();
        *effect = nullptr;
        // The factory's own failure is kept where there is one; KZ_E_FAIL stands in when it
        // reported success but gave nothing.
        return FAILED(hr) ? hr : KZ_E_FAIL;
    }
    return hr;
}

// ---- The de-interlacer context ----

STDMETHODIMP CKzqQuorEngine::CreateDeInterlacerContext(IUnknown** context)
{
    if (context == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *context = nullptr;
    // A failure to begin with, as in BuildSurface: the constructor reports through this variable.
    HRESULT hr = KZ_E_FAIL;
    // The driver manager is passed on without a null check, so judging it is left to the context's
    // constructor.
    IKzqKernelDriverManager* manager = m_pDriverManager;
    CKzqDeInterlacerContext* made = kzq_engine::MakeObject<CKzqDeInterlacerContext>(
        [&] { return new (std::nothrow) CKzqDeInterlacerContext(manager, &hr); }, &hr);
    // Handed out as a plain IUnknown, so clients hold the context without knowing its class. As in
    // BuildSurface, hr is read after the statement that makes the object, when the constructor has
    // already reported.
    return kzq_engine::HandOut(made, hr, IID_IUnknown, reinterpret_cast<void**>(context));
}
