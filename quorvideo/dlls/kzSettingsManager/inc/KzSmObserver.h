// The observer base of settings clients. A derived class implements OnEntryChanged,
// registers the entries it wants to hear of with AddObservedEntry (texts that outlive the
// registration), attaches itself with AttachObserver of any settings interface, and on
// shutdown detaches itself and removes its entries.
#pragma once

#include <KzObserver.h>

#include "KzSettingsManagerApi.h"

class KZSETTINGSMANAGER_API CKzSmObserver : public CKzObserver
{
public:
    CKzSmObserver();
    ~CKzSmObserver() override;

    // KZ_E_INVALID_PARAMETER for a null text, KZ_E_FAIL when the observer base refuses
    // the condition, S_OK otherwise.
    HRESULT AddObservedEntry(const char* path, const char* name);
    // Unregisters every registration of the entry; the same results.
    HRESULT RemoveObservedEntry(const char* path, const char* name);

protected:
    // Passes a change of a registered entry to OnEntryChanged; other notifications are
    // ignored.
    void SubNotify(const IKzObservationCondition* condition, const CKzSubjectContext* context) override;

    // One registered entry changed: local is 1 when the change was written in this
    // process, 0 when it came from another process.
    virtual void OnEntryChanged(const char* path, const char* name, unsigned char local) = 0;
};
