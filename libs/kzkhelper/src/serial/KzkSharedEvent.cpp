// The named notification event shared with user mode.
#include "KzkSharedEvent.h"

CKzkSharedEvent::CKzkSharedEvent(const char* name) : m_event(name, 0)
{
    m_name = m_event.Name();
    // The stored length includes the terminating zero: a name of 5 characters gives 6.
    ULONG length = 0;
    while (m_name[length] != 0)
        ++length;
    m_nameLength = length + 1;
}

void CKzkSharedEvent::Set()
{
    m_event.Set();
}

void CKzkSharedEvent::Clear()
{
    if (m_event.Get() != nullptr)
        KeClearEvent(m_event.Get());
}

bool CKzkSharedEvent::Wait()
{
    if (m_event.Get() == nullptr)
        return false;
    // No timeout and not alertable: the thread stays here until the event is set, so the caller
    // must run at an IRQL that allows waiting.
    return NT_SUCCESS(KeWaitForSingleObject(m_event.Get(), Executive, KernelMode, FALSE, nullptr));
}

// Hands out the stored pointer, not a copy of the text; either output may be null.
void CKzkSharedEvent::GetName(const char** name, ULONG* length)
{
    if (name != nullptr)
        *name = m_name;
    if (length != nullptr)
        *length = m_nameLength;
}
