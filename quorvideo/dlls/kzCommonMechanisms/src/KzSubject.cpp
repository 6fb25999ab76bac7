// The subject of the observer mechanism.
#include "KzSubject.h"

#include <algorithm>

#include "KzResultCodes.h"
#include "KzSyncAccess.h"

CKzSubject::CKzSubject() : CKzSubject(keKzSyncMemoryAccessSingle) {}

CKzSubject::CKzSubject(ESyncMemoryAccessUsage usage) : m_pSyncAccess(KzCreateSyncAccess(usage)) {}

CKzSubject::~CKzSubject() = default;

HRESULT CKzSubject::AttachObserver(IKzObserver* observer)
{
    if (!observer)
        return KZ_E_INVALID_PARAMETER;
    if (!observer->IsReady())
        return KZ_E_FAIL;
    CKzSyncAccessHold write(m_pSyncAccess.get(), CKzSyncAccessHold::keWrite);
    if (!write.Obtained())
        return KZ_E_FAIL;
    m_vObservers.push_back(observer);
    return S_OK;
}

HRESULT CKzSubject::DetachObserver(IKzObserver* observer)
{
    if (!observer)
        return KZ_E_INVALID_PARAMETER;
    CKzSyncAccessHold write(m_pSyncAccess.get(), CKzSyncAccessHold::keWrite);
    if (!write.Obtained())
        return KZ_E_FAIL;
    auto entry = std::find(m_vObservers.begin(), m_vObservers.end(), observer);
    if (entry == m_vObservers.end())
        return KZ_E_FAIL;
    const DWORD position = static_cast<DWORD>(entry - m_vObservers.begin());
    {
        // A cursor whose next observer lies after the removed entry moves back with the
        // list. The next observer of a cursor is its index + 1: a cursor whose observer
        // detached itself stands at index - 1 (0xFFFFFFFF before the first entry), and
        // its next observer (index 0) does not move when entry 0 goes.
        CKzAutoLock lock(&m_oCursorLock);
        for (SKzNotificationCursor& cursor : m_dqCursors) {
            if (cursor.m_bInUse && static_cast<DWORD>(cursor.m_dwIndex + 1) > position)
                --cursor.m_dwIndex;
        }
    }
    m_vObservers.erase(entry);
    return S_OK;
}

DWORD CKzSubject::Notify(const IKzObservationCondition* condition, const CKzSubjectContext* context)
{
    CKzSyncAccessHold read(m_pSyncAccess.get(), CKzSyncAccessHold::keRead);
    if (!read.Obtained())
        return 0;
    SKzNotificationCursor* cursor = ClaimCursor();
    struct SCursorHold
    {
        CKzSubject* subject;
        SKzNotificationCursor* cursor;
        ~SCursorHold() { subject->FreeCursor(cursor); }
    } cursorHold{this, cursor};

    DWORD count = 0;
    while (cursor->m_dwIndex < m_vObservers.size()) {
        // Cleared before each observer, so that one that leaves the flag alone is not
        // counted with the answer of the one before.
        bool delivered = false;
        m_vObservers[cursor->m_dwIndex]->Notify(condition, context, &delivered);
        if (delivered)
            ++count;
        ++cursor->m_dwIndex;
    }
    return count;
}

CKzSubject::SKzNotificationCursor* CKzSubject::ClaimCursor()
{
    CKzAutoLock lock(&m_oCursorLock);
    auto free = std::find_if(m_dqCursors.begin(), m_dqCursors.end(),
                             [](const SKzNotificationCursor& cursor) { return !cursor.m_bInUse; });
    SKzNotificationCursor* cursor = free != m_dqCursors.end() ? &*free : &m_dqCursors.emplace_back();
    cursor->m_bInUse = 1;
    cursor->m_dwIndex = 0;
    return cursor;
}

void CKzSubject::FreeCursor(SKzNotificationCursor* cursor)
{
    CKzAutoLock lock(&m_oCursorLock);
    cursor->m_bInUse = 0;
}

// --- CKzCOMSubject ---

CKzCOMSubject::CKzCOMSubject(ESyncMemoryAccessUsage usage) : CKzSubject(usage) {}

CKzCOMSubject::~CKzCOMSubject() = default;

STDMETHODIMP CKzCOMSubject::AttachObserver(IKzObserver* observer)
{
    return CKzSubject::AttachObserver(observer);
}

STDMETHODIMP CKzCOMSubject::DetachObserver(IKzObserver* observer)
{
    return CKzSubject::DetachObserver(observer);
}

DWORD CKzCOMSubject::Notify(const IKzObservationCondition* condition, const CKzSubjectContext* context)
{
    return CKzSubject::Notify(condition, context);
}
