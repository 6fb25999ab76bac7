// Reading the InprocServer32 key of a class.
#include "inproc_server_key.h"

#include <cstdlib>
#include <vector>

#include "kzwin/strings.h"
#include "objbase.h"
#include "winreg.h"

namespace kzcom {
namespace {

// Longer than any path the loader accepts; a bigger value is not a module path.
constexpr DWORD kMaxValueBytes = 32768 * sizeof(WCHAR);

// Closes the key on every return path of FindInprocServer. Copying is deleted because two owners
// would close the same key twice.
class KeyCloser {
public:
    explicit KeyCloser(HKEY key) : key_(key) {}
    ~KeyCloser() { RegCloseKey(key_); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    HKEY key_;
};

// An absent key or value means the class is not registered; other errors, such as denied access,
// mean the registry could not be read.
HRESULT MissingOrUnreadable(LONG error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? REGDB_E_CLASSNOTREG
                                                                          : REGDB_E_READREGDB;
}

} // namespace

// Replaces %NAME% in a single pass, so percent signs inside a substituted value are not expanded
// again. With ROOT set to /opt, "%ROOT%/a" becomes "/opt/a". Unknown names and "%%" stay as
// written, and a percent sign without a partner is copied with the rest.
std::u16string ExpandEnvironmentReferences(std::u16string_view text)
{
    std::u16string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find(u'%', pos);
        if (open == std::u16string_view::npos)
            break;
        const size_t close = text.find(u'%', open + 1);
        if (close == std::u16string_view::npos)
            break;
        out.append(text.substr(pos, open - pos));
        const std::u16string_view name = text.substr(open + 1, close - open - 1);
        // A variable that is set but empty gives a non-null pointer and so expands to nothing,
        // unlike one that is not set.
        const char* value = name.empty() ? nullptr : std::getenv(KzUtf16ToUtf8(name).c_str());
        if (value)
            out.append(KzUtf8ToUtf16(value));
        else
            out.append(text.substr(open, close - open + 1));
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

// Writes the path only on success; on failure the caller's string keeps its content.
HRESULT FindInprocServer(REFCLSID clsid, std::u16string* path)
{
    WCHAR guid[39];
    if (StringFromGUID2(clsid, guid, 39) != 39)
        return E_UNEXPECTED;
    const std::u16string keyName = u"CLSID\\" + std::u16string(guid) + u"\\InprocServer32";

    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (error != ERROR_SUCCESS)
        return MissingOrUnreadable(error);
    KeyCloser closer(key);

    DWORD type = REG_NONE;
    DWORD size = 0;
    // With no data buffer this asks only for the type and the size.
    error = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
    std::vector<BYTE> data;
    // The value may change between the size query and the read; ask again then.
    for (int attempt = 0;; ++attempt) {
        if (error != ERROR_SUCCESS)
            return MissingOrUnreadable(error);
        // Runs on each round, before the allocation, so a size reported by a failed read is also
        // held to the limit.
        if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxValueBytes)
            return REGDB_E_CLASSNOTREG;
        data.assign(size, 0);
        DWORD got = size;
        error = RegQueryValueExW(key, nullptr, nullptr, &type, data.data(), &got);
        if (error == ERROR_SUCCESS) {
            // The value may have shrunk since the size query, so only the bytes really read count.
            size = got < size ? got : size;
            break;
        }
        // Attempts 0, 1 and 2 make at most three reads, so a value that keeps growing cannot hold
        // the loop.
        if (error != ERROR_MORE_DATA || attempt == 2)
            return MissingOrUnreadable(error);
        size = got;
        error = ERROR_SUCCESS;
    }
    // The last read may have returned another type than the one checked before it.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return REGDB_E_CLASSNOTREG;

    // The text ends at its first terminator, or at the end of the data when it has none.
    std::u16string text;
    // Joins two bytes, low byte first, into one character. An odd last byte is ignored: 5 bytes
    // give at most 2 characters.
    for (DWORD i = 0; i + 1 < size; i += 2) {
        const WCHAR c = static_cast<WCHAR>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    if (type == REG_EXPAND_SZ)
        text = ExpandEnvironmentReferences(text);
    // Tested after the expansion, which can itself leave nothing when the value names only an
    // empty variable.
    if (text.empty())
        return REGDB_E_CLASSNOTREG;
    *path = std::move(text);
    return S_OK;
}

} // namespace kzcom
