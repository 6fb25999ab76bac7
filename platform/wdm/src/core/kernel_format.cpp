// The kernel's printf: each conversion is taken apart here, its argument read with the
// type its length modifier names, and formatted alone by the Win32 core's bounded
// formatter; the counted-string conversions become a plain string conversion over a
// terminated copy.
#include "core/kernel_format.h"

#include <type_traits>
#include <vector>

#include "kzwin/format.h"
#include "kzwin/strings.h"

namespace kzwdm {
namespace {

// Measures (null buffer) or prints one conversion with the Win32 core's formatter of the
// character type.
template <typename Char, typename... A>
int FormatOne(Char* buffer, size_t count, const Char* spec, A... a)
{
    if constexpr (std::is_same_v<Char, char>)
        return buffer ? _snprintf(buffer, count, spec, a...) : _scprintf(spec, a...);
    else
        return buffer ? _snwprintf(buffer, count, spec, a...) : _scwprintf(spec, a...);
}

template <typename Char, typename... A>
void AppendOne(std::basic_string<Char>& out, const std::basic_string<Char>& spec, A... a)
{
    // The arguments are passed twice with the same spec: this call only measures, the next one
    // prints into a buffer of exactly that size, so long text is not cut here.
    const int needed = FormatOne<Char>(nullptr, 0, spec.c_str(), a...);
    // Zero is an empty result, such as a string conversion over "", and a negative count is a
    // failed conversion; both leave the output as it was.
    if (needed <= 0)
        return;
    // The extra unit holds the terminator: 1234 under %d needs 4, gets a buffer of 5, and 4 units
    // are appended.
    std::vector<Char> buffer(static_cast<size_t>(needed) + 1);
    const int written = FormatOne(buffer.data(), buffer.size(), spec.c_str(), a...);
    if (written > 0)
        out.append(buffer.data(), static_cast<size_t>(written));
}

template <typename Char>
bool IsDigit(Char c)
{
    return c >= '0' && c <= '9';
}

// Writes a '*' argument into the spec as decimal text, so the formatter never sees the '*' itself.
// A negative width keeps its sign and becomes the left-justify flag: "%*d" with -5 turns into
// "%-5d".
template <typename Char>
void AppendNumber(std::basic_string<Char>& spec, int value)
{
    const std::string digits = std::to_string(value);
    for (char c : digits)
        spec.push_back(static_cast<Char>(c));
}

// A terminated copy of a counted string (UNICODE_STRING or ANSI_STRING), or the text
// for a null one.
template <typename Counted, typename Unit>
std::basic_string<Unit> TerminatedCopy(const Counted* text, const Unit* nullText)
{
    // A null structure pointer and a structure with a null Buffer print the same replacement text.
    if (!text || !text->Buffer)
        return nullText;
    // Length counts bytes, not characters: a UNICODE_STRING with Length 10 yields 5 units.
    return std::basic_string<Unit>(reinterpret_cast<const Unit*>(text->Buffer), text->Length / sizeof(Unit));
}

template <typename Char>
std::basic_string<Char> Format(const Char* format, va_list arguments)
{
    std::basic_string<Char> out;
    va_list args;
    // Arguments are read from a copy, so the caller's list is not advanced and remains the
    // caller's to end.
    va_copy(args, arguments);
    const Char* p = format;
    while (*p) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        // Kept so that an unfinished or unknown conversion can be copied to the output exactly as
        // it was written.
        const Char* start = p++;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        // Flags, width and precision, with '*' read from the arguments.
        std::basic_string<Char> spec(1, static_cast<Char>('%'));
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
            spec.push_back(*p++);
        // Serves both width and precision. A '*' consumes an int at this point, before the value
        // being converted, which is the order in which the caller passed them.
        const auto appendCount = [&] {
            if (*p == '*') {
                AppendNumber(spec, va_arg(args, int));
                ++p;
            } else {
                while (IsDigit(*p))
                    spec.push_back(*p++);
            }
        };
        appendCount();
        if (*p == '.') {
            spec.push_back(*p++);
            appendCount();
        }
        // Length: 0 default, 1 h, 2 hh, 3 l, 4 ll/I64/j/z/t/I, 5 L, 6 w.
        int length = 0;
        std::basic_string<Char> lengthText;
        if (p[0] == 'h' && p[1] == 'h') {
            length = 2, lengthText.append(p, 2), p += 2;
        } else if (*p == 'h') {
            length = 1, lengthText.push_back(*p++);
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = 4, lengthText.append(p, 2), p += 2;
        } else if (*p == 'l') {
            length = 3, lengthText.push_back(*p++);
        } else if (*p == 'L') {
            length = 5, lengthText.push_back(*p++);
        } else if (*p == 'w') {
            length = 6, lengthText.push_back(*p++);
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            length = 4, lengthText.append(p, 3), p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            length = 0, lengthText.append(p, 3), p += 3;
        } else if (*p == 'I' || *p == 'j' || *p == 'z' || *p == 't') {
            length = 4, lengthText.push_back(*p++);
        }
        const Char conversion = *p;
        // The format ended inside a conversion: "abc%5l" comes out unchanged. This break leaves
        // the loop itself, because the switch has not been entered, and va_end still runs.
        if (conversion == 0) {
            out.append(start, p);
            break;
        }
        ++p;
        switch (conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            spec += lengthText;
            spec.push_back(conversion);
            // Only the 64-bit prefixes read eight bytes. The h and hh arguments arrive promoted to
            // int, and l names the 32-bit Windows long, so all of these are read as int. A wrong
            // size here would shift every argument after it.
            if (length == 4)
                AppendOne(out, spec, va_arg(args, long long));
            else
                AppendOne(out, spec, va_arg(args, int));
            break;
        case 'c':
        case 'C':
            spec += lengthText;
            spec.push_back(conversion);
            AppendOne(out, spec, va_arg(args, int));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            spec += lengthText;
            spec.push_back(conversion);
            // A float argument arrives promoted to double, so only L needs a different type.
            if (length == 5)
                AppendOne(out, spec, va_arg(args, long double));
            else
                AppendOne(out, spec, va_arg(args, double));
            break;
        case 'p':
            spec.push_back(conversion);
            AppendOne(out, spec, va_arg(args, void*));
            break;
        case 's':
        case 'S':
            spec += lengthText;
            spec.push_back(conversion);
            AppendOne(out, spec, va_arg(args, const void*));
            break;
        case 'Z':
            // Flags, width and precision are already in the spec and apply to the counted string
            // too: "%10wZ" is printed as "%10ls". The explicit l or h fixes the argument's
            // character size whether the format itself is narrow or wide. The temporary copy lives
            // until AppendOne returns.
            if (length == 6) {
                spec.append({static_cast<Char>('l'), static_cast<Char>('s')});
                AppendOne(out, spec, TerminatedCopy(va_arg(args, const UNICODE_STRING*), u"(null)").c_str());
            } else {
                spec.append({static_cast<Char>('h'), static_cast<Char>('s')});
                AppendOne(out, spec, TerminatedCopy(va_arg(args, const ANSI_STRING*), "(null)").c_str());
            }
            break;
        // The pointer is consumed to keep later arguments in step, but nothing is stored through
        // it and no text is added.
        case 'n':
            (void)va_arg(args, void*);
            break;
        default:
            // Not a conversion: copied as written.
            out.append(start, p);
            break;
        }
    }
    va_end(args);
    return out;
}

} // namespace

std::string FormatKernel(const char* format, va_list arguments) { return Format<char>(format, arguments); }
std::u16string FormatKernel(const WCHAR* format, va_list arguments) { return Format<WCHAR>(format, arguments); }

} // namespace kzwdm
