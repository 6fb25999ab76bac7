// The manager singletons. They take no lock: the first GetInstance is meant to run on one
// thread (module start-up); afterwards the getters only read pointers.
#include <KzManagerSingleton.h>

#include <IKzManagerInitializer.h>
#include <atomic>
#include <new>
#include <objbase.h>

#include "CentralManager.h"

IKzLogManager* CKzInternalManagerSingleton::s_IKzLogManager = nullptr;
CKzInternalManagerSingleton* CKzInternalManagerSingleton::m_poCentralManagerInstance = nullptr;
CKzManagerSingleton* CKzManagerSingleton::m_poCentralManagerInstance = nullptr;

namespace {

// Set while the internal singleton is being built. A call that arrives meanwhile (a
// manager's Initialize that logs, or a second thread's very first call) gets null instead
// of building a second set of managers inside the first.
std::atomic<bool> g_bBuildingInternalSingleton{false};

// Creates a manager by class identifier asking for its initializer; null when the class
// is missing or refuses.
IKzManagerInitializer* CreateManager(REFCLSID clsid)
{
    IKzManagerInitializer* initializer = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKzManagerInitializer,
                                reinterpret_cast<void**>(&initializer))))
        return nullptr;
    return initializer;
}

template <class T>
void Query(IUnknown* object, REFIID iid, T** slot)
{
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(slot))))
        *slot = nullptr;
}

template <class T>
void ReleaseSlot(T** slot)
{
    if (*slot) {
        (*slot)->Release();
        *slot = nullptr;
    }
}

void InitializeAndRelease(IKzManagerInitializer* initializer)
{
    if (initializer) {
        initializer->Initialize();
        initializer->Release();
    }
}

} // namespace

// --- CKzInternalManagerSingleton ---

CKzInternalManagerSingleton::CKzInternalManagerSingleton()
    : m_pIKzMessageManagerInternal(nullptr), m_pIKzLogManager(nullptr), m_pIKzPerUserSettingsManager(nullptr),
      m_pIKzSettingsManager(nullptr), m_pIKzReadOnlySettingsManager(nullptr), m_pIKzSettingsManager2(nullptr)
{
    IKzManagerInitializer* logInitializer = CreateManager(CLSID_KzLogManager);
    if (logInitializer) {
        Query(logInitializer, IID_IKzLogManager, &m_pIKzLogManager);
        if (m_pIKzLogManager)
            s_IKzLogManager = m_pIKzLogManager;
    }
    IKzManagerInitializer* messageInitializer = CreateManager(CLSID_KzMessageManager);
    if (messageInitializer)
        Query(messageInitializer, IID_IKzMessageManagerInternal, &m_pIKzMessageManagerInternal);
    InitializeAndRelease(logInitializer);
    InitializeAndRelease(messageInitializer);
}

CKzInternalManagerSingleton::~CKzInternalManagerSingleton() = default;

CKzInternalManagerSingleton* CKzInternalManagerSingleton::GetInstance()
{
    if (m_poCentralManagerInstance)
        return m_poCentralManagerInstance;
    bool expected = false;
    if (!g_bBuildingInternalSingleton.compare_exchange_strong(expected, true))
        return nullptr;
    // Cleared first: after a rebuild whose log manager failed, no call site may reach the
    // released one.
    s_IKzLogManager = nullptr;
    CKzInternalManagerSingleton* instance = new (std::nothrow) CKzInternalManagerSingleton();
    m_poCentralManagerInstance = instance;
    g_bBuildingInternalSingleton = false;
    return instance;
}

void CKzInternalManagerSingleton::DestroySingleton()
{
    CKzInternalManagerSingleton* instance = m_poCentralManagerInstance;
    if (!instance)
        return;
    // The exported copy goes first, so that no call site reaches the log manager while
    // it is being released.
    s_IKzLogManager = nullptr;
    ReleaseSlot(&instance->m_pIKzMessageManagerInternal);
    ReleaseSlot(&instance->m_pIKzLogManager);
    ReleaseSlot(&instance->m_pIKzPerUserSettingsManager);
    ReleaseSlot(&instance->m_pIKzSettingsManager);
    ReleaseSlot(&instance->m_pIKzSettingsManager2);
    ReleaseSlot(&instance->m_pIKzReadOnlySettingsManager);
    delete instance;
    m_poCentralManagerInstance = nullptr;
    CCentralManager::ForgetManagers();
}

CKzInternalManagerSingleton& CKzInternalManagerSingleton::operator=(const CKzInternalManagerSingleton& other)
{
    m_pIKzMessageManagerInternal = other.m_pIKzMessageManagerInternal;
    m_pIKzLogManager = other.m_pIKzLogManager;
    m_pIKzPerUserSettingsManager = other.m_pIKzPerUserSettingsManager;
    m_pIKzSettingsManager = other.m_pIKzSettingsManager;
    m_pIKzReadOnlySettingsManager = other.m_pIKzReadOnlySettingsManager;
    m_pIKzSettingsManager2 = other.m_pIKzSettingsManager2;
    return *this;
}

IKzLogManager* CKzInternalManagerSingleton::GetIKzLogManager()
{
    return m_pIKzLogManager;
}

IKzMessageManagerInternal* CKzInternalManagerSingleton::GetIKzMessageManagerInternal()
{
    return m_pIKzMessageManagerInternal;
}

void CKzInternalManagerSingleton::CreateSettingsManager()
{
    IKzManagerInitializer* initializer = CreateManager(CLSID_KzSettingsManager);
    if (!initializer)
        return;
    Query(initializer, IID_IKzSettingsManager, &m_pIKzSettingsManager);
    Query(initializer, IID_IKzReadOnlySettingsManager, &m_pIKzReadOnlySettingsManager);
    Query(initializer, IID_IKzPerUserSettingsManager, &m_pIKzPerUserSettingsManager);
    Query(initializer, IID_IKzSettingsManager2, &m_pIKzSettingsManager2);
    InitializeAndRelease(initializer);
}

IKzSettingsManager* CKzInternalManagerSingleton::GetIKzSettingsManager()
{
    if (!m_pIKzSettingsManager)
        CreateSettingsManager();
    return m_pIKzSettingsManager;
}

IKzSettingsManager2* CKzInternalManagerSingleton::GetIKzSettingsManager2()
{
    if (!m_pIKzSettingsManager2)
        CreateSettingsManager();
    return m_pIKzSettingsManager2;
}

IKzReadOnlySettingsManager* CKzInternalManagerSingleton::GetIKzReadOnlySettingsManager()
{
    if (!m_pIKzSettingsManager)
        CreateSettingsManager();
    return m_pIKzReadOnlySettingsManager;
}

IKzPerUserSettingsManager* CKzInternalManagerSingleton::GetIKzPerUserSettingsManager()
{
    if (!m_pIKzSettingsManager)
        CreateSettingsManager();
    return m_pIKzPerUserSettingsManager;
}

// --- CKzManagerSingleton ---

CKzManagerSingleton::CKzManagerSingleton() : m_pIKzMessageManager(nullptr)
{
    CKzInternalManagerSingleton* internal = CKzInternalManagerSingleton::GetInstance();
    if (internal && internal->GetIKzMessageManagerInternal())
        Query(internal->GetIKzMessageManagerInternal(), IID_IKzMessageManager, &m_pIKzMessageManager);
}

CKzManagerSingleton::~CKzManagerSingleton() = default;

CKzManagerSingleton* CKzManagerSingleton::GetInstance()
{
    if (m_poCentralManagerInstance)
        return m_poCentralManagerInstance;
    // Without the internal singleton (not allocated, or still being built, as for a call
    // from a manager's Initialize) the public one is not built either: it would keep a
    // null message manager while the internal one gets its own.
    if (!CKzInternalManagerSingleton::GetInstance())
        return nullptr;
    m_poCentralManagerInstance = new (std::nothrow) CKzManagerSingleton();
    return m_poCentralManagerInstance;
}

IKzMessageManager* CKzManagerSingleton::GetIKzMessageManager()
{
    return m_pIKzMessageManager;
}

void CKzManagerSingleton::DestroySingleton()
{
    CKzManagerSingleton* instance = m_poCentralManagerInstance;
    if (!instance)
        return;
    ReleaseSlot(&instance->m_pIKzMessageManager);
    delete instance;
    m_poCentralManagerInstance = nullptr;
    CCentralManager::ForgetManagers();
}

// --- CKzManagerSingletonDestroyer ---

void CKzManagerSingletonDestroyer::RegisterDestruction()
{
    static CKzManagerSingletonDestroyer m_oDestroyer;
    (void)m_oDestroyer;
}

void CKzManagerSingletonDestroyer::UnRegisterDestruction()
{
    CKzInternalManagerSingleton::DestroySingleton();
    CKzManagerSingleton::DestroySingleton();
}

CKzManagerSingletonDestroyer::~CKzManagerSingletonDestroyer()
{
    UnRegisterDestruction();
}

CKzInternalManagerSingleton* GetInternalManagerSingleton()
{
    return CKzInternalManagerSingleton::GetInstance();
}

CKzManagerSingleton* GetManagerSingleton()
{
    return CKzManagerSingleton::GetInstance();
}
