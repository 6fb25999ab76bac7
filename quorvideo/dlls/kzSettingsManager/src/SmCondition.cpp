// The condition that names one settings entry.
#include "SmCondition.h"

#include <cstring>

namespace {

// A null text equals only another null, not an empty text. The comparison is case-sensitive.
bool SameText(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

} // namespace

CSmCondition::CSmCondition(const char* path, const char* name) : m_pszPath(path), m_pszName(name) {}

CSmCondition::~CSmCondition() = default;

bool CSmCondition::operator==(const IKzObservationCondition& other) const
{
    // A condition of another class gives null here and so compares unequal instead of being
    // misread.
    const CSmCondition* entry = dynamic_cast<const CSmCondition*>(&other);
    if (!entry)
        return false;
    return SameText(m_pszPath, entry->m_pszPath) && SameText(m_pszName, entry->m_pszName);
}
