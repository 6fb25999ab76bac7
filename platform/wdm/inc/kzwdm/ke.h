// The kernel core: the IRQL of each thread and its rules, spin locks (classic, in-stack
// queued and the interrupt lock), dispatcher objects (events, mutexes, semaphores,
// timers, threads) and their waits, DPCs, the virtual clock as drivers read it, thread
// and processor queries, and named events shared with user mode.
//
// IRQL rules, checked on every call (a breach stops the machine with a message naming
// the routine): no wait with a non-zero or missing time-out, no registry, no paged pool
// and no user memory at DISPATCH_LEVEL and above.
#pragma once

#include "kzwdm/base.h"

// ---- IRQL -----------------------------------------------------------------------------
KIRQL NTAPI KeGetCurrentIrql();
// Raising to a lower level stops with IRQL_NOT_GREATER_OR_EQUAL, lowering to a higher
// one with IRQL_NOT_LESS_OR_EQUAL.
KIRQL NTAPI KfRaiseIrql(KIRQL newIrql);
void NTAPI KeLowerIrql(KIRQL newIrql);
KIRQL NTAPI KeRaiseIrqlToDpcLevel();
#define KeRaiseIrql(newIrql, oldIrql) (*(oldIrql) = KfRaiseIrql(newIrql))

// Kernel APCs are not delivered in the emulation; the critical region is counted so that
// its pairing can be checked.
void NTAPI KeEnterCriticalRegion();
void NTAPI KeLeaveCriticalRegion();
BOOLEAN NTAPI KeAreApcsDisabled();

// ---- Spin locks -----------------------------------------------------------------------
// 0 when free; otherwise the holder's identity. Acquiring a lock the thread holds stops
// with SPIN_LOCK_ALREADY_OWNED, releasing one it does not hold with SPIN_LOCK_NOT_OWNED.
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

void NTAPI KeInitializeSpinLock(PKSPIN_LOCK spinLock);
// Raises to DISPATCH_LEVEL (the caller must be at or below it) and takes the lock.
KIRQL NTAPI KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock);
#define KeAcquireSpinLock(spinLock, oldIrql) (*(oldIrql) = KeAcquireSpinLockRaiseToDpc(spinLock))
void NTAPI KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);
// The caller is at DISPATCH_LEVEL already.
void NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
void NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock);
BOOLEAN NTAPI KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
BOOLEAN NTAPI KeTestSpinLock(PKSPIN_LOCK spinLock);

// In-stack queued spin locks: the caller's handle keeps the acquisition state.
typedef struct _KSPIN_LOCK_QUEUE {
    struct _KSPIN_LOCK_QUEUE* volatile Next;
    PKSPIN_LOCK volatile Lock;
} KSPIN_LOCK_QUEUE, *PKSPIN_LOCK_QUEUE;

typedef struct _KLOCK_QUEUE_HANDLE {
    KSPIN_LOCK_QUEUE LockQueue;
    KIRQL OldIrql;
} KLOCK_QUEUE_HANDLE, *PKLOCK_QUEUE_HANDLE;

void NTAPI KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle);
void NTAPI KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE lockHandle);
void NTAPI KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle);
void NTAPI KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE lockHandle);

// ---- Interrupt objects ----------------------------------------------------------------
// The part of an interrupt object that synchronisation needs: its spin lock (its own or
// one the connecter shares) and the level its service routine runs at. The I/O manager
// connects interrupts and fills the rest.
struct _KINTERRUPT;
typedef BOOLEAN (*PKSERVICE_ROUTINE)(struct _KINTERRUPT* interrupt, PVOID serviceContext);
typedef BOOLEAN (*PKSYNCHRONIZE_ROUTINE)(PVOID synchronizeContext);

typedef struct _KINTERRUPT {
    KSPIN_LOCK SpinLock;
    PKSPIN_LOCK ActualLock;
    KIRQL Irql;
    KIRQL SynchronizeIrql;
    ULONG Vector;
    PKSERVICE_ROUTINE ServiceRoutine;
    PVOID ServiceContext;
    BOOLEAN Connected;
} KINTERRUPT, *PKINTERRUPT, *PRKINTERRUPT;

// Fills an interrupt object; a null spin lock gives the object its own.
void KzWdmInitializeInterrupt(PKINTERRUPT interrupt, PKSERVICE_ROUTINE serviceRoutine, PVOID serviceContext,
                              PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql, KIRQL synchronizeIrql);
// Raises to the interrupt's synchronize level and takes its lock (caller at or below it).
KIRQL NTAPI KeAcquireInterruptSpinLock(PKINTERRUPT interrupt);
void NTAPI KeReleaseInterruptSpinLock(PKINTERRUPT interrupt, KIRQL oldIrql);
// Runs the routine under the interrupt's lock at its synchronize level; its result.
BOOLEAN NTAPI KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE synchronizeRoutine,
                                     PVOID synchronizeContext);

// ---- Dispatcher objects ---------------------------------------------------------------
typedef enum _KOBJECTS {
    EventNotificationObject = 0,
    EventSynchronizationObject = 1,
    MutantObject = 2,
    ProcessObject = 3,
    QueueObject = 4,
    SemaphoreObject = 5,
    ThreadObject = 6,
    GateObject = 7,
    TimerNotificationObject = 8,
    TimerSynchronizationObject = 9,
} KOBJECTS;

// The start of every object a thread can wait on. SignalState > 0 is signalled (for a
// mutex: 1 free, 1 - n owned n times). Shared is the object's handle in the shared
// object namespace when its state lives there (named events), else null.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Absolute;
    UCHAR Size;
    UCHAR Inserted;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
    PVOID Shared;
} DISPATCHER_HEADER, *PDISPATCHER_HEADER;

typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
typedef enum _WAIT_TYPE { WaitAll, WaitAny, WaitNotification, WaitDequeue } WAIT_TYPE;
typedef enum _KWAIT_REASON {
    Executive,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
    WrExecutive,
    WrFreePage,
    WrPageIn,
    WrPoolAllocation,
    WrDelayExecution,
    WrSuspended,
    WrUserRequest,
} KWAIT_REASON;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

struct _KTHREAD;
typedef struct _KTHREAD* PKTHREAD;
typedef struct _KTHREAD* PRKTHREAD;
typedef struct _KTHREAD* PETHREAD;
typedef struct _KTHREAD* PRETHREAD;
typedef struct _KPROCESS* PKPROCESS;
typedef struct _KPROCESS* PEPROCESS;

typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;
    LIST_ENTRY MutantListEntry;
    PKTHREAD OwnerThread;
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
} KMUTANT, *PKMUTANT, *PRKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

struct _KDPC;
typedef void (*PKDEFERRED_ROUTINE)(struct _KDPC* dpc, PVOID deferredContext, PVOID systemArgument1,
                                   PVOID systemArgument2);
typedef void KDEFERRED_ROUTINE(struct _KDPC* dpc, PVOID deferredContext, PVOID systemArgument1,
                               PVOID systemArgument2);

typedef enum _KDPC_IMPORTANCE { LowImportance, MediumImportance, HighImportance } KDPC_IMPORTANCE;

// DpcData is non-null while the DPC is queued.
typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData;
} KDPC, *PKDPC, *PRKDPC;

// DueTime is the absolute interrupt time of expiry; Period in milliseconds (0: once).
typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;
    LIST_ENTRY TimerListEntry;
    PKDPC Dpc;
    LONG Period;
} KTIMER, *PKTIMER, *PRKTIMER;

// ---- Events ---------------------------------------------------------------------------
void NTAPI KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Each returns the previous state. Wait (the caller continues with a wait) is accepted.
LONG NTAPI KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG NTAPI KeResetEvent(PRKEVENT event);
void NTAPI KeClearEvent(PRKEVENT event);
LONG NTAPI KeReadStateEvent(PRKEVENT event);

// ---- Mutexes --------------------------------------------------------------------------
// Owned by a thread and recursive: the owner acquires again without blocking and
// releases as often as it acquired. Release by another thread stops with
// THREAD_NOT_MUTEX_OWNER. KeReleaseMutex returns the previous state (0 for the release
// that frees it).
void NTAPI KeInitializeMutex(PRKMUTEX mutex, ULONG level);
LONG NTAPI KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG NTAPI KeReadStateMutex(PRKMUTEX mutex);
#define KeWaitForMutexObject KeWaitForSingleObject

// ---- Semaphores -----------------------------------------------------------------------
void NTAPI KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit);
// Returns the previous count; past the limit it raises STATUS_SEMAPHORE_LIMIT_EXCEEDED
// as Windows does, here by stopping the machine.
LONG NTAPI KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG NTAPI KeReadStateSemaphore(PRKSEMAPHORE semaphore);

// ---- Waits ----------------------------------------------------------------------------
// Time-outs in 100 ns units: negative is relative, positive an absolute system time, 0
// polls, null waits for ever. Times run on the virtual clock. Alertable is ignored (no
// APCs are delivered). Results: STATUS_WAIT_0 + index (the lowest signalled for any,
// 0 for all), STATUS_TIMEOUT. Waits on several objects take at most MAXIMUM_WAIT_OBJECTS,
// more than THREAD_WAIT_OBJECTS only with a wait-block array.
#define THREAD_WAIT_OBJECTS 3
#ifndef MAXIMUM_WAIT_OBJECTS
#define MAXIMUM_WAIT_OBJECTS 64
#endif

typedef struct _KWAIT_BLOCK {
    LIST_ENTRY WaitListEntry;
    PVOID Object;
    USHORT WaitKey;
    UCHAR WaitType;
} KWAIT_BLOCK, *PKWAIT_BLOCK, *PRKWAIT_BLOCK;

NTSTATUS NTAPI KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                                     BOOLEAN alertable, PLARGE_INTEGER timeout);
NTSTATUS NTAPI KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON waitReason,
                                        KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                        PKWAIT_BLOCK waitBlockArray);
// Waits the interval (same units as time-outs) on the virtual clock; STATUS_SUCCESS.
NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);

// ---- DPCs -----------------------------------------------------------------------------
// Queued DPCs run at DISPATCH_LEVEL in queue order (high importance at the front): on
// the kernel's DPC thread when the clock is threaded, or when a test runs them
// (KzWdmRunPendingDpcs) when it is stepped.
void NTAPI KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext);
void NTAPI KeInitializeThreadedDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext);
// False when the DPC is queued already (its arguments are then left as they were).
BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
// False when it was not queued.
BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC dpc);
void NTAPI KeSetImportanceDpc(PRKDPC dpc, KDPC_IMPORTANCE importance);
void NTAPI KeSetTargetProcessorDpc(PRKDPC dpc, CCHAR number);
// Returns once every DPC queued before the call has run (PASSIVE_LEVEL).
void NTAPI KeFlushQueuedDpcs();

// ---- Timers ---------------------------------------------------------------------------
void NTAPI KeInitializeTimer(PKTIMER timer);
void NTAPI KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// Each returns whether the timer was set already (it is then reset first). On expiry the
// timer is signalled and its DPC, if any, queued with the expiry time as arguments.
BOOLEAN NTAPI KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN NTAPI KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
BOOLEAN NTAPI KeCancelTimer(PKTIMER timer);
BOOLEAN NTAPI KeReadStateTimer(PKTIMER timer);

// ---- Time -----------------------------------------------------------------------------
// All read the virtual clock. The performance counter counts 100 ns units (frequency
// 10 MHz); interrupt time counts 100 ns units since the kernel started; system time is
// 100 ns units since 1601 (the host's time when the kernel started plus the clock).
LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
void NTAPI KeQuerySystemTime(PLARGE_INTEGER currentTime);
void NTAPI KeQuerySystemTimePrecise(PLARGE_INTEGER currentTime);
ULONGLONG NTAPI KeQueryInterruptTime();
ULONGLONG NTAPI KeQueryInterruptTimePrecise(PULONG64 qpcTimeStamp);
ULONGLONG NTAPI KeQueryUnbiasedInterruptTime();
// The clock ticks every KeQueryTimeIncrement() units (156250: 15.625 ms).
void NTAPI KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG NTAPI KeQueryTimeIncrement();
// Busy wait: advances the stepped clock by the time, or spins for it in real time.
void NTAPI KeStallExecutionProcessor(ULONG microseconds);

// ---- Threads and processors -----------------------------------------------------------
#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
#define MAXIMUM_PRIORITY 32

// The calling thread's object; threads that the kernel did not create get one on first
// use, signalled when they end.
PKTHREAD NTAPI KeGetCurrentThread();
// Records the priority (the host scheduler is not changed); returns the previous one.
KPRIORITY NTAPI KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY NTAPI KeQueryPriorityThread(PKTHREAD thread);
// The emulated processors (the host's count up to 64 unless a test sets another).
ULONG NTAPI KeQueryActiveProcessorCount(PKAFFINITY activeProcessors);
KAFFINITY NTAPI KeQueryActiveProcessors();
ULONG NTAPI KeGetCurrentProcessorNumber();
#define KeGetCurrentProcessorNumberEx(processorNumber) KeGetCurrentProcessorNumber()
#define KeMemoryBarrier() MemoryBarrier()
#define KeMemoryBarrierWithoutFence() __atomic_signal_fence(__ATOMIC_SEQ_CST)
#define _ReadWriteBarrier() __atomic_signal_fence(__ATOMIC_SEQ_CST)

// ---- Named events ---------------------------------------------------------------------
// An event named "\BaseNamedObjects\<name>" lives in the shared object namespace, where
// user mode opens it as "Global\<name>". Creates the event signalled (or opens the
// existing one) and returns it with a kernel handle that keeps it; ZwClose ends the
// handle. Null when the name is not under \BaseNamedObjects\ or names another kind.
PKEVENT NTAPI IoCreateNotificationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle);
PKEVENT NTAPI IoCreateSynchronizationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle);

// ---- Debug output ---------------------------------------------------------------------
// printf-style with the kernel's forms (%wZ, %Z, %ws, %ls, %hs as in the safe-string
// formats); each call appends its text to the kernel's debug log (KzWdmDebugLog*), and
// to standard error when KZ_WDM_DEBUG_ECHO=1. A text is cut at 512 characters.
#define DPFLTR_ERROR_LEVEL 0
#define DPFLTR_WARNING_LEVEL 1
#define DPFLTR_TRACE_LEVEL 2
#define DPFLTR_INFO_LEVEL 3
#define DPFLTR_MASK 0x80000000u
#define DPFLTR_IHVDRIVER_ID 77
#define DPFLTR_DEFAULT_ID 101

ULONG DbgPrint(PCSTR format, ...);
ULONG DbgPrintEx(ULONG componentId, ULONG level, PCSTR format, ...);
ULONG vDbgPrintEx(ULONG componentId, ULONG level, PCCH format, va_list arguments);
#define KdPrint(arguments) DbgPrint arguments
#define KdPrintEx(arguments) DbgPrintEx arguments
