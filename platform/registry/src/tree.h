// Store-level operations on the key tree, shared by the key and value functions.
// Callers hold a Session.
#pragma once

#include <vector>

#include "names.h"
#include "store.h"

namespace kzreg {

// ERROR_SUCCESS when key id exists, ERROR_KEY_DELETED when it does not (an open handle's
// key deleted meanwhile), or a store error. Reports its parent and last write time.
LONG CheckKey(Connection& db, int64_t id, int64_t* parent = nullptr, int64_t* written = nullptr);

// The child of parent with the given name: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or a store error.
LONG FindChild(Connection& db, int64_t parent, const Name& name, int64_t& id);

// Follows levels down from start. ERROR_FILE_NOT_FOUND when a level is missing,
// ERROR_KEY_DELETED when start itself is gone.
LONG FindPath(Connection& db, int64_t start, const std::vector<Name>& levels, int64_t& id);

// What a lookup in key id that found nothing answers: `none` while the key exists,
// otherwise why it does not (ERROR_KEY_DELETED or a store error).
LONG NothingFound(Connection& db, int64_t id, LONG none);

// Steps a statement that looks up one row in key id: ERROR_SUCCESS on a row, the
// answer of NothingFound when there is none, or the store error.
LONG StepRow(Connection& db, Statement& stmt, int64_t id, LONG none);

// Records a change of key id at the current time.
LONG TouchKey(Connection& db, int64_t id);

}  // namespace kzreg
