/*
 * Gives each thread a message stack on demand and moves it between the thread map, the context map
 * and the pool, all guarded by one lock. Detaching files the calling thread's stack under a
 * number; attaching that number on another thread makes it that thread's stack; releasing resets
 * it and puts it in the pool for reuse. A stack's table reference travels with it from one
 * container to the next and is given up in the manager's destructor. The stacks hold no messages
 * and only count their resets.
 */
#include "StandInMessageManager.h"

#include <new>

// --- CKzStandInMessageStack ---

CKzStandInMessageStack::CKzStandInMessageStack() : CKzLightUnknown(u"CKzMessageStack", nullptr), m_lResets(0) {}

STDMETHODIMP CKzStandInMessageStack::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzTestMessageStackProbe))
        return KzGetInterface(static_cast<IKzTestMessageStackProbe*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzStandInMessageStack::Reset()
{
    InterlockedIncrement(&m_lResets);
    return S_OK;
}

STDMETHODIMP_(ULONG) CKzStandInMessageStack::GetResetCount()
{
    // Exchanging 0 for 0 changes nothing and returns the current value, which makes this an atomic
    // read. A test may call it while the event thread is resetting the stack.
    return static_cast<ULONG>(InterlockedCompareExchange(&m_lResets, 0, 0));
}

// Shared answer of the four message getters: success with a null message, as for an empty history.
// A null argument is tolerated.
HRESULT CKzStandInMessageStack::Empty(IKzMessage** message)
{
    if (message)
        *message = nullptr;
    return S_OK;
}

// --- CKzStandInMessageManager ---

CKzStandInMessageManager::CKzStandInMessageManager(IUnknown* outer)
    : CKzUnknown(u"Kz Message Manager Stand-in", outer), m_usLastContextId(0)
{
}

CKzStandInMessageManager::~CKzStandInMessageManager()
{
    for (auto& entry : m_mThreadStacks)
        entry.second->Release();
    for (auto& entry : m_mContextStacks)
        entry.second->Release();
    for (CKzStandInMessageStack* stack : m_vPool)
        stack->Release();
}

INonDelegatingUnknown* CKzStandInMessageManager::CreateInstance(IUnknown* outer, HRESULT* /*result*/)
{
    return static_cast<CKzUnknown*>(new (std::nothrow) CKzStandInMessageManager(outer));
}

STDMETHODIMP CKzStandInMessageManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzManagerInitializer))
        return KzGetInterface(static_cast<IKzManagerInitializer*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzMessageManagerInternal))
        return KzGetInterface(static_cast<IKzMessageManagerInternal*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Call it under the lock. The returned stack is in no container any more, so the caller has to
// store it again or its table reference is lost.
CKzStandInMessageStack* CKzStandInMessageManager::TakeThreadStack()
{
    auto entry = m_mThreadStacks.find(GetCurrentThreadId());
    if (entry == m_mThreadStacks.end())
        return nullptr;
    CKzStandInMessageStack* stack = entry->second;
    m_mThreadStacks.erase(entry);
    return stack;
}

CKzStandInMessageStack* CKzStandInMessageManager::ThreadStack()
{
    // For a new thread the map inserts a null entry, and the reference lets the assignments below
    // fill that entry in place.
    CKzStandInMessageStack*& stack = m_mThreadStacks[GetCurrentThreadId()];
    if (!stack) {
        if (m_vPool.empty()) {
            stack = new CKzStandInMessageStack();
        } else {
            stack = m_vPool.back();
            m_vPool.pop_back();
        }
    }
    return stack;
}

STDMETHODIMP_(void) CKzStandInMessageManager::ReleaseThreadMessageStack()
{
    CKzAutoLock lock(&m_oLock);
    if (CKzStandInMessageStack* stack = TakeThreadStack()) {
        // This is the one path into the pool that resets. Stacks displaced by an attach or a
        // detach are pooled uncounted, so the count shows completed releases only.
        stack->Reset();
        m_vPool.push_back(stack);
    }
}

STDMETHODIMP CKzStandInMessageManager::GetMessageStack(IKzMessageStack** stack)
{
    if (!stack)
        return KZ_E_INVALID_PARAMETER;
    CKzAutoLock lock(&m_oLock);
    return KzGetInterface(static_cast<IKzMessageStack*>(ThreadStack()), reinterpret_cast<void**>(stack));
}

STDMETHODIMP CKzStandInMessageManager::DetachMessageContext(USHORT* contextId)
{
    if (!contextId)
        return KZ_E_INVALID_PARAMETER;
    CKzAutoLock lock(&m_oLock);
    // A thread that has no stack yet gets one here, so even a thread that never reported anything
    // has a context to detach.
    CKzStandInMessageStack* stack = ThreadStack();
    m_mThreadStacks.erase(GetCurrentThreadId());
    *contextId = ++m_usLastContextId;
    // The 16-bit number wraps from 65535 to 0, so it can meet a context that was never attached.
    // That older stack goes to the pool and the new one takes its place.
    CKzStandInMessageStack*& slot = m_mContextStacks[*contextId];
    if (slot)
        m_vPool.push_back(slot);
    slot = stack;
    return S_OK;
}

STDMETHODIMP CKzStandInMessageManager::AttachMessageContext(USHORT contextId)
{
    CKzAutoLock lock(&m_oLock);
    // The thread's own stack is pooled before the number is looked up, so after an unknown number
    // the thread has none until ThreadStack draws another.
    if (CKzStandInMessageStack* own = TakeThreadStack())
        m_vPool.push_back(own);
    auto entry = m_mContextStacks.find(contextId);
    if (entry == m_mContextStacks.end())
        return KZ_E_INVALID_PARAMETER;
    m_mThreadStacks[GetCurrentThreadId()] = entry->second;
    // A context number works once: its stack now belongs to the thread map.
    m_mContextStacks.erase(entry);
    return S_OK;
}
