// A named notification event that a driver shares with user mode (opened there as
// "Global\" + its name), with the name and its length kept for handing out.
#pragma once

#include <wdm.h>

#include "KzkEvent.h"

class CKzkSharedEvent : public CKzkPoolObject {
public:
    // Creates (or opens) the named notification event; IsOpen tells whether it exists.
    explicit CKzkSharedEvent(const char* name);
    // Dereferences the event object and closes its handle.
    ~CKzkSharedEvent() override = default;
    CKzkSharedEvent(const CKzkSharedEvent&) = delete;
    CKzkSharedEvent& operator=(const CKzkSharedEvent&) = delete;

    virtual void Set();
    // Waits without time-out; true when the wait succeeded.
    virtual bool Wait();
    // The name and its length with the terminator.
    virtual void GetName(const char** name, ULONG* length);

    void Clear();
    bool IsOpen() const { return m_event.IsOpen(); }

private:
    CKzkNamedEvent m_event;
    const char* m_name;
    ULONG m_nameLength;
};
