/*
 * Walks and checks the key tree with one cached statement per lookup and turns each SQLite outcome
 * into a Win32 code. A lookup that finds no row cannot tell a missing name from a deleted key, so
 * FindPath and NothingFound ask CheckKey after a miss, and StepRow brings that answer to the value
 * functions. A lookup that finds its row needs no such check.
 */
#include "tree.h"

namespace kzreg {

LONG CheckKey(Connection& db, int64_t id, int64_t* parent, int64_t* written)
{
    Statement stmt = db.Use(Sql::KeyInfo);
    stmt.Bind(1, id);
    const int rc = stmt.Step();
    if (rc == SQLITE_DONE)
        return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW)
        return MapSqliteResult(rc);
    if (parent)
        *parent = stmt.Int(0);
    if (written)
        *written = stmt.Int(1);
    return ERROR_SUCCESS;
}

LONG FindChild(Connection& db, int64_t parent, const Name& name, int64_t& id)
{
    Statement stmt = db.Use(Sql::FindChild);
    stmt.Bind(1, parent);
    stmt.Bind(2, name.folded);
    const int rc = stmt.Step();
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return MapSqliteResult(rc);
    id = stmt.Int(0);
    return ERROR_SUCCESS;
}

LONG FindPath(Connection& db, int64_t start, const std::vector<Name>& levels, int64_t& id)
{
    int64_t current = start;
    for (const Name& level : levels) {
        // FindChild writes its output only on a row, so after a miss current still holds the
        // parent. If that is start, start itself may be gone: with start 2 and no first level,
        // current stays 2 and CheckKey decides.
        const LONG status = FindChild(db, current, level, current);
        if (status == ERROR_FILE_NOT_FOUND && current == start)
            return CheckKey(db, start) == ERROR_KEY_DELETED ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
        if (status != ERROR_SUCCESS)
            return status;
    }
    // Without levels the loop has asked the store nothing, so start is checked here.
    if (levels.empty()) {
        const LONG status = CheckKey(db, start);
        if (status != ERROR_SUCCESS)
            return status;
    }
    id = current;
    return ERROR_SUCCESS;
}

LONG NothingFound(Connection& db, int64_t id, LONG none)
{
    const LONG status = CheckKey(db, id);
    return status == ERROR_SUCCESS ? none : status;
}

LONG StepRow(Connection& db, Statement& stmt, int64_t id, LONG none)
{
    const int rc = stmt.Step();
    if (rc == SQLITE_DONE)
        return NothingFound(db, id, none);
    return rc == SQLITE_ROW ? ERROR_SUCCESS : MapSqliteResult(rc);
}

LONG TouchKey(Connection& db, int64_t id)
{
    Statement stmt = db.Use(Sql::TouchKey);
    stmt.Bind(1, id);
    stmt.Bind(2, NowFileTime());
    const int rc = stmt.Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapSqliteResult(rc);
}

}  // namespace kzreg
