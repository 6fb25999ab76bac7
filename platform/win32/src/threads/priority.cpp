// Thread priority levels: recorded per thread, mapped to Linux where Linux permits.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kzwin/error.h"
#include "kzwin/thread.h"
#include "threads/scheduling.h"
#include "threads/suspension.h"
#include "threads/thread_record.h"

using namespace kzwin::detail;

namespace {

std::atomic<bool> gFailForTests{false};

bool FailForTests()
{
    if (gFailForTests.load(std::memory_order_relaxed))
        return true;
    const char* value = std::getenv("KZ_THREAD_PRIORITY_FAIL");
    return value && std::strcmp(value, "1") == 0;
}

bool ValidLevel(int level) { return level >= THREAD_PRIORITY_IDLE && level <= THREAD_PRIORITY_TIME_CRITICAL; }

} // namespace

void WINAPI KzSetThreadPriorityFailureForTests(BOOL fail) { gFailForTests.store(fail != FALSE); }

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority)
{
    ResolvedThread target = ResolveThread(thread);
    if (target.kind == ThreadKind::Invalid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (target.kind == ThreadKind::Foreign) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!ValidLevel(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (FailForTests()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!target.record)
        return TRUE; // ended, and its record is no longer kept
    RecordLock lock(*target.record);
    target.record->priority = priority;
    // Linux is asked while the record lock keeps the thread (and so its id) alive; a
    // refusal leaves the recorded level in place.
    if (!target.record->ended)
        ApplyPriority(target.record->tid, priority);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread)
{
    ResolvedThread target = ResolveThread(thread);
    if (target.kind == ThreadKind::Invalid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    if (target.kind == ThreadKind::Foreign) {
        SetLastError(ERROR_ACCESS_DENIED);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    if (!target.record)
        return THREAD_PRIORITY_NORMAL;
    RecordLock lock(*target.record);
    return target.record->priority;
}
