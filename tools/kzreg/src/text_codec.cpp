/*
 * Converts key paths, value names and typed value data between their registry form and the
 * one-line text form. Export goes through QuoteText, EscapeKeyLevel and FormatValue; import goes
 * through ParseQuoted, ParseKeyPath and ParseValue, which read what the first three write, so a
 * change to one side needs its counterpart changed as well. The functions share no state. The
 * parsers return false with a message that has no line number, which the importer adds, and their
 * outputs may then be partly filled.
 */
#include "text_codec.h"

#include <cstdio>
#include <cstring>

#include "kzwin/strings.h"
#include "winreg.h"

namespace kzregtool {

namespace {

// Appends UTF-8 text as UTF-16; false when it is not valid UTF-8.
bool AppendUtf8(std::string_view text, std::u16string& out)
{
    // MultiByteToWideChar treats a length of zero as an error, so empty text is handled before the
    // call.
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    // The first call only measures and the second fills the newly added tail of out. The flag
    // makes malformed UTF-8 fail instead of turning into replacement characters.
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units <= 0)
        return false;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(units));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data() + start, units) == units;
}

// UTF-16 writes a character above U+FFFF as a high unit followed by a low unit; these two tests
// tell the halves apart.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads exactly `digits` hex digits at text[pos].
bool ReadHex(std::string_view text, size_t pos, size_t digits, uint64_t& value)
{
    // Also covers a pos already beyond the end, so callers can pass the place after an escape
    // unchecked.
    if (pos + digits > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(text[pos + i]);
        if (d < 0)
            return false;
        // Each digit shifts the earlier ones up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
        // Up to 16 digits fit the 64-bit result.
        value = value << 4 | static_cast<uint64_t>(d);
    }
    return true;
}

// Lower-case hex padded with zeros to at least the given width, so 10 with width 2 becomes "0a".
// The buffer holds the 16 digits of a full 64-bit value and the terminator.
std::string Hex(uint64_t value, int digits)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%0*llx", digits, static_cast<unsigned long long>(value));
    return buffer;
}

std::string HexBytes(const std::vector<BYTE>& data)
{
    std::string out;
    out.reserve(data.size() * 3);
    for (size_t i = 0; i < data.size(); ++i) {
        if (i)
            out += ',';
        out += Hex(data[i], 2);
    }
    return out;
}

// Reads the comma-separated form that HexBytes writes; empty text means zero bytes.
bool ParseHexBytes(std::string_view text, std::vector<BYTE>& data, std::string& error)
{
    data.clear();
    if (text.empty())
        return true;
    // Each step covers two digits and a comma. In "0a,1b" the second byte starts at 3 and ends at
    // 5, the size, which is the only successful way out. After a trailing comma the next read
    // fails, so "0a," is rejected at column 4.
    for (size_t pos = 0;; pos += 3) {
        uint64_t byte = 0;
        if (!ReadHex(text, pos, 2, byte)) {
            error = "bad hex byte at column " + std::to_string(pos + 1) + " of the data";
            return false;
        }
        data.push_back(static_cast<BYTE>(byte));
        if (pos + 2 == text.size())
            return true;
        if (text[pos + 2] != ',') {
            error = "expected ',' between hex bytes";
            return false;
        }
    }
}

}  // namespace

// Line breaks and other control characters are written as escapes because the importer splits the
// text at newlines before it looks at quotes. The continue statements in the switch go on with the
// next character of the loop.
std::string QuoteText(std::u16string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
        case u'\\': out += "\\\\"; continue;
        case u'"': out += "\\\""; continue;
        case u'\0': out += "\\0"; continue;
        case u'\n': out += "\\n"; continue;
        case u'\r': out += "\\r"; continue;
        case u'\t': out += "\\t"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            // A surrogate pair is converted as one piece, since neither half has a UTF-8 form of
            // its own; the extra increment then skips the low half.
            out += "\\x" + Hex(c, 2);
        } else if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            out += KzUtf16ToUtf8(text.substr(i, 2));
            ++i;
        } else if (IsHigh(c) || IsLow(c)) {
            out += "\\u" + Hex(c, 4);
        } else {
            out += KzUtf16ToUtf8(text.substr(i, 1));
        }
    }
    return out + "\"";
}

// Expects pos at the opening quote and on success leaves it just after the closing one, so the
// caller can go on with the rest of the line.
bool ParseQuoted(std::string_view line, size_t& pos, std::u16string& out, std::string& error)
{
    out.clear();
    if (pos >= line.size() || line[pos] != '"') {
        error = "expected '\"'";
        return false;
    }
    size_t run = ++pos;  // start of the plain text not yet converted
    // Plain text is converted a whole run at a time, which keeps multi-byte UTF-8 sequences
    // together. For "a\nb" in its quotes, the run "a" is flushed at the backslash, the newline
    // unit is added, and the run restarts at "b".
    auto flush = [&](size_t end) {
        if (!AppendUtf8(line.substr(run, end - run), out)) {
            error = "text is not valid UTF-8";
            return false;
        }
        return true;
    };
    while (pos < line.size()) {
        const char c = line[pos];
        if (c == '"') {
            if (!flush(pos))
                return false;
            ++pos;
            return true;
        }
        if (c != '\\') {
            ++pos;
            continue;
        }
        if (!flush(pos))
            return false;
        // A backslash at the very end has nothing to escape, so it is reported as unterminated
        // text.
        if (pos + 1 >= line.size())
            break;
        const char e = line[pos + 1];
        size_t length = 2;
        uint64_t unit = 0;
        switch (e) {
        case '\\': unit = '\\'; break;
        case '"': unit = '"'; break;
        case '0': unit = 0; break;
        case 'n': unit = '\n'; break;
        case 'r': unit = '\r'; break;
        case 't': unit = '\t'; break;
        case 'x':
            if (!ReadHex(line, pos + 2, 2, unit)) {
                error = "bad \\x escape";
                return false;
            }
            length = 4;
            break;
        case 'u':
            if (!ReadHex(line, pos + 2, 4, unit)) {
                error = "bad \\u escape";
                return false;
            }
            length = 6;
            break;
        default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
        // An escape yields one UTF-16 unit without any surrogate check, which is how a lone half
        // gets back in.
        out.push_back(static_cast<char16_t>(unit));
        pos += length;
        run = pos;
    }
    error = "unterminated quoted text";
    return false;
}

// Percent-escapes the escape character itself and control bytes, so that a name cannot break its
// key line. Other bytes, including those of non-ASCII characters, pass unchanged. A closing
// bracket needs no escape because the importer looks only at the last one on the line.
std::string EscapeKeyLevel(std::u16string_view level)
{
    std::string out;
    for (const char c : KzUtf16ToUtf8(level)) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would count as below 0x20
        // and be escaped.
        const auto u = static_cast<unsigned char>(c);
        if (c == '%' || u < 0x20 || u == 0x7F) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            out += '%';
            out += kDigits[u >> 4];
            out += kDigits[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

bool ParseKeyPath(std::string_view path, std::string& root, std::u16string& subKey, std::string& error)
{
    // Only the part after the first backslash is decoded. Without a backslash the whole path is
    // the root name and subKey ends up empty.
    const size_t slash = path.find('\\');
    root = std::string(path.substr(0, slash));
    std::string rest;
    if (slash != std::string_view::npos) {
        const std::string_view tail = path.substr(slash + 1);
        for (size_t i = 0; i < tail.size(); ++i) {
            if (tail[i] != '%') {
                rest += tail[i];
                continue;
            }
            // Escapes are decoded to bytes first and converted to UTF-16 together at the end, so
            // "%C3%A9" becomes one character. Skipping two here plus the loop's own step passes
            // all three characters.
            uint64_t byte = 0;
            if (!ReadHex(tail, i + 1, 2, byte)) {
                error = "bad % escape in key path";
                return false;
            }
            rest += static_cast<char>(byte);
            i += 2;
        }
    }
    subKey.clear();
    if (!AppendUtf8(rest, subKey)) {
        error = "key path is not valid UTF-8";
        return false;
    }
    return true;
}

std::string FormatValue(DWORD type, const std::vector<BYTE>& data)
{
    // The short forms need exactly the right size. Data of any other length falls through to the
    // hex(N) form, which shows the bytes as they are.
    if (type == REG_DWORD && data.size() == 4) {
        uint32_t v;
        std::memcpy(&v, data.data(), 4);
        return "dword:" + Hex(v, 8);
    }
    if (type == REG_QWORD && data.size() == 8) {
        uint64_t v;
        std::memcpy(&v, data.data(), 8);
        return "qword:" + Hex(v, 16);
    }
    // The data is quoted whole, including any terminator: "ab" stored in 6 bytes becomes
    // sz:"ab\0", and in 4 bytes sz:"ab". An odd byte count cannot be split into units, so a REG_SZ
    // of 61 00 62 is written as hex(1):61,00,62.
    if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && data.size() % 2 == 0) {
        std::u16string text(data.size() / 2, u'\0');
        if (!text.empty())
            std::memcpy(text.data(), data.data(), data.size());
        const char* prefix = type == REG_SZ ? "sz:" : type == REG_EXPAND_SZ ? "expand:" : "multi:";
        return prefix + QuoteText(text);
    }
    if (type == REG_BINARY)
        return "hex:" + HexBytes(data);
    return "hex(" + std::to_string(type) + "):" + HexBytes(data);
}

bool ParseValue(std::string_view text, DWORD& type, std::vector<BYTE>& data, std::string& error)
{
    // The first colon separates type and data; later ones belong to the data.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        error = "expected TYPE:DATA after '='";
        return false;
    }
    const std::string_view kind = text.substr(0, colon);
    const std::string_view body = text.substr(colon + 1);
    data.clear();
    if (kind == "dword" || kind == "qword") {
        const size_t digits = kind == "dword" ? 8 : 16;
        uint64_t v = 0;
        // ReadHex looks only at the digits it is asked for, so the size test is what rejects extra
        // text behind them.
        if (body.size() != digits || !ReadHex(body, 0, digits, v)) {
            error = std::string(kind) + " needs " + std::to_string(digits) + " hex digits";
            return false;
        }
        type = kind == "dword" ? REG_DWORD : REG_QWORD;
        data.resize(digits / 2);
        std::memcpy(data.data(), &v, data.size());  // little-endian, as stored
        return true;
    }
    if (kind == "sz" || kind == "expand" || kind == "multi") {
        size_t pos = 0;
        std::u16string value;
        if (!ParseQuoted(body, pos, value, error))
            return false;
        if (pos != body.size()) {
            error = "unexpected text after the closing quote";
            return false;
        }
        type = kind == "sz" ? REG_SZ : kind == "expand" ? REG_EXPAND_SZ : REG_MULTI_SZ;
        // No terminator is added; the data holds one only where the text spells it as \0.
        data.resize(value.size() * 2);
        if (!data.empty())
            std::memcpy(data.data(), value.data(), data.size());
        return true;
    }
    if (kind == "hex") {
        type = REG_BINARY;
        return ParseHexBytes(body, data, error);
    }
    // The size test requires at least one character between the parentheses: "hex(7)" has 6, and
    // the number is the 6 - 5 = 1 character from position 4.
    if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')') {
        const std::string_view number = kind.substr(4, kind.size() - 5);
        uint64_t n = 0;
        for (const char c : number) {
            // Testing n before each multiplication keeps it far below the 64-bit limit however
            // many digits follow. A value that passes 32 bits only with its last digit, such as
            // 4294967296, is caught after the loop.
            if (c < '0' || c > '9' || n > 0xffffffffu) {
                error = "bad type number in hex(...)";
                return false;
            }
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        if (number.size() > 10 || n > 0xffffffffu || !KzRegIsKnownValueType(static_cast<DWORD>(n))) {
            error = "unknown value type " + std::string(number);
            return false;
        }
        type = static_cast<DWORD>(n);
        if (!ParseHexBytes(body, data, error))
            return false;
        // The generic form is held to the same fixed sizes as dword: and qword:, so it cannot be
        // used to store an integer value of another length.
        if ((type == REG_DWORD && data.size() != 4) || (type == REG_QWORD && data.size() != 8)) {
            error = type == REG_DWORD ? "a REG_DWORD holds 4 bytes" : "a REG_QWORD holds 8 bytes";
            return false;
        }
        return true;
    }
    error = "unknown value type '" + std::string(kind) + "'";
    return false;
}

}  // namespace kzregtool
