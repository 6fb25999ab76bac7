// The common library's test module: one class on CKzUnknown with one interface, and a
// class init routine that records the entry point's attach and detach in the process
// environment, where the host can see them.
#include <cstdlib>
#include <new>

#include "IKzTestProbe.h"
#include "KzClassFactory.h"
#include "KzModule.h"

namespace {

class CKzTestProbe : public IKzTestProbe, public CKzUnknown
{
public:
    explicit CKzTestProbe(IUnknown* outer)
        : CKzUnknown(u"CKzTestProbe", outer)
    {
    }

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzTestProbe))
            return KzGetInterface(static_cast<IKzTestProbe*>(this), ppv);
        return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetValue(LONG* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        *value = kKzTestProbeValue;
        return S_OK;
    }

    STDMETHODIMP GetLiveObjectCount(LONG* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = KzGetLiveObjectCount();
        return S_OK;
    }
};

INonDelegatingUnknown* CreateTestProbe(IUnknown* outer, HRESULT* /*result*/)
{
    return new (std::nothrow) CKzTestProbe(outer);
}

void RecordEntryPoint(bool loading, const CLSID* /*clsid*/)
{
    setenv(KZ_TEST_SERVER_STATE_VARIABLE, loading ? "attached" : "detached", 1);
}

} // namespace

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"Kz Test Probe", &CLSID_KzTestProbe, CreateTestProbe, RecordEntryPoint, nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
