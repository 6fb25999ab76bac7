// Stand-in components: each factory's creation operation hands out a small object that
// answers IUnknown and stands for the component; the host buffer engine and the
// audio-samples engine answer every operation with KZ_E_NOT_IMPLEMENTED and complete the
// contents they were given, so that no caller waits for them. Every component records its
// creation and its release, and a client can make a chosen creation fail (see
// KzExampleComponentsControl.h). The module keeps no state of its own.
#include "KzExampleComponents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include <IKzAVContent.h>
#include <IKzAudioMixer.h>
#include <IKzAudioSamples.h>
#include <IKzCompositor.h>
#include <IKzDVAudio.h>
#include <IKzHostBufferEngineAbstractorFactory.h>
#include <IKzQuor1394ControlFactory.h>
#include <IKzSlowMotion.h>
#include <IKzSurface.h>
#include <IKzVancPacketExtractor.h>
#include <IKzVancPacketInserter.h>
#include <IKzVancRadudirer.h>
#include <IKzqAudioSamplesEngineFactory.h>
#include <KzResultCodes.h>

#include "KzExampleComponentsControl.h"

namespace {

// The outcome an entry selects for its component: the bare name gives Fail, a trailing "!" gives
// FailWithComponent and a trailing "?" gives Empty. A name without an entry stays Normal.
enum class EMode
{
    Normal,
    Fail,
    FailWithComponent,
    Empty,
};

// What the client asked of this component's creation.
EMode ModeOf(const char* name)
{
    // The variable is looked up on every call and not cached, so a client in the same process can
    // change the list between two creations.
    const char* list = std::getenv(KZ_EXAMPLE_COMPONENTS_FAIL);
    if (list == nullptr)
        return EMode::Normal;
    const std::string entries(list);
    size_t start = 0;
    // The bound is inclusive because an empty list or a trailing comma leaves start equal to the
    // size; the entry is then empty and matches no name. For "A,B!" (size 4) the entries are "A"
    // at 0 and "B!" at 2, after which start becomes 5 and the loop ends.
    while (start <= entries.size()) {
        size_t end = entries.find(',', start);
        if (end == std::string::npos)
            end = entries.size();
        const std::string entry = entries.substr(start, end - start);
        // The comparison is exact: case counts and blanks are not trimmed, so in "AudioMixer,
        // SlowMotion" the second entry keeps its leading blank and matches nothing. The first
        // matching entry wins, so "SlowMotion?,SlowMotion" gives Empty.
        if (entry == name)
            return EMode::Fail;
        if (entry == std::string(name) + "!")
            return EMode::FailWithComponent;
        if (entry == std::string(name) + "?")
            return EMode::Empty;
        start = end + 1;
    }
    return EMode::Normal;
}

// One line appended to the client's record file; a line is written whole.
void Record(const char* event, const char* name)
{
    // An empty path counts as unset, so setting the variable to nothing also turns recording off.
    const char* path = std::getenv(KZ_EXAMPLE_COMPONENTS_LOG);
    if (path == nullptr || *path == 0)
        return;
    const std::string line = std::string(event) + " " + name + "\n";
    // O_APPEND puts each write at the current end of the file, so components recording from
    // several threads or processes add to the file instead of overwriting each other. Opening and
    // closing it for every line means no descriptor has to be kept between calls.
    const int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Recording is best effort: a file that cannot be opened drops the line and leaves the
    // creation or release itself unaffected.
    if (file < 0)
        return;
    const ssize_t written = write(file, line.data(), line.size());
    (void)written;
    close(file);
}

// The completion of contents nobody will work on: read completion of the sources; the
// failure as last error, then write completion, of the destinations.
HRESULT Refuse(std::initializer_list<IKzAVContent*> sources, std::initializer_list<IKzAVContent*> destinations)
{
    // Null contents are skipped here and below, so callers pass their parameters on without
    // checking them first.
    for (IKzAVContent* source : sources)
        if (source)
            source->SignalReadCompletion();
    for (IKzAVContent* destination : destinations)
        if (destination) {
            // The error is set before the completion is signalled, so a thread woken by the
            // completion already finds the failure. In the opposite order it could take the
            // untouched contents for a finished result.
            destination->SetLastError(KZ_E_NOT_IMPLEMENTED);
            destination->SignalWriteCompletion();
        }
    // The result is the same code that the destinations carry, so an operation can return this
    // call directly.
    return KZ_E_NOT_IMPLEMENTED;
}

// Does the work of Refuse for an array whose length is known only at run time, which an
// initializer list cannot hold. Contents go through one at a time, and the result is dropped
// because the caller returns its own. A null array is accepted whatever the count, and null
// elements are skipped by Refuse.
template <class T>
void RefuseAll(T* const* contents, ULONG count, bool destinations)
{
    for (ULONG i = 0; contents != nullptr && i < count; ++i) {
        if (destinations)
            Refuse({}, {contents[i]});
        else
            Refuse({contents[i]}, {});
    }
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// A component object with the faces given; born with the reference its factory hands out.
template <class... TFaces>
class CStandInComponent : public TFaces..., public CKzLightUnknown
{
public:
    // The name is both the label in the record file and the key that ModeOf looked up before the
    // object was made.
    explicit CStandInComponent(const char* name)
        : CKzLightUnknown(u"CKzExampleStandInComponent", nullptr)
        , m_pszName(name)
    {
        Record("create", m_pszName);
    }
    // Runs when the object is destroyed, so a component still held by somebody shows as a "create"
    // line without its "release" line.
    ~CStandInComponent() override { Record("release", m_pszName); }

    KZ_DECLARE_IUNKNOWN

private:
    // Held as a bare pointer and read again in the destructor, so the text must outlive the
    // object. The factories pass string literals, which do.
    const char* m_pszName;
};

// Operations that move pictures between surfaces end in Refuse, which releases anyone waiting on
// any of the surfaces. Rectangles, flags and the other parameters are ignored.
class CStandInHostBufferEngine : public CStandInComponent<IKzHostBufferEngine>
{
public:
    using CStandInComponent::CStandInComponent;

    STDMETHODIMP CopySurface(IKzSurface* source, const SKzSurfaceRectangle*, IKzSurface* destination,
                             const SKzSurfaceRectangle*, ULONG, ULONG) override
    {
        return Refuse({source}, {destination});
    }
    // A surface's own clear, not a copy between contents: it is left as it was.
    STDMETHODIMP ClearSurface(IKzSurface*, ULONG, FLOAT, ULONG) override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP SetConversionOptions(const SKzConversionOptions*) override { return KZ_E_NOT_IMPLEMENTED; }
    // Both sources get their read completion, and the one destination gets the error and its write
    // completion.
    STDMETHODIMP CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource, IKzSurface* destination,
                                            ULONG, BYTE) override
    {
        return Refuse({videoSource, keySource}, {destination});
    }
    STDMETHODIMP ExtractVideoAndKeySurfaces(IKzSurface* source, IKzSurface* videoDestination,
                                            IKzSurface* keyDestination, ULONG) override
    {
        return Refuse({source}, {videoDestination, keyDestination});
    }
};

// Follows the same rule as the host buffer engine for audio contents: each source passed in is
// signalled as read and each destination as failed and written. Operations with a fixed number of
// contents call Refuse once; those taking arrays use RefuseAll for the array and Refuse for the
// single contents on the other side.
class CStandInAudioSamplesEngine : public CStandInComponent<IKzAudioSamplesEngine>
{
public:
    using CStandInComponent::CStandInComponent;

    STDMETHODIMP ApplyVolume(IKzAudioSamples* source, IKzAudioSamples* destination, const SKzaVolumeRamp*, ULONG,
                             ULONG) override
    {
        return Refuse({source}, {destination});
    }
    STDMETHODIMP CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG) override
    {
        return Refuse({source}, {destination});
    }
    STDMETHODIMP CopyAudioSamplesMonoToStereo(IKzAudioSamples* firstSource, IKzAudioSamples* secondSource,
                                              IKzAudioSamples* destination, ULONG) override
    {
        return Refuse({firstSource, secondSource}, {destination});
    }
    STDMETHODIMP CopyAudioSamplesStereoToMono(IKzAudioSamples* source, IKzAudioSamples* firstDestination,
                                              IKzAudioSamples* secondDestination, ULONG) override
    {
        return Refuse({source}, {firstDestination, secondDestination});
    }
    STDMETHODIMP CopyAudioSamplesMonoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                           IKzAudioSamples* destination, const SKzaVolumeRamp*, ULONG, ULONG) override
    {
        // The sources are completed first, one by one, and the destination after them, the same
        // order Refuse keeps within one call.
        RefuseAll(sources, sourceCount, false);
        return Refuse({}, {destination});
    }
    STDMETHODIMP CopyAudioSamplesStereoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                             IKzAudioSamples* destination, const SKzaVolumeRamp*, ULONG,
                                             ULONG) override
    {
        RefuseAll(sources, sourceCount, false);
        return Refuse({}, {destination});
    }
    STDMETHODIMP CopyAudioSamplesMuxToMono(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                           ULONG destinationCount, const SKzaVolumeRamp*, ULONG, ULONG) override
    {
        // Here the array holds the destinations, so true selects the error and write completion
        // for each of them; the single source is completed afterwards.
        RefuseAll(destinations, destinationCount, true);
        return Refuse({source}, {});
    }
    STDMETHODIMP CopyAudioSamplesMuxToStereo(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                             ULONG destinationCount, const SKzaVolumeRamp*, ULONG, ULONG) override
    {
        RefuseAll(destinations, destinationCount, true);
        return Refuse({source}, {});
    }
    STDMETHODIMP DuplicateAudioSamples(IKzAudioSamples* source, ULONG, IKzAudioSamples* destination, ULONG, ULONG,
                                       ULONG) override
    {
        return Refuse({source}, {destination});
    }
    // No contents are involved, so there is nothing to complete. The output is cleared so that the
    // caller does not keep a stale pointer, and a null output is accepted.
    STDMETHODIMP CreateAudioResampler(const SKzAudioSamplesFormat*, const SKzAudioSamplesFormat*, IUnknown** resampler,
                                      ULONG) override
    {
        if (resampler)
            *resampler = nullptr;
        return KZ_E_NOT_IMPLEMENTED;
    }
    // The resampler argument is not looked at, since CreateAudioResampler above never hands one
    // out.
    STDMETHODIMP ProcessAudioResampler(IKzAudioSamples* source, IKzAudioSamples* destination, LONG, IUnknown*,
                                       ULONG) override
    {
        return Refuse({source}, {destination});
    }
};

using CStandInAudioMixer = CStandInComponent<IKzAudioMixer>;
using CStandInSlowMotion = CStandInComponent<IKzSlowMotion>;
using CStandInVancPacketExtractor = CStandInComponent<IKzVancPacketExtractor>;
using CStandInVancPacketInserter = CStandInComponent<IKzVancPacketInserter>;
using CStandInVancRadudirer = CStandInComponent<IKzVancRadudirer>;
using CStandInDVAudio = CStandInComponent<IKzDVAudio, IKzFrameProperties>;
using CStandInCompositor = CStandInComponent<IKzCompositor>;

// A creation as the client asked for it: the component with its creation reference, or
// nothing, with the result.
template <class TComponent, class TFace>
HRESULT Make(const char* name, TFace** out, HRESULT failure = KZ_E_FAIL)
{
    // A null output is refused before the client's list is consulted, so this error does not
    // depend on the environment. From here on the output is null unless a component was really
    // made.
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    const EMode mode = ModeOf(name);
    // This path returns KZ_E_FAIL for every component; the failure parameter counts only when a
    // component is handed out as well. Neither this path nor Empty constructs anything, so they
    // leave no line in the record file.
    if (mode == EMode::Fail)
        return KZ_E_FAIL;
    if (mode == EMode::Empty)
        return S_OK;
    // The constructor writes the "create" line, so FailWithComponent is recorded like a normal
    // creation. The object is stored without AddRef because it starts with the reference that the
    // caller receives.
    TComponent* component = new (std::nothrow) TComponent(name);
    if (component == nullptr)
        return E_OUTOFMEMORY;
    *out = component;
    // With FailWithComponent the output is set although the result is a failure, so a caller has
    // to release the component even then, or its "release" line never appears.
    return mode == EMode::FailWithComponent ? failure : S_OK;
}

// A factory class: a class-factory object answering its factory interface.
template <class TFactoryFace, const IID* piid>
class CStandInFactory : public TFactoryFace, public CKzUnknown
{
public:
    CStandInFactory(IUnknown* outer, HRESULT* result)
        : CKzUnknown(u"CKzExampleStandInFactory", outer, result)
    {
    }

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // The interface identifier comes in as a template argument, so a derived factory has to
        // add only its creation operation. Other identifiers go to the base class.
        if (IsEqualIID(riid, *piid))
            return KzGetInterface(static_cast<TFactoryFace*>(this), ppv);
        return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
};

// The pattern of the factories below: the constructor is inherited, and the one operation ignores
// the engine and the other inputs and calls Make with the component type and its recorded name.
// The name must be the one from the control header, because clients use it in their failure list.
class CAudioMixerFactory : public CStandInFactory<IKzqAudioMixerFactory, &IID_IKzqAudioMixerFactory>
{
public:
    using CStandInFactory::CStandInFactory;
    STDMETHODIMP CreateAudioMixer(IKzQuorEngine*, ULONG, const ULONG*, IKzAudioMixer** mixer) override
    {
        return Make<CStandInAudioMixer>(KZ_EXAMPLE_AUDIO_MIXER, mixer);
    }
};

class CHostBufferEngineFactory
    : public CStandInFactory<IKzHostBufferEngineAbstractorFactory, &IID_IKzHostBufferEngineAbstractorFactory>
{
public:
    using CStandInFactory::CStandInFactory;
    // The output type is the interface and the template argument the concrete class, so Make
    // converts the pointer when it stores it.
    STDMETHODIMP CreateHostBufferEngineAbstractor(IKzQuorEngine*, ULONG, const ULONG*,
                                                  IKzHostBufferEngine** engine) override
    {
        return Make<CStandInHostBufferEngine>(KZ_EXAMPLE_HOST_BUFFER_ENGINE, engine);
    }
};

class CSlowMotionFactory
    : public CStandInFactory<IKzSlowMotionAbstractorFactory, &IID_IKzSlowMotionAbstractorFactory>
{
public:
    using CStandInFactory::CStandInFactory;
    // CStandInSlowMotion adds no operations of its own, so a plain alias of the component template
    // is enough here.
    STDMETHODIMP CreateSlowMotionAbstractor(IKzQuorEngine*, ULONG, const ULONG*, IKzSlowMotion** slowMotion) override
    {
        return Make<CStandInSlowMotion>(KZ_EXAMPLE_SLOW_MOTION, slowMotion);
    }
};

class CVancPacketExtractorFactory
    : public CStandInFactory<IKzVancPacketExtractorAbstractorFactory, &IID_IKzVancPacketExtractorAbstractorFactory>
{
public:
    using CStandInFactory::CStandInFactory;
    STDMETHODIMP CreateVancPacketExtractorAbstractor(IKzQuorEngine*, ULONG, IKzVancPacketExtractor** out) override
    {
        return Make<CStandInVancPacketExtractor>(KZ_EXAMPLE_VANC_PACKET_EXTRACTOR, out);
    }
};

class CVancPacketInserterFactory
    : public CStandInFactory<IKzVancPacketInserterAbstractorFactory, &IID_IKzVancPacketInserterAbstractorFactory>
{
public:
    using CStandInFactory::CStandInFactory;
    STDMETHODIMP CreateVancPacketInserterAbstractor(IKzQuorEngine*, ULONG, IKzVancPacketInserter** out) override
    {
        return Make<CStandInVancPacketInserter>(KZ_EXAMPLE_VANC_PACKET_INSERTER, out);
    }
};

class CVancRadudirerFactory
    : public CStandInFactory<IKzVancRadudirerAbstractorFactory, &IID_IKzVancRadudirerAbstractorFactory>
{
public:
    using CStandInFactory::CStandInFactory;
    STDMETHODIMP CreateVancRadudirerAbstractor(IKzQuorEngine*, ULONG, IKzVancRadudirer** out) override
    {
        return Make<CStandInVancRadudirer>(KZ_EXAMPLE_VANC_RADUDIRER, out);
    }
};

// Both faces of one object, each with its own reference.
class CDVAudioFactory : public CStandInFactory<IKzDVAudioAbstractorFactory, &IID_IKzDVAudioAbstractorFactory>
{
public:
    using CStandInFactory::CStandInFactory;
    STDMETHODIMP CreateDVAudioAbstractor(IKzQuorEngine*, ULONG, const ULONG*, IKzDVAudio** dvAudio,
                                         IKzFrameProperties** frameProperties) override
    {
        // Make checks only dvAudio, so the second output is checked and cleared here. A null
        // frameProperties ends the call before anything is made or recorded.
        if (frameProperties == nullptr)
            return E_POINTER;
        *frameProperties = nullptr;
        const HRESULT hr = Make<CStandInDVAudio>(KZ_EXAMPLE_DV_AUDIO, dvAudio);
        // The pointer is tested and not the result, because the two can disagree: "DVAudio!" fails
        // with a component and "DVAudio?" succeeds without one. The downcast is valid since Make
        // has just created exactly this type. The extra AddRef gives the second face its own
        // reference, so the object goes, and its "release" line is written, only after both faces
        // are released.
        if (dvAudio != nullptr && *dvAudio != nullptr) {
            *frameProperties = static_cast<CStandInDVAudio*>(*dvAudio);
            (*frameProperties)->AddRef();
        }
        return hr;
    }
};

class CAudioSamplesEngineFactory
    : public CStandInFactory<IKzqAudioSamplesEngineFactory, &IID_IKzqAudioSamplesEngineFactory>
{
public:
    using CStandInFactory::CStandInFactory;
    STDMETHODIMP CreateAudioSamplesEngineAbstractor(IKzQuorEngine*, ULONG, const ULONG*,
                                                    IKzAudioSamplesEngine** engine) override
    {
        // The engine made here completes contents by itself, so a client that sends it work gets
        // an error instead of waiting.
        return Make<CStandInAudioSamplesEngine>(KZ_EXAMPLE_AUDIO_SAMPLES_ENGINE, engine);
    }
};

class CCompositorFactory : public CStandInFactory<IKzCompositorRendererFactory, &IID_IKzCompositorRendererFactory>
{
public:
    using CStandInFactory::CStandInFactory;
    STDMETHODIMP CreateCompositorRenderer(ULONG, ULONG, IKzQuorEngine*, ULONG, const ULONG*,
                                          IKzCompositor** compositor) override
    {
        // The last argument replaces the default failure for "Compositor!", which hands out the
        // component with KZ_E_HW_RENDERER_CREATION_FAILED. A bare "Compositor" entry still gives
        // KZ_E_FAIL and no component.
        return Make<CStandInCompositor>(KZ_EXAMPLE_COMPOSITOR, compositor, KZ_E_HW_RENDERER_CREATION_FAILED);
    }
};

// The IEEE 1394 control factory is itself the component the engine holds: its class
// creation is what fails when asked, and it records its own life.
class CQuor1394ControlFactory
    : public CStandInFactory<IKzQuor1394ControlFactory, &IID_IKzQuor1394ControlFactory>
{
public:
    CQuor1394ControlFactory(IUnknown* outer, HRESULT* result)
        : CStandInFactory(outer, result)
        , m_bRecorded(false)
    {
        // Any entry for this name counts as a failure, so the "!" and "?" forms act like the bare
        // name. A constructor cannot return a result, and new still yields the object, so *result
        // is the only sign of the failure. Without an entry, *result stays as the base class left
        // it.
        if (ModeOf(KZ_EXAMPLE_QUOR1394_CONTROL_FACTORY) != EMode::Normal) {
            *result = KZ_E_FAIL;
            return;
        }
        Record("create", KZ_EXAMPLE_QUOR1394_CONTROL_FACTORY);
        m_bRecorded = true;
    }
    ~CQuor1394ControlFactory() override
    {
        // The destructor also runs for an object whose constructor reported failure. The flag
        // keeps such an object from writing a "release" line that has no "create" line before it.
        if (m_bRecorded)
            Record("release", KZ_EXAMPLE_QUOR1394_CONTROL_FACTORY);
    }

    STDMETHODIMP Reserved3() override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP Reserved4() override { return KZ_E_NOT_IMPLEMENTED; }
    // As with the resampler, the output is cleared when there is one, and no control object is
    // ever handed out.
    STDMETHODIMP GetControlObject(IUnknown** object) override
    {
        if (object)
            *object = nullptr;
        return KZ_E_NOT_IMPLEMENTED;
    }

private:
    // True only once the "create" line has been requested, so the two lines stay paired.
    bool m_bRecorded;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

template <class TFactory>
INonDelegatingUnknown* CreateFactory(IUnknown* outer, HRESULT* result)
{
    // If memory runs out, the nothrow form returns null without running the constructor, so
    // *result keeps the caller's value and the null pointer is what reports the failure.
    return new (std::nothrow) TFactory(outer, result);
}

}  // namespace

// This function and those below are the way into the module from outside, since the factory
// classes sit in an unnamed namespace. They share one signature, taking the outer object for
// aggregation and the result to fill in. Making a factory does not consult the failure list,
// except for the IEEE 1394 one at the end; for the others the list acts when a component is asked
// for.
INonDelegatingUnknown* KzCreateExampleAudioMixerFactory(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CAudioMixerFactory>(outer, result);
}
INonDelegatingUnknown* KzCreateExampleHostBufferEngineFactory(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CHostBufferEngineFactory>(outer, result);
}
INonDelegatingUnknown* KzCreateExampleSlowMotionFactory(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CSlowMotionFactory>(outer, result);
}
INonDelegatingUnknown* KzCreateExampleVancPacketExtractorFactory(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CVancPacketExtractorFactory>(outer, result);
}
INonDelegatingUnknown* KzCreateExampleVancPacketInserterFactory(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CVancPacketInserterFactory>(outer, result);
}
INonDelegatingUnknown* KzCreateExampleVancRadudirerFactory(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CVancRadudirerFactory>(outer, result);
}
// The factory made here hands out two interface pointers per creation, and the client must release
// both.
INonDelegatingUnknown* KzCreateExampleDVAudioFactory(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CDVAudioFactory>(outer, result);
}
INonDelegatingUnknown* KzCreateExampleAudioSamplesEngineFactory(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CAudioSamplesEngineFactory>(outer, result);
}
INonDelegatingUnknown* KzCreateExampleCompositorFactory(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CCompositorFactory>(outer, result);
}
// The factory is the recorded component here, so a listed name already shows in *result from this
// call, and the "create" line is written now and not at a later operation.
INonDelegatingUnknown* KzCreateExampleQuor1394ControlFactory(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CQuor1394ControlFactory>(outer, result);
}
