// Where a class's in-process server lives: HKCR\CLSID\{clsid}\InprocServer32.
#pragma once

#include <string>

#include "kzwin/types.h"

namespace kzcom {

// The module path registered for the class, with environment references expanded for
// REG_EXPAND_SZ. A missing key, a missing or empty default value, or a value that is not
// a string gives REGDB_E_CLASSNOTREG; a registry that cannot be read REGDB_E_READREGDB.
HRESULT FindInprocServer(REFCLSID clsid, std::u16string* path);

// Expands %NAME% references from the process environment; unknown names stay as written.
std::u16string ExpandEnvironmentReferences(std::u16string_view text);

} // namespace kzcom
