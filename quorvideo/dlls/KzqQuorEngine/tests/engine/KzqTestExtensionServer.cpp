// A module serving the engine's extension class and test effects for the engine tests: its
// objects count the notices and calls they receive (IKzqTestExtensionProbe.h).
#include <IKzEffect.h>
#include <IKzQuorEngineExtension.h>
#include <IKzUpscaleToHDEffect.h>
#include <KzResultCodes.h>
#include <KzClassFactory.h>
#include <KzModule.h>
#include <new>

#include "IKzqTestExtensionProbe.h"

namespace {

// Shared by every object of the module; written from the engine's thread only.
SKzqTestExtensionState g_state;

// Each notice handler writes into the module's g_state and GetState copies it out, so a test can
// read counts through any live extension object, whichever object received the notices.
class CKzqTestExtension : public IKzQuorEngineExtension, public IKzqTestExtensionProbe, public CKzUnknown
{
public:
    explicit CKzqTestExtension(IUnknown* outer)
        : CKzUnknown(u"CKzqTestExtension", outer)
    {
        // Constructor and destructor keep the live count in balance. When the nothrow new in
        // CreateTestExtension finds no memory, this constructor never runs and the count stays
        // right.
        ++g_state.lLiveExtensions;
    }
    ~CKzqTestExtension() override { --g_state.lLiveExtensions; }

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzQuorEngineExtension))
            return KzGetInterface(static_cast<IKzQuorEngineExtension*>(this), ppv);
        if (IsEqualIID(riid, IID_IKzqTestExtensionProbe))
            return KzGetInterface(static_cast<IKzqTestExtensionProbe*>(this), ppv);
        return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP SetEngine(IKzQuorEngine* engine) override
    {
        // The call is counted and the pointer recorded whatever it is: SetEngine(e) followed by
        // SetEngine(nullptr) leaves two calls and a null pLastEngine.
        ++g_state.lSetEngineCalls;
        g_state.pLastEngine = engine;
        return S_OK;
    }
    STDMETHODIMP OnEngineDestroyed(IKzQuorEngine* engine) override
    {
        ++g_state.lEngineDestroyedCalls;
        g_state.pDestroyedEngine = engine;
        // The live count is frozen at the moment of the notice, because lLiveExtensions itself
        // goes on changing as objects are deleted afterwards. The object receiving the notice is
        // still counted in it.
        g_state.lLiveExtensionsAtEngineDestroyed = g_state.lLiveExtensions;
        return S_OK;
    }
    // The two pool notices succeed without leaving a trace in the state, so a test cannot tell
    // from GetState whether they came.
    STDMETHODIMP OnPoolCreated(IKzAVContentPoolManager*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnPoolDestroyed(IKzAVContentPoolManager*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnSurfaceCreated(IKzSurface*, IKzQuorEngine* engine) override
    {
        ++g_state.lSurfacesCreated;
        // The surface and the audio sample notices share pNoticeEngine; it holds the engine of
        // whichever came last.
        g_state.pNoticeEngine = engine;
        return S_OK;
    }
    STDMETHODIMP OnSurfaceDestroyed(IKzSurface*, IKzQuorEngine* engine, ULONG_PTR) override
    {
        // Destruction has its own counter and does not lower lSurfacesCreated, so the surfaces
        // still alive are the difference of the two.
        ++g_state.lSurfacesDestroyed;
        g_state.pNoticeEngine = engine;
        return S_OK;
    }
    STDMETHODIMP OnAudioSamplesCreated(IKzAudioSamples*, IKzQuorEngine* engine) override
    {
        ++g_state.lAudioSamplesCreated;
        g_state.pNoticeEngine = engine;
        return S_OK;
    }
    STDMETHODIMP OnAudioSamplesDestroyed(IKzAudioSamples*, IKzQuorEngine* engine) override
    {
        ++g_state.lAudioSamplesDestroyed;
        g_state.pNoticeEngine = engine;
        return S_OK;
    }

    STDMETHODIMP GetState(SKzqTestExtensionState* state) override
    {
        // The caller gets a copy of the whole state. Later notices do not reach that copy, so a
        // test has to call again after each step it wants to observe.
        if (state == nullptr)
            return E_POINTER;
        *state = g_state;
        return S_OK;
    }
};

// Creation function for the factory table. It returns null when memory runs out and leaves the
// HRESULT argument unwritten.
INonDelegatingUnknown* CreateTestExtension(IUnknown* outer, HRESULT*)
{
    return new (std::nothrow) CKzqTestExtension(outer);
}

// The plain effect adds no interface to the query, which goes straight to CKzUnknown, and its run
// succeeds with any arguments without recording anything.
class CKzqTestEffect : public IKzEffect, public CKzUnknown
{
public:
    CKzqTestEffect()
        : CKzUnknown(u"CKzqTestEffect", nullptr)
    {
        // This counter is shared with CKzqTestUpscaleEffect, so it gives the live effects of both
        // classes together.
        ++g_state.lLiveEffects;
    }
    ~CKzqTestEffect() override { --g_state.lLiveEffects; }

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP UpstreamFilter(IKzSurface*, ULONG, IKzSurface* const*, IKzEffectSettings*, ULONG, LONG) override
    {
        return S_OK;
    }
};

// The upscale effect's settings: they keep the values set until the run reads them.
class CKzqTestUpscaleSettings : public IKzEffectSettings, public IkzcUpscaleToHDEffectSettings, public CKzUnknown
{
public:
    CKzqTestUpscaleSettings()
        : CKzUnknown(u"CKzqTestUpscaleSettings", nullptr)
    {
    }

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IkzcUpscaleToHDEffectSettings))
            return KzGetInterface(static_cast<IkzcUpscaleToHDEffectSettings*>(this), ppv);
        return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP SetMode(ULONG mode) override
    {
        // The setters store the value as given, with no range check, so the state later shows
        // exactly what the caller passed.
        m_ulMode = mode;
        return S_OK;
    }
    STDMETHODIMP SetSecondValue(ULONG value) override
    {
        m_ulSecond = value;
        return S_OK;
    }
    STDMETHODIMP SetThirdValue(ULONG value) override
    {
        m_ulThird = value;
        return S_OK;
    }

    // Public because CKzqTestUpscaleEffect::UpstreamFilter reads them directly. A value that was
    // never set reads as 0, the same as one set to 0.
    ULONG m_ulMode = 0;
    ULONG m_ulSecond = 0;
    ULONG m_ulThird = 0;
};

// Besides running, this effect hands out settings: a caller queries it for the settings pool,
// fills the object from GetSettings and passes it to UpstreamFilter, which copies the values into
// g_state.
class CKzqTestUpscaleEffect : public IKzEffect, public IKzEffectSettingsPool, public CKzUnknown
{
public:
    CKzqTestUpscaleEffect()
        : CKzUnknown(u"CKzqTestUpscaleEffect", nullptr)
    {
        ++g_state.lLiveEffects;
    }
    ~CKzqTestUpscaleEffect() override { --g_state.lLiveEffects; }

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzEffectSettingsPool))
            return KzGetInterface(static_cast<IKzEffectSettingsPool*>(this), ppv);
        return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetSettings(IKzEffectSettings** settings) override
    {
        CKzqTestUpscaleSettings* made = new CKzqTestUpscaleSettings();
        // The reference taken here belongs to the caller, who must release it. Each call makes a
        // new object, so values from one run never carry over into another's settings.
        made->NonDelegatingAddRef();
        *settings = made;
        return S_OK;
    }

    STDMETHODIMP UpstreamFilter(IKzSurface* destination, ULONG sourceCount, IKzSurface* const* sources,
                                IKzEffectSettings* settings, ULONG, LONG last) override
    {
        // The run is counted and its arguments recorded before they are checked, so a run that
        // ends in E_POINTER shows up too.
        ++g_state.lUpscaleRuns;
        g_state.ulUpscaleSourceCount = sourceCount;
        g_state.lUpscaleLast = last;
        g_state.bUpscaleSettingsGiven = settings != nullptr;
        // Without settings the three values of an earlier run stay in the state;
        // bUpscaleSettingsGiven tells whether they belong to the latest run.
        if (settings != nullptr) {
            // The cast is unchecked, so the settings must be an object made by GetSettings of this
            // class.
            auto* values = static_cast<CKzqTestUpscaleSettings*>(settings);
            g_state.ulUpscaleMode = values->m_ulMode;
            g_state.ulUpscaleSecondValue = values->m_ulSecond;
            g_state.ulUpscaleThirdValue = values->m_ulThird;
        }
        return destination != nullptr && sources != nullptr && sources[0] != nullptr ? S_OK : E_POINTER;
    }
};

// How a test effect class's renderers are.
struct SKzqTestEffectKind
{
    BYTE bCpu;
    BYTE bGpu;
    // Returned by CreateEffect whether or not an effect was made; the two are chosen
    // independently.
    HRESULT hrCreation;
    bool bMakesEffect;
    // Looked at only when bMakesEffect is set.
    bool bUpscale;
};

class CKzqTestEffectFactory : public IKzEffectRendererFactory, public CKzUnknown
{
public:
    CKzqTestEffectFactory(IUnknown* outer, const SKzqTestEffectKind& kind)
        : CKzUnknown(u"CKzqTestEffectFactory", outer)
        , m_sKind(kind)
    {
    }

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzEffectRendererFactory))
            return KzGetInterface(static_cast<IKzEffectRendererFactory*>(this), ppv);
        return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP CreateEffect(IKzQuorEngine*, ULONG priorityCount, const ULONG* priorities,
                              IKzEffect** effect) override
    {
        // Recorded on each call, even when no effect is made. A null or empty list gives first
        // priority 0; a list {2, 1} with count 2 gives 2 and 2.
        g_state.ulLastPriorityCount = priorityCount;
        g_state.ulLastFirstPriority = priorities != nullptr && priorityCount != 0 ? priorities[0] : 0;
        *effect = nullptr;
        if (m_sKind.bMakesEffect && m_sKind.bUpscale) {
            CKzqTestUpscaleEffect* made = new CKzqTestUpscaleEffect();
            made->NonDelegatingAddRef();
            *effect = made;
            ++g_state.lUpscaleEffectsCreated;
        } else if (m_sKind.bMakesEffect) {
            CKzqTestEffect* made = new CKzqTestEffect();
            made->NonDelegatingAddRef();
            *effect = made;
            ++g_state.lEffectsCreated;
        }
        // The result does not follow from the output: the hardware-failed kind returns its error
        // together with an effect the caller must still release, and the empty kind returns S_OK
        // with null.
        return m_sKind.hrCreation;
    }
    STDMETHODIMP GetEffectInfo(IKzQuorEngine*, SKzEffectInfo* information) override
    {
        // The caller must set dwSize to the exact structure size beforehand; a null pointer gets
        // the same error code.
        if (information == nullptr || information->dwSize != sizeof(SKzEffectInfo))
            return KZ_E_INVALID_STRUCTURE_SIZE;
        information->bHasCpuRenderer = m_sKind.bCpu;
        information->bHasGpuRenderer = m_sKind.bGpu;
        return S_OK;
    }

private:
    SKzqTestEffectKind m_sKind;
};

// The table needs plain functions of one signature, which cannot carry data, so the kind is built
// into the function through template arguments. For example <1, 0, S_OK, false> makes a factory
// that reports a CPU renderer and creates nothing.
template <BYTE cpu, BYTE gpu, HRESULT creation, bool makesEffect, bool upscale = false>
INonDelegatingUnknown* CreateTestEffectFactory(IUnknown* outer, HRESULT*)
{
    return new (std::nothrow)
        CKzqTestEffectFactory(outer, SKzqTestEffectKind{cpu, gpu, creation, makesEffect, upscale});
}

}  // namespace

// The extension and the upscale effect are listed under the class ids CLSID_KzQuorEngineExtension
// and CLSID_KzcUpscaleToHDEffect, while the other effects have test ids of their own.
SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"Kzq Engine Test Extension", &CLSID_KzQuorEngineExtension, CreateTestExtension, nullptr, nullptr},
    {u"Kzq Test Effect Cpu", &CLSID_KzqTestEffectCpu, CreateTestEffectFactory<1, 0, S_OK, true>, nullptr, nullptr},
    {u"Kzq Test Effect Gpu Only", &CLSID_KzqTestEffectGpuOnly, CreateTestEffectFactory<0, 1, S_OK, true>, nullptr,
     nullptr},
    {u"Kzq Test Effect No Renderer", &CLSID_KzqTestEffectNoRenderer, CreateTestEffectFactory<0, 0, S_OK, true>,
     nullptr, nullptr},
    {u"Kzq Test Effect Hardware Failed", &CLSID_KzqTestEffectHardwareFailed,
     CreateTestEffectFactory<1, 1, KZ_E_HW_RENDERER_CREATION_FAILED, true>, nullptr, nullptr},
    {u"Kzq Test Effect Empty", &CLSID_KzqTestEffectEmpty, CreateTestEffectFactory<1, 0, S_OK, false>, nullptr,
     nullptr},
    {u"Kzq Test Upscale Effect", &CLSID_KzcUpscaleToHDEffect, CreateTestEffectFactory<1, 0, S_OK, true, true>,
     nullptr, nullptr},
};
// Computed from the array, so a new row is counted without a change here; the rows above give 7.
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
