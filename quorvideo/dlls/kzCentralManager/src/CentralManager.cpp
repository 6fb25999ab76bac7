// The central manager class.
#include "CentralManager.h"

#include <KzManagerSingleton.h>
#include <new>

#include "KzResultCodes.h"

// Set by CreateInstance and cleared by the destructor; it holds no reference of its own.
CCentralManager* CCentralManager::s_pInstance = nullptr;

CCentralManager::CCentralManager(IUnknown* outer, HRESULT* result)
    : CKzUnknown(u"OrluneVideo Central Manager", outer, result), m_pMessageManagerInternal(nullptr),
      m_pMessageManager(nullptr), m_pLogManager(nullptr), m_pPerUserSettingsManager(nullptr),
      m_pSettingsManager(nullptr), m_pSettingsManager2(nullptr)
{
}

CCentralManager::~CCentralManager()
{
    // Lets a later CreateInstance build a new object instead of returning this one.
    s_pInstance = nullptr;
}

INonDelegatingUnknown* CCentralManager::CreateInstance(IUnknown* outer, HRESULT* result)
{
    if (!s_pInstance) {
        s_pInstance = new (std::nothrow) CCentralManager(outer, result);
        // Allocation failure leaves the pointer null, so the next request tries again.
        if (!s_pInstance) {
            if (result)
                *result = E_OUTOFMEMORY;
            return nullptr;
        }
    }
    return static_cast<CKzUnknown*>(s_pInstance);
}

STDMETHODIMP CCentralManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IKzCentralManagerInternal)
        return KzGetInterface(static_cast<IKzCentralManagerInternal*>(this), ppv);
    if (riid == IID_IKzCentralManager)
        return KzGetInterface(static_cast<IKzCentralManager*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Only drops the pointers and releases nothing, because the references belong to the singletons.
// With no instance there is nothing to clear. The next getter call finds its cache empty and asks
// the singletons again.
void CCentralManager::ForgetManagers()
{
    CCentralManager* instance = s_pInstance;
    if (!instance)
        return;
    instance->m_pMessageManagerInternal = nullptr;
    instance->m_pMessageManager = nullptr;
    instance->m_pLogManager = nullptr;
    instance->m_pPerUserSettingsManager = nullptr;
    instance->m_pSettingsManager = nullptr;
    instance->m_pSettingsManager2 = nullptr;
}

// Fills whichever of the two caches is empty. They have different sources: the internal interface
// comes from the internal singleton, the public one from CKzManagerSingleton. Either GetInstance
// can return null, for instance while the internal singleton is still being built; the cache then
// stays null and a later call retries.
void CCentralManager::FillMessageManagers()
{
    if (!m_pMessageManagerInternal) {
        CKzInternalManagerSingleton* internal = CKzInternalManagerSingleton::GetInstance();
        m_pMessageManagerInternal = internal ? internal->GetIKzMessageManagerInternal() : nullptr;
    }
    if (!m_pMessageManager) {
        CKzManagerSingleton* singleton = CKzManagerSingleton::GetInstance();
        m_pMessageManager = singleton ? singleton->GetIKzMessageManager() : nullptr;
    }
}

namespace {

// A cached borrowed pointer, fetched from the internal singleton while it is null.
template <class T>
HRESULT CachedGet(T** out, T*& cache, T* (CKzInternalManagerSingleton::*getter)())
{
    // Checked before the cache is touched, so a call with a null argument does not trigger the
    // creation of any manager.
    if (!out)
        return KZ_E_INVALID_POINTER;
    // The cache parameter refers to the caller's member, so a pointer found here is kept for later
    // calls, while a null result is looked up again next time.
    if (!cache) {
        CKzInternalManagerSingleton* internal = CKzInternalManagerSingleton::GetInstance();
        cache = internal ? (internal->*getter)() : nullptr;
    }
    *out = cache;
    // Success does not promise a manager: the pointer handed out is null when none could be had,
    // so callers must test it. No reference is added for them.
    return S_OK;
}

} // namespace

STDMETHODIMP CCentralManager::GetMessageManagerInternal(IKzMessageManagerInternal** messageManager)
{
    if (!messageManager)
        return KZ_E_INVALID_POINTER;
    // One miss here also fills the public message manager's cache if that is empty.
    if (!m_pMessageManagerInternal)
        FillMessageManagers();
    *messageManager = m_pMessageManagerInternal;
    return S_OK;
}

STDMETHODIMP CCentralManager::GetMessageManager(IKzMessageManager** messageManager)
{
    if (!messageManager)
        return KZ_E_INVALID_POINTER;
    // Building the public singleton builds the internal one first, as its message manager is
    // queried from the internal one's.
    if (!m_pMessageManager)
        FillMessageManagers();
    *messageManager = m_pMessageManager;
    return S_OK;
}

STDMETHODIMP CCentralManager::GetLogManager(IKzLogManager** logManager)
{
    // The log manager is created together with the internal singleton, so the getter passed here
    // only reads a pointer.
    return CachedGet(logManager, m_pLogManager, &CKzInternalManagerSingleton::GetIKzLogManager);
}

STDMETHODIMP CCentralManager::GetPerUserSettingsManager(IKzPerUserSettingsManager** settingsManager)
{
    // The settings manager is created on first demand, not with the singleton. That creation
    // queries all its interfaces at once, so the two getters below normally find theirs ready.
    return CachedGet(settingsManager, m_pPerUserSettingsManager,
                     &CKzInternalManagerSingleton::GetIKzPerUserSettingsManager);
}

STDMETHODIMP CCentralManager::GetSettingsManager(IKzSettingsManager** settingsManager)
{
    return CachedGet(settingsManager, m_pSettingsManager, &CKzInternalManagerSingleton::GetIKzSettingsManager);
}

STDMETHODIMP CCentralManager::GetSettingsManager2(IKzSettingsManager2** settingsManager)
{
    // Unlike the other settings getters, the one passed here tests its own interface pointer
    // before it decides to create the settings manager.
    return CachedGet(settingsManager, m_pSettingsManager2, &CKzInternalManagerSingleton::GetIKzSettingsManager2);
}
