// The asynchronous announcements waiting for the settings manager's receive thread.
#include "SmPendingChanges.h"

#include <new>

ULONGLONG CSmPendingChanges::Add(const char* path, const char* name)
{
    try {
        // The texts are copied before the lock is taken, which keeps the critical section short.
        // Both must be non-null, as std::string is built from them.
        SEntry entry{path, name};
        CKzAutoLock lock(&m_oLock);
        // Incrementing first makes the first key 1, which leaves 0 free to mean failure.
        const ULONGLONG key = ++m_ullLastKey;
        m_mEntries.emplace(key, std::move(entry));
        return key;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool CSmPendingChanges::Take(ULONGLONG key, std::string& path, std::string& name)
{
    CKzAutoLock lock(&m_oLock);
    auto entry = m_mEntries.find(key);
    if (entry == m_mEntries.end())
        return false;
    path = std::move(entry->second.path);
    name = std::move(entry->second.name);
    m_mEntries.erase(entry);
    return true;
}

void CSmPendingChanges::Remove(ULONGLONG key)
{
    CKzAutoLock lock(&m_oLock);
    // Erasing a key that was already taken does nothing.
    m_mEntries.erase(key);
}
