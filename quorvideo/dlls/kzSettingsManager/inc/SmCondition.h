// The condition that names one settings entry: a folder path and a value name. The texts
// are not copied; they must stay valid for the condition's life.
#pragma once

#include <KzObservationCondition.h>

#include "KzSettingsManagerApi.h"

class KZSETTINGSMANAGER_API CSmCondition : public CKzObservationCondition
{
public:
    CSmCondition(const char* path, const char* name);
    virtual ~CSmCondition();

    const char* GetNotifiedEntryPath() const { return m_pszPath; }
    const char* GetNotifiedEntryName() const { return m_pszName; }

    // True when the other condition is a CSmCondition with a byte-equal path and a
    // byte-equal name (case-sensitive, although registry names are not).
    bool operator==(const IKzObservationCondition& other) const override;

private:
    const char* m_pszPath;
    const char* m_pszName;
};
