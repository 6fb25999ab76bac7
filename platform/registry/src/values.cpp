// Values: set, query, enumerate, delete. The store keeps the bytes the wide functions
// take; the narrow functions convert string data between UTF-8 and UTF-16.
#include <cstring>
#include <string>
#include <vector>

#include "access.h"
#include "kzwin/strings.h"
#include "names.h"
#include "session.h"
#include "tree.h"
#include "winreg.h"

using namespace kzreg;

namespace {

using Bytes = std::vector<BYTE>;

// UTF-8 string data as the UTF-16 bytes the store keeps.
Bytes WideData(const BYTE* data, size_t size)
{
    const std::u16string wide =
        KzUtf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    // Each UTF-16 unit takes two bytes, so "abc" in 3 bytes becomes 6. A terminator is converted
    // only if size counts it; none is added here.
    Bytes out(wide.size() * 2);
    if (!out.empty())
        std::memcpy(out.data(), wide.data(), out.size());
    return out;
}

// Opens the handle for a value call needing the given right.
LONG Prepare(Session& session, HKEY key, REGSAM right, OpenKey& open)
{
    const LONG status = FindKeyFor(session, key, right, open);
    if (status != ERROR_SUCCESS)
        return status;
    // The handle's granted right is not enough for a write: the hive is asked about on each call,
    // so a handle opened before machine writes were refused is stopped too.
    if (right == KEY_SET_VALUE && WriteRefused(open.hive))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// A value name to look up: one that could not have been stored names no value.
LONG MakeValueLookupName(std::u16string_view valueName, Name& name)
{
    const LONG status = MakeLookupName(valueName, kMaxValueNameChars, name);
    // Only the invalid-name code is changed. Query and delete therefore report such a name as
    // missing, while SetValue uses MakeName and passes that code on.
    return status == ERROR_INVALID_PARAMETER ? ERROR_FILE_NOT_FOUND : status;
}

// Arguments and name are checked before the Session is taken, so a malformed call never reaches
// the store. The key check, the upsert and the new write time then share one write transaction,
// and a failure in any of them undoes the others.
LONG SetValue(HKEY key, std::u16string_view valueName, DWORD type, const BYTE* data, DWORD size)
{
    // Null data is accepted with size 0, which stores an empty value; null data with a size is
    // refused.
    if (!KzRegIsKnownValueType(type) || (!data && size > 0))
        return ERROR_INVALID_PARAMETER;
    // The fixed-width integers must have their exact size: a REG_DWORD of 2 bytes is refused,
    // while an empty REG_SZ passes.
    if ((type == REG_DWORD && size != 4) || (type == REG_QWORD && size != 8))
        return ERROR_INVALID_PARAMETER;
    Name name;
    LONG status = MakeName(valueName, kMaxValueNameChars, name);
    if (status != ERROR_SUCCESS)
        return status;
    Session session;
    OpenKey open;
    status = Prepare(session, key, KEY_SET_VALUE, open);
    if (status != ERROR_SUCCESS)
        return status;
    Connection& db = session.Db();
    return db.Write([&]() -> LONG {
        // An open handle can outlive its key. Checking inside the transaction keeps the key from
        // disappearing between this answer and the upsert, which would otherwise leave a value
        // without a key.
        LONG result = CheckKey(db, open.id);
        if (result != ERROR_SUCCESS)
            return result;
        Statement upsert = db.Use(Sql::UpsertValue);
        upsert.Bind(1, open.id);
        upsert.Bind(2, name.text);
        upsert.Bind(3, name.folded);
        upsert.Bind(4, static_cast<int64_t>(type));
        upsert.BindBlob(5, data, size);
        const int rc = upsert.Step();
        if (rc != SQLITE_DONE)
            return MapSqliteResult(rc);
        // This result decides the transaction, so a value is not kept if its key's write time
        // could not be recorded.
        return TouchKey(db, open.id);
    });
}

// Hands stored (or converted) bytes to a caller: *type always; with a null buffer the
// size; a buffer too small gives ERROR_MORE_DATA with the size needed.
LONG CopyData(DWORD storedType, const BYTE* bytes, size_t size, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    // Sizes are handed out as a DWORD; a larger one would be cut off by the cast below.
    if (size > UINT32_MAX)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (type)
        *type = storedType;
    // QueryValue and EnumValueAny refuse a buffer without a size pointer, so here the caller wants
    // at most the type.
    if (!dataSize)
        return ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(size);
    if (data) {
        // With 6 bytes stored and a buffer of 4, the caller gets ERROR_MORE_DATA and a size of 6.
        // The type is already set and the buffer is untouched.
        if (*dataSize < needed) {
            *dataSize = needed;
            return ERROR_MORE_DATA;
        }
        // An empty value may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (needed)
            std::memcpy(data, bytes, needed);
    }
    *dataSize = needed;
    return ERROR_SUCCESS;
}

// Hands out a value's stored data as CopyData does, string data in UTF-8 for the A functions.
LONG CopyValueData(DWORD storedType, const BYTE* bytes, size_t size, bool narrow, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize)
{
    // The conversion runs even when only the size is asked for, because the caller needs the UTF-8
    // size: "ab" is stored in 4 bytes but takes 2. The converted string must live until CopyData
    // returns.
    if (narrow && IsStringType(storedType)) {
        const std::string converted = NarrowStringData(bytes, size);
        return CopyData(storedType, reinterpret_cast<const BYTE*>(converted.data()), converted.size(), type, data,
                        dataSize);
    }
    return CopyData(storedType, bytes, size, type, data, dataSize);
}

LONG QueryValue(HKEY key, std::u16string_view valueName, bool narrow, LPDWORD reserved, LPDWORD type, LPBYTE data,
                LPDWORD dataSize)
{
    if (reserved || (data && !dataSize))
        return ERROR_INVALID_PARAMETER;
    Name name;
    LONG status = MakeValueLookupName(valueName, name);
    if (status != ERROR_SUCCESS)
        return status;
    Session session;
    OpenKey open;
    status = Prepare(session, key, KEY_QUERY_VALUE, open);
    if (status != ERROR_SUCCESS)
        return status;
    Connection& db = session.Db();
    Statement find = db.Use(Sql::FindValue);
    find.Bind(1, open.id);
    find.Bind(2, name.folded);
    // A miss means ERROR_FILE_NOT_FOUND only while the key exists; for a deleted key the caller
    // gets ERROR_KEY_DELETED.
    status = StepRow(db, find, open.id, ERROR_FILE_NOT_FOUND);
    if (status != ERROR_SUCCESS)
        return status;
    // The bytes belong to the statement's current row and are valid only until it is stepped or
    // reset, so find must stay in scope until they are copied.
    const auto [bytes, size] = find.Blob(1);
    return CopyValueData(static_cast<DWORD>(find.Int(0)), bytes, size, narrow, type, data, dataSize);
}

// Serves both enumeration functions; the width of Char decides whether string data is converted.
// An index with no value gives ERROR_NO_MORE_ITEMS, the usual end of a caller's loop, unless the
// key itself was deleted.
template <class Char>
LONG EnumValueAny(HKEY key, DWORD index, Char* valueName, LPDWORD valueNameSize, LPDWORD reserved, LPDWORD type,
                  LPBYTE data, LPDWORD dataSize)
{
    constexpr bool narrow = sizeof(Char) == 1;
    if (!valueName || !valueNameSize || reserved || (data && !dataSize))
        return ERROR_INVALID_PARAMETER;
    Session session;
    OpenKey open;
    LONG status = Prepare(session, key, KEY_QUERY_VALUE, open);
    if (status != ERROR_SUCCESS)
        return status;
    Connection& db = session.Db();
    Statement stmt = db.Use(Sql::EnumValue);
    stmt.Bind(1, open.id);
    stmt.Bind(2, static_cast<int64_t>(index));
    status = StepRow(db, stmt, open.id, ERROR_NO_MORE_ITEMS);
    if (status != ERROR_SUCCESS)
        return status;
    // The name goes out first. If it fails, type, data and dataSize are left alone; if the data
    // buffer is too small afterwards, the name has already been written.
    status = CopyName(stmt.Text(0), valueName, valueNameSize);
    if (status != ERROR_SUCCESS)
        return status;
    const auto [bytes, size] = stmt.Blob(2);
    return CopyValueData(static_cast<DWORD>(stmt.Int(1)), bytes, size, narrow, type, data, dataSize);
}

LONG DeleteValue(HKEY key, std::u16string_view valueName)
{
    Name name;
    LONG status = MakeValueLookupName(valueName, name);
    if (status != ERROR_SUCCESS)
        return status;
    Session session;
    OpenKey open;
    status = Prepare(session, key, KEY_SET_VALUE, open);
    if (status != ERROR_SUCCESS)
        return status;
    Connection& db = session.Db();
    return db.Write([&]() -> LONG {
        Statement remove = db.Use(Sql::DeleteValue);
        remove.Bind(1, open.id);
        remove.Bind(2, name.folded);
        const int rc = remove.Step();
        if (rc != SQLITE_DONE)
            return MapSqliteResult(rc);
        // A delete that matches no row also ends in SQLITE_DONE, so the change count tells the two
        // apart. It has to be read before TouchKey, whose own update would replace it.
        if (db.Changes() == 0)
            return NothingFound(db, open.id, ERROR_FILE_NOT_FOUND);
        return TouchKey(db, open.id);
    });
}

}  // namespace

LONG WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    return SetValue(key, WideView(valueName), type, data, dataSize);
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    const std::u16string name = Widen(valueName);
    // Null data skips the conversion and is left to SetValue, which accepts it only with size 0.
    if (IsStringType(type) && data) {
        const Bytes wide = WideData(data, dataSize);
        // ASCII text doubles in size, so 3 GiB of input would become 6 GiB and no longer fit the
        // DWORD that SetValue takes.
        if (wide.size() > UINT32_MAX)
            return ERROR_INVALID_PARAMETER;
        return SetValue(key, name, type, wide.data(), static_cast<DWORD>(wide.size()));
    }
    return SetValue(key, name, type, data, dataSize);
}

LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize)
{
    return QueryValue(key, WideView(valueName), false, reserved, type, data, dataSize);
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize)
{
    // The widened name is a temporary that lives until the call returns, so the view QueryValue
    // receives stays valid throughout.
    return QueryValue(key, Widen(valueName), true, reserved, type, data, dataSize);
}

LONG WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    return EnumValueAny(key, index, valueName, valueNameSize, reserved, type, data, dataSize);
}

LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    return EnumValueAny(key, index, valueName, valueNameSize, reserved, type, data, dataSize);
}

LONG WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName) { return DeleteValue(key, WideView(valueName)); }

LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) { return DeleteValue(key, Widen(valueName)); }

// SetValue refuses any type not listed here, so adding a case also makes that type storable. A new
// string type must be known to IsStringType as well, or the narrow functions will pass its bytes
// through unconverted.
BOOL WINAPI KzRegIsKnownValueType(DWORD type)
{
    switch (type) {
    case REG_NONE:
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_BINARY:
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
    case REG_LINK:
    case REG_MULTI_SZ:
    case REG_QWORD:
        return TRUE;
    default:
        return FALSE;
    }
}
