// The base of the system's observers.
#include "KzObserver.h"

#include "KzSyncAccess.h"

// Keeps a list of conditions and passes a notification to SubNotify when its condition equals a
// registered one; a null condition passes without a look at the list. Adding and removing hold the
// sync access for writing, matching holds it for reading, and when it cannot be obtained nothing
// is changed or delivered.
CKzObserver::CKzObserver() : CKzObserver(keKzSyncMemoryAccessSingle) {}

CKzObserver::CKzObserver(ESyncMemoryAccessUsage usage) : m_pSyncAccess(KzCreateSyncAccess(usage)) {}

CKzObserver::~CKzObserver()
{
    for (IKzObservationCondition* condition : m_vConditions)
        condition->Release();
}

bool CKzObserver::AddCondition(IKzObservationCondition* condition)
{
    if (!condition)
        return false;
    CKzSyncAccessHold write(m_pSyncAccess.get(), CKzSyncAccessHold::keWrite);
    if (!write.Obtained())
        return false;
    // Duplicates are kept, each with its own reference; RemoveCondition later takes out all equal
    // entries together.
    m_vConditions.push_back(condition);
    condition->AddRef();
    return true;
}

bool CKzObserver::RemoveCondition(IKzObservationCondition* condition)
{
    if (!condition)
        return false;
    std::vector<IKzObservationCondition*> removed;
    {
        CKzSyncAccessHold write(m_pSyncAccess.get(), CKzSyncAccessHold::keWrite);
        if (!write.Obtained())
            return false;
        std::vector<IKzObservationCondition*> kept;
        for (IKzObservationCondition* registered : m_vConditions)
            (condition->operator==(*registered) ? removed : kept).push_back(registered);
        m_vConditions.swap(kept);
    }
    // Released once every comparison is made and the guard is given back: a release may
    // destroy a condition, the given one too when it stood in the list with no other
    // reference.
    for (IKzObservationCondition* registered : removed)
        registered->Release();
    // True also when no registered condition was equal.
    return true;
}

void CKzObserver::Notify(const IKzObservationCondition* condition, const CKzSubjectContext* context, bool* delivered)
{
    if (!delivered)
        return;
    if (!condition) {
        SubNotify(nullptr, context);
        *delivered = true;
        return;
    }
    bool found = false;
    {
        CKzSyncAccessHold read(m_pSyncAccess.get(), CKzSyncAccessHold::keRead);
        if (read.Obtained()) {
            for (const IKzObservationCondition* registered : m_vConditions) {
                if (condition->operator==(*registered)) {
                    found = true;
                    break;
                }
            }
        }
    }
    // SubNotify runs after the read hold has ended, so it may add or remove conditions without
    // meeting this call's own hold.
    if (found) {
        SubNotify(condition, context);
        *delivered = true;
    } else {
        *delivered = false;
    }
}

// CKzSubject::AttachObserver refuses an observer that answers false here.
bool CKzObserver::IsReady()
{
    return true;
}
