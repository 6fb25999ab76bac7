// A module serving the engine's extension class for the engine tests: its objects count
// the notices they receive (IKzqTestExtensionProbe.h).
#include <IKzQuorEngineExtension.h>
#include <KzClassFactory.h>
#include <KzModule.h>
#include <new>

#include "IKzqTestExtensionProbe.h"

namespace {

// Shared by every object of the module; written from the engine's thread only.
SKzqTestExtensionState g_state;

class CKzqTestExtension : public IKzQuorEngineExtension, public IKzqTestExtensionProbe, public CKzUnknown
{
public:
    explicit CKzqTestExtension(IUnknown* outer)
        : CKzUnknown(u"CKzqTestExtension", outer)
    {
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
        ++g_state.lSetEngineCalls;
        g_state.pLastEngine = engine;
        return S_OK;
    }
    STDMETHODIMP OnEngineDestroyed(IKzQuorEngine* engine) override
    {
        ++g_state.lEngineDestroyedCalls;
        g_state.pDestroyedEngine = engine;
        g_state.lLiveExtensionsAtEngineDestroyed = g_state.lLiveExtensions;
        return S_OK;
    }
    STDMETHODIMP OnPoolCreated(IKzAVContentPoolManager*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnPoolDestroyed(IKzAVContentPoolManager*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnSurfaceCreated(IKzSurface*, IKzQuorEngine* engine) override
    {
        ++g_state.lSurfacesCreated;
        g_state.pNoticeEngine = engine;
        return S_OK;
    }
    STDMETHODIMP OnSurfaceDestroyed(IKzSurface*, IKzQuorEngine* engine, ULONG_PTR) override
    {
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
        if (state == nullptr)
            return E_POINTER;
        *state = g_state;
        return S_OK;
    }
};

INonDelegatingUnknown* CreateTestExtension(IUnknown* outer, HRESULT*)
{
    return new (std::nothrow) CKzqTestExtension(outer);
}

}  // namespace

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"Kzq Engine Test Extension", &CLSID_KzQuorEngineExtension, CreateTestExtension, nullptr, nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
