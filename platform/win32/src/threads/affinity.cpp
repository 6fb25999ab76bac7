// Processor affinity of threads and of the current process.
#include "kzwin/error.h"
#include "kzwin/thread.h"
#include "threads/scheduling.h"
#include "threads/suspension.h"
#include "threads/thread_record.h"

using namespace kzwin::detail;

namespace {

// The pseudo-handle value Windows uses for the current process.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

} // namespace

DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask)
{
    ResolvedThread target = ResolveThread(thread);
    if (target.kind == ThreadKind::Invalid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (target.kind == ThreadKind::Foreign) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Processors outside the process mask are dropped without an error: 0x6 against a process mask
    // of 0x3 binds to 0x2. The call fails only when nothing is left.
    const DWORD_PTR usable = affinityMask & ProcessAffinity();
    if (usable == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!target.record)
        return ProcessAffinity(); // ended, and its record is no longer kept
    RecordLock lock(*target.record);
    ThreadRecord& record = *target.record;
    // A recorded 0 means the mask is not known yet. An ended thread is not looked up, since its id
    // may already belong to another thread.
    if (record.affinity == 0)
        record.affinity = record.ended ? ProcessAffinity() : ThreadAffinity(record.tid);
    // ThreadAffinity gives 0 on failure, and returning that as the previous mask would look like
    // an error to the caller.
    if (record.affinity == 0)
        record.affinity = ProcessAffinity();
    const DWORD_PTR previous = record.affinity;
    if (!record.ended) {
        const DWORD error = ApplyAffinity(record.tid, usable);
        if (error != 0) {
            SetLastError(error);
            return 0;
        }
    }
    // Reached only after Linux accepted the mask or for an ended thread, so a refusal keeps the
    // old record.
    record.affinity = usable;
    return previous;
}

BOOL WINAPI GetProcessAffinityMask(HANDLE process, PDWORD_PTR processAffinityMask, PDWORD_PTR systemAffinityMask)
{
    if (process != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!processAffinityMask || !systemAffinityMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *processAffinityMask = ProcessAffinity();
    *systemAffinityMask = SystemAffinity();
    return TRUE;
}
