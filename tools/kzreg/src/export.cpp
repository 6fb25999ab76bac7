// Export: walks the keys through the Reg* functions, parents before children, subkeys
// in the registry's own (name) order and values in theirs (creation order), inside one
// transaction so the text is one consistent picture of the store.
#include <cstring>
#include <vector>

#include "kzwin/strings.h"
#include "registry_text.h"
#include "text_codec.h"
#include "winreg.h"

namespace kzregtool {

namespace {

// One root key with its long and short spellings. Exported text uses the long name, while
// RootByName accepts both.
struct Root {
    const char* name;
    const char* shortName;
    HKEY key;
};

// kStoreRoots picks its entries from this table by position (0, 1 and 3), so a root inserted or
// moved here also means adjusting those indexes.
const Root kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_USERS", "HKU", HKEY_USERS},
};

// The roots a whole-store export lists (HKEY_CLASSES_ROOT is a view inside the machine hive).
const Root* const kStoreRoots[] = {&kRoots[0], &kRoots[1], &kRoots[3]};

// Walks one key tree depth first and appends its text to a string that the caller owns and that
// must outlive the walk. The methods return registry error codes, and the first failure ends the
// walk, leaving whatever was appended so far.
class Exporter {
public:
    explicit Exporter(std::string& out) : out_(out) {}

    // Writes the key's own line and values, then calls itself for each subkey. The path must
    // already be escaped: a subkey "50%" below HKEY_USERS arrives as "HKEY_USERS\50%25". One
    // handle stays open per level of depth, and it is closed before the status is looked at, so a
    // failure deep down leaks none.
    LONG Key(HKEY key, const std::string& path)
    {
        out_ += "[" + path + "]\n";
        LONG status = Values(key);
        if (status != ERROR_SUCCESS)
            return status;
        // The names are gathered completely before any child is opened, which keeps the
        // enumeration index apart from the recursion.
        std::vector<std::u16string> names;
        status = SubkeyNames(key, names);
        if (status != ERROR_SUCCESS)
            return status;
        for (const std::u16string& name : names) {
            HKEY child = nullptr;
            status = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child);
            if (status == ERROR_SUCCESS) {
                status = Key(child, path + "\\" + EscapeKeyLevel(name));
                RegCloseKey(child);
            }
            if (status != ERROR_SUCCESS)
                return status;
        }
        return ERROR_SUCCESS;
    }

private:
    LONG Values(HKEY key)
    {
        DWORD maxName = 0, maxData = 0;
        LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                                       &maxData, nullptr, nullptr);
        if (status != ERROR_SUCCESS)
            return status;
        // The reported maximum name length leaves out the terminator, hence the extra character.
        // Both buffers are sized once for the largest value and reused for the rest.
        std::vector<WCHAR> name(maxName + 1);
        std::vector<BYTE> data(maxData);
        for (DWORD index = 0;; ++index) {
            // Both sizes go in as capacities and come back as actual lengths, so they are set
            // afresh for each value. Otherwise a short value would shrink the room for the next
            // one.
            DWORD nameSize = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size()), type = 0;
            status = RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
            if (status == ERROR_NO_MORE_ITEMS)
                return ERROR_SUCCESS;
            if (status != ERROR_SUCCESS)
                return status;
            // The returned length excludes the terminator. An empty name is the key's default
            // value, which the text writes as an unquoted @.
            const std::u16string_view valueName(name.data(), nameSize);
            out_ += valueName.empty() ? std::string("@") : QuoteText(valueName);
            out_ += '=';
            // Only the first dataSize bytes belong to this value; the rest of the buffer may be
            // left from an earlier one.
            out_ += FormatValue(type, std::vector<BYTE>(data.begin(), data.begin() + dataSize));
            out_ += '\n';
        }
    }

    static LONG SubkeyNames(HKEY key, std::vector<std::u16string>& names)
    {
        for (DWORD index = 0;; ++index) {
            // A registry key name has at most 255 characters, so 256 leaves room for the
            // terminator.
            WCHAR name[256];
            DWORD size = 256;
            const LONG status = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS)
                return ERROR_SUCCESS;
            if (status != ERROR_SUCCESS)
                return status;
            names.emplace_back(name, size);
        }
    }

    std::string& out_;
};

// Resolves a key path level by level to the stored spelling of each name.
LONG OpenByPath(const Root& root, const std::u16string& subKey, HKEY& key, std::string& path)
{
    // The path starts with the long root name, so "hkcu\software" is exported under
    // HKEY_CURRENT_USER with each level spelled as stored.
    path = root.name;
    HKEY current = root.key;
    size_t start = 0;
    LONG status = ERROR_SUCCESS;
    // For "A\B" the levels start at 0 and 2, and start then becomes 4, past the size of 3, which
    // ends the loop. An empty subkey passes once with an empty level and yields the root handle
    // itself.
    while (status == ERROR_SUCCESS && start <= subKey.size()) {
        size_t end = subKey.find(u'\\', start);
        if (end == std::u16string::npos)
            end = subKey.size();
        const std::u16string level = subKey.substr(start, end - start);
        start = end + 1;
        // Empty levels are skipped, so doubled or trailing backslashes do no harm.
        if (level.empty())
            continue;
        // Without a match the requested spelling is kept, and the open call below reports the
        // error.
        std::u16string stored = level;
        for (DWORD index = 0;; ++index) {
            WCHAR name[256];
            DWORD size = 256;
            if (RegEnumKeyExW(current, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (KzWcsICmp(std::u16string_view(name, size), level) == 0) {
                stored.assign(name, size);
                break;
            }
        }
        HKEY next = nullptr;
        status = RegOpenKeyExW(current, stored.c_str(), 0, KEY_READ, &next);
        // Intermediate handles are closed as soon as the next level has been tried; the predefined
        // root handle is left alone. After a failed open, current is null and status ends the
        // loop.
        if (current != root.key)
            RegCloseKey(current);
        current = next;
        path += '\\';
        path += EscapeKeyLevel(stored);
    }
    key = status == ERROR_SUCCESS ? current : nullptr;
    return status;
}

}  // namespace

HKEY RootByName(std::string_view name)
{
    // The comparison ignores case. The name is copied into a string because a view need not end
    // with a zero character.
    for (const Root& root : kRoots) {
        if (lstrcmpiA(std::string(name).c_str(), root.name) == 0 ||
            lstrcmpiA(std::string(name).c_str(), root.shortName) == 0)
            return root.key;
    }
    return nullptr;
}

std::string DescribeError(LONG code)
{
    // The phrases are fragments that callers append after their own message and a colon. A code
    // without a phrase keeps its number.
    switch (code) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_HANDLE: return "invalid handle";
    case ERROR_INVALID_PARAMETER: return "invalid parameter";
    case ERROR_BUSY: return "the store is busy";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    case ERROR_REGISTRY_CORRUPT: return "the registry is corrupt";
    case ERROR_REGISTRY_IO_FAILED: return "registry I/O failed";
    case ERROR_NOT_REGISTRY_FILE: return "the file is not a registry";
    case ERROR_KEY_DELETED: return "the key was deleted";
    default: return "error " + std::to_string(code);
    }
}

bool ExportText(const std::string& keyPath, std::string& out, std::string& error)
{
    // The transaction starts before any text is appended, so a failure here leaves out unchanged.
    // From here on, every return has to be preceded by KzRegEndTransaction.
    const LONG began = KzRegBeginTransaction();
    if (began != ERROR_SUCCESS) {
        error = "cannot read the registry: " + DescribeError(began);
        return false;
    }
    out += std::string(kHeader) + "\n";
    Exporter exporter(out);
    LONG status = ERROR_SUCCESS;
    if (keyPath.empty()) {
        for (const Root* root : kStoreRoots) {
            status = exporter.Key(root->key, root->name);
            if (status != ERROR_SUCCESS)
                break;
        }
    } else {
        // Without a backslash, substr takes the whole string as the root name, so "HKLM" alone
        // exports that entire hive.
        const size_t slash = keyPath.find('\\');
        const HKEY rootKey = RootByName(keyPath.substr(0, slash));
        // Finds the table entry for the handle, since the long name is needed too. An unknown name
        // gave a null handle, which matches no entry.
        const Root* root = nullptr;
        for (const Root& r : kRoots)
            root = r.key == rootKey ? &r : root;
        if (!root) {
            KzRegEndTransaction(FALSE);
            error = "unknown root key in '" + keyPath + "'";
            return false;
        }
        // The requested path is taken literally: a % stands for itself here, unlike in the key
        // lines of the text.
        const std::u16string subKey =
            slash == std::string::npos ? std::u16string() : KzUtf8ToUtf16(keyPath.substr(slash + 1));
        HKEY key = nullptr;
        std::string path;
        status = OpenByPath(*root, subKey, key, path);
        if (status == ERROR_SUCCESS) {
            status = exporter.Key(key, path);
            RegCloseKey(key);
        }
    }
    KzRegEndTransaction(FALSE);  // read only: nothing to keep
    // On failure out may already hold part of the text, so callers should use only the error
    // message.
    if (status != ERROR_SUCCESS) {
        error = (keyPath.empty() ? std::string("cannot read the registry") : "cannot export '" + keyPath + "'") +
                ": " + DescribeError(status);
        return false;
    }
    return true;
}

}  // namespace kzregtool
