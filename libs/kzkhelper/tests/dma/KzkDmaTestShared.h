// What the DMA test driver and its tests share: the control codes and their records.
#pragma once

#include <wdm.h>

#include "kzwdm/ctl_code.h"

constexpr ULONG KZK_DMA_TEST_DEVICE = 0x8123;
// Queues a transfer between a host buffer and on-board memory.
constexpr ULONG kKzkDmaTestSubmit = CTL_CODE(KZK_DMA_TEST_DEVICE, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// The state of a transfer.
constexpr ULONG kKzkDmaTestQuery = CTL_CODE(KZK_DMA_TEST_DEVICE, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// A physically contiguous buffer of the driver, mapped into the caller.
constexpr ULONG kKzkDmaTestShared = CTL_CODE(KZK_DMA_TEST_DEVICE, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);

enum EKzkDmaTestSource : ULONG {
    keKzkDmaCallerBuffer = 0,  // the caller's own memory, locked by the transfer
    keKzkDmaSharedBuffer = 1,  // the driver's contiguous buffer (its whole length)
};

struct SKzkDmaTestSubmit {
    ULONGLONG address;
    ULONG length;
    ULONG boardOffset;
    ULONG toHost;
    ULONG source;
};

enum EKzkDmaTestState : ULONG {
    keKzkDmaUnknown = 0,
    keKzkDmaQueued = 1,
    keKzkDmaDone = 2,
};

struct SKzkDmaTestQuery {
    ULONG id;
    ULONG state;
    ULONG status;
    // The board list the transfer was started with: elements and its length in words.
    ULONG elements;
    ULONG listWords;
};

constexpr ULONG kKzkDmaTestMaxTransfers = 64;
constexpr ULONG kKzkDmaTestChannels = 4;
