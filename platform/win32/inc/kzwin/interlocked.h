// Interlocked operations on naturally aligned 32- and 64-bit words and pointers. Each is
// a full barrier, as on Windows, and lock-free and address-free (no process-local lock
// table), so they work on memory shared between processes.
#pragma once

#include "kzwin/types.h"
#include "winerror.h"

#define KZ_INTERLOCKED_ORDER __ATOMIC_SEQ_CST

static_assert(__atomic_always_lock_free(sizeof(LONG), 0) && __atomic_always_lock_free(sizeof(LONG64), 0) &&
                  __atomic_always_lock_free(sizeof(PVOID), 0),
              "interlocked operations must not fall back to a process-local lock");

namespace kzwin::detail {
// Windows' compare-exchange: stores exchange when the target holds comparand, and
// returns what the target held before either way.
template <class T>
inline T CompareExchange(T volatile* destination, T exchange, T comparand)
{
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, KZ_INTERLOCKED_ORDER, KZ_INTERLOCKED_ORDER);
    return comparand;
}
} // namespace kzwin::detail

// Each returns what Windows returns: the new value for Increment/Decrement/Add, the
// previous value for Exchange, ExchangeAdd, CompareExchange, Or, And and Xor.
inline LONG InterlockedIncrement(LONG volatile* addend) { return __atomic_add_fetch(addend, 1, KZ_INTERLOCKED_ORDER); }
inline LONG InterlockedDecrement(LONG volatile* addend) { return __atomic_sub_fetch(addend, 1, KZ_INTERLOCKED_ORDER); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, KZ_INTERLOCKED_ORDER);
}
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value)
{
    return __atomic_fetch_add(addend, value, KZ_INTERLOCKED_ORDER);
}
inline LONG InterlockedAdd(LONG volatile* addend, LONG value)
{
    return __atomic_add_fetch(addend, value, KZ_INTERLOCKED_ORDER);
}
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand)
{
    return kzwin::detail::CompareExchange(destination, exchange, comparand);
}
inline LONG InterlockedOr(LONG volatile* destination, LONG value)
{
    return __atomic_fetch_or(destination, value, KZ_INTERLOCKED_ORDER);
}
inline LONG InterlockedAnd(LONG volatile* destination, LONG value)
{
    return __atomic_fetch_and(destination, value, KZ_INTERLOCKED_ORDER);
}
inline LONG InterlockedXor(LONG volatile* destination, LONG value)
{
    return __atomic_fetch_xor(destination, value, KZ_INTERLOCKED_ORDER);
}

// The unsigned overloads Windows offers to C++ callers (DWORD and ULONG counters).
inline ULONG InterlockedIncrement(ULONG volatile* addend) { return __atomic_add_fetch(addend, 1u, KZ_INTERLOCKED_ORDER); }
inline ULONG InterlockedDecrement(ULONG volatile* addend) { return __atomic_sub_fetch(addend, 1u, KZ_INTERLOCKED_ORDER); }
inline ULONG InterlockedExchange(ULONG volatile* target, ULONG value)
{
    return __atomic_exchange_n(target, value, KZ_INTERLOCKED_ORDER);
}
inline ULONG InterlockedExchangeAdd(ULONG volatile* addend, ULONG value)
{
    return __atomic_fetch_add(addend, value, KZ_INTERLOCKED_ORDER);
}
inline ULONG InterlockedCompareExchange(ULONG volatile* destination, ULONG exchange, ULONG comparand)
{
    return kzwin::detail::CompareExchange(destination, exchange, comparand);
}

inline LONG64 InterlockedIncrement64(LONG64 volatile* addend)
{
    return __atomic_add_fetch(addend, 1, KZ_INTERLOCKED_ORDER);
}
inline LONG64 InterlockedDecrement64(LONG64 volatile* addend)
{
    return __atomic_sub_fetch(addend, 1, KZ_INTERLOCKED_ORDER);
}
inline LONG64 InterlockedExchange64(LONG64 volatile* target, LONG64 value)
{
    return __atomic_exchange_n(target, value, KZ_INTERLOCKED_ORDER);
}
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* addend, LONG64 value)
{
    return __atomic_fetch_add(addend, value, KZ_INTERLOCKED_ORDER);
}
inline LONG64 InterlockedAdd64(LONG64 volatile* addend, LONG64 value)
{
    return __atomic_add_fetch(addend, value, KZ_INTERLOCKED_ORDER);
}
inline LONG64 InterlockedCompareExchange64(LONG64 volatile* destination, LONG64 exchange, LONG64 comparand)
{
    return kzwin::detail::CompareExchange(destination, exchange, comparand);
}
inline LONG64 InterlockedOr64(LONG64 volatile* destination, LONG64 value)
{
    return __atomic_fetch_or(destination, value, KZ_INTERLOCKED_ORDER);
}
inline LONG64 InterlockedAnd64(LONG64 volatile* destination, LONG64 value)
{
    return __atomic_fetch_and(destination, value, KZ_INTERLOCKED_ORDER);
}
inline LONG64 InterlockedXor64(LONG64 volatile* destination, LONG64 value)
{
    return __atomic_fetch_xor(destination, value, KZ_INTERLOCKED_ORDER);
}

inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    return __atomic_exchange_n(target, value, KZ_INTERLOCKED_ORDER);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand)
{
    return kzwin::detail::CompareExchange(destination, exchange, comparand);
}

// Sets or clears one bit (0..31) and returns its previous state.
inline BOOLEAN InterlockedBitTestAndSet(LONG volatile* base, LONG bit)
{
    const LONG mask = static_cast<LONG>(1u << (static_cast<unsigned>(bit) & 31));
    return (__atomic_fetch_or(base, mask, KZ_INTERLOCKED_ORDER) & mask) != 0;
}
inline BOOLEAN InterlockedBitTestAndReset(LONG volatile* base, LONG bit)
{
    const LONG mask = static_cast<LONG>(1u << (static_cast<unsigned>(bit) & 31));
    return (__atomic_fetch_and(base, ~mask, KZ_INTERLOCKED_ORDER) & mask) != 0;
}

// A full barrier for ordinary loads and stores.
inline void MemoryBarrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
// A hint inside spin loops.
inline void YieldProcessor() { __builtin_ia32_pause(); }
