/*
 * Gives each client its own view of the manager's profile list and passes engine creation and
 * unlocking straight through. The enumerator calls take m_oLock, then call FillCopy, which drains
 * the manager's cursor into m_aCopy under the module-wide lock; from there they work on the copy
 * and m_ulCursor, asking the manager only for availability. The locks nest in that order, shell
 * first and module second. The reference CreateInstance obtains passes to the shell, whose
 * destructor releases it.
 */
#include "creator/KzqHardwareProfileManagerShell.h"

#include <new>
#include <type_traits>

#include <KzResultCodes.h>

namespace {

// Keeps two shells from interleaving their Reset and Next sequences on the manager's
// cursor. Constant-initialised and trivially destructible: it holds until the module
// unloads.
std::mutex& EnumerationLock()
{
    static_assert(std::is_trivially_destructible_v<std::mutex>);
    static constinit std::mutex lock;
    return lock;
}

}  // namespace

INonDelegatingUnknown* CHardwareProfileManagerShell::CreateInstance(IUnknown* outer, HRESULT* result)
{
    HRESULT hr = S_OK;
    CHardwareProfileManager* manager = CHardwareProfileManager::GetOrCreate(&hr);
    if (manager == nullptr) {
        // A failure code from GetOrCreate is passed on; a null manager with hr still S_OK becomes
        // E_OUTOFMEMORY. On success *result is not written.
        if (result)
            *result = FAILED(hr) ? hr : E_OUTOFMEMORY;
        return nullptr;
    }
    CHardwareProfileManagerShell* shell = new (std::nothrow) CHardwareProfileManagerShell(outer, manager);
    if (shell == nullptr) {
        // No shell took over the reference, so it is given back here or it would leak.
        manager->Release();
        if (result)
            *result = E_OUTOFMEMORY;
        return nullptr;
    }
    return shell;
}

CHardwareProfileManagerShell::CHardwareProfileManagerShell(IUnknown* outer, CHardwareProfileManager* manager)
    : CKzUnknown(u"QuorEngineCreator", outer), m_pManager(manager), m_ulCursor(0)
{
}

CHardwareProfileManagerShell::~CHardwareProfileManagerShell()
{
    if (m_pManager != nullptr)
        m_pManager->Release();
    m_pManager = nullptr;
}

STDMETHODIMP CHardwareProfileManagerShell::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IKzHardwareProfileEnumerator)
        return KzGetInterface(static_cast<IKzHardwareProfileEnumerator*>(this), ppv);
    if (riid == IID_IKzQuorEngineCreator)
        return KzGetInterface(static_cast<IKzQuorEngineCreator*>(this), ppv);
    if (riid == IID_IKzResolutionLockPrivate)
        return KzGetInterface(static_cast<IKzResolutionLockPrivate*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CHardwareProfileManagerShell::FillCopy()
{
    // An empty copy doubles as the mark for "not taken yet", so after a failed Reset or an empty
    // list the next call asks the manager again.
    if (!m_aCopy.empty())
        return S_OK;
    std::lock_guard<std::mutex> lock(EnumerationLock());
    HRESULT hr = m_pManager->Reset();
    if (FAILED(hr))
        return hr;
    for (;;) {
        SKzHardwareProfileDescription description{};
        description.dwSize = sizeof description;
        ULONG fetched = 0;
        if (m_pManager->Next(1, &description, &fetched) != S_OK || fetched != 1)
            break;
        m_aCopy.push_back(description);
    }
    return S_OK;
}

STDMETHODIMP CHardwareProfileManagerShell::Next(ULONG count, SKzHardwareProfileDescription* descriptions,
                                                ULONG* fetched)
{
    if (descriptions == nullptr || fetched == nullptr)
        return E_POINTER;
    // The size word is checked on the first element alone, and it is read even for a count of 0.
    if (descriptions[0].dwSize != sizeof(SKzHardwareProfileDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    std::lock_guard<std::mutex> lock(m_oLock);
    const HRESULT hr = FillCopy();
    if (FAILED(hr))
        return hr;
    if (m_ulCursor >= m_aCopy.size())
        return KZ_E_END_OF_ENUM;
    // The test above keeps this subtraction from wrapping when Skip went past the end. With 5
    // profiles, cursor 3 and count 4, taken is 2, the cursor moves to 5 and the result is still
    // S_OK, so callers must read *fetched.
    const ULONG remaining = static_cast<ULONG>(m_aCopy.size()) - m_ulCursor;
    const ULONG taken = count < remaining ? count : remaining;
    for (ULONG i = 0; i < taken; ++i) {
        descriptions[i] = m_aCopy[m_ulCursor + i];
        // Availability is set on the caller's record at each Next; m_aCopy keeps what FillCopy
        // read.
        m_pManager->SetAvailability(&descriptions[i]);
    }
    m_ulCursor += taken;
    *fetched = taken;
    return S_OK;
}

STDMETHODIMP CHardwareProfileManagerShell::Reset()
{
    std::lock_guard<std::mutex> lock(m_oLock);
    const HRESULT hr = FillCopy();
    if (FAILED(hr))
        return hr;
    m_ulCursor = 0;
    return S_OK;
}

STDMETHODIMP CHardwareProfileManagerShell::Skip(ULONG count)
{
    std::lock_guard<std::mutex> lock(m_oLock);
    const HRESULT hr = FillCopy();
    if (FAILED(hr))
        return hr;
    // The sum stops at the top instead of wrapping back into the list: cursor 0xFFFFFFF0 with
    // count 0x20 has room 0xF and ends at 0xFFFFFFFF.
    const ULONG room = 0xFFFFFFFFu - m_ulCursor;
    m_ulCursor += count < room ? count : room;
    return S_OK;
}

STDMETHODIMP CHardwareProfileManagerShell::CreateEngine(const SKzQuorEngineBasicCreationDescription* description,
                                                        IKzQuorEngine** engine)
{
    // No m_oLock here: the call uses neither copy nor cursor, and m_pManager stays the same from
    // constructor to destructor.
    return m_pManager->CreateEngine(description, engine);
}

STDMETHODIMP CHardwareProfileManagerShell::CreateEngine(ULONG profileType, ULONG boardIndex,
                                                        const SKzResolutionDescription* resolution,
                                                        LONG threadPriority, IKzQuorEngine** engine)
{
    return m_pManager->CreateEngine(profileType, boardIndex, resolution, threadPriority, engine);
}

STDMETHODIMP CHardwareProfileManagerShell::CreateEngine(ULONG profileType, ULONG boardIndex,
                                                        const SKzResolutionDescription* resolution,
                                                        LONG threadPriority, LONG maximumProcessingThreads,
                                                        ULONG processorAffinityMask, IKzQuorEngine** engine)
{
    return m_pManager->CreateEngine(profileType, boardIndex, resolution, threadPriority, maximumProcessingThreads,
                                    processorAffinityMask, engine);
}

STDMETHODIMP CHardwareProfileManagerShell::Unlock()
{
    return m_pManager->Unlock();
}
