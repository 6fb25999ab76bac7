/*
 * Reduces a caller's object name to the form used for lookups, by stripping the known prefixes and
 * checking what is left. The narrow and wide overloads both end in the string_view one, so the
 * rules exist once.
 */
#include "objects/object_names.h"

#include "kzwin/strings.h"
#include "objects/shared_layout.h"
#include "winerror.h"

namespace kzwin::objects {

namespace {

// Folds only ASCII letters, so the result does not depend on the locale. `*s` is changed only on a
// full match.
bool StripPrefix(std::string_view* s, std::string_view prefix)
{
    if (s->size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = (*s)[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    s->remove_prefix(prefix.size());
    return true;
}

} // namespace

DWORD NormalizeName(std::string_view raw, std::string* name)
{
    name->clear();
    if (raw.empty())
        return 0;
    std::string_view s = raw;
    bool prefixed = StripPrefix(&s, "\\BaseNamedObjects\\");
    // At most one of the two is stripped: "Global\Local\X" leaves "Local\X", which the backslash
    // check below refuses.
    if (StripPrefix(&s, "Global\\") || StripPrefix(&s, "Local\\"))
        prefixed = true;
    if (s.empty())
        return prefixed ? ERROR_INVALID_NAME : 0;
    if (s.find('\\') != std::string_view::npos)
        return ERROR_PATH_NOT_FOUND;
    // The limit counts UTF-8 bytes, also for wide names, which are converted before they get here.
    if (s.size() >= kMaxNameBytes)
        return ERROR_FILENAME_EXCED_RANGE;
    name->assign(s);
    return 0;
}

DWORD NormalizeName(const char* raw, std::string* name)
{
    return NormalizeName(raw ? std::string_view(raw) : std::string_view(), name);
}

DWORD NormalizeName(const WCHAR* raw, std::string* name)
{
    if (!raw) {
        name->clear();
        return 0;
    }
    return NormalizeName(std::string_view(KzUtf16ToUtf8(std::u16string_view(raw))), name);
}

} // namespace kzwin::objects
