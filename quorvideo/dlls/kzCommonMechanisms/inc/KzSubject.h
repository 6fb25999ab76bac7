// The subject of the observer mechanism: a list of observers that every notification
// reaches synchronously, on the notifying thread, in attach order.
//
// Each running notification walks the list with its own cursor (an entry of the cursor
// table). Detaching an observer moves back the cursors that stand at or after it, so a
// running notification neither skips nor repeats an observer when the list changes
// under it; observers attached meanwhile (at the end) are reached too.
//
// Guards (ESyncMemoryAccessUsage): with the single guard a reaction may attach and
// detach observers of the same subject; with the multiple-reader guard several threads
// notify at once, and an attach or detach made by a thread that is itself notifying
// this subject answers KZ_E_FAIL (it would wait for its own notification to end).
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "IKzSubject.h"
#include "KzSync.h"
#include "KzSyncMemoryAccessUsage.h"

class CKzSyncAccess;

class KZCOMMONMECHANISMS_API CKzSubject
{
public:
    CKzSubject();
    explicit CKzSubject(ESyncMemoryAccessUsage usage);
    // Attached observers are not told.
    virtual ~CKzSubject();
    CKzSubject(const CKzSubject&) = delete;
    CKzSubject& operator=(const CKzSubject&) = delete;

    // Appends the observer (no duplicate check). KZ_E_INVALID_PARAMETER for null, KZ_E_FAIL
    // when the observer is not ready or the write guard cannot be had.
    virtual HRESULT AttachObserver(IKzObserver* observer);
    // Removes the observer's first entry. KZ_E_INVALID_PARAMETER for null, KZ_E_FAIL when
    // it is not attached or the write guard cannot be had.
    virtual HRESULT DetachObserver(IKzObserver* observer);

    // Notifies every observer; answers how many took the notification. Both arguments may
    // be null. An exception of an observer passes to the caller, the notification's cursor
    // and read given back.
    DWORD Notify(const IKzObservationCondition* condition, const CKzSubjectContext* context);

private:
    friend class CKzSubjectTestAccess;

    struct SKzNotificationCursor
    {
        BYTE m_bInUse;
        DWORD m_dwIndex;
    };

    SKzNotificationCursor* ClaimCursor();
    void FreeCursor(SKzNotificationCursor* cursor);

    std::vector<IKzObserver*> m_vObservers;
    // Cursors keep their places as the table grows (notifications hold their addresses);
    // claiming, freeing and moving cursors is done under m_oCursorLock, since several
    // notifying threads share the table under the multiple-reader guard.
    std::deque<SKzNotificationCursor> m_dqCursors;
    CKzCriticalSection m_oCursorLock;
    std::unique_ptr<CKzSyncAccess> m_pSyncAccess;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// A subject with a COM face. The IUnknown operations stay pure: the class serves as the
// base of a COM class that supplies them.
class KZCOMMONMECHANISMS_API CKzCOMSubject : public IKzSubject, public CKzSubject
{
public:
    explicit CKzCOMSubject(ESyncMemoryAccessUsage usage);
    ~CKzCOMSubject() override;

    STDMETHODIMP AttachObserver(IKzObserver* observer) override;
    STDMETHODIMP DetachObserver(IKzObserver* observer) override;
    DWORD Notify(const IKzObservationCondition* condition, const CKzSubjectContext* context);
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
