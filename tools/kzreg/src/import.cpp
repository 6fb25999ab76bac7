// Import: the whole text is parsed before anything is written; then every key and value
// is written in one transaction.
#include <vector>

#include "registry_text.h"
#include "text_codec.h"
#include "winreg.h"

namespace kzregtool {

namespace {

// A parsed value waiting to be written. The line number is kept so that a registry error during
// writing can still point into the text.
struct ValueLine {
    size_t line;
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
};

// A key line and the values that follow it. The same key may occur in several blocks; they are
// written in text order, so a later value of the same name replaces an earlier one.
struct KeyBlock {
    size_t line;
    HKEY root;
    std::u16string subKey;
    std::vector<ValueLine> values;
};

// Returns false in all cases, so that a caller can set the message and leave in one statement.
bool Fail(std::string& error, size_t line, const std::string& message)
{
    error = "line " + std::to_string(line) + ": " + message;
    return false;
}

bool ParseKeyLine(std::string_view line, size_t number, KeyBlock& block, std::string& error)
{
    // The size test also keeps the length passed to substr below from wrapping around.
    if (line.size() < 2 || line.back() != ']')
        return Fail(error, number, "a key line ends with ']'");
    std::string root, message;
    block.line = number;
    if (!ParseKeyPath(line.substr(1, line.size() - 2), root, block.subKey, message))
        return Fail(error, number, message);
    // The name is later passed as a zero-terminated string, so "A%00B" would otherwise create the
    // key "A".
    if (block.subKey.find(u'\0') != std::u16string::npos)
        return Fail(error, number, "a key name cannot hold a zero character");
    block.root = RootByName(root);
    if (!block.root)
        return Fail(error, number, "unknown root key '" + root + "'");
    return true;
}

bool ParseValueLine(std::string_view line, size_t number, ValueLine& value, std::string& error)
{
    value.line = number;
    size_t pos = 0;
    std::string message;
    // The caller has already skipped empty lines, so line[0] exists. The @ form stands for the
    // default value, whose name is empty.
    if (line[0] == '@') {
        pos = 1;
        value.name.clear();
    } else if (!ParseQuoted(line, pos, value.name, message)) {
        return Fail(error, number, message);
    }
    // The \0 escape can produce such a name, which RegSetValueExW would cut at the zero.
    if (value.name.find(u'\0') != std::u16string::npos)
        return Fail(error, number, "a value name cannot hold a zero character");
    if (pos >= line.size() || line[pos] != '=')
        return Fail(error, number, "expected '=' after the value name");
    if (!ParseValue(line.substr(pos + 1), value.type, value.data, message))
        return Fail(error, number, message);
    return true;
}

// Splits the text into lines and collects key blocks without touching the registry. Blank lines
// and comments count too, so the numbers in messages match those of an editor.
bool Parse(std::string_view text, std::vector<KeyBlock>& blocks, std::string& error)
{
    size_t number = 0;
    bool header = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // At the last line this moves start past the end of the text, which finishes the loop
        // whether or not a final newline is present.
        start = end + 1;
        ++number;
        // Accepts text with CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The header is tested before blank lines and comments are skipped, so nothing may come
        // before it.
        if (!header) {
            if (line != kHeader)
                return Fail(error, number, "not a registry text (the first line must be '" + std::string(kHeader) + "')");
            header = true;
            continue;
        }
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            blocks.emplace_back();
            if (!ParseKeyLine(line, number, blocks.back(), error))
                return false;
            continue;
        }
        if (line[0] != '"' && line[0] != '@')
            return Fail(error, number, "expected a key line '[...]' or a value line");
        if (blocks.empty())
            return Fail(error, number, "a value before any key");
        ValueLine value;
        if (!ParseValueLine(line, number, value, error))
            return false;
        blocks.back().values.push_back(std::move(value));
    }
    // Reached without a header only when the text has no lines at all, because a wrong first line
    // has already failed above.
    if (!header)
        return Fail(error, 1, "empty input: not a registry text");
    return true;
}

// Creates or opens each key and sets its values. Nothing is deleted, so existing values that the
// text does not mention stay. A failure returns with earlier writes still pending, and the caller
// has to end the transaction without keeping them.
bool Write(const std::vector<KeyBlock>& blocks, std::string& error)
{
    for (const KeyBlock& block : blocks) {
        HKEY key = nullptr;
        LONG status = RegCreateKeyExW(block.root, block.subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                      nullptr);
        if (status != ERROR_SUCCESS)
            return Fail(error, block.line, "cannot create the key: " + DescribeError(status));
        for (const ValueLine& value : block.values) {
            status = RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                                    static_cast<DWORD>(value.data.size()));
            if (status != ERROR_SUCCESS) {
                // This early return bypasses the close after the loop, so the key is closed here.
                RegCloseKey(key);
                return Fail(error, value.line, "cannot set the value: " + DescribeError(status));
            }
        }
        RegCloseKey(key);
    }
    return true;
}

}  // namespace

bool ImportText(std::string_view text, std::string& error)
{
    std::vector<KeyBlock> blocks;
    // Parsing comes before the transaction, so malformed text never opens one.
    if (!Parse(text, blocks, error))
        return false;
    const LONG began = KzRegBeginTransaction();
    if (began != ERROR_SUCCESS) {
        error = "cannot write the registry: " + DescribeError(began);
        return false;
    }
    if (!Write(blocks, error)) {
        KzRegEndTransaction(FALSE);
        return false;
    }
    // The commit can fail even when each write succeeded. That failure belongs to no single line,
    // so its message names none.
    const LONG committed = KzRegEndTransaction(TRUE);
    if (committed != ERROR_SUCCESS) {
        error = "cannot write the registry: " + DescribeError(committed);
        return false;
    }
    return true;
}

}  // namespace kzregtool
