// Splitting a Windows command line into argv, by the rules Windows programs use: the
// program name ends at the first blank (or at its closing quote, backslashes taken
// literally); in the arguments, blanks separate unless quoted, 2n backslashes before a
// quote give n and the quote toggles quoting, 2n+1 give n and a literal quote, other
// backslashes are literal, and "" inside quotes is a literal quote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kzwin::objects {

std::vector<std::string> SplitCommandLine(std::string_view commandLine);

} // namespace kzwin::objects
