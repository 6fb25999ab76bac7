// A condition class and a context class defined in a library of their own, as the
// settings manager and the async event manager define theirs: run-time type tests on
// them must hold between modules.
#pragma once

#include "KzObservationCondition.h"
#include "KzSubjectContext.h"

#define KZMODULECONDITIONS_API __attribute__((visibility("default")))

// Equal to conditions of its own class (or derived from it) with the same value.
class KZMODULECONDITIONS_API CKzModuleCondition : public CKzObservationCondition
{
public:
    explicit CKzModuleCondition(int value);
    ~CKzModuleCondition() override;
    bool operator==(const IKzObservationCondition& other) const override;

    int m_iValue;
};

class KZMODULECONDITIONS_API CKzModuleContext : public CKzSubjectContext
{
public:
    explicit CKzModuleContext(int value);
    ~CKzModuleContext() override;

    int m_iValue;
};

// A condition made inside the library; one reference for the caller.
KZMODULECONDITIONS_API IKzObservationCondition* KzCreateModuleCondition(int value);
// The context's value when the library finds it of its context class, -1 otherwise.
KZMODULECONDITIONS_API int KzModuleContextValue(const CKzSubjectContext* context);
