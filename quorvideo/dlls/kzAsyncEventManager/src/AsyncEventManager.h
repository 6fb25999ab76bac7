// The async event manager class: one instance per process, whose time-critical event
// thread waits on every registered event at once and notifies the observers, and carries
// graph messages from their posters to the observers with the posters' message stacks.
//
// Registrations change the event set on the caller's thread while the event thread is
// parked: the caller takes the table lock and sets the change event; the event thread
// leaves its wait, sets the parked event and queues on the table lock until the change is
// done. A registration made on the event thread itself (from a reaction) would wait for
// ever and answers KZ_E_WRONG_STATE.
//
// The last reference released on the event thread (from a reaction) destroys the object
// once that notification has returned, since the thread cannot wait for its own end while
// it still runs the object's code.
#pragma once

#include <IKzAsyncEventManager.h>

#include <deque>
#include <memory>

#include "AsyncEventTables.h"
#include "KzSubject.h"
#include "KzThread.h"
#include "KzUnknown.h"
#include "PrivateGraphEventNotifier.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The two interfaces both name their observer operations AttachObserver and
// DetachObserver; these faces give each interface's pair a name of its own, so that one
// class serves both.
class CAsyncEventManagerFace : public IKzAsyncEventManager
{
public:
    STDMETHODIMP AttachObserver(IKzObserver* observer) final { return AttachEventObserver(observer); }
    STDMETHODIMP DetachObserver(IKzObserver* observer) final { return DetachEventObserver(observer); }

protected:
    virtual HRESULT AttachEventObserver(IKzObserver* observer) = 0;
    virtual HRESULT DetachEventObserver(IKzObserver* observer) = 0;
};

class CGraphMessageSenderFace : public IKzGraphMessageSender
{
public:
    STDMETHODIMP AttachObserver(IKzObserver* observer) final { return AttachGraphObserver(observer); }
    STDMETHODIMP DetachObserver(IKzObserver* observer) final { return DetachGraphObserver(observer); }

protected:
    virtual HRESULT AttachGraphObserver(IKzObserver* observer) = 0;
    virtual HRESULT DetachGraphObserver(IKzObserver* observer) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

class CAsyncEventManager : public CAsyncEventManagerFace, public CGraphMessageSenderFace, public CKzUnknown
{
public:
    // The class-table create routine: the existing instance when there is one, else a new
    // one. E_OUTOFMEMORY when it cannot be allocated, KZ_E_FAIL when its events or its
    // thread cannot be made.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IKzAsyncEventManager
    STDMETHODIMP RegisterPunctualEvent(LPCSTR eventName, LONG* eventId) override;
    STDMETHODIMP UnregisterPunctualEvent(LONG eventId) override;
    STDMETHODIMP RegisterTimeSpanEvent(LPCSTR startEventName, LPCSTR endEventName, LPCSTR inSpanEventName,
                                       LONG* eventId) override;
    STDMETHODIMP UnregisterTimeSpanEvent(LONG eventId) override;

    // IKzGraphMessageSender
    STDMETHODIMP PostPrivateGraphMessage(LONG value, bool flag) override;
    STDMETHODIMP PostGraphMessage(LONG value, bool flag) override;

protected:
    HRESULT AttachEventObserver(IKzObserver* observer) override;
    HRESULT DetachEventObserver(IKzObserver* observer) override;
    HRESULT AttachGraphObserver(IKzObserver* observer) override;
    HRESULT DetachGraphObserver(IKzObserver* observer) override;

private:
    // Graph message kinds.
    static constexpr BYTE kMainMessage = 0;
    static constexpr BYTE kPrivateMessage = 1;

    struct SKzGraphMessage
    {
        BYTE bKind;
        LONG lValue;
        USHORT usContextId;
        BYTE bFlag;
    };

    CAsyncEventManager(IUnknown* outer, HRESULT* result);
    ~CAsyncEventManager() override;

    // Parks the event thread, runs change on the tables and lets the thread wait again.
    template <class TChange>
    HRESULT ChangeEventSet(TChange change);
    bool OnEventThread() const;
    // Queues a graph message with the calling thread's message stack; handOver receives
    // the result of handing the stack over.
    HRESULT Post(BYTE kind, LONG value, bool flag, HRESULT* handOver);

    // The event thread's routine and what it does for each index the wait reports.
    static unsigned __stdcall EventLoop(void* argument);
    void OnChange();
    void DeliverGraphMessages();
    void DeliverGraphMessage(const SKzGraphMessage& message);
    // A reaction's exception stops at the event thread: the other observers of later
    // events are still served.
    static void NotifyObservers(CKzSubject& subject, const IKzObservationCondition* condition,
                                const CKzSubjectContext* context);

    CKzSubject m_oMainSubject;
    CPrivateGraphEventNotifier m_oPrivateNotifier;
    IKzMessageManagerInternal* m_pMessageManager;
    CKzEvent m_oStopEvent;
    CKzEvent m_oChangeEvent;
    CKzEvent m_oGraphEvent;
    CKzEvent m_oParkedEvent;
    CKzCriticalSection m_oTableLock;
    CKzMutex m_oGraphLock;
    CAsyncEventTables m_oTables;
    std::deque<SKzGraphMessage> m_dqGraphMessages;
    TKzConditionHolder<CKzGraphEventCondition> m_pGraphCondition;
    CKzGraphEventContext m_oGraphContext;
    std::unique_ptr<CKzCOMThread> m_pEventThread;
    DWORD m_dwEventThreadId;
    // Set when the last reference went on the event thread: the loop destroys the object.
    bool m_bDestroyAfterNotification;

    static CAsyncEventManager* s_pInstance;
};
