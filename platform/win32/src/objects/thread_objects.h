// Waitable thread objects: one per thread that has one (made by CreateThread, or lazily
// for a thread that asks for a real handle to itself), keyed by Linux tid and process
// record. A running thread holds a reference to its object; ending it signals it.
#pragma once

#include <cstdint>

#include "objects/shared_layout.h"

namespace kzwin::objects {

class KernelScope;

class ThreadObjects {
public:
    explicit ThreadObjects(KernelScope& k) : k_(k) {}

    // The running thread's object in the process (record + 1), or kNone.
    uint32_t Find(uint32_t tid, uint32_t process);
    // Any object of the thread id in the namespace, a running one first, or kNone.
    uint32_t FindAny(uint32_t tid);
    // A new running thread object, or kNone when the table is full.
    uint32_t Create(uint32_t tid, uint32_t process);
    // The calling thread's object, made on first need and ended when the thread exits.
    uint32_t Current();
    // Ends the thread: exit code stored, object signalled, its mutexes abandoned.
    void End(uint32_t tid, uint32_t process, uint32_t exitCode);

private:
    KernelScope& k_;
};

// Makes the calling thread abandon the named mutexes it still owns when it exits.
void ArmMutexAbandonAtThreadExit();

} // namespace kzwin::objects
