// The kernel's debug log: every debug-output text in order, readable by tests.
#pragma once

#include <string>
#include <string_view>

namespace kzwdm {

void AppendDebugLog(std::string_view text);

} // namespace kzwdm
