// One Reg* call's hold on the process's registry state: the lock, the open store and
// the open-key table. The store is (re)opened when the process first needs it, after a
// fork, and when KZ_REGISTRY names another file.
#pragma once

#include <mutex>

#include "key_table.h"
#include "store.h"

namespace kzreg {

class Session {
public:
    enum class Need { Store, HandlesOnly };
    explicit Session(Need need = Need::Store);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ERROR_SUCCESS when the store is usable (always, for HandlesOnly).
    LONG Status() const { return status_; }
    Connection& Db();
    KeyTable& Keys();

    // The key behind a handle, checked against the store the handle was opened in.
    LONG Find(HKEY handle, OpenKey& out) const;
    // A handle for a key of the current store; null when the table is full.
    HKEY Add(const OpenKey& key);

    // A batch keeps the lock (and one write transaction) from begin to end, on one thread.
    static LONG BeginBatch();
    static LONG EndBatch(bool commit);

private:
    std::unique_lock<std::recursive_mutex> lock_;
    LONG status_ = ERROR_SUCCESS;
};

// Whether writes to the machine hive are refused now (KzRegDenyMachineWrites or
// KZ_REGISTRY_DENY_HKLM_WRITES=1).
bool MachineWritesDenied();
void SetMachineWritesDenied(bool deny);

}  // namespace kzreg
