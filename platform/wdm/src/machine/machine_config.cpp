// The machine configuration's text form.
#include <cctype>
#include <fstream>
#include <sstream>

#include "io/io_internal.h"
#include "kzwdm/machine.h"

namespace {

// Text made only of white space gives an empty string. The casts to unsigned char are needed
// because std::isspace is undefined for negative values, which bytes above 0x7F have where char is
// signed.
std::string Trim(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(begin, end - begin));
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Items are trimmed and empty ones dropped, so "a, ,b" split at commas gives "a" and "b". The last
// item is the one with no separator after it, and empty text gives an empty list.
std::vector<std::string> SplitList(std::string_view text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        std::string item = Trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!item.empty())
            out.push_back(item);
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

bool ParseNumber(std::string_view text, ULONGLONG* value)
{
    const std::string s = Trim(text);
    if (s.empty())
        return false;
    size_t used = 0;
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. std::stoull throws
    // on text with no number and on values too large, and both become a plain false.
    try {
        *value = std::stoull(s, &used, 0);
    } catch (...) {
        return false;
    }
    // Rejects trailing characters: for "12ab" only 2 of 4 are used. *value has been written by
    // then, so it counts only when the result is true.
    return used == s.size();
}

// Writes UTF-16 with the low byte first, then a two-byte terminator, so "A" becomes 41 00 00 00.
void AppendWide(std::vector<uint8_t>* data, std::string_view text)
{
    for (char16_t c : kzwdm::io::Utf8ToU16(text)) {
        data->push_back(static_cast<uint8_t>(c & 0xFF));
        data->push_back(static_cast<uint8_t>(c >> 8));
    }
    data->push_back(0);
    data->push_back(0);
}

// Reads "kind:body", for example "dword:0x10". On false the value may be partly filled, and the
// caller must drop it.
bool ParseValue(const std::string& name, std::string_view text, KzMachineValue* value)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string kind = Trim(text.substr(0, colon));
    // Only the first colon separates, so the body may contain more. The body is not trimmed here:
    // "sz: x" keeps the space before x, while numbers and list items are trimmed by their own
    // helpers.
    const std::string_view body = text.substr(colon + 1);
    value->name = name;
    value->data.clear();
    ULONGLONG number = 0;
    if (EqualNoCase(kind, "dword")) {
        if (!ParseNumber(body, &number) || number > 0xFFFFFFFFull)
            return false;
        *value = KzMachineValue::Dword(name, static_cast<ULONG>(number));
    } else if (EqualNoCase(kind, "qword")) {
        if (!ParseNumber(body, &number))
            return false;
        value->type = REG_QWORD;
        // Low byte first, the byte order of REG_QWORD.
        for (int i = 0; i < 8; ++i)
            value->data.push_back(static_cast<uint8_t>(number >> (8 * i)));
    } else if (EqualNoCase(kind, "sz")) {
        *value = KzMachineValue::String(name, body);
    } else if (EqualNoCase(kind, "multi")) {
        value->type = REG_MULTI_SZ;
        // Each item brings its own terminator and one more ends the list, so "a|b" becomes 61 00
        // 00 00 62 00 00 00 00 00. SplitList drops empty items, which would otherwise look like
        // the end of the list.
        for (const std::string& item : SplitList(body, '|'))
            AppendWide(&value->data, item);
        value->data.push_back(0);
        value->data.push_back(0);
    } else if (EqualNoCase(kind, "binary")) {
        value->type = REG_BINARY;
        // White space between digits is removed first, so "0a ff" and "0aff" both give the bytes
        // 0A FF. An odd number of digits is refused.
        std::string hex;
        for (char c : body)
            if (!std::isspace(static_cast<unsigned char>(c)))
                hex.push_back(c);
        if (hex.size() % 2)
            return false;
        for (size_t i = 0; i < hex.size(); i += 2) {
            // Both digits are checked before std::stoul, which would otherwise throw or accept a
            // sign or a lone digit.
            if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
                return false;
            value->data.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
    } else {
        return false;
    }
    return true;
}

// Reads "start:length", so "0xF000:0x100" gives start 0xF000 and length 0x100. The resource is
// written only after both numbers parsed and the length was found to fit 32 bits.
bool ParseResource(UCHAR type, std::string_view text, KzMachineResource* resource)
{
    const size_t colon = text.find(':');
    ULONGLONG start = 0;
    ULONGLONG length = 0;
    if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), &start) ||
        !ParseNumber(text.substr(colon + 1), &length) || length > 0xFFFFFFFFull)
        return false;
    resource->type = type;
    resource->start = start;
    resource->length = static_cast<ULONG>(length);
    return true;
}

// Returns false so that a caller can report and leave in one statement. error may be null when
// nobody wants the text.
bool Fail(std::string* error, int line, const std::string& message)
{
    if (error)
        *error = "line " + std::to_string(line) + ": " + message;
    return false;
}

} // namespace

KzMachineValue KzMachineValue::Dword(std::string name, ULONG value)
{
    KzMachineValue v;
    v.name = std::move(name);
    v.type = REG_DWORD;
    // Low byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return v;
}

KzMachineValue KzMachineValue::String(std::string name, std::string_view text)
{
    KzMachineValue v;
    v.name = std::move(name);
    v.type = REG_SZ;
    AppendWide(&v.data, text);
    return v;
}

// Reads line by line, with the last section header deciding where settings go. config is reset at
// the start, and after a failure it holds whatever was read up to the bad line.
bool KzMachineParseConfig(std::string_view text, KzMachineConfig* config, std::string* error)
{
    *config = KzMachineConfig();
    // At most one of these two is non-null. They point into vectors that may move their elements
    // when they grow, which is harmless because each new section clears both and sets one again.
    KzMachineService* service = nullptr;
    KzMachineDevice* device = nullptr;
    std::istringstream lines{std::string(text)};
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw)) {
        ++number;
        const std::string line = Trim(raw);
        // Comments are recognised only at the start of a line; a # after a value belongs to the
        // value.
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            // A lone "[" fails here too, since its last character is not "]". The line therefore
            // has at least two characters when size() - 2 is computed.
            if (line.back() != ']')
                return Fail(error, number, "unterminated section");
            const std::string inner = Trim(std::string_view(line).substr(1, line.size() - 2));
            // The kind ends at the first space and everything after it is the name, so names may
            // contain spaces.
            const size_t space = inner.find(' ');
            const std::string kind = inner.substr(0, space);
            const std::string name = space == std::string::npos ? "" : Trim(std::string_view(inner).substr(space));
            if (name.empty())
                return Fail(error, number, "section without a name");
            service = nullptr;
            device = nullptr;
            if (EqualNoCase(kind, "service")) {
                config->services.emplace_back();
                service = &config->services.back();
                service->name = name;
            } else if (EqualNoCase(kind, "device")) {
                config->devices.emplace_back();
                device = &config->devices.back();
                device->instancePath = name;
            } else {
                return Fail(error, number, "unknown section \"" + kind + "\"");
            }
            continue;
        }
        // Only the first equals sign separates, so the value may contain others.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return Fail(error, number, "expected name = value");
        const std::string key = Trim(std::string_view(line).substr(0, equals));
        const std::string value = Trim(std::string_view(line).substr(equals + 1));
        if (service) {
            if (EqualNoCase(key, "module")) {
                service->modulePath = value;
            } else if (EqualNoCase(key, "ids")) {
                service->hardwareIds = SplitList(value, ',');
            } else if (key.size() > 11 && EqualNoCase(key.substr(0, 11), "Parameters.")) {
                // "Parameters." has 11 characters, and the length test above demands at least one
                // more, so the value name is never empty.
                KzMachineValue v;
                if (!ParseValue(key.substr(11), value, &v))
                    return Fail(error, number, "bad value for \"" + key + "\"");
                service->parameters.push_back(std::move(v));
            } else {
                return Fail(error, number, "unknown service setting \"" + key + "\"");
            }
        } else if (device) {
            KzMachineResource resource;
            if (EqualNoCase(key, "service")) {
                device->service = value;
            } else if (EqualNoCase(key, "hardware")) {
                device->hardwareIds = SplitList(value, ',');
            } else if (EqualNoCase(key, "compatible")) {
                device->compatibleIds = SplitList(value, ',');
            } else if (EqualNoCase(key, "description")) {
                device->description = value;
            } else if (EqualNoCase(key, "board")) {
                device->board = value;
            } else if (EqualNoCase(key, "start")) {
                if (!EqualNoCase(value, "yes") && !EqualNoCase(value, "no"))
                    return Fail(error, number, "start is yes or no");
                device->start = EqualNoCase(value, "yes");
            } else if (EqualNoCase(key, "memory") || EqualNoCase(key, "port") || EqualNoCase(key, "interrupt")) {
                const UCHAR type = EqualNoCase(key, "memory") ? CmResourceTypeMemory
                                   : EqualNoCase(key, "port")  ? CmResourceTypePort
                                                               : CmResourceTypeInterrupt;
                if (!ParseResource(type, value, &resource))
                    return Fail(error, number, "bad resource \"" + value + "\"");
                device->resources.push_back(resource);
            } else {
                // A key that is no known setting becomes a registry value of the device, so it
                // needs a kind such as "sz:" in front. KzMachineBoot writes these under the
                // device's "Device Parameters" key.
                KzMachineValue v;
                if (!ParseValue(key, value, &v))
                    return Fail(error, number, "bad value for \"" + key + "\"");
                device->values.push_back(std::move(v));
            }
        } else {
            return Fail(error, number, "setting outside a section");
        }
    }
    // This can be checked only once all lines are read, since the service may come anywhere in its
    // section. The reported number is therefore that of the last line, not of the device.
    for (const KzMachineDevice& d : config->devices)
        if (d.service.empty())
            return Fail(error, number, "device " + d.instancePath + " names no service");
    return true;
}

// When the file cannot be opened, config is left as it was; the reset happens only in
// KzMachineParseConfig.
bool KzMachineLoadConfig(const std::string& path, KzMachineConfig* config, std::string* error)
{
    std::ifstream file(path);
    if (!file) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    return KzMachineParseConfig(text.str(), config, error);
}
