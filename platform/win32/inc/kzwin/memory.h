// Queries of the address space: what lies at an address of this process.
#pragma once

#include "kzwin/mapping.h"
#include "kzwin/types.h"
#include "winerror.h"

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_FREE 0x00010000
#define MEM_PRIVATE 0x00020000
#define MEM_MAPPED 0x00040000
#define MEM_IMAGE 0x01000000

typedef struct _MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;       // the page that holds the address
    PVOID AllocationBase;    // the start of the allocation (the view)
    DWORD AllocationProtect; // the protection the allocation was made with
    WORD PartitionId;
    SIZE_T RegionSize;       // bytes from BaseAddress to the end of the region, whole pages
    DWORD State;             // MEM_COMMIT, MEM_RESERVE or MEM_FREE
    DWORD Protect;           // PAGE_* of the region now
    DWORD Type;              // MEM_MAPPED, MEM_PRIVATE or MEM_IMAGE
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 48, "MEMORY_BASIC_INFORMATION is 48 bytes");
static_assert(offsetof(MEMORY_BASIC_INFORMATION, RegionSize) == 24, "RegionSize at byte 24");

// Describes the region that holds address and returns sizeof(MEMORY_BASIC_INFORMATION).
// Answers for the views of file mappings mapped in this process (MEM_MAPPED, MEM_COMMIT,
// the view's protection; RegionSize from the address's page to the view's end rounded
// up to whole pages). Any other address gives 0 with ERROR_INVALID_PARAMETER; a null
// buffer or a length below the record's size gives 0 with ERROR_BAD_LENGTH.
SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);
