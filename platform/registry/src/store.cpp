/*
 * Keeps the registry in an SQLite file that several processes can share. Opening a connection
 * checks or creates the schema and then prepares every statement once; later calls borrow these
 * through short-lived Statement objects that reset them after use. A write runs in its own
 * transaction, or in a savepoint when a batch is open, so that one failed call in a batch can be
 * undone alone. SQLite result codes are turned into registry error codes on the way out. A
 * connection does no locking between threads, so its user must.
 */
#include "store.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace kzreg {

namespace {

// Marks a database as a registry ("KZRG"); user_version is the schema version.
constexpr int64_t kApplicationId = 0x4B5A5247;
constexpr int64_t kSchemaVersion = 1;
// How long a call waits for another process's write transaction before ERROR_BUSY.
constexpr int kBusyTimeoutMs = 30000;

// AUTOINCREMENT keeps ids from being reused, so an open handle to a deleted key cannot come to
// mean a newer one. Each UNIQUE constraint allows one spelling of a name per parent or key, and
// its index also serves the lookups. Values are listed by seq, which an update leaves alone, so a
// changed value keeps its place.
constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    written INTEGER NOT NULL,
    UNIQUE(parent, folded));
CREATE TABLE vals(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, folded));
CREATE INDEX vals_order ON vals(key, seq);
)sql";

// Roots have parent 0, an id that no row has. The folded column must hold what Fold returns for
// the name, or lookups would miss these rows.
constexpr const char* kFixedKeys =
    "INSERT INTO keys(id, parent, name, folded, written) VALUES"
    " (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', ?1),"
    " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER', ?1),"
    " (3, 0, 'HKEY_USERS', 'HKEY_USERS', ?1),"
    " (4, 1, 'SOFTWARE', 'SOFTWARE', ?1),"
    " (5, 4, 'Classes', 'CLASSES', ?1)";

// Statement texts, in the order of Sql.
constexpr const char* kStatements[] = {
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT reg_call",
    "RELEASE reg_call",
    "ROLLBACK TO reg_call",
    "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2",
    "SELECT parent, written FROM keys WHERE id = ?1",
    "INSERT INTO keys(parent, name, folded, written) VALUES(?1, ?2, ?3, ?4)",
    "UPDATE keys SET written = ?2 WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "DELETE FROM keys WHERE id = ?1",
    "DELETE FROM vals WHERE key = ?1",
    "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2",
    "SELECT name FROM keys WHERE parent = ?1",
    "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2",
    ("INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
     " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data"),
    "DELETE FROM vals WHERE key = ?1 AND folded = ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2",
    "SELECT name, type, length(data), CASE WHEN type IN (1, 2, 7) THEN data END FROM vals WHERE key = ?1",
};
// This catches a missing or extra text but not two that are swapped; the order has to be kept by
// hand.
static_assert(sizeof(kStatements) / sizeof(kStatements[0]) == static_cast<size_t>(Sql::Count));

// Runs a one-row integer query (a pragma or a count).
int QueryInt(sqlite3* db, const char* sql, int64_t& out)
{
    // Stays null if preparing fails, and finalizing null does nothing, so one exit path serves
    // both cases.
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            out = sqlite3_column_int64(stmt, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return rc;
}

// The registry marker and the number of schema objects, read in one snapshot.
int ReadMarker(sqlite3* db, int64_t& appId, int64_t& objects)
{
    sqlite3_stmt* stmt = nullptr;
    // One SELECT reads both values from the same state of the file. Two queries could straddle
    // another process's commit and show its tables without its marker.
    int rc = sqlite3_prepare_v2(
        db, "SELECT (SELECT application_id FROM pragma_application_id), (SELECT count(*) FROM sqlite_master)", -1,
        &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            appId = sqlite3_column_int64(stmt, 0);
            objects = sqlite3_column_int64(stmt, 1);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return rc;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

}  // namespace

LONG MapSqliteResult(int rc)
{
    // The low byte is the primary code, so extended codes fall into the same cases:
    // SQLITE_BUSY_SNAPSHOT, 517 or 0x205, becomes 5, SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
        return ERROR_NOT_REGISTRY_FILE;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    default:  // I/O, full disk, read-only file, cannot open, protocol
        return ERROR_REGISTRY_IO_FAILED;
    }
}

int64_t NowFileTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
    // Seconds are moved to the 1601 epoch and scaled to 100 ns ticks; the start of 1970 gives
    // 116444736000000000.
    return (static_cast<int64_t>(ts.tv_sec) + kSecondsFrom1601To1970) * 10000000LL + ts.tv_nsec / 100;
}

// ---- Statement

Statement::~Statement()
{
    // The prepared statement belongs to the connection and is used again. The reset ends its read
    // or write, and clearing the bindings drops pointers into the caller's memory.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

// SQLITE_STATIC makes no copy, so the text must stay alive and unchanged until the statement has
// run.
void Statement::Bind(int index, std::string_view text)
{
    // A zero-length text still binds as text (not NULL) with a non-null pointer.
    sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void Statement::BindBlob(int index, const void* data, size_t size)
{
    // Binding a null pointer would store NULL, which the data column forbids; a blob of length
    // zero keeps an empty value valid.
    if (size == 0)
        sqlite3_bind_zeroblob(stmt_, index, 0);
    else
        sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_STATIC);
}

int Statement::Step() { return sqlite3_step(stmt_); }

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view Statement::Text(int column) const
{
    // The text is fetched before its size, because fetching may convert the column and change its
    // byte count. The view ends with the next step or reset.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return text ? std::string_view(text, static_cast<size_t>(size)) : std::string_view();
}

std::pair<const BYTE*, size_t> Statement::Blob(int column) const
{
    // An empty blob comes back as a null pointer, which gives size 0 just as NULL does.
    const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return {data, data ? static_cast<size_t>(size) : 0};
}

// ---- Connection

LONG Connection::Open(const std::string& path, std::unique_ptr<Connection>& out)
{
    out.reset();
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves it to the caller to keep two threads off the connection at once;
    // Session does so with the process lock.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed all
        // the same.
        sqlite3_close_v2(db);
        return ERROR_REGISTRY_IO_FAILED;
    }
    std::unique_ptr<Connection> conn(new Connection(db));
    // First openers of a new file race for its schema and its switch to write-ahead
    // logging; some of those steps answer SQLITE_BUSY at once rather than waiting (a lock
    // upgrade that could deadlock), so a busy start is tried again until the busy time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    LONG status = conn->Initialise();
    while (status == ERROR_BUSY && std::chrono::steady_clock::now() < deadline) {
        // A failed attempt may have prepared some statements already, and the next one overwrites
        // the pointers, so they are released first.
        conn->FinalizeStatements();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = conn->Initialise();
    }
    if (status != ERROR_SUCCESS)
        return status;
    out = std::move(conn);
    return ERROR_SUCCESS;
}

Connection::~Connection()
{
    // An abandoned connection was inherited through fork and is left entirely alone here,
    // statements included.
    if (abandoned_)
        return;
    for (sqlite3_stmt* stmt : statements_)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

void Connection::FinalizeStatements()
{
    for (sqlite3_stmt*& stmt : statements_) {
        sqlite3_finalize(stmt);
        // Cleared so that a later release does not finalize the same statement twice.
        stmt = nullptr;
    }
}

// Checks that the file is a registry before anything writes to it; an empty database
// gets the schema, under a write lock so that concurrent first openers create it once.
LONG Connection::Initialise()
{
    // Set first, so that the reads and locks below wait for other processes where SQLite allows
    // waiting.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    int64_t appId = 0, objects = 0, version = 0;
    int rc = ReadMarker(db_, appId, objects);
    if (rc != SQLITE_OK)
        return MapSqliteResult(rc);
    // Tables without any application id belong to some other database, which must not be written
    // to. No id and no tables means a new file.
    if (appId == 0 && objects != 0)
        return ERROR_NOT_REGISTRY_FILE;
    if (appId == 0) {
        // Takes the write lock at once, so a single process gets past the second look at the
        // marker with an empty file.
        rc = Exec(db_, "BEGIN IMMEDIATE");
        if (rc != SQLITE_OK)
            return MapSqliteResult(rc);
        rc = ReadMarker(db_, appId, objects);  // another process may have been first
        if (rc == SQLITE_OK && appId == 0 && objects != 0) {
            Exec(db_, "ROLLBACK");
            return ERROR_NOT_REGISTRY_FILE;
        }
        if (rc == SQLITE_OK && appId == 0) {
            rc = Exec(db_, kSchema);
            if (rc == SQLITE_OK) {
                sqlite3_stmt* stmt = nullptr;
                rc = sqlite3_prepare_v2(db_, kFixedKeys, -1, &stmt, nullptr);
                if (rc == SQLITE_OK) {
                    sqlite3_bind_int64(stmt, 1, NowFileTime());
                    rc = sqlite3_step(stmt) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
                }
                sqlite3_finalize(stmt);
            }
            // Marker, version, tables and fixed keys become visible with the same commit, so no
            // other process sees a half-made registry.
            if (rc == SQLITE_OK)
                rc = Exec(db_, "PRAGMA application_id = 1264210503; PRAGMA user_version = 1");
            static_assert(kApplicationId == 1264210503);
            static_assert(kSchemaVersion == 1);
            appId = kApplicationId;
        }
        if (rc == SQLITE_OK)
            rc = Exec(db_, "COMMIT");
        if (rc != SQLITE_OK) {
            // Also covers a failed COMMIT, which can leave the transaction open and would make the
            // next attempt's BEGIN fail.
            Exec(db_, "ROLLBACK");
            return MapSqliteResult(rc);
        }
    }
    if (appId != kApplicationId)
        return ERROR_NOT_REGISTRY_FILE;
    rc = QueryInt(db_, "PRAGMA user_version", version);
    if (rc != SQLITE_OK)
        return MapSqliteResult(rc);
    // Older and newer schemas are both refused; there is no upgrade step.
    if (version != kSchemaVersion)
        return ERROR_NOT_REGISTRY_FILE;

    // Many processes read and write at once: write-ahead logging lets readers go on
    // during a write; NORMAL sync keeps every commit through a crash of the process.
    rc = Exec(db_, "PRAGMA journal_mode = WAL");
    if (rc == SQLITE_OK)
        rc = Exec(db_, "PRAGMA synchronous = NORMAL");
    if (rc != SQLITE_OK)
        return MapSqliteResult(rc);

    for (size_t i = 0; i < statements_.size(); ++i) {
        rc = sqlite3_prepare_v3(db_, kStatements[i], -1, SQLITE_PREPARE_PERSISTENT, &statements_[i], nullptr);
        // SQLITE_ERROR here means that a table or column the statement names is absent, so the
        // file is not a usable registry although its marker matched.
        if (rc != SQLITE_OK)
            return rc == SQLITE_ERROR ? ERROR_NOT_REGISTRY_FILE : MapSqliteResult(rc);
    }
    return ERROR_SUCCESS;
}

LONG Connection::Run(Sql which)
{
    Statement stmt = Use(which);
    const int rc = stmt.Step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : MapSqliteResult(rc);
}

// SQLite does not nest BEGIN, so inside a batch the call gets a savepoint instead.
LONG Connection::BeginWrite() { return Run(batchDepth_ > 0 ? Sql::Savepoint : Sql::Begin); }

LONG Connection::EndWrite(LONG status)
{
    if (batchDepth_ > 0) {
        // Rolling back to a savepoint undoes its changes but leaves it open, so it is released in
        // both cases.
        if (status != ERROR_SUCCESS)
            Run(Sql::RollbackToSavepoint);
        const LONG released = Run(Sql::Release);
        // Autocommit being on means that no transaction is open any more. The earlier calls of the
        // batch are lost too, so the batch may no longer commit.
        if (sqlite3_get_autocommit(db_) != 0)
            batchFailed_ = true;  // SQLite gave up the whole transaction
        return status != ERROR_SUCCESS ? status : released;
    }
    if (status == ERROR_SUCCESS) {
        status = Run(Sql::Commit);
        if (status == ERROR_SUCCESS)
            return ERROR_SUCCESS;
    }
    // A commit refused as busy leaves the transaction open. It must be ended here, or the next
    // BEGIN would fail.
    if (sqlite3_get_autocommit(db_) == 0)
        Run(Sql::Rollback);
    return status;
}

LONG Connection::BeginBatch()
{
    // Only the outermost level starts a transaction; inner ones just add to the depth.
    if (batchDepth_ == 0) {
        const LONG status = Run(Sql::Begin);
        if (status != ERROR_SUCCESS)
            return status;
        batchFailed_ = false;
    }
    ++batchDepth_;
    return ERROR_SUCCESS;
}

LONG Connection::EndBatch(bool commit)
{
    if (batchDepth_ == 0)
        return ERROR_INVALID_FUNCTION;
    // The flag outlives the inner level: begin, begin, end without commit, end with commit rolls
    // everything back, and the last call returns ERROR_OPERATION_ABORTED.
    if (!commit)
        batchFailed_ = true;
    if (--batchDepth_ > 0)
        return ERROR_SUCCESS;
    // Read before choosing between commit and rollback, since SQLite may already have ended the
    // transaction after an error.
    const bool open = sqlite3_get_autocommit(db_) == 0;
    if (!batchFailed_ && open) {
        const LONG status = Run(Sql::Commit);
        if (status == ERROR_SUCCESS)
            return ERROR_SUCCESS;
        if (sqlite3_get_autocommit(db_) == 0)
            Run(Sql::Rollback);
        return status;
    }
    if (open)
        Run(Sql::Rollback);
    // A commit asked for after a nested rollback or a lost transaction did not happen.
    return commit ? ERROR_OPERATION_ABORTED : ERROR_SUCCESS;
}

}  // namespace kzreg
