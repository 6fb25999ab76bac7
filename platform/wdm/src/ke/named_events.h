// Event objects of the kernel: unnamed ones private to it, named ones backed by an
// event of the shared object namespace.
#pragma once

#include <string>

#include "kzwdm/ex.h"

namespace kzwdm {

// A kernel event object (count 1) over a shared event handle, which it then owns; a
// null handle gives a private event.
NTSTATUS NewEventObject(HANDLE shared, EVENT_TYPE type, BOOLEAN initialState, PKEVENT* event);
// The shared-namespace name for a kernel name under "\BaseNamedObjects\", or empty when
// the name lies elsewhere or is empty after the directory.
std::u16string SharedEventName(PCUNICODE_STRING name);

} // namespace kzwdm
