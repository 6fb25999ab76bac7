// The object manager's own helpers for the kernel's object kinds.
#pragma once

#include "kzwdm/ex.h"

namespace kzwdm {

// Takes a reference unless the count has reached 0 already (an object on its way out
// that a name lookup still found).
bool ReferenceIfAlive(PVOID object);
// The object a kernel handle names, referenced, with its granted access; null if none.
PVOID ReferenceHandle(HANDLE handle, ACCESS_MASK* grantedAccess);

} // namespace kzwdm
