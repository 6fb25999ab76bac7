// The layout of an object namespace in shared memory. Every process of the namespace
// maps the same segment; records refer to each other by index (stored as index + 1, 0
// meaning none), never by pointer, and every index read from the segment is checked
// before use. Capacities are fixed; running out gives ERROR_NOT_ENOUGH_MEMORY (objects,
// wait blocks, processes) or ERROR_TOO_MANY_OPEN_FILES (handles of one process).
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace kzwin::objects {

constexpr uint32_t kMaxObjects = 4096;        // live objects in one namespace
constexpr uint32_t kMaxProcesses = 256;       // processes known to one namespace at a time
constexpr uint32_t kMaxHandles = 4096;        // handles of one process
constexpr uint32_t kMaxWaitBlocks = 1024;     // threads waiting at the same time
constexpr uint32_t kMaxWaitObjects = 64;      // objects of one wait
constexpr uint32_t kMaxNameBytes = 520;       // UTF-8 object name with its terminator

constexpr uint64_t kLayoutMagic = 0x4B5A4F424A4E5331ull; // "KZOBJNS1"
constexpr uint32_t kLayoutVersion = 3;

enum class ObjectType : uint32_t {
    Free = 0,
    Event = 1,
    Mutex = 2,
    Semaphore = 3,
    Thread = 4,
    Process = 5,
    Mapping = 6,
    Local = 7, // private to the process in `process`; `id` indexes its local table
};

constexpr uint32_t TypeBit(ObjectType t) { return 1u << static_cast<uint32_t>(t); }
constexpr uint32_t kWaitableTypes = TypeBit(ObjectType::Event) | TypeBit(ObjectType::Mutex) |
                                    TypeBit(ObjectType::Semaphore) | TypeBit(ObjectType::Thread) |
                                    TypeBit(ObjectType::Process);

struct ObjectSlot {
    uint32_t type;           // ObjectType
    uint32_t generation;     // bumped whenever the slot is freed, so stale handles fail
    uint32_t refCount;       // handles in every process, waits in progress, a running thread or process
    uint32_t nameLength;     // 0: unnamed
    uint32_t nameHash;
    uint32_t waitHead;       // wait entry id + 1, oldest first
    uint32_t waitTail;
    // Event
    uint32_t signalled;
    uint32_t manualReset;
    // Semaphore
    int32_t count;
    int32_t maximum;
    // Mutex: owner thread (Linux tid) and its process record (+1)
    uint32_t ownerTid;
    uint32_t ownerProcess;
    uint32_t recursion;
    uint32_t abandoned;
    // Thread and process
    uint32_t id;             // tid or pid
    uint32_t process;        // process record (+1) while the thread or process runs
    uint32_t exited;
    uint32_t exitCode;
    uint32_t exitCodeKnown;
    uint64_t startTime;      // process start time (clock ticks since boot)
    // Mapping
    uint64_t mappingSize;
    uint64_t mappingId;
    uint32_t protect;
    uint32_t reserved;
    char name[kMaxNameBytes];
};

struct HandleEntry {
    uint32_t object;         // object index + 1; 0: free entry
    uint32_t generation;
    uint32_t access;
    uint32_t flags;          // HANDLE_FLAG_*
};

struct ProcessRecord {
    uint32_t inUse;
    uint32_t pid;
    uint64_t startTime;
    uint32_t processObject;  // object index + 1
    uint32_t attached;       // the process maps the namespace itself
    uint32_t handleCount;
    uint32_t handleHint;
    uint32_t handleHigh;     // entries at and past this index were never used
    uint32_t reserved;
};

// The handles of one process record, apart from the records so that scans of the
// records touch a few pages only (the segment is sparse: untouched pages cost nothing).
struct HandleArray {
    HandleEntry entries[kMaxHandles];
};

struct WaitEntry {
    uint32_t object;         // object index + 1
    uint32_t prev;           // wait entry id + 1 in the object's list
    uint32_t next;
    uint32_t reserved;
};

enum class BlockState : uint32_t { Free = 0, Waiting = 1, Satisfied = 2 };

struct WaitBlock {
    std::atomic<uint32_t> futex;  // 0 while waiting, 1 once satisfied
    std::atomic<uint32_t> inUse;
    uint32_t state;               // BlockState
    uint32_t process;             // record + 1 of the waiting thread
    uint32_t tid;
    uint32_t waitAll;
    uint32_t count;
    uint32_t result;              // WAIT_OBJECT_0 + i or WAIT_ABANDONED_0 + i
    WaitEntry entries[kMaxWaitObjects];
};

struct SharedHeader {
    uint64_t magic;
    uint32_t version;
    uint32_t removed;             // set by a pruner that unlinked this namespace
    uint64_t size;
    std::atomic<uint32_t> ready;  // set once the creator has initialised the segment
    uint32_t objectHint;          // no free object slot below this index
    uint32_t objectHigh;          // no live object at or past this index
    uint32_t blockHigh;           // no wait block in use at or past this index
    uint32_t processHint;
    uint64_t nextMappingId;
    uint32_t repairPending;       // a lock holder died and the state is not repaired yet
    uint32_t reserved;
    pthread_mutex_t lock;         // the dispatcher lock: robust and process-shared
};

struct alignas(4096) SharedState {
    SharedHeader header;
    alignas(4096) ProcessRecord processes[kMaxProcesses];
    alignas(4096) HandleArray handles[kMaxProcesses];
    alignas(4096) ObjectSlot objects[kMaxObjects];
    alignas(4096) WaitBlock blocks[kMaxWaitBlocks];
};

constexpr uint32_t EntryId(uint32_t block, uint32_t index) { return block * kMaxWaitObjects + index; }

} // namespace kzwin::objects
