// Threads over pthreads with Windows semantics: creation (suspended, stack reservation),
// waitable thread handles signalled at exit, exit codes, suspend counts, priority levels,
// affinity masks and names.
//
// Every thread of the process has a record (priority level, affinity, full name, suspend
// count) reachable through any handle to it from any thread. Threads created here get
// theirs at creation; other threads (the main thread, std::thread) get one the first time
// they use these functions on themselves or are reached through a handle. A thread handle
// refers to the thread's object in the shared object namespace, so it can be waited on and
// outlives the thread.
#pragma once

#include "kzwin/types.h"
#include "winerror.h"

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004
#endif
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000
#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259
#endif
#define MAXIMUM_SUSPEND_COUNT 127

#define THREAD_TERMINATE 0x0001
#define THREAD_SUSPEND_RESUME 0x0002
#define THREAD_GET_CONTEXT 0x0008
#define THREAD_SET_CONTEXT 0x0010
#define THREAD_SET_INFORMATION 0x0020
#define THREAD_QUERY_INFORMATION 0x0040
#define THREAD_SET_THREAD_TOKEN 0x0080
#define THREAD_IMPERSONATE 0x0100
#define THREAD_DIRECT_IMPERSONATION 0x0200
#define THREAD_SET_LIMITED_INFORMATION 0x0400
#define THREAD_QUERY_LIMITED_INFORMATION 0x0800
#define THREAD_ALL_ACCESS 0x001FFFFF

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// Starts a thread running start(parameter). Flags: CREATE_SUSPENDED (the thread exists
// but runs nothing until ResumeThread brings its suspend count to 0) and
// STACK_SIZE_PARAM_IS_A_RESERVATION (stackSize is the whole stack; without it stackSize is
// the committed part and the stack is at least the default size). Stacks are rounded up
// to whole pages and are never smaller than 64 KiB (256 KiB under AddressSanitizer).
// Security attributes are accepted and ignored. Returns a waitable handle, or null with
// ERROR_INVALID_PARAMETER (null start) or ERROR_NOT_ENOUGH_MEMORY.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

// The run-time library's thread start: as CreateThread; returns the handle as an integer,
// 0 on failure (errno EINVAL or EAGAIN, and the last error).
uintptr_t __cdecl _beginthreadex(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*),
                                 void* argument, unsigned initFlags, unsigned* threadId);

// Ends the calling thread with an exit code. The thread unwinds as pthread_exit does: the
// destructors of its stack frames run, and a catch (...) that does not rethrow aborts the
// process. The thread's handle is signalled with the code (on a thread not created here:
// when it opened itself with OpenThread; otherwise its handles report 0).
[[noreturn]] void WINAPI ExitThread(DWORD exitCode);
[[noreturn]] void __cdecl _endthreadex(unsigned exitCode);

// STILL_ACTIVE while the thread runs, then its exit code. FALSE with ERROR_INVALID_HANDLE
// for a handle that is not a thread's, ERROR_INVALID_PARAMETER for a null exitCode.
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// Both return the previous suspend count, (DWORD)-1 on failure (ERROR_INVALID_HANDLE; for
// SuspendThread also ERROR_SIGNAL_REFCOUNT_EXCEEDED past MAXIMUM_SUSPEND_COUNT and
// ERROR_ACCESS_DENIED for a thread that has ended or belongs to another process). A
// running thread of this process is suspended by a real-time signal that parks it; the
// park waits until the thread leaves the thread layer's locks and the object namespace's
// dispatcher lock, but like SuspendThread on Windows it may stop the thread inside other
// locks it holds (the heap's, for example). Interrupted system calls are restarted where
// Linux restarts them (SA_RESTART); the others (nanosleep, poll) return EINTR to their
// caller, which retries (Sleep and the waits do).
DWORD WINAPI SuspendThread(HANDLE thread);
DWORD WINAPI ResumeThread(HANDLE thread);

// The pseudo-handle (HANDLE)-2 that means "the calling thread" to every thread function.
HANDLE WINAPI GetCurrentThread();
// The Linux thread id: unique system-wide while the thread lives.
DWORD WINAPI GetCurrentThreadId();
// 0 with ERROR_INVALID_HANDLE for a handle that is not a thread's.
DWORD WINAPI GetThreadId(HANDLE thread);
// A new handle to a thread of any process of the object namespace that has a thread
// object: threads created here, and threads that made a real handle to themselves (this
// function on their own id, or DuplicateHandle of GetCurrentThread()). Access rights are
// not checked. Null with ERROR_INVALID_PARAMETER for an unknown id.
HANDLE WINAPI OpenThread(DWORD desiredAccess, BOOL inheritHandle, DWORD threadId);

// Levels -15..15 (THREAD_PRIORITY_*); anything else fails with ERROR_INVALID_PARAMETER.
// The level is recorded for the thread and mapped to Linux where Linux permits it: a nice
// value from 19 (idle) through 0 (normal) to -20, and SCHED_FIFO for time-critical (unless
// the environment sets KZ_THREAD_NO_REALTIME). When Linux refuses the change the call still
// succeeds and the level is still recorded. New threads start at THREAD_PRIORITY_NORMAL
// whatever their creator's level.
// Threads of another process: ERROR_ACCESS_DENIED. An ended thread keeps its last level.
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
// The recorded level; THREAD_PRIORITY_ERROR_RETURN with the last error on failure.
int WINAPI GetThreadPriority(HANDLE thread);
// Test switch: while on, SetThreadPriority fails with ERROR_ACCESS_DENIED and records
// nothing, so callers' failure paths can be exercised. The environment variable
// KZ_THREAD_PRIORITY_FAIL=1 turns it on as well.
void WINAPI KzSetThreadPriorityFailureForTests(BOOL fail);

// Binds the thread to the processors of the mask (processor n is bit n; processors past 63
// cannot be named). Bits of processors the process may not use are ignored. Returns the
// previous mask, 0 on failure: ERROR_INVALID_PARAMETER when no processor of the mask is
// usable, ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED for another process's thread.
DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask);
// For the current process (GetCurrentProcess()) only: the processors it may use and the
// processors of the machine. Another handle fails with ERROR_INVALID_HANDLE.
BOOL WINAPI GetProcessAffinityMask(HANDLE process, PDWORD_PTR processAffinityMask, PDWORD_PTR systemAffinityMask);
// The processor the calling thread runs on now.
DWORD WINAPI GetCurrentProcessorNumber();
// Gives up the rest of the time slice; TRUE when another thread was ready to run (here:
// always TRUE).
BOOL WINAPI SwitchToThread();

// Thread names. The full name is kept in the thread's record; the Linux thread name (at
// most 15 bytes of UTF-8, cut on a character boundary) gets a truncated copy.
// SetThreadDescription: E_INVALIDARG for a null description, HRESULT_FROM_WIN32 of the
// handle errors above.
HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
// Returns a copy of the full name ("" when none was set) in *description. The caller
// frees it with KzFreeThreadDescription (where Windows code calls LocalFree).
HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);
void WINAPI KzFreeThreadDescription(PWSTR description);
// The debugger-visible name of a thread of this process by id ((DWORD)-1: the caller),
// from a narrow UTF-8 text: the same full name and truncated Linux name as
// SetThreadDescription. FALSE with ERROR_INVALID_PARAMETER for a null name or an id that
// is not a live thread of this process known to this layer.
BOOL WINAPI KzSetThreadName(DWORD threadId, LPCSTR name);
