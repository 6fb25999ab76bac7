// Keys: create, open, close, delete, enumerate, describe.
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

// Bits outside this mask make a create call fail. The accepted ones are not looked at again after
// that check, so they do not change how the key is stored.
constexpr DWORD kKnownCreateOptions =
    REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK;

// Splits a 64-bit count of 100 ns ticks into the two halves of a FILETIME; a null out means the
// caller does not want the time. The start of 1970, 116444736000000000, becomes high 0x019DB1DE
// and low 0xD53E8000.
void ToFileTime(int64_t ticks, PFILETIME out)
{
    if (!out)
        return;
    out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
    out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

// The open key a path starts from and the path's levels.
LONG FindStart(Session& session, HKEY parent, const WCHAR* subKey, OpenKey& from, std::vector<Name>& levels)
{
    // The handle is resolved before the path is split, so a bad handle is reported ahead of a
    // malformed path.
    const LONG status = FindKey(session, parent, from);
    if (status != ERROR_SUCCESS)
        return status;
    return SplitPath(subKey, levels);
}

// Creates the levels of a path that do not exist yet, inside a write transaction.
LONG CreateMissingLevels(Connection& db, const OpenKey& from, const std::vector<Name>& levels, int64_t& id,
                         bool& created)
{
    int64_t current = from.id;
    // The read in OpenPath ended before this transaction began, so another process may have
    // changed the tree since. The starting key is therefore checked again, and the path walked
    // again, under the write lock.
    LONG status = CheckKey(db, current);
    if (status != ERROR_SUCCESS)
        return status;
    size_t level = 0;
    // Walks down the levels that exist. For A\B\C with only A present the loop stops at level 1
    // with current on A, and the inserts below continue from there. This relies on current still
    // naming the last key found when FindChild reports ERROR_FILE_NOT_FOUND.
    for (; level < levels.size(); ++level) {
        status = FindChild(db, current, levels[level], current);
        if (status == ERROR_FILE_NOT_FOUND)
            break;
        if (status != ERROR_SUCCESS)
            return status;
    }
    // False when another process made every missing level in the meantime; the caller is then told
    // that the key was opened, not created.
    created = level < levels.size();
    if (created) {
        // Creating needs the right to add subkeys through this handle.
        if (WriteRefused(from.hive) || !(from.access & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        // The deepest existing key gains a subkey, so its write time moves. The new keys below it
        // get their own time from the insert.
        status = TouchKey(db, current);
        if (status != ERROR_SUCCESS)
            return status;
        const int64_t now = NowFileTime();
        for (; level < levels.size(); ++level) {
            // The statement is made inside the loop so that its destructor resets it before the
            // next level uses it. The bound texts stay owned by levels, which outlives the step.
            Statement insert = db.Use(Sql::InsertKey);
            insert.Bind(1, current);
            insert.Bind(2, levels[level].text);
            insert.Bind(3, levels[level].folded);
            insert.Bind(4, now);
            const int rc = insert.Step();
            if (rc != SQLITE_DONE)
                return MapSqliteResult(rc);
            // The new row becomes the parent of the next level, and after the last level it is the
            // id handed back.
            current = db.LastInsertId();
        }
    }
    id = current;
    return ERROR_SUCCESS;
}

// Opens the key at a path below an open one; with `create`, makes the levels that are
// missing first (and reports through *disposition which it did).
LONG OpenPath(HKEY parent, const WCHAR* subKey, DWORD options, REGSAM desired, bool create, PHKEY result,
              LPDWORD disposition)
{
    // After this check the result is cleared, so every later failure leaves the caller with a null
    // handle.
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // An open call accepts no option but REG_OPTION_OPEN_LINK; a create call accepts the whole
    // mask.
    if (options & ~(create ? kKnownCreateOptions : static_cast<DWORD>(REG_OPTION_OPEN_LINK)))
        return ERROR_INVALID_PARAMETER;
    Session session;
    OpenKey from;
    std::vector<Name> levels;
    LONG status = FindStart(session, parent, subKey, from, levels);
    if (status != ERROR_SUCCESS)
        return status;
    // The new key lies in the same hive as the key it was reached from, since a path only leads
    // downwards. Its id is filled in once the path is found or created.
    OpenKey opened{0, from.hive, 0};
    // Rights are settled before the path is looked up, so a refused access is reported even when
    // the key does not exist.
    status = GrantAccess(desired, from.hive, opened.access);
    if (status != ERROR_SUCCESS)
        return status;

    Connection& db = session.Db();
    bool created = false;
    // Most calls open a key that exists: that needs no write lock.
    status = db.Read([&] { return FindPath(db, from.id, levels, opened.id); });
    // Only a missing key leads to the write transaction; any other failure of the read is returned
    // as it is.
    if (create && status == ERROR_FILE_NOT_FOUND)
        status = db.Write([&] { return CreateMissingLevels(db, from, levels, opened.id, created); });
    if (status != ERROR_SUCCESS)
        return status;
    // Written on the way to success only, so after a failed lookup or creation the caller's
    // variable keeps its old value.
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = session.Add(opened);
    // A null handle here means that the key table is full. Levels created above stay in the store.
    return *result ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

// The short forms: all rights allowed, and for an empty path the given handle itself.
LONG OpenPathShort(HKEY key, const WCHAR* subKey, bool create, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    // The result is the caller's own handle, not a second one: closing either closes both, unless
    // it is predefined. HandlesOnly checks the handle without opening the store.
    if (!subKey || !*subKey) {
        OpenKey open;
        // The temporary Session holds the process lock just for this one lookup.
        const LONG status = Session(Session::Need::HandlesOnly).Find(key, open);
        *result = status == ERROR_SUCCESS ? key : nullptr;
        return status;
    }
    return OpenPath(key, subKey, 0, MAXIMUM_ALLOWED, create, result, nullptr);
}

// Deletes one key without subkeys, together with its values, and updates the write time of its
// parent. The checks and the deletes share one write transaction, so no other process can add a
// subkey between them.
LONG DeleteKeyW(HKEY parent, const WCHAR* subKey)
{
    // Null is refused, while an empty path is accepted and names the key behind the handle itself.
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    Session session;
    OpenKey from;
    std::vector<Name> levels;
    LONG status = FindStart(session, parent, subKey, from, levels);
    if (status != ERROR_SUCCESS)
        return status;
    if (WriteRefused(from.hive))
        return ERROR_ACCESS_DENIED;
    Connection& db = session.Db();
    return db.Write([&]() -> LONG {
        int64_t target = 0, owner = 0;
        LONG result = FindPath(db, from.id, levels, target);
        if (result != ERROR_SUCCESS)
            return result;
        // The roots and the other keys seeded with the schema have the lowest ids, so one
        // comparison protects them all.
        if (target <= kLastFixedKeyId)
            return ERROR_ACCESS_DENIED;
        // The parent's id has to be fetched now, because the row that holds it is gone by the time
        // TouchKey needs it.
        result = CheckKey(db, target, &owner);
        if (result != ERROR_SUCCESS)
            return result;
        {
            // The inner block ends this statement, and so resets it, before the deletes start.
            Statement children = db.Use(Sql::HasChildren);
            children.Bind(1, target);
            const int rc = children.Step();
            if (rc == SQLITE_ROW)
                return ERROR_ACCESS_DENIED;  // a key with subkeys is not deleted
            if (rc != SQLITE_DONE)
                return MapSqliteResult(rc);
        }
        // The schema has no foreign keys, so nothing removes the values along with their key; left
        // behind, they would be rows that no key leads to.
        for (Sql which : {Sql::DeleteKeyValues, Sql::DeleteKey}) {
            Statement remove = db.Use(which);
            remove.Bind(1, target);
            const int rc = remove.Step();
            if (rc != SQLITE_DONE)
                return MapSqliteResult(rc);
        }
        return TouchKey(db, owner);
    });
}

// A subkey name at an index, in case-insensitive name order.
LONG EnumKeyName(HKEY key, DWORD index, std::string& name, int64_t& written)
{
    // Every call runs its own query with index as the row offset, so changes between calls shift
    // the numbering. With subkeys A, B and C, deleting A after reading index 0 makes index 1
    // return C, and B is skipped.
    Session session;
    OpenKey open;
    LONG status = FindKeyFor(session, key, KEY_ENUMERATE_SUB_KEYS, open);
    if (status != ERROR_SUCCESS)
        return status;
    Connection& db = session.Db();
    Statement stmt = db.Use(Sql::EnumKey);
    stmt.Bind(1, open.id);
    stmt.Bind(2, static_cast<int64_t>(index));
    // An index past the last subkey gives ERROR_NO_MORE_ITEMS, which is how a caller's loop ends.
    status = StepRow(db, stmt, open.id, ERROR_NO_MORE_ITEMS);
    if (status != ERROR_SUCCESS)
        return status;
    // The name is copied because the statement's view of it ends with the statement.
    name = stmt.Text(0);
    written = stmt.Int(1);
    return ERROR_SUCCESS;
}

// Keys carry no class name: an empty one is reported.
template <class Char>
LONG CopyEmptyClass(Char* className, LPDWORD classSize)
{
    // Without a class buffer classSize is not touched, even when it was given.
    if (!className)
        return ERROR_SUCCESS;
    if (!classSize)
        return ERROR_INVALID_PARAMETER;
    // The size passed in counts the terminator, so even an empty class needs room for one
    // character; the size passed back does not count it and is 0.
    if (*classSize < 1)
        return ERROR_MORE_DATA;
    className[0] = 0;
    *classSize = 0;
    return ERROR_SUCCESS;
}

// Char picks the CopyName overload, and with it the encoding: char gives UTF-8, WCHAR gives
// UTF-16.
template <class Char>
LONG EnumKeyAny(HKEY key, DWORD index, Char* name, LPDWORD nameSize, LPDWORD reserved, Char* className,
                LPDWORD classSize, PFILETIME lastWrite)
{
    if (!name || !nameSize || reserved)
        return ERROR_INVALID_PARAMETER;
    std::string found;
    int64_t written = 0;
    LONG status = EnumKeyName(key, index, found, written);
    if (status != ERROR_SUCCESS)
        return status;
    // When the buffer is too small the caller can ask for the same index again with a larger one,
    // since no position is kept between calls.
    status = CopyName(found, name, nameSize);
    if (status != ERROR_SUCCESS)
        return status;
    status = CopyEmptyClass(className, classSize);
    if (status != ERROR_SUCCESS)
        return status;
    ToFileTime(written, lastWrite);
    return ERROR_SUCCESS;
}

// Lengths exclude the terminator for names and are in bytes for value data; written is in FILETIME
// ticks.
struct KeySummary {
    DWORD subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueNameLen = 0, maxValueLen = 0;
    int64_t written = 0;
};

// Counts and longest names of a key; lengths in UTF-16 characters or UTF-8 bytes.
LONG Summarise(HKEY key, bool wide, KeySummary& out)
{
    Session session;
    OpenKey open;
    LONG status = FindKeyFor(session, key, KEY_QUERY_VALUE, open);
    if (status != ERROR_SUCCESS)
        return status;
    Connection& db = session.Db();
    status = CheckKey(db, open.id, nullptr, &out.written);
    if (status != ERROR_SUCCESS)
        return status;
    // The same name can count differently in the two forms: "é" is 1 in UTF-16 and 2 in UTF-8.
    auto length = [wide](std::string_view text) {
        return static_cast<DWORD>(wide ? KzUtf8ToUtf16(text).size() : text.size());
    };
    Statement keys = db.Use(Sql::SubkeyNames);
    keys.Bind(1, open.id);
    int rc;
    while ((rc = keys.Step()) == SQLITE_ROW) {
        ++out.subKeys;
        out.maxSubKeyLen = std::max(out.maxSubKeyLen, length(keys.Text(0)));
    }
    // The loop also ends on an error, so the code of the last step decides whether the counts are
    // complete.
    if (rc != SQLITE_DONE)
        return MapSqliteResult(rc);
    // The columns are name, type, data length and the data itself, which the query returns for
    // string types alone to avoid loading large binary values.
    Statement values = db.Use(Sql::ValueSummary);
    values.Bind(1, open.id);
    while ((rc = values.Step()) == SQLITE_ROW) {
        ++out.values;
        out.maxValueNameLen = std::max(out.maxValueNameLen, length(values.Text(0)));
        DWORD size = static_cast<DWORD>(values.Int(2));
        // The A functions hand out string data as UTF-8, so its size must be measured after
        // conversion: "é" with its terminator is stored in 4 bytes but handed out in 3.
        if (!wide && IsStringType(static_cast<DWORD>(values.Int(1)))) {
            const auto [data, bytes] = values.Blob(3);
            size = static_cast<DWORD>(NarrowStringData(data, bytes).size());
        }
        out.maxValueLen = std::max(out.maxValueLen, size);
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapSqliteResult(rc);
}

template <class Char>
LONG QueryInfoAny(HKEY key, Char* className, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                  LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                  LPDWORD maxValueLen, LPDWORD securityDescriptor, PFILETIME lastWrite)
{
    if (reserved)
        return ERROR_INVALID_PARAMETER;
    KeySummary summary;
    // The character size tells the W form from the A form, which decides the unit of every length.
    LONG status = Summarise(key, sizeof(Char) == sizeof(WCHAR), summary);
    if (status != ERROR_SUCCESS)
        return status;
    status = CopyEmptyClass(className, classSize);
    if (status != ERROR_SUCCESS)
        return status;
    // Each output is optional. None of these is written until the summary is complete, so a
    // failure cannot leave a mix of old and new counts.
    if (subKeys)
        *subKeys = summary.subKeys;
    if (maxSubKeyLen)
        *maxSubKeyLen = summary.maxSubKeyLen;
    if (maxClassLen)
        *maxClassLen = 0;
    if (values)
        *values = summary.values;
    if (maxValueNameLen)
        *maxValueNameLen = summary.maxValueNameLen;
    if (maxValueLen)
        *maxValueLen = summary.maxValueLen;
    if (securityDescriptor)
        *securityDescriptor = 0;
    ToFileTime(summary.written, lastWrite);
    return ERROR_SUCCESS;
}

// Null becomes an empty string here, so callers for which the two differ must test the pointer
// first.
std::u16string WidenPath(LPCSTR path) { return Widen(path); }

}  // namespace

// The unnamed parameters (reserved value, class and security attributes) are ignored.
LONG WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM desired,
                            const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition)
{
    return OpenPath(key, subKey, options, desired, true, result, disposition);
}

LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM desired,
                            const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition)
{
    // The widened copy must live until OpenPath returns, since only a pointer into it is passed
    // on.
    const std::u16string wide = WidenPath(subKey);
    return OpenPath(key, wide.c_str(), options, desired, true, result, disposition);
}

LONG WINAPI RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) { return OpenPathShort(key, subKey, true, result); }

LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    const std::u16string wide = WidenPath(subKey);
    return RegCreateKeyW(key, subKey ? wide.c_str() : nullptr, result);
}

// Never creates anything: a missing level is reported as ERROR_FILE_NOT_FOUND.
LONG WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result)
{
    return OpenPath(key, subKey, options, desired, false, result, nullptr);
}

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result)
{
    const std::u16string wide = WidenPath(subKey);
    return OpenPath(key, wide.c_str(), options, desired, false, result, nullptr);
}

LONG WINAPI RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) { return OpenPathShort(key, subKey, false, result); }

LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    const std::u16string wide = WidenPath(subKey);
    return RegOpenKeyW(key, subKey ? wide.c_str() : nullptr, result);
}

// Needs the handle table alone, so a handle can be closed even when the store cannot be opened.
LONG WINAPI RegCloseKey(HKEY key)
{
    Session session(Session::Need::HandlesOnly);
    return session.Keys().Remove(key);
}

LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return DeleteKeyW(key, subKey); }

LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    // Must come before widening, which would turn null into an empty path and so name the key
    // behind the handle for deletion.
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    const std::u16string wide = WidenPath(subKey);
    return DeleteKeyW(key, wide.c_str());
}

LONG WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR className,
                          LPDWORD classSize, PFILETIME lastWrite)
{
    return EnumKeyAny(key, index, name, nameSize, reserved, className, classSize, lastWrite);
}

LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR className,
                          LPDWORD classSize, PFILETIME lastWrite)
{
    return EnumKeyAny(key, index, name, nameSize, reserved, className, classSize, lastWrite);
}

LONG WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                             LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                             LPDWORD maxValueLen, LPDWORD securityDescriptor, PFILETIME lastWrite)
{
    return QueryInfoAny(key, className, classSize, reserved, subKeys, maxSubKeyLen, maxClassLen, values,
                        maxValueNameLen, maxValueLen, securityDescriptor, lastWrite);
}

LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                             LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                             LPDWORD maxValueLen, LPDWORD securityDescriptor, PFILETIME lastWrite)
{
    return QueryInfoAny(key, className, classSize, reserved, subKeys, maxSubKeyLen, maxClassLen, values,
                        maxValueNameLen, maxValueLen, securityDescriptor, lastWrite);
}
