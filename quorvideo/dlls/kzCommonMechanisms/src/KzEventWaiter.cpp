// A growable set of waitable objects.
#include "KzEventWaiter.h"

#include <algorithm>

namespace {

const ULONG kInitialCapacity = 32;
const ULONG kCapacityStep = 50;
// Free places beyond which the array shrinks by one step.
const ULONG kShrinkThreshold = 100;

} // namespace

CKzEventWaiter::CKzEventWaiter()
    : m_ppEvents(new CKzHandleSyncObject*[kInitialCapacity])
    , m_ulCount(0)
    , m_ulCapacity(kInitialCapacity)
{
}

CKzEventWaiter::~CKzEventWaiter()
{
    delete[] m_ppEvents;
}

bool CKzEventWaiter::AddEvent(CKzHandleSyncObject* object, ULONG* index)
{
    if (!object)
        return false;
    if (m_ulCount == m_ulCapacity) {
        ResizeEventsArray(m_ulCapacity + kCapacityStep);
    }
    if (index)
        *index = m_ulCount;
    m_ppEvents[m_ulCount++] = object;
    return true;
}

bool CKzEventWaiter::RemoveEvent(const CKzHandleSyncObject* object, ULONG* index)
{
    if (!object)
        return false;
    CKzHandleSyncObject** end = m_ppEvents + m_ulCount;
    CKzHandleSyncObject** entry = std::find(m_ppEvents, end, object);
    if (entry != end) {
        if (index)
            *index = static_cast<ULONG>(entry - m_ppEvents);
        std::copy(entry + 1, end, entry);
        --m_ulCount;
    }
    if (m_ulCapacity - m_ulCount > kShrinkThreshold) {
        ResizeEventsArray(m_ulCapacity - kCapacityStep);
    }
    return true;
}

int CKzEventWaiter::WaitOnEvents(ULONG timeoutMs, ULONG extraCount, CKzHandleSyncObject** extras)
{
    const ULONGLONG total = static_cast<ULONGLONG>(m_ulCount) + extraCount;
    // A count WaitForAny refuses is handed to it unchanged in kind (none, or more than it
    // takes), so that the refusal is its own; the array is not grown for it.
    if (total == 0 || total > MAXIMUM_WAIT_OBJECTS)
        return WaitForAny(m_ppEvents, total == 0 ? 0 : MAXIMUM_WAIT_OBJECTS + 1, timeoutMs);
    if (total >= m_ulCapacity) {
        ResizeEventsArray(m_ulCapacity + extraCount + kCapacityStep);
    }
    // Missing extras stand as null entries, which WaitForAny refuses.
    for (ULONG i = 0; i < extraCount; ++i)
        m_ppEvents[m_ulCount + i] = extras ? extras[i] : nullptr;
    return WaitForAny(m_ppEvents, static_cast<INT>(total), timeoutMs);
}

void CKzEventWaiter::ClearEventWaiter()
{
    m_ulCount = 0;
}

void CKzEventWaiter::ResizeEventsArray(ULONG capacity)
{
    CKzHandleSyncObject** events = new CKzHandleSyncObject*[capacity];
    std::copy(m_ppEvents, m_ppEvents + m_ulCount, events);
    delete[] m_ppEvents;
    m_ppEvents = events;
    m_ulCapacity = capacity;
}
