/*
 * Formats printf-style text with Windows size and string rules into a counting output, for char
 * and char16_t formats alike. The entry functions copy the argument list and run a Formatter,
 * which copies literal text through and parses one conversion at a time into a Spec. Numbers are
 * rendered by snprintf without width, then padded here; strings and characters are converted
 * between UTF-8 and UTF-16 where format and argument differ. Arguments are read from one shared
 * list, so they must be taken strictly in format order and with the right type, or later
 * conversions read the wrong values.
 */
#include "core/format_engine.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "kzwin/strings.h"

namespace kzwin::detail {
namespace {

// Widths and precisions past this are clamped, so a hostile format cannot ask the C
// library for gigabytes of padding.
constexpr int kMaxField = 1 << 20;

// Wraps va_list so it can be shared by reference: on some ABIs va_list is an array type that
// decays to a pointer when passed as a parameter. Each va_arg in the formatter thus advances the
// same list.
struct ArgList {
    va_list ap;
};

enum class Size { None, Char, Short, Long, LongLong, Int32, Int64, PtrSize, IntMax, SizeT, PtrDiff, LongDouble, Wide };

// One parsed conversion. A precision of -1 means none was given, which differs from 0; width is
// never negative, because a negative '*' width turns into the minus flag.
struct Spec {
    bool minus = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool hash = false;
    int width = 0;
    int precision = -1;
    Size size = Size::None;
    char conv = 0;
};

// One conversion of a single value by the C library.
template <typename T>
std::string CFormat(const char* spec, T value)
{
    char small[128];
    const int n = std::snprintf(small, sizeof small, spec, value);
    if (n < 0)
        return {};
    // snprintf returns the length without the terminator, so a result of exactly 128 does not fit
    // and takes the path below, where the second call has n + 1 bytes and the terminator is
    // trimmed off again.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec, value);
    big.resize(static_cast<size_t>(n));
    return big;
}

// The C spec for one value: flags that change the digits, precision, the length
// modifier and the conversion. Width and the '-' and '0' flags are applied afterwards.
std::string CSpec(const Spec& s, const char* modifier)
{
    // For example, "%+08.3d" with modifier "ll" yields "%+.3lld"; the 0 and the 8 are left to
    // PutNumber.
    std::string spec = "%";
    if (s.plus)
        spec += '+';
    if (s.space)
        spec += ' ';
    if (s.hash)
        spec += '#';
    if (s.precision >= 0)
        spec += '.' + std::to_string(s.precision);
    spec += modifier;
    spec += s.conv;
    return spec;
}

template <typename Unit>
class Formatter {
public:
    Formatter(FormatOutput<Unit>& out, ArgList& args) : m_out(out), m_args(args) {}

    void Run(const Unit* p)
    {
        // Each pass consumes at least one unit, as Conversion returns a position past its '%', so
        // the loop ends at the terminator.
        while (*p) {
            if (*p != '%') {
                const Unit* start = p;
                while (*p && *p != '%')
                    ++p;
                m_out.Put(start, static_cast<size_t>(p - start));
                continue;
            }
            p = Conversion(p);
        }
    }

private:
    static constexpr bool kWideFormat = std::is_same_v<Unit, char16_t>;

    // Bounds only from above; callers pass values that are already zero or more.
    static int Clamp(long long v) { return v > kMaxField ? kMaxField : static_cast<int>(v); }

    // Handles the conversion starting at the '%' and returns where the text resumes.
    const Unit* Conversion(const Unit* start)
    {
        const Unit* p = start + 1;
        // Only a '%' directly after the first is an escape. Something like "%5%" reaches the
        // default case below and is copied as written.
        if (*p == '%') {
            const Unit percent = '%';
            m_out.Put(&percent, 1);
            return p + 1;
        }
        Spec s;
        // Flags may come in any order and may repeat. A leading 0 is taken here, so "%08d" gives
        // the zero flag and a width of 8.
        for (;; ++p) {
            if (*p == '-')
                s.minus = true;
            else if (*p == '+')
                s.plus = true;
            else if (*p == ' ')
                s.space = true;
            else if (*p == '0')
                s.zero = true;
            else if (*p == '#')
                s.hash = true;
            else
                break;
        }
        if (*p == '*') {
            // Held as long long so that negating INT_MIN cannot overflow.
            const long long w = va_arg(m_args.ap, int);
            if (w < 0)
                s.minus = true;
            s.width = Clamp(w < 0 ? -w : w);
            ++p;
        } else {
            long long w = 0;
            // Clamping at every digit keeps the product small however long the digit string is:
            // "9999999" reaches 999999, then the last digit gives 9999999, which becomes 1048576
            // and stays there.
            for (; *p >= '0' && *p <= '9'; ++p)
                w = w * 10 + (*p - '0') > kMaxField ? kMaxField : w * 10 + (*p - '0');
            s.width = static_cast<int>(w);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                const int pr = va_arg(m_args.ap, int);
                // A negative '*' precision counts as no precision at all, as in C.
                s.precision = pr < 0 ? -1 : Clamp(pr);
                ++p;
            } else {
                // A '.' with no digits after it leaves this at 0, so "%.f" means precision 0.
                long long pr = 0;
                for (; *p >= '0' && *p <= '9'; ++p)
                    pr = pr * 10 + (*p - '0') > kMaxField ? kMaxField : pr * 10 + (*p - '0');
                s.precision = static_cast<int>(pr);
            }
        }
        p = ParseSize(p, &s.size);
        if (*p == 0 || static_cast<std::make_unsigned_t<Unit>>(*p) > 0x7F) {
            // The format ends (or a unit that is no conversion follows): copy as written.
            const Unit* end = *p ? p + 1 : p;
            // At the terminator, end stays on it so that Run stops there; a non-ASCII unit is
            // copied and stepped over. Past this check the unit fits in a char, which the cast
            // below relies on.
            m_out.Put(start, static_cast<size_t>(end - start));
            return end;
        }
        s.conv = static_cast<char>(*p++);
        switch (s.conv) {
        case 'd':
        case 'i':
            Signed(s);
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            Unsigned(s);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            Floating(s);
            break;
        case 'c':
        case 'C':
            Character(s);
            break;
        case 's':
        case 'S':
            String(s);
            break;
        case 'p':
            Pointer(s);
            break;
        case 'n':
        case 'Z':
            // Not supported (%n writes through a pointer; %Z takes counted strings): the
            // pointer is consumed so the following conversions stay in step.
            (void)va_arg(m_args.ap, void*);
            m_out.Put(start, static_cast<size_t>(p - start));
            break;
        // No argument is taken for an unknown conversion, since its type cannot be known.
        default:
            m_out.Put(start, static_cast<size_t>(p - start));
            break;
        }
        return p;
    }

    // Reads at most one size modifier and leaves size untouched if there is none. Looking ahead
    // cannot pass the terminator, because p[2] is read only after p[1] has matched.
    static const Unit* ParseSize(const Unit* p, Size* size)
    {
        switch (*p) {
        case 'h':
            if (p[1] == 'h') {
                *size = Size::Char;
                return p + 2;
            }
            *size = Size::Short;
            return p + 1;
        case 'l':
            if (p[1] == 'l') {
                *size = Size::LongLong;
                return p + 2;
            }
            *size = Size::Long;
            return p + 1;
        case 'L':
            *size = Size::LongDouble;
            return p + 1;
        case 'w':
            *size = Size::Wide;
            return p + 1;
        case 'j':
            *size = Size::IntMax;
            return p + 1;
        case 'z':
            *size = Size::SizeT;
            return p + 1;
        case 't':
            *size = Size::PtrDiff;
            return p + 1;
        case 'I':
            if (p[1] == '3' && p[2] == '2') {
                *size = Size::Int32;
                return p + 3;
            }
            if (p[1] == '6' && p[2] == '4') {
                *size = Size::Int64;
                return p + 3;
            }
            *size = Size::PtrSize;
            return p + 1;
        default:
            return p;
        }
    }

    // Long belongs here because long is 32 bits on Windows, even where the host's long is 64.
    // Sizes not listed, and not narrowed by the callers, are read as 64-bit.
    static bool Is32Bit(Size size)
    {
        return size == Size::None || size == Size::Long || size == Size::Int32 || size == Size::Wide;
    }

    // Widens the value to long long, so one "ll" modifier serves all sizes. Char and Short arrive
    // promoted to int and are cut back first: 300 under "%hhd" prints as 44. A given precision
    // turns zero padding off, as C requires for integers.
    void Signed(const Spec& s)
    {
        long long v;
        if (s.size == Size::Char)
            v = static_cast<signed char>(va_arg(m_args.ap, int));
        else if (s.size == Size::Short)
            v = static_cast<short>(va_arg(m_args.ap, int));
        else if (Is32Bit(s.size))
            v = va_arg(m_args.ap, int);
        else
            v = va_arg(m_args.ap, long long);
        PutNumber(CFormat(CSpec(s, "ll").c_str(), v), s, s.precision < 0);
    }

    // Reading 32-bit values as unsigned matters before widening: -1 under "%x" prints as ffffffff,
    // not as sixteen digits.
    void Unsigned(const Spec& s)
    {
        unsigned long long v;
        if (s.size == Size::Char)
            v = static_cast<unsigned char>(va_arg(m_args.ap, unsigned));
        else if (s.size == Size::Short)
            v = static_cast<unsigned short>(va_arg(m_args.ap, unsigned));
        else if (Is32Bit(s.size))
            v = va_arg(m_args.ap, unsigned);
        else
            v = va_arg(m_args.ap, unsigned long long);
        PutNumber(CFormat(CSpec(s, "ll").c_str(), v), s, s.precision < 0);
    }

    // A float argument arrives promoted to double, so only long double needs its own read. Unlike
    // for integers, a precision does not disable zero padding.
    void Floating(const Spec& s)
    {
        if (s.size == Size::LongDouble)
            PutNumber(CFormat(CSpec(s, "L").c_str(), va_arg(m_args.ap, long double)), s, true);
        else
            PutNumber(CFormat(CSpec(s, "").c_str(), va_arg(m_args.ap, double)), s, true);
    }

    // Prints sixteen upper-case hex digits with no 0x, so 0x1234 becomes 0000000000001234.
    // Precision and the sign and '#' flags have no effect; a larger width pads with spaces even
    // under the zero flag.
    void Pointer(const Spec& s)
    {
        const auto v = reinterpret_cast<uintptr_t>(va_arg(m_args.ap, void*));
        PutNumber(CFormat("%016llX", static_cast<unsigned long long>(v)), s, false);
    }

    // h names a narrow argument, l and w a wide one; otherwise lower case follows the
    // format's own width and upper case (%S, %C) the other one.
    bool WideArgument(const Spec& s) const
    {
        if (s.size == Size::Short || s.size == Size::Char)
            return false;
        if (s.size == Size::Long || s.size == Size::Wide)
            return true;
        const bool upper = s.conv == 'S' || s.conv == 'C';
        return upper ? !kWideFormat : kWideFormat;
    }

    void Character(const Spec& s)
    {
        // Characters arrive promoted to int, whatever their width. The explicit length given to
        // PutPadded lets a zero character be written too.
        const int v = va_arg(m_args.ap, int);
        if constexpr (kWideFormat) {
            char16_t u;
            if (WideArgument(s))
                u = static_cast<char16_t>(v);
            else
                u = static_cast<unsigned char>(v) < 0x80 ? static_cast<char16_t>(v & 0x7F) : u'\uFFFD';
            PutPadded(&u, 1, s);
        } else {
            if (WideArgument(s)) {
                const char16_t w = static_cast<char16_t>(v);
                // One UTF-16 unit can become several bytes, and the width counts bytes: U+00E9
                // takes two, so a width of 5 adds three pads.
                const std::string text = KzUtf16ToUtf8(std::u16string_view(&w, 1));
                PutPadded(text.data(), text.size(), s);
            } else {
                const char c = static_cast<char>(v);
                PutPadded(&c, 1, s);
            }
        }
    }

    void String(const Spec& s)
    {
        // Precision limits the units read from the argument, before any conversion, while width is
        // measured on the converted text. The limit also applies to the null text: "%.3s" with a
        // null pointer gives "(nu".
        const size_t limit = s.precision >= 0 ? static_cast<size_t>(s.precision) : SIZE_MAX;
        if (WideArgument(s)) {
            const auto* w = va_arg(m_args.ap, const char16_t*);
            if (!w)
                w = u"(null)";
            size_t n = 0;
            // The limit is tested before the unit is read, so text without a terminator is allowed
            // when the precision covers no more than its length.
            while (n < limit && w[n])
                ++n;
            if constexpr (kWideFormat) {
                PutPadded(w, n, s);
            } else {
                const std::string text = KzUtf16ToUtf8(std::u16string_view(w, n));
                PutPadded(text.data(), text.size(), s);
            }
        } else {
            const char* a = va_arg(m_args.ap, const char*);
            if (!a)
                a = "(null)";
            const size_t n = s.precision >= 0 ? strnlen(a, limit) : std::strlen(a);
            if constexpr (kWideFormat) {
                const std::u16string text = KzUtf8ToUtf16(std::string_view(a, n));
                PutPadded(text.data(), text.size(), s);
            } else {
                PutPadded(a, n, s);
            }
        }
    }

    // Text padded to the width: on the right for '-', with zeros for '0' as the
    // Windows C library does for strings too, with spaces otherwise.
    void PutPadded(const Unit* text, size_t n, const Spec& s)
    {
        const size_t width = static_cast<size_t>(s.width);
        const size_t pad = width > n ? width - n : 0;
        // The minus flag wins over zero: left-aligned text is filled with spaces.
        if (!s.minus)
            m_out.Fill(s.zero ? '0' : ' ', pad);
        m_out.Put(text, n);
        if (s.minus)
            m_out.Fill(' ', pad);
    }

    void PutAscii(const char* text, size_t n)
    {
        if constexpr (kWideFormat) {
            for (size_t i = 0; i < n; ++i) {
                // Going through unsigned char keeps a negative char from being sign-extended into
                // a wrong UTF-16 unit.
                const Unit u = static_cast<unsigned char>(text[i]);
                m_out.Put(&u, 1);
            }
        } else {
            m_out.Put(text, n);
        }
    }

    // A number padded to the width; zero padding goes after the sign and any 0x prefix,
    // and never into infinities or NaNs.
    void PutNumber(const std::string& body, const Spec& s, bool zeroAllowed)
    {
        const size_t n = body.size();
        const size_t width = static_cast<size_t>(s.width);
        const size_t pad = width > n ? width - n : 0;
        if (pad == 0) {
            PutAscii(body.data(), n);
        } else if (s.minus) {
            PutAscii(body.data(), n);
            m_out.Fill(' ', pad);
        } else {
            size_t prefix = 0;
            if (n > 0 && (body[0] == '-' || body[0] == '+' || body[0] == ' '))
                prefix = 1;
            // With "%#010x" and 255 the body is "0xff" and pad is 6, giving "0x000000ff". Likewise
            // "%08d" with -42 has a prefix of 1 and gives "-0000042". The length test keeps both
            // index reads within the body.
            if (n >= prefix + 2 && body[prefix] == '0' && (body[prefix + 1] == 'x' || body[prefix + 1] == 'X'))
                prefix += 2;
            // After any sign, infinities and NaNs start with i or n in either case, which no digit
            // does, hex ones included. An empty body, left by a failed snprintf, gives '\0' here
            // and becomes padding alone.
            const char first = prefix < n ? body[prefix] : '\0';
            const bool finite = first != 'i' && first != 'n' && first != 'I' && first != 'N';
            if (s.zero && zeroAllowed && finite) {
                PutAscii(body.data(), prefix);
                m_out.Fill('0', pad);
                PutAscii(body.data() + prefix, n - prefix);
            } else {
                m_out.Fill(' ', pad);
                PutAscii(body.data(), n);
            }
        }
    }

    FormatOutput<Unit>& m_out;
    ArgList& m_args;
};

} // namespace

// Appends at out.count, which grows by the full length even when the buffer is too small. No
// terminator is written, so a caller that needs one must add it.
void FormatNarrow(FormatOutput<char>& out, const char* format, va_list args)
{
    ArgList a;
    va_copy(a.ap, args);
    Formatter<char>(out, a).Run(format);
    va_end(a.ap);
}

void FormatWide(FormatOutput<char16_t>& out, const char16_t* format, va_list args)
{
    ArgList a;
    // Arguments are read from this copy, which needs its own va_end once Run returns.
    va_copy(a.ap, args);
    Formatter<char16_t>(out, a).Run(format);
    va_end(a.ap);
}

} // namespace kzwin::detail
