// The base of settings objects: an object that the settings manager stores as one blob
// (its identifier, its version byte, then its payload). A derived class supplies the
// identifier, the payload and its size, and the loading of a payload.
#pragma once

#include <IKzSettingsManager.h>

#include "KzSettingsManagerApi.h"

class KZSETTINGSMANAGER_API CKzSmSetting : public IKzSmSetting
{
public:
    CKzSmSetting() = default;
    virtual ~CKzSmSetting();

    // Version 0; KZ_E_FAIL for a null pointer.
    STDMETHODIMP GetVersion(UCHAR* version) override;
    // Nothing to upgrade: KZ_E_FAIL, so a loaded object is not stored again.
    STDMETHODIMP Modify() override;
};
