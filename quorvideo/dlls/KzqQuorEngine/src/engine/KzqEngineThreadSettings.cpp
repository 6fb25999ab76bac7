/*
 * Turns the raw thread values of a creation record into settings that the engine can use. Priority
 * lists are copied into fixed storage over a default, and the thread count and processor mask are
 * completed from the process's affinity mask, then checked against each other.
 */
#include "engine/KzqEngineThreadSettings.h"

#include <bit>

#include <KzResultCodes.h>

void KzqResetPriorityList(SKzqPriorityListStorage* storage)
{
    for (ULONG& priority : storage->aulPriorities)
        priority = KZQ_DEFAULT_THREAD_PRIORITY;
    storage->sList.ulCount = 1;
    // Points into the same storage, so a plain copy of the structure would still refer to the
    // original's entries.
    storage->sList.pulPriorities = storage->aulPriorities;
}

HRESULT KzqTakePriorityList(const SKzThreadPriorityList& requested, SKzqPriorityListStorage* storage)
{
    // Resetting first leaves the default after a refusal and fills entries not given: {10, 12} is
    // stored as {10, 12, 15, 15} with a count of 2.
    KzqResetPriorityList(storage);
    if (requested.ulCount == 0)
        return S_OK;
    // The storage holds four entries, and the count must come with its priorities.
    if (requested.ulCount > KZQ_PRIORITY_LIST_CAPACITY || requested.pulPriorities == nullptr)
        return KZ_E_INVALID_PARAMETER;
    for (ULONG i = 0; i < requested.ulCount; ++i)
        storage->aulPriorities[i] = requested.pulPriorities[i];
    storage->sList.ulCount = requested.ulCount;
    return S_OK;
}

ULONG KzqLogicalProcessorCount(DWORD_PTR processMask)
{
    const ULONG count = static_cast<ULONG>(std::popcount(static_cast<ULONG>(processMask)));
    return count < KZQ_MAXIMUM_LOGICAL_PROCESSORS ? count : KZQ_MAXIMUM_LOGICAL_PROCESSORS;
}

namespace {

// The lowest `count` processors that the process may use, as a 32-bit mask.
ULONG LowestProcessors(ULONG processMask, ULONG count)
{
    ULONG mask = 0;
    for (ULONG remaining = processMask; remaining != 0 && count != 0; --count) {
        // Isolates the lowest set bit: 1100 gives 0100. With a count of 2, the mask 1101 yields
        // 0101.
        const ULONG lowest = remaining & (~remaining + 1);
        mask |= lowest;
        remaining &= ~lowest;
    }
    return mask;
}

}  // namespace

HRESULT KzqComputeProcessingThreads(LONG requestedThreads, ULONG requestedMask, DWORD_PTR processMask, ULONG* threads,
                                    ULONG* mask)
{
    const ULONG usable = static_cast<ULONG>(processMask);
    // Any other negative request becomes a huge unsigned count and fails the check below.
    const ULONG count = requestedThreads == KZ_PROCESSING_THREADS_UNLIMITED ? KzqLogicalProcessorCount(processMask)
                                                                            : static_cast<ULONG>(requestedThreads);
    const ULONG chosen = requestedMask == KZ_PROCESSOR_MASK_NONE ? LowestProcessors(usable, count) : requestedMask;
    // LowestProcessors returns fewer bits when the process has too few: 4 threads on mask 0011 are
    // refused here, as 4 exceeds 2.
    if (count == 0 || count > static_cast<ULONG>(std::popcount(chosen)))
        return KZ_E_INVALID_THREADS_MAXIMUM;
    if ((chosen & ~usable) != 0)
        return KZ_E_INVALID_THREADS_AFFINITY_MASK;
    *threads = count;
    *mask = chosen;
    return S_OK;
}
