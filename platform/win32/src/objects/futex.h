// Futex words in shared memory: waits and wakes without FUTEX_PRIVATE_FLAG, so a waiter
// in one process is woken from another that maps the same page.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kzwin::objects {

// Sleeps while *word == expected, for at most the relative time-out (null: no limit).
// Returns false on time-out; spurious wake-ups return true, callers re-check the word.
inline bool FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* timeout)
{
    long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
    return !(r == -1 && errno == ETIMEDOUT);
}

inline void FutexWake(std::atomic<uint32_t>* word, int count)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

} // namespace kzwin::objects
