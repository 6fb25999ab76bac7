// Critical sections: in-process recursive locks over a pthread recursive mutex, with an
// optional spin before blocking.
#include <pthread.h>

#include "kzwin/sync.h"
#include "objects/object_namespace.h"

using kzwin::objects::CurrentTid;

namespace {

// The recursive type lets the owner lock again without blocking on itself. The spin count keeps
// its low 24 bits: 0x80000FA0 becomes 0xFA0, or 4000 tries.
void Initialise(LPCRITICAL_SECTION section, DWORD spinCount)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    section->RecursionCount = 0;
    section->OwningThread = 0;
    section->SpinCount = spinCount & 0x00FFFFFF;
    section->Initialized = 1;
}

} // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) { Initialise(section, 0); }

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount)
{
    Initialise(section, spinCount);
    return TRUE;
}

BOOL WINAPI InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spinCount, DWORD)
{
    Initialise(section, spinCount);
    return TRUE;
}

// EnterCriticalSection reads the count once at its start, so a thread already spinning keeps the
// old one.
DWORD WINAPI SetCriticalSectionSpinCount(LPCRITICAL_SECTION section, DWORD spinCount)
{
    DWORD previous = section->SpinCount;
    section->SpinCount = spinCount & 0x00FFFFFF;
    return previous;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section)
{
    bool locked = false;
    // A count of 0 goes straight to the blocking lock. With 4000, trylock runs up to 4000 times,
    // with a pause hint after each failure. A thread that already owns the section succeeds on the
    // first try.
    for (ULONG spin = section->SpinCount; spin > 0 && !locked; --spin) {
        locked = pthread_mutex_trylock(&section->Mutex) == 0;
        if (!locked)
            __builtin_ia32_pause();
    }
    if (!locked)
        pthread_mutex_lock(&section->Mutex);
    // Written only once the mutex is held, so that one thread at a time changes owner and count.
    section->OwningThread = CurrentTid();
    ++section->RecursionCount;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (pthread_mutex_trylock(&section->Mutex) != 0)
        return FALSE;
    section->OwningThread = CurrentTid();
    ++section->RecursionCount;
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    if (section->OwningThread != CurrentTid() || section->RecursionCount <= 0)
        return; // not held by this thread: nothing to leave
    // The owner is cleared while the mutex is still held; after the unlock another thread may have
    // written its own id there. Each enter needs its own leave.
    if (--section->RecursionCount == 0)
        section->OwningThread = 0;
    pthread_mutex_unlock(&section->Mutex);
}

// The cleared flag makes a second delete do nothing.
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    if (!section->Initialized)
        return;
    pthread_mutex_destroy(&section->Mutex);
    section->Initialized = 0;
}
