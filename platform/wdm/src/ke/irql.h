// The emulation's own access to the per-thread IRQL and its rule checks.
#pragma once

#include "kzwdm/base.h"

namespace kzwdm {

// Sets the level without the raise and lower rules (the DPC thread, thread start).
void SetCurrentIrql(KIRQL irql);
// Stops the machine, naming routine and what it did, when the thread is above maximum.
void RequireIrqlAtMost(KIRQL maximum, const char* routine, const char* what);

} // namespace kzwdm
