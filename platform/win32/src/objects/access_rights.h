// Access rights of handles: generic rights and MAXIMUM_ALLOWED mapped to the specific
// rights of each kind of object. Any requested access is granted (there are no security
// descriptors); each operation then checks that its handle carries the right it needs.
#pragma once

#include <cstdint>

#include "objects/shared_layout.h"

namespace kzwin::objects {

uint32_t AllAccess(ObjectType type);
uint32_t MapAccess(ObjectType type, uint32_t desired);

} // namespace kzwin::objects
