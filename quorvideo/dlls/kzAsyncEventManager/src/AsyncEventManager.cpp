// The async event manager class.
#include "AsyncEventManager.h"

#include <KzManagerSingleton.h>
#include <exception>
#include <new>

#include "KzResultCodes.h"

namespace {

// The event thread's reserved stack.
constexpr DWORD kEventThreadStackBytes = 0x80000;

} // namespace

CAsyncEventManager* CAsyncEventManager::s_pInstance = nullptr;

CAsyncEventManager::CAsyncEventManager(IUnknown* outer, HRESULT* result)
    : CKzUnknown(u"OrluneVideo Async Event Manager", outer, result), m_oMainSubject(keKzSyncMemoryAccessSingle),
      m_pMessageManager(nullptr), m_oStopEvent(true), m_oChangeEvent(false), m_oGraphEvent(false),
      m_oParkedEvent(true), m_oTables(&m_oStopEvent, &m_oChangeEvent, &m_oGraphEvent),
      m_pGraphCondition(new CKzGraphEventCondition(-1)), m_dwEventThreadId(0), m_bDestroyAfterNotification(false)
{
    m_oParkedEvent.Reset();
    CKzInternalManagerSingleton* managers = CKzInternalManagerSingleton::GetInstance();
    m_pMessageManager = managers ? managers->GetIKzMessageManagerInternal() : nullptr;

    m_pEventThread = std::make_unique<CKzCOMThread>();
    m_pEventThread->Create(&CAsyncEventManager::EventLoop, this, false, kEventThreadStackBytes, false);
    try {
        m_dwEventThreadId = GetThreadId(m_pEventThread->GetHandle());
        m_pEventThread->SetPriority(THREAD_PRIORITY_TIME_CRITICAL);
    } catch (const CKzBaseException&) {
        // The loop runs on this object: it must end before the object's parts go.
        m_oStopEvent.Set();
        m_pEventThread.reset();
        throw;
    }
}

CAsyncEventManager::~CAsyncEventManager()
{
    // A creation from now on makes a new instance.
    if (s_pInstance == this)
        s_pInstance = nullptr;
    try {
        m_oStopEvent.Set();
    } catch (const CKzEventException&) {
    }
    // Waits for the loop to end, unless this runs on the event thread itself (after a
    // reaction released the last reference), where the loop returns once this is done.
    m_pEventThread.reset();
    try {
        m_oParkedEvent.Set();
    } catch (const CKzEventException&) {
    }
}

INonDelegatingUnknown* CAsyncEventManager::CreateInstance(IUnknown* outer, HRESULT* result)
{
    if (s_pInstance)
        return static_cast<CKzUnknown*>(s_pInstance);
    CAsyncEventManager* made = nullptr;
    HRESULT failure = E_OUTOFMEMORY;
    try {
        made = new (std::nothrow) CAsyncEventManager(outer, result);
    } catch (const CKzBaseException&) {
        failure = KZ_E_FAIL;
    } catch (const std::bad_alloc&) {
        failure = E_OUTOFMEMORY;
    }
    if (!made) {
        if (result)
            *result = failure;
        return nullptr;
    }
    s_pInstance = made;
    return static_cast<CKzUnknown*>(made);
}

STDMETHODIMP CAsyncEventManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IKzAsyncEventManager)
        return KzGetInterface(static_cast<IKzAsyncEventManager*>(this), ppv);
    if (riid == IID_IKzGraphMessageSender)
        return KzGetInterface(static_cast<IKzGraphMessageSender*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CAsyncEventManager::NonDelegatingRelease()
{
    if (!OnEventThread())
        return CKzUnknown::NonDelegatingRelease();
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count > 0)
        return static_cast<ULONG>(count);
    // Back to 1 until the loop destroys the object; a creation meanwhile makes a new one.
    InterlockedIncrement(&m_cRef);
    if (s_pInstance == this)
        s_pInstance = nullptr;
    m_bDestroyAfterNotification = true;
    return 0;
}

bool CAsyncEventManager::OnEventThread() const
{
    return m_dwEventThreadId != 0 && GetCurrentThreadId() == m_dwEventThreadId;
}

// --- Observers ---

HRESULT CAsyncEventManager::AttachEventObserver(IKzObserver* observer)
{
    return m_oMainSubject.AttachObserver(observer);
}

HRESULT CAsyncEventManager::DetachEventObserver(IKzObserver* observer)
{
    return m_oMainSubject.DetachObserver(observer);
}

HRESULT CAsyncEventManager::AttachGraphObserver(IKzObserver* observer)
{
    return m_oPrivateNotifier.AttachObserver(observer);
}

HRESULT CAsyncEventManager::DetachGraphObserver(IKzObserver* observer)
{
    return m_oPrivateNotifier.DetachObserver(observer);
}

// --- Registrations ---

template <class TChange>
HRESULT CAsyncEventManager::ChangeEventSet(TChange change)
{
    if (OnEventThread())
        return KZ_E_WRONG_STATE;
    try {
        CKzAutoLock lock(&m_oTableLock);
        m_oChangeEvent.Set();
        // The thread's end wakes the caller too: a thread that no longer runs never parks.
        CKzHandleSyncObject* parkedOrEnded[2] = {&m_oParkedEvent, m_pEventThread.get()};
        if (WaitForAny(parkedOrEnded, 2, INFINITE) != 0)
            return KZ_E_FAIL;
        return change();
    } catch (const CKzBaseException&) {
        return KZ_E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CAsyncEventManager::RegisterPunctualEvent(LPCSTR eventName, LONG* eventId)
{
    if (!eventName || !eventId)
        return KZ_E_INVALID_PARAMETER;
    return ChangeEventSet([&] { return m_oTables.RegisterPunctualEvent(eventName, eventId); });
}

STDMETHODIMP CAsyncEventManager::UnregisterPunctualEvent(LONG eventId)
{
    return ChangeEventSet([&] { return m_oTables.UnregisterPunctualEvent(eventId); });
}

STDMETHODIMP CAsyncEventManager::RegisterTimeSpanEvent(LPCSTR startEventName, LPCSTR endEventName,
                                                       LPCSTR inSpanEventName, LONG* eventId)
{
    if (!startEventName || !endEventName || !inSpanEventName || !eventId)
        return KZ_E_INVALID_PARAMETER;
    return ChangeEventSet([&] {
        return m_oTables.RegisterTimeSpanEvent(startEventName, endEventName, inSpanEventName, eventId);
    });
}

STDMETHODIMP CAsyncEventManager::UnregisterTimeSpanEvent(LONG eventId)
{
    return ChangeEventSet([&] { return m_oTables.UnregisterTimeSpanEvent(eventId); });
}

// --- Graph messages ---

HRESULT CAsyncEventManager::Post(BYTE kind, LONG value, bool flag, HRESULT* handOver)
{
    if (!m_pMessageManager)
        return KZ_E_FAIL;
    USHORT contextId = 0;
    *handOver = m_pMessageManager->DetachMessageContext(&contextId);
    try {
        {
            CKzAutoLock lock(&m_oGraphLock);
            m_dqGraphMessages.push_back({kind, value, contextId, static_cast<BYTE>(flag ? 1 : 0)});
        }
        m_oGraphEvent.Set();
    } catch (const CKzBaseException&) {
        return KZ_E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CAsyncEventManager::PostPrivateGraphMessage(LONG value, bool flag)
{
    HRESULT handOver = S_OK;
    return Post(kPrivateMessage, value, flag, &handOver);
}

STDMETHODIMP CAsyncEventManager::PostGraphMessage(LONG value, bool flag)
{
    HRESULT handOver = S_OK;
    const HRESULT queued = Post(kMainMessage, value, flag, &handOver);
    return FAILED(queued) ? queued : handOver;
}

// --- The event thread ---

unsigned __stdcall CAsyncEventManager::EventLoop(void* argument)
{
    CAsyncEventManager* self = static_cast<CAsyncEventManager*>(argument);
    for (;;) {
        INT index = 0;
        try {
            index = WaitForAny(self->m_oTables.GetEventSet(), self->m_oTables.GetEventCount(), INFINITE);
        } catch (const CKzHandleSyncObjectException&) {
            // The thread ends; registrations see it and answer instead of waiting.
            return 1;
        }
        if (index == 0)
            return 0;
        try {
            if (index == 1) {
                self->OnChange();
            } else if (index == 2) {
                self->DeliverGraphMessages();
            } else if (const IKzObservationCondition* condition = self->m_oTables.OnEventSignalled(index)) {
                NotifyObservers(self->m_oMainSubject, condition, nullptr);
            }
        } catch (const CKzBaseException&) {
            // A failed signal of the handshake; the loop goes on waiting.
        }
        if (self->m_bDestroyAfterNotification) {
            delete self;
            return 0;
        }
    }
}

void CAsyncEventManager::OnChange()
{
    m_oParkedEvent.Set();
    // Waits until the registration that asked for the park has changed the set.
    CKzAutoLock lock(&m_oTableLock);
    m_oParkedEvent.Reset();
}

void CAsyncEventManager::DeliverGraphMessages()
{
    for (;;) {
        SKzGraphMessage message;
        {
            CKzAutoLock lock(&m_oGraphLock);
            if (m_dqGraphMessages.empty())
                return;
            message = m_dqGraphMessages.front();
            m_dqGraphMessages.pop_front();
        }
        DeliverGraphMessage(message);
        if (m_bDestroyAfterNotification)
            return;
    }
}

void CAsyncEventManager::DeliverGraphMessage(const SKzGraphMessage& message)
{
    const bool main = message.bKind == kMainMessage;
    // The poster's stack becomes this thread's; the context carries a counted reference.
    m_pMessageManager->AttachMessageContext(message.usContextId);
    IKzMessageStack* stack = nullptr;
    if (FAILED(m_pMessageManager->GetMessageStack(&stack)))
        stack = nullptr;
    // A main message's observers run without that stack on this thread.
    USHORT ownContextId = 0;
    if (main)
        m_pMessageManager->DetachMessageContext(&ownContextId);

    m_pGraphCondition->SetValue(message.lValue);
    m_oGraphContext.Set(stack, message.bFlag);
    NotifyObservers(main ? static_cast<CKzSubject&>(m_oMainSubject) : m_oPrivateNotifier, m_pGraphCondition.get(),
                    &m_oGraphContext);
    m_oGraphContext.Set(nullptr, 0);

    // The main message's stack comes back, is reset and returns to the pool.
    if (main) {
        m_pMessageManager->AttachMessageContext(ownContextId);
        m_pMessageManager->ReleaseThreadMessageStack();
    }
    if (stack)
        stack->Release();
}

void CAsyncEventManager::NotifyObservers(CKzSubject& subject, const IKzObservationCondition* condition,
                                         const CKzSubjectContext* context)
{
    try {
        subject.Notify(condition, context);
    } catch (const CKzBaseException&) {
    } catch (const std::exception&) {
    }
}
