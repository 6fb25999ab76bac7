// Small helpers shared by the contents' log lines: a count of the synchronisation record
// read atomically (0 without a record) and the low 32 bits of identifiers and addresses.
#pragma once

#include <KzAVContentRecords.h>
#include <cstdint>
#include <windows.h>

inline LONG KzqReadRecordCount(const SKzSynchroObjectRecord* record, LONG SKzSynchroObjectRecord::*field)
{
    if (record == nullptr)
        return 0;
    return InterlockedCompareExchange(const_cast<LONG*>(&(record->*field)), 0, 0);
}

inline ULONG KzqLow32(ULONGLONG value)
{
    return static_cast<ULONG>(value);
}

inline ULONG KzqLow32(const void* address)
{
    return static_cast<ULONG>(reinterpret_cast<uintptr_t>(address));
}
