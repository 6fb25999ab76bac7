// Condition and context classes of a library of their own.
#include "KzModuleConditions.h"

CKzModuleCondition::CKzModuleCondition(int value) : m_iValue(value) {}

CKzModuleCondition::~CKzModuleCondition() = default;

bool CKzModuleCondition::operator==(const IKzObservationCondition& other) const
{
    // Gives null for a condition of another class, which then compares unequal whatever its value;
    // a derived class passes.
    const CKzModuleCondition* same = dynamic_cast<const CKzModuleCondition*>(&other);
    return same && same->m_iValue == m_iValue;
}

CKzModuleContext::CKzModuleContext(int value) : m_iValue(value) {}

CKzModuleContext::~CKzModuleContext() = default;

IKzObservationCondition* KzCreateModuleCondition(int value)
{
    return new CKzModuleCondition(value);
}

int KzModuleContextValue(const CKzSubjectContext* context)
{
    // A null context also gives null here and so answers -1, which a context holding the value -1
    // cannot be told apart from.
    const CKzModuleContext* own = dynamic_cast<const CKzModuleContext*>(context);
    return own ? own->m_iValue : -1;
}
