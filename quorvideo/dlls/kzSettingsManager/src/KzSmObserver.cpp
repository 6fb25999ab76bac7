// The observer base of settings clients.
#include "KzSmObserver.h"

#include <new>

#include "KzResultCodes.h"
#include "SmCondition.h"
#include "SmContext.h"

CKzSmObserver::CKzSmObserver() : CKzObserver(keKzSyncMemoryAccessSingle) {}

CKzSmObserver::~CKzSmObserver() = default;

HRESULT CKzSmObserver::AddObservedEntry(const char* path, const char* name)
{
    if (!path || !name)
        return KZ_E_INVALID_PARAMETER;
    // The non-throwing form keeps a failed allocation inside the result codes instead of letting
    // an exception leave the method.
    CSmCondition* condition = new (std::nothrow) CSmCondition(path, name);
    if (!condition)
        return KZ_E_FAIL;
    // The base takes its own reference; the creator's goes.
    const bool added = AddCondition(condition);
    condition->Release();
    return added ? S_OK : KZ_E_FAIL;
}

HRESULT CKzSmObserver::RemoveObservedEntry(const char* path, const char* name)
{
    if (!path || !name)
        return KZ_E_INVALID_PARAMETER;
    // This is a different object from the one registered, so the base can match it by its path and
    // name but not by its address.
    CSmCondition* condition = new (std::nothrow) CSmCondition(path, name);
    if (!condition)
        return KZ_E_FAIL;
    const bool removed = RemoveCondition(condition);
    condition->Release();
    return removed ? S_OK : KZ_E_FAIL;
}

void CKzSmObserver::SubNotify(const IKzObservationCondition* condition, const CKzSubjectContext* context)
{
    // A dynamic_cast of a null pointer gives null, so missing arguments and foreign condition or
    // context types leave by the same return.
    const CSmCondition* entry = dynamic_cast<const CSmCondition*>(condition);
    const CSmContext* change = dynamic_cast<const CSmContext*>(context);
    if (!entry || !change)
        return;
    OnEntryChanged(entry->GetNotifiedEntryPath(), entry->GetNotifiedEntryName(), change->GetLocal());
}
