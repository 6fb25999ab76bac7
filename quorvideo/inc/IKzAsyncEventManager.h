// The async event manager: named kernel events turned into observer notifications, and
// graph messages posted from any thread and delivered to observers on the manager's own
// thread with the poster's message stack.
//
// A client registers events by name (punctual events, or time spans of a start, an end
// and an in-span event) and attaches observers whose registered conditions name the
// events: a CKzPunctualEventCondition with the id that the registration returned, a
// CKzTimeSpanEventCondition with the id and a phase, a CKzGraphEventCondition with the
// value of a graph message. Every notification runs on the manager's event thread; its
// reactions must return quickly, and must not register or unregister events (such calls
// answer KZ_E_WRONG_STATE there).
//
// The condition and context classes are compiled into every module that uses them. Each
// compares with another condition only when that one is of its own class, tested by its
// run-time type, which holds between modules (the types are compared by name).
#pragma once

#include <unknwn.h>

#include "IKzMessageManager.h"
#include "IKzObserver.h"
#include "KzObservationCondition.h"
#include "KzSubjectContext.h"

// The async event manager class, "OrluneVideo Async Event Manager". {D05E0C5D-15D2-4F9B-B677-F1AF59197462}
KZ_DEFINE_GUID(CLSID_KzAsyncEventManager, 0xD05E0C5D, 0x15D2, 0x4F9B, 0xB6, 0x77, 0xF1, 0xAF, 0x59, 0x19, 0x74, 0x62);
// {B2C374CD-8770-41B9-87D4-0376FEE66C89}
KZ_DEFINE_GUID(IID_IKzAsyncEventManager, 0xB2C374CD, 0x8770, 0x41B9, 0x87, 0xD4, 0x03, 0x76, 0xFE, 0xE6, 0x6C, 0x89);
// {0BB5B8F3-E02B-4B12-BB89-EB7B48958A9C}
KZ_DEFINE_GUID(IID_IKzGraphMessageSender, 0x0BB5B8F3, 0xE02B, 0x4B12, 0xBB, 0x89, 0xEB, 0x7B, 0x48, 0x95, 0x8A, 0x9C);

// The phases of a time span that its conditions name.
enum EKzTimeSpanPhase : LONG
{
    keKzTimeSpanStart = 0,
    keKzTimeSpanEnd = 1,
    // The in-span event, watched only between a start and the next end.
    keKzTimeSpanInSpan = 2,
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzAsyncEventManager : public IUnknown
{
    // The observers of event notifications and main graph messages.
    STDMETHOD(AttachObserver)(IKzObserver* observer) PURE;
    STDMETHOD(DetachObserver)(IKzObserver* observer) PURE;
    // Watches the named event (created when missing). The same name again returns the
    // same id and counts one more registration. KZ_E_INVALID_PARAMETER for a null
    // argument or an event that can be neither created nor opened; KZ_E_POOL_FULL when
    // one wait cannot hold another event.
    STDMETHOD(RegisterPunctualEvent)(LPCSTR eventName, LONG* eventId) PURE;
    // Takes back one registration; the event leaves when none remains.
    // KZ_E_INVALID_PARAMETER for an id that is not registered.
    STDMETHOD(UnregisterPunctualEvent)(LONG eventId) PURE;
    // Watches a time span. The same three names again return the same id; a start name
    // already registered with other names, or an event that can be neither created nor
    // opened, answers KZ_E_FAIL; KZ_E_POOL_FULL when one wait cannot hold three more.
    STDMETHOD(RegisterTimeSpanEvent)(LPCSTR startEventName, LPCSTR endEventName, LPCSTR inSpanEventName,
                                     LONG* eventId) PURE;
    STDMETHOD(UnregisterTimeSpanEvent)(LONG eventId) PURE;
};

interface IKzGraphMessageSender : public IUnknown
{
    // The observers of private graph messages.
    STDMETHOD(AttachObserver)(IKzObserver* observer) PURE;
    STDMETHOD(DetachObserver)(IKzObserver* observer) PURE;
    // Queue a message for the private (main) observers with the calling thread's message
    // stack; KZ_E_FAIL, nothing queued, when the process has no message manager.
    // PostGraphMessage answers the result of handing the stack over.
    STDMETHOD(PostPrivateGraphMessage)(LONG value, bool flag) PURE;
    STDMETHOD(PostGraphMessage)(LONG value, bool flag) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// A punctual event, by the id its registration returned.
class CKzPunctualEventCondition : public CKzObservationCondition
{
public:
    explicit CKzPunctualEventCondition(LONG eventId) : m_lEventId(eventId) {}

    LONG GetEventId() const { return m_lEventId; }

    bool operator==(const IKzObservationCondition& other) const override
    {
        const CKzPunctualEventCondition* same = dynamic_cast<const CKzPunctualEventCondition*>(&other);
        return same && same->m_lEventId == m_lEventId;
    }

private:
    LONG m_lEventId;
};

// One phase of a time span, by the id its registration returned.
class CKzTimeSpanEventCondition : public CKzObservationCondition
{
public:
    CKzTimeSpanEventCondition(LONG eventId, LONG phase) : m_lEventId(eventId), m_lPhase(phase) {}

    LONG GetEventId() const { return m_lEventId; }
    LONG GetPhase() const { return m_lPhase; }

    bool operator==(const IKzObservationCondition& other) const override
    {
        const CKzTimeSpanEventCondition* same = dynamic_cast<const CKzTimeSpanEventCondition*>(&other);
        return same && same->m_lEventId == m_lEventId && same->m_lPhase == m_lPhase;
    }

private:
    LONG m_lEventId;
    LONG m_lPhase;
};

// A graph message, by its value; -1 is the unset value, equal to nothing.
class CKzGraphEventCondition : public CKzObservationCondition
{
public:
    explicit CKzGraphEventCondition(LONG value = -1) : m_lValue(value) {}

    LONG GetValue() const { return m_lValue; }
    void SetValue(LONG value) { m_lValue = value; }

    bool operator==(const IKzObservationCondition& other) const override
    {
        if (m_lValue == -1)
            return false;
        const CKzGraphEventCondition* same = dynamic_cast<const CKzGraphEventCondition*>(&other);
        return same && same->m_lValue == m_lValue;
    }

private:
    LONG m_lValue;
};

// The context of a graph message: the poster's message stack (valid for the notification
// only; no reference is held for the observer) and the message's flag.
class CKzGraphEventContext : public CKzSubjectContext
{
public:
    CKzGraphEventContext() : m_pMessageStack(nullptr), m_bFlag(0) {}

    IKzMessageStack* GetMessageStack() const { return m_pMessageStack; }
    bool GetFlag() const { return m_bFlag != 0; }

    void Set(IKzMessageStack* messageStack, BYTE flag)
    {
        m_pMessageStack = messageStack;
        m_bFlag = flag;
    }

private:
    IKzMessageStack* m_pMessageStack;
    BYTE m_bFlag;
};
