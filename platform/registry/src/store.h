// The registry's SQLite store: one connection per process, opened on first use on the
// file KZ_REGISTRY names (or the per-user default), guarded by one process-wide lock.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "kzwin/types.h"
#include "winerror.h"

namespace kzreg {

// Key ids created with the schema. HKEY_CLASSES_ROOT is the view of
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes; these keys cannot be deleted.
constexpr int64_t kMachineRootId = 1;
constexpr int64_t kUserRootId = 2;
constexpr int64_t kUsersRootId = 3;
constexpr int64_t kMachineSoftwareId = 4;
constexpr int64_t kClassesRootId = 5;
constexpr int64_t kLastFixedKeyId = 5;

// Cached statements, prepared once per connection.
enum class Sql {
    Begin,
    BeginRead,
    Commit,
    Rollback,
    Savepoint,
    Release,
    RollbackToSavepoint,
    FindChild,      // (parent, folded) -> id
    KeyInfo,        // (id) -> parent, written
    InsertKey,      // (parent, name, folded, written)
    TouchKey,       // (id, written)
    HasChildren,    // (id) -> 1
    DeleteKey,      // (id)
    DeleteKeyValues,  // (id)
    EnumKey,        // (parent, index) -> name, written
    SubkeyNames,    // (parent) -> name
    FindValue,      // (key, folded) -> type, data
    UpsertValue,    // (key, name, folded, type, data)
    DeleteValue,    // (key, folded)
    EnumValue,      // (key, index) -> name, type, data
    ValueSummary,   // (key) -> name, type, length(data), data of string values
    Count
};

// Maps an SQLite result code to the Win32 code a Reg* function returns.
LONG MapSqliteResult(int rc);

// A cached statement in use: bound, stepped, and reset when it goes out of scope.
class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    void Bind(int index, int64_t value);
    void Bind(int index, std::string_view text);
    void BindBlob(int index, const void* data, size_t size);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();

    int64_t Int(int column) const;
    std::string_view Text(int column) const;
    std::pair<const BYTE*, size_t> Blob(int column) const;

private:
    sqlite3_stmt* stmt_;
};

// One open database with its prepared statements.
class Connection {
public:
    // Opens (and on an empty file creates) the registry at path. A file that is not a
    // registry gives ERROR_NOT_REGISTRY_FILE and is left as it is.
    static LONG Open(const std::string& path, std::unique_ptr<Connection>& out);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Statement Use(Sql which) { return Statement(statements_[static_cast<size_t>(which)]); }
    // Runs a statement that returns no rows; the Win32 code of its outcome.
    LONG Run(Sql which);
    int64_t LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
    int Changes() const { return sqlite3_changes(db_); }

    // Runs body inside a write transaction (a savepoint inside an open batch): committed
    // when body returns ERROR_SUCCESS, rolled back otherwise.
    template <class Body>
    LONG Write(Body&& body)
    {
        LONG status = BeginWrite();
        if (status != ERROR_SUCCESS)
            return status;
        return EndWrite(body());
    }

    // Runs body inside one read transaction (one snapshot for several statements), or
    // inside the transaction already open.
    template <class Body>
    LONG Read(Body&& body)
    {
        if (sqlite3_get_autocommit(db_) == 0)
            return body();
        LONG status = Run(Sql::BeginRead);
        if (status != ERROR_SUCCESS)
            return status;
        status = body();
        const LONG ended = Run(Sql::Commit);
        return status != ERROR_SUCCESS ? status : ended;
    }

    // Batches: one transaction around many calls (see KzRegBeginTransaction).
    LONG BeginBatch();
    LONG EndBatch(bool commit);
    bool InBatch() const { return batchDepth_ > 0; }

    // Leaves the database without closing it: used in a forked child, where closing the
    // parent's connection would disturb the parent's file locks.
    void Abandon() { abandoned_ = true; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    LONG Initialise();
    // Gives back the prepared statements (a start that is tried again prepares them anew).
    void FinalizeStatements();
    LONG BeginWrite();
    LONG EndWrite(LONG status);

    sqlite3* db_;
    std::array<sqlite3_stmt*, static_cast<size_t>(Sql::Count)> statements_{};
    int batchDepth_ = 0;
    bool batchFailed_ = false;
    bool abandoned_ = false;
};

// Current time as a FILETIME count (100 ns units since 1601-01-01).
int64_t NowFileTime();

}  // namespace kzreg
