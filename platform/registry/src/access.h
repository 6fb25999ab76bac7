// Access rights of open keys, and the machine-hive write switch.
#pragma once

#include "key_table.h"
#include "session.h"
#include "winreg.h"

namespace kzreg {

// Rights that change a key or its values.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Whether a write to a key of this hive is refused by the machine write switch.
inline bool WriteRefused(Hive hive) { return hive == Hive::Machine && MachineWritesDenied(); }

// The rights a key opened with `desired` gets: generic rights mapped to key rights,
// MAXIMUM_ALLOWED to all rights (read rights only where writes are refused).
// ERROR_ACCESS_DENIED when write rights are asked for where writes are refused.
inline LONG GrantAccess(REGSAM desired, Hive hive, REGSAM& granted)
{
    REGSAM access = desired & ~static_cast<REGSAM>(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL |
                                                   MAXIMUM_ALLOWED | KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    if (desired & GENERIC_READ)
        access |= KEY_READ;
    if (desired & GENERIC_EXECUTE)
        access |= KEY_EXECUTE;
    if (desired & GENERIC_WRITE)
        access |= KEY_WRITE;
    if (desired & GENERIC_ALL)
        access |= KEY_ALL_ACCESS;
    const bool refused = WriteRefused(hive);
    if (refused && (access & kWriteRights))
        return ERROR_ACCESS_DENIED;
    if (desired & MAXIMUM_ALLOWED)
        access |= refused ? KEY_READ : KEY_ALL_ACCESS;
    granted = access;
    return ERROR_SUCCESS;
}

// The key behind a handle, in a store that is usable.
inline LONG FindKey(Session& session, HKEY key, OpenKey& open)
{
    const LONG status = session.Find(key, open);
    if (status != ERROR_SUCCESS)
        return status;
    return session.Status();
}

// The same for a call that needs `right` through the handle.
inline LONG FindKeyFor(Session& session, HKEY key, REGSAM right, OpenKey& open)
{
    const LONG status = FindKey(session, key, open);
    if (status != ERROR_SUCCESS)
        return status;
    return (open.access & right) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace kzreg
