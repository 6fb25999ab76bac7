// Kernel events, and named events that user mode opens under "Global\" names.
#pragma once

#include <wdm.h>

#include "KzkPool.h"

class CKzkEvent : public CKzkPoolObject {
public:
    // A synchronization event when autoReset, else a notification event; not signalled.
    explicit CKzkEvent(bool autoReset);
    void Set();
    void Clear();
    // Waits without time-out; true when the wait succeeded.
    bool Wait();
    PKEVENT Get() { return m_pointer; }

private:
    KEVENT m_event;
    PKEVENT m_pointer;
    EVENT_TYPE m_type;
};

class CKzkNamedEvent : public CKzkPoolObject {
public:
    // Creates "\BaseNamedObjects\" + name (a synchronization event for type 1, else a
    // notification event), or opens it when the name exists already.
    CKzkNamedEvent(const char* name, UCHAR type);
    ~CKzkNamedEvent() override;
    void Set();
    void Close();
    bool IsOpen() const { return m_event != nullptr; }
    // The event object, null when it could not be made.
    PKEVENT Get() const { return m_event; }
    const char* Name() const { return m_name; }
    UCHAR Type() const { return m_type; }

private:
    UCHAR m_type;
    PKEVENT m_event = nullptr;
    HANDLE m_handle = nullptr;
    char m_name[33];
};
