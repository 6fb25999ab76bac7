// The base of the system's observers: a list of registered conditions (one reference
// held on each registration) against which every notification is matched. A concrete
// observer implements SubNotify, its reaction.
#pragma once

#include <memory>
#include <vector>

#include "IKzObservationCondition.h"
#include "IKzObserver.h"
#include "KzSyncMemoryAccessUsage.h"

class CKzSyncAccess;

class KZCOMMONMECHANISMS_API CKzObserver : public IKzObserver
{
public:
    CKzObserver();
    explicit CKzObserver(ESyncMemoryAccessUsage usage);
    CKzObserver(const CKzObserver&) = delete;
    CKzObserver& operator=(const CKzObserver&) = delete;

    // Registers the condition, taking one reference on it. False for null, or when the
    // write guard cannot be had (no reference kept).
    bool AddCondition(IKzObservationCondition* condition);
    // Unregisters and releases every registered condition that the given one finds equal
    // (the given condition decides). False for null or when the write guard cannot be
    // had; true otherwise, whether or not one was removed.
    bool RemoveCondition(IKzObservationCondition* condition);

private:
    // A null condition reaches the observer; any other reaches it when it finds one of
    // the registered conditions equal (the notified condition decides). The reaction
    // runs without the guard held.
    void Notify(const IKzObservationCondition* condition, const CKzSubjectContext* context,
                bool* delivered) override;
    bool IsReady() override;

public:
    // Releases every registered condition.
    virtual ~CKzObserver();

protected:
    virtual void SubNotify(const IKzObservationCondition* condition, const CKzSubjectContext* context) = 0;

private:
    std::vector<IKzObservationCondition*> m_vConditions;
    std::unique_ptr<CKzSyncAccess> m_pSyncAccess;
};
