// Helpers shared by the run-time library's string routines.
#pragma once

#include <string>
#include <string_view>

#include "kzwdm/ex.h"
#include "kzwdm/rtl.h"

namespace kzwdm {

// Pool tag of the strings the run-time library allocates for its callers.
constexpr ULONG kStringTag = KZ_POOL_TAG('S', 't', 'r', 'g');

inline std::u16string_view View(PCUNICODE_STRING s)
{
    if (!s || !s->Buffer)
        return {};
    return std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR));
}

inline std::string_view View(PCSTRING s)
{
    if (!s || !s->Buffer)
        return {};
    return std::string_view(s->Buffer, s->Length);
}

} // namespace kzwdm
