// The engine's thread settings taken from its creation record: the three thread-priority
// lists, each stored in four entries of the engine, and the number of processing threads
// with the processors they may run on.
#pragma once

#include <windows.h>

#include <KzQuorEngineRecords.h>

// Entries of each priority list's storage, and the priority of an entry not given.
constexpr ULONG KZQ_PRIORITY_LIST_CAPACITY = 4;
constexpr ULONG KZQ_DEFAULT_THREAD_PRIORITY = 15;
constexpr ULONG KZQ_PRIORITY_LIST_COUNT = 3;
// The logical processors the engine counts at most for its default thread count.
constexpr ULONG KZQ_MAXIMUM_LOGICAL_PROCESSORS = 16;

// One of the engine's lists with its storage: {1, 15} until a creation record gives more.
struct SKzqPriorityListStorage
{
    ULONG aulPriorities[KZQ_PRIORITY_LIST_CAPACITY];
    SKzThreadPriorityList sList;  // points at aulPriorities
};

// Resets the storage to its default list.
void KzqResetPriorityList(SKzqPriorityListStorage* storage);

// Takes a list of the creation record: a count of 0 keeps the default; a count above the
// four entries the storage holds, or a count without priorities, is refused with
// KZ_E_INVALID_PARAMETER and leaves the default in place.
HRESULT KzqTakePriorityList(const SKzThreadPriorityList& requested, SKzqPriorityListStorage* storage);

// The number of logical processors of a process mask: its processors that a 32-bit
// engine mask can name, at most KZQ_MAXIMUM_LOGICAL_PROCESSORS.
ULONG KzqLogicalProcessorCount(DWORD_PTR processMask);

// The processing threads and their mask from the record's values and the process's
// affinity mask. A thread count of -1 takes the logical processor count; a mask of -1
// takes the lowest `threads` processors of the process mask. A count of 0 or above the
// processors of the mask gives KZ_E_INVALID_THREADS_MAXIMUM; a mask naming a processor the
// process may not use gives KZ_E_INVALID_THREADS_AFFINITY_MASK. Outputs are written only on
// success.
HRESULT KzqComputeProcessingThreads(LONG requestedThreads, ULONG requestedMask, DWORD_PTR processMask, ULONG* threads,
                                    ULONG* mask);
