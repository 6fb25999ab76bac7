// Narrow-to-wide string conversion through the run-time library's multibyte conversion in
// the current locale; the MPEG clip-reader bridge passes its printed error texts on with it.
#pragma once

#include <string>

// The text converted in the current LC_CTYPE locale, as UTF-16 (characters above U+FFFF
// become surrogate pairs). Conversion stops at an embedded null character; a byte sequence
// the locale cannot convert yields an empty string.
std::u16string KzNarrowToWide(std::string text);
