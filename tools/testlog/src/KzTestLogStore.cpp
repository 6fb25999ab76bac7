/*
 * Keeps the module's lines, its live log managers and the current switch values in one store
 * behind one mutex. A log manager attaches when built and detaches when destroyed; in between,
 * each buffer request adds an entry and returns a pointer into it, which the caller fills later
 * without the lock. Reading therefore decodes the text and the completion word afresh on each
 * call. Clearing only moves the index of the first visible entry, so memory handed out stays
 * valid.
 */
#include "KzTestLogStore.h"

#include <algorithm>
#include <cstring>
#include <windows.h>

namespace {

// The text of an area by the inspector's rule: wide when the first byte is set and the
// second is zero.
void ReadText(const BYTE* area, SKzTestLogRecord* record)
{
    // An untouched area is all zeros and so reads as narrow and empty.
    record->wide = area[0] != 0 && area[1] == 0;
    if (record->wide) {
        WCHAR chars[KZ_LOG_TEXT_BYTES / sizeof(WCHAR)];
        std::memcpy(chars, area, sizeof chars);
        size_t length = 0;
        // The bound matters: a caller may fill all 128 characters and leave no terminator.
        while (length < std::size(chars) && chars[length] != 0)
            ++length;
        record->text = KzUtf16ToUtf8(std::u16string_view(chars, length));
    } else {
        const char* text = reinterpret_cast<const char*>(area);
        record->text.assign(text, strnlen(text, KZ_LOG_TEXT_BYTES));
    }
}

// The lock of the store and of its life; a mutex without a destructor of its own, so it
// serves while the module's static objects are destroyed and after.
constinit std::mutex g_lock;
// A plain pointer, so that destroying the static objects does not destroy a store that log
// managers still use. Guarded by g_lock.
CKzTestLogStore* g_store = nullptr;
bool g_moduleEnding = false;

// Ends the store with the module's static objects.
struct SStoreEnd
{
    ~SStoreEnd() { CKzTestLogStore::ModuleEnding(); }
} g_storeEnd;

} // namespace

CKzTestLogStore& CKzTestLogStore::Instance()
{
    // The reference is used after the lock is released; an attached log manager keeps the store
    // from being deleted meanwhile.
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_store)
        g_store = new CKzTestLogStore;
    return *g_store;
}

void CKzTestLogStore::ModuleEnding()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_moduleEnding = true;
    DeleteIfUnused();
}

void CKzTestLogStore::DeleteIfUnused()
{
    if (g_moduleEnding && g_store && g_store->m_live.empty()) {
        delete g_store;
        g_store = nullptr;
    }
}

ULONG CKzTestLogStore::Attach(IKzLogManager* logManager)
{
    // The switches are copied and the object listed under one lock, so a switch changed at the
    // same time reaches it either way.
    std::lock_guard<std::mutex> guard(g_lock);
    logManager->m_bLogEnabled = m_logEnabled;
    logManager->m_bBaseThreadNamesOnly = m_baseThreadNamesOnly;
    m_live.push_back(logManager);
    return ++m_lastSerial;
}

void CKzTestLogStore::Detach(IKzLogManager* logManager)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Works on g_store directly, because Instance would make a new store if none were left.
    if (!g_store)
        return;
    std::vector<IKzLogManager*>& live = g_store->m_live;
    live.erase(std::remove(live.begin(), live.end(), logManager), live.end());
    // May delete the store, and with it the list that live refers to.
    DeleteIfUnused();
}

void* CKzTestLogStore::NewRecord(ULONG instance, DWORD moduleId, DWORD area, DWORD category, DWORD level,
                                 LPCSTR sourceFile, INT line, LPCSTR function, DWORD reserved)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (m_refuseBuffers)
        return nullptr;
    // Adding at the end of a deque leaves existing elements where they are, so text pointers
    // handed out earlier stay valid. A vector would move them.
    SEntry& entry = m_entries.emplace_back();
    std::memset(&entry.slot, 0, sizeof entry.slot);
    SKzTestLogRecord& arguments = entry.arguments;
    arguments.instance = instance;
    arguments.moduleId = moduleId;
    arguments.area = area;
    arguments.category = category;
    arguments.level = level;
    arguments.sourceFile = sourceFile ? sourceFile : "";
    arguments.line = line;
    arguments.function = function ? function : "";
    arguments.reserved = reserved;
    return entry.slot.text;
}

ULONG CKzTestLogStore::Count()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Cannot go below zero: entries are never removed, and m_firstVisible is only ever set to the
    // current size.
    return static_cast<ULONG>(m_entries.size() - m_firstVisible);
}

HRESULT CKzTestLogStore::Read(ULONG index, SKzTestLogRecord* record)
{
    if (!record)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(g_lock);
    if (index >= m_entries.size() - m_firstVisible)
        return E_INVALIDARG;
    // With 5 entries of which the first 3 were cleared, index 0 reads entry 3, index 1 reads entry
    // 4 and index 2 was refused above.
    const SEntry& entry = m_entries[m_firstVisible + index];
    *record = entry.arguments;
    ReadText(entry.slot.text, record);
    // Volatile, since the caller may store the word at any time without taking this lock.
    record->completed = *reinterpret_cast<const volatile DWORD*>(&entry.slot.completion) == KZ_LOG_RECORD_COMPLETE;
    return S_OK;
}

void CKzTestLogStore::Clear()
{
    std::lock_guard<std::mutex> guard(g_lock);
    m_firstVisible = m_entries.size();
}

void CKzTestLogStore::SetLogEnabled(BYTE value)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Remembered for log managers attached later; the loop updates the live ones.
    m_logEnabled = value;
    for (IKzLogManager* logManager : m_live)
        logManager->m_bLogEnabled = value;
}

void CKzTestLogStore::SetBaseThreadNamesOnly(BYTE value)
{
    std::lock_guard<std::mutex> guard(g_lock);
    m_baseThreadNamesOnly = value;
    for (IKzLogManager* logManager : m_live)
        logManager->m_bBaseThreadNamesOnly = value;
}

void CKzTestLogStore::SetRefuseBuffers(bool refuse)
{
    std::lock_guard<std::mutex> guard(g_lock);
    m_refuseBuffers = refuse;
}
