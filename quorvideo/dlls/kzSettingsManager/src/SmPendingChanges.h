// The asynchronous announcements waiting for the settings manager's receive thread. The
// message posted to the manager's own participant carries only a key of this table: a
// number received from the channel is looked up here, never used as an address.
#pragma once

#include <map>
#include <string>
#include <windows.h>

#include "KzSync.h"

class CSmPendingChanges
{
public:
    CSmPendingChanges() = default;
    CSmPendingChanges(const CSmPendingChanges&) = delete;
    CSmPendingChanges& operator=(const CSmPendingChanges&) = delete;

    // Keeps copies of the path and the name; the key, never 0, or 0 when they cannot be kept.
    ULONGLONG Add(const char* path, const char* name);
    // Takes the entry of the key out of the table; false when there is none.
    bool Take(ULONGLONG key, std::string& path, std::string& name);
    // Drops the entry of the key (an announcement whose post failed).
    void Remove(ULONGLONG key);

private:
    struct SEntry
    {
        std::string path;
        std::string name;
    };

    CKzCriticalSection m_oLock;
    std::map<ULONGLONG, SEntry> m_mEntries;
    ULONGLONG m_ullLastKey = 0;
};
