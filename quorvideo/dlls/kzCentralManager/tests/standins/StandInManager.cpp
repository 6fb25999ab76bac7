#include "StandInManager.h"

#include <KzManagerSingleton.h>
#include <atomic>
#include <cstdio>

#include "IKzTestLogInspector.h"

namespace {

std::atomic<ULONG> g_lastCreation{0};

// The Initialize calls of the process's log manager so far, -1 without a capturing one.
LONG LogManagerInitializeCount()
{
    // Reads the pointer directly, so taking the count does not itself call GetInstance.
    IKzLogManager* logManager = CKzInternalManagerSingleton::s_IKzLogManager;
    if (!logManager)
        return -1;
    IKzTestLogInspector* inspector = nullptr;
    if (FAILED(logManager->QueryInterface(IID_IKzTestLogInspector, reinterpret_cast<void**>(&inspector))))
        return -1;
    const LONG count = static_cast<LONG>(inspector->GetInitializeCount());
    inspector->Release();
    return count;
}

} // namespace

// reportName is kept as a pointer and read again in the destructor, so it must outlive the object.
CKzStandInManager::CKzStandInManager(const WCHAR* objectName, const char* reportName, IUnknown* outer)
    : CKzUnknown(objectName, outer), m_reportName(reportName)
{
    m_trace.creation = ++g_lastCreation;
    m_trace.logInitializeCountAtCreation = LogManagerInitializeCount();
}

CKzStandInManager::~CKzStandInManager()
{
    if (m_reportDestruction) {
        std::fprintf(stderr, "%s manager stand-in destroyed\n", m_reportName);
        std::fflush(stderr);
    }
}

STDMETHODIMP CKzStandInManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzManagerInitializer))
        return KzGetInterface(static_cast<IKzManagerInitializer*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzTestManagerProbe))
        return KzGetInterface(static_cast<IKzTestManagerProbe*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzStandInManager::Initialize()
{
    ++m_trace.initializeCount;
    // Taken before the GetInstance calls below, so it shows the state on entry.
    m_trace.logInitializeCountAtInitialize = LogManagerInitializeCount();
    m_trace.internalSingletonInInitialize = CKzInternalManagerSingleton::GetInstance() != nullptr;
    m_trace.publicSingletonInInitialize = CKzManagerSingleton::GetInstance() != nullptr;
    return S_OK;
}

STDMETHODIMP CKzStandInManager::GetTrace(SKzTestManagerTrace* trace)
{
    if (!trace)
        return E_POINTER;
    *trace = m_trace;
    return S_OK;
}

STDMETHODIMP_(void) CKzStandInManager::SetReportDestruction(BOOL report)
{
    m_reportDestruction = report != FALSE;
}
