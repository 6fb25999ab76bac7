// Export of the registry (or one key's tree) as text, and import of such text in one
// transaction. The format is described in text_codec.h.
#pragma once

#include <string>
#include <string_view>

#include "kzwin/types.h"

namespace kzregtool {

// Appends the text of every hive, or of the key named by keyPath ("HKLM\Software\X",
// root names long or short). False with a message when the store cannot be read.
bool ExportText(const std::string& keyPath, std::string& out, std::string& error);

// Parses all of text first and writes only when it is well formed; every write happens
// in one transaction, so a failure leaves the store as it was. The message of a failure
// names the line ("line N: ...").
bool ImportText(std::string_view text, std::string& error);

// The root key a root name (HKEY_LOCAL_MACHINE, HKLM, ...) stands for; null if none.
HKEY RootByName(std::string_view name);

// A Win32 registry error code in words.
std::string DescribeError(LONG code);

}  // namespace kzregtool
