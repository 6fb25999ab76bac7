// The object manager's own helpers for the kernel's object kinds.
#pragma once

#include "kzwdm/ex.h"

namespace kzwdm {

// Takes a reference unless the count has reached 0 already (an object on its way out
// that a name lookup still found).
bool ReferenceIfAlive(PVOID object);
// The object a kernel handle names, referenced, with its granted access; null if none.
PVOID ReferenceHandle(HANDLE handle, ACCESS_MASK* grantedAccess);
// Drops the namespace's reference on every permanent callback object, when the kernel
// shuts down: those held by nobody else are freed, the others leave with their last
// reference.
void ReleasePermanentCallbacks();

} // namespace kzwdm
