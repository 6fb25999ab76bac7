// Named shared memory: open-or-create under the name's "_mutex", contents shared by the
// objects of one name in this and other processes, and the refusals of blocks that
// cannot serve the caller.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KzSharedMemory.h"
#include "KzTestProcess.h"

namespace {

// Twenty seconds, far longer than a handshake should take, so that a lost signal ends in a failed
// check and not in a test that hangs.
constexpr DWORD kHandshakeMs = 20000;

// Hands the parent's KZ_REGISTRY value to the child. getenv returns null when the variable is
// unset, and the conditional keeps that null from being passed on. The body's return value comes
// back as the child's exit code.
SKzChildResult RunInChild(const std::function<int()>& body)
{
    const char* registry = std::getenv("KZ_REGISTRY");
    return KzRunInChild(registry ? registry : "", body);
}

// Compares byte by byte and stops at the first nonzero one; a size of 0 counts as all zero.
bool AllZero(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Whether another thread can take the name's guard at once (and gives it back if so).
bool GuardFree(const std::string& name)
{
    bool taken = false;
    // The thread is needed because a mutex lets its owner in again: asked from the calling thread,
    // a guard held by that thread would look free. The join makes it valid to read taken
    // afterwards.
    std::thread([&] {
        CKzMutex guard((name + "_mutex").c_str());
        taken = guard.Wait(0);
        if (taken)
            guard.Release();
    }).join();
    return taken;
}

TEST(KzSharedMemory, TheFirstCreatesZerosAndTheSecondSeesItsContents)
{
    bool created = false;
    CKzSharedMemory first(10000, "kz-shm-basic", &created);
    EXPECT_TRUE(created);
    ASSERT_NE(first.GetData(), nullptr);
    EXPECT_EQ(first.GetSize(), 10000u);
    EXPECT_TRUE(AllZero(first.GetData(), 10000));
    // Offset 9000 lies beyond the first two 4096-byte pages, so the later comparison covers more
    // than the start of the block, and the text still ends before byte 10000.
    std::strcpy(static_cast<char*>(first.GetData()) + 9000, "written by the first");

    // Preset to the opposite of the expected answer, so the check proves that the constructor
    // wrote it.
    created = true;
    CKzSharedMemory second(10000, "kz-shm-basic", &created);
    EXPECT_FALSE(created);
    ASSERT_NE(second.GetData(), nullptr);
    EXPECT_NE(second.GetData(), first.GetData()); // a view of its own
    EXPECT_STREQ(static_cast<const char*>(second.GetData()) + 9000, "written by the first");
    // Both objects are still alive here: the guard is held during construction, not for the life
    // of an object.
    EXPECT_TRUE(GuardFree("kz-shm-basic"));
}

TEST(KzSharedMemory, AnotherProcessSeesTheContentsAndWritesBack)
{
    bool created = false;
    CKzSharedMemory block(4096, "kz-shm-xp", &created);
    ASSERT_TRUE(created);
    std::strcpy(static_cast<char*>(block.GetData()), "from the parent");
    // The child finds the block by name alone. The parent's object stays alive throughout, so the
    // block exists before the child opens it and after the child's object is gone.
    SKzChildResult child = RunInChild([] {
        bool childCreated = true;
        CKzSharedMemory same(4096, "kz-shm-xp", &childCreated);
        EXPECT_FALSE(childCreated);
        EXPECT_STREQ(static_cast<const char*>(same.GetData()), "from the parent");
        // Offset 100 leaves the parent's text at the start intact.
        std::strcpy(static_cast<char*>(same.GetData()) + 100, "from the child");
        // Failed expectations are recorded in the child's own process, so they have to travel back
        // as the exit code for the parent to see them.
        return KzChildFailures();
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_STREQ(static_cast<const char*>(block.GetData()) + 100, "from the child");
}

TEST(KzSharedMemory, ASmallerRequestMapsTheWholeExistingBlock)
{
    // 12388 bytes, which is three pages of 4096 and 100 bytes of a fourth. The mark goes into the
    // last byte, index 12387.
    const DWORD size = 3 * 4096 + 100;
    bool created = false;
    CKzSharedMemory first(size, "kz-shm-smaller", &created);
    ASSERT_TRUE(created);
    static_cast<char*>(first.GetData())[size - 1] = 'z';

    CKzSharedMemory second(16, "kz-shm-smaller", &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(second.GetSize(), 16u); // the size this caller asked for
    // Reads far past the 16 bytes asked for: GetSize reports the request, while the view spans the
    // existing block.
    EXPECT_EQ(static_cast<const char*>(second.GetData())[size - 1], 'z');
}

TEST(KzSharedMemory, ALargerRequestThanTheExistingBlockIsRefusedAndLeavesNothingBehind)
{
    {
        bool created = false;
        CKzSharedMemory first(4096, "kz-shm-larger", &created);
        ASSERT_TRUE(created);
        static_cast<char*>(first.GetData())[0] = 'a';
        try {
            // Asks for 12288 bytes where 4096 exist.
            CKzSharedMemory second(3 * 4096, "kz-shm-larger", &created);
            ADD_FAILURE() << "a block smaller than asked was handed out";
        } catch (const CKzSharedMemoryException& e) {
            EXPECT_EQ(e.GetText(),
                      "CKzSharedMemory::CKzSharedMemory -> Existing shared memory is smaller than requested");
        }
        // No destructor runs for an object whose constructor threw, so the constructor itself has
        // to release the guard before the exception leaves it.
        EXPECT_TRUE(GuardFree("kz-shm-larger"));
        EXPECT_EQ(static_cast<const char*>(first.GetData())[0], 'a');
    }
    // The refused constructor kept no handle to the block: it went with the first object.
    bool created = false;
    CKzSharedMemory again(3 * 4096, "kz-shm-larger", &created);
    EXPECT_TRUE(created);
    // Zeros confirm a new block, since the old one held an 'a' in its first byte.
    EXPECT_TRUE(AllZero(again.GetData(), 3 * 4096));
}

TEST(KzSharedMemory, FailuresToCreateTheBlockAreReported)
{
    struct Case {
        const char* what;
        DWORD size;
        const char* name;
        const char* text;
    };
    // Events and file mappings share one namespace, so a mapping cannot be created under this name
    // while the event lives.
    CKzEvent taken("kz-shm-taken", true); // the name belongs to another kind of object
    // The first two rows get past the guard and fail at the block. The third has no name to build
    // a guard from, so it fails one step earlier and with another text.
    for (const Case& c :
         {Case{"size 0", 0, "kz-shm-zero", "CKzSharedMemory::CKzSharedMemory -> Unable to create the shared memory"},
          Case{"name of an event", 64, "kz-shm-taken",
               "CKzSharedMemory::CKzSharedMemory -> Unable to create the shared memory"},
          Case{"no name", 64, nullptr, "CKzSharedMemory::CKzSharedMemory -> Unable to create a named mutex"}}) {
        SCOPED_TRACE(c.what);
        try {
            CKzSharedMemory block(c.size, c.name, nullptr);
            ADD_FAILURE() << "constructed";
        } catch (const CKzSharedMemoryException& e) {
            EXPECT_EQ(e.GetText(), c.text);
        }
        // Without a name there is no guard to ask about, and a std::string must not be built from
        // null.
        if (c.name) {
            EXPECT_TRUE(GuardFree(c.name));
        }
    }
}

TEST(KzSharedMemory, TheGuardsMutexExceptionPassesThrough)
{
    // This is the guard's name for the block "kz-shm-guarded". The event occupies it, so the mutex
    // constructor throws, and its exception type must reach the caller unchanged.
    CKzEvent taken("kz-shm-guarded_mutex", true);
    EXPECT_THROW(CKzSharedMemory block(64, "kz-shm-guarded", nullptr), CKzMutexException);
}

TEST(KzSharedMemory, TheConstructorWaitsWhileAnotherProcessHoldsTheGuard)
{
    // Both events are manual-reset and stay set, so neither side misses a signal that came before
    // its wait. The child opens them by the same names.
    CKzEvent held("kz-shm-wait-held", true), constructing("kz-shm-wait-constructing", true);
    SKzChildResult child;
    // RunInChild returns only when the child has ended, so it needs a thread of its own while this
    // one constructs the block. The result is read after the join.
    std::thread holder([&] {
        child = RunInChild([] {
            CKzMutex guard("kz-shm-wait_mutex");
            CKzEvent childHeld("kz-shm-wait-held", true), childConstructing("kz-shm-wait-constructing", true);
            if (!guard.Wait(0))
                return 1;
            childHeld.Set();
            EXPECT_TRUE(childConstructing.Wait(kHandshakeMs));
            // Give a constructor that ignored the guard time to misbehave.
            Sleep(100);
            // Opening does not create, so null means that the name does not exist yet. The check
            // must come before the guard is released, after which the parent may create the block
            // at any moment.
            HANDLE early = OpenFileMappingA(FILE_MAP_READ, FALSE, "kz-shm-wait");
            EXPECT_EQ(early, nullptr) << "the block was opened or created past the held guard";
            if (early)
                CloseHandle(early);
            guard.Release();
            return KzChildFailures();
        });
    });
    ASSERT_TRUE(held.Wait(kHandshakeMs));
    // Set just before the constructor is entered, because this thread can signal nothing once it
    // waits inside it.
    constructing.Set();
    bool created = false;
    CKzSharedMemory block(128, "kz-shm-wait", &created);
    EXPECT_TRUE(created);
    holder.join();
    EXPECT_EQ(child.exitCode, 0);
}

TEST(KzSharedMemory, DestroyingTheLastObjectLetsTheBlockGo)
{
    // The block is destroyed at the end of each round, so the second round has to create it anew.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        bool created = false;
        CKzSharedMemory block(256, "kz-shm-again", &created);
        EXPECT_TRUE(created);
        EXPECT_TRUE(AllZero(block.GetData(), 256));
        // If the block outlived its object, this pattern would make the zero check of the second
        // round fail.
        std::memset(block.GetData(), 0xAB, 256);
    }
}

TEST(KzSharedMemory, WaitAndReleaseAreTheGuards)
{
    CKzSharedMemory block(64, "kz-shm-lock", nullptr);
    {
        // The lock takes the shared memory object itself and reaches the guard through its Wait
        // and Release.
        CKzAutoLock lock(&block);
        EXPECT_FALSE(GuardFree("kz-shm-lock"));
    }
    EXPECT_TRUE(GuardFree("kz-shm-lock"));
    EXPECT_TRUE(block.Wait(0));
    EXPECT_FALSE(GuardFree("kz-shm-lock"));
    block.Release();
    EXPECT_TRUE(GuardFree("kz-shm-lock"));
    // The guard is no longer owned here, so an unmatched release is reported by the mutex's own
    // exception.
    EXPECT_THROW(block.Release(), CKzMutexException);
}

// Several processes increment one counter in the block under its lock, all starting at
// once: no increment is lost.
TEST(KzSharedMemory, ProcessesShareTheBlockUnderItsLock)
{
    constexpr int kIncrements = 20000;
    constexpr int kChildren = 2;
    // Created before the children start. The counter needs no initial value because a new block is
    // zero.
    CKzSharedMemory block(sizeof(LONG), "kz-shm-counter", nullptr);
    // Starts empty with room for one count per child, so the parent can wait until both have
    // reported.
    CKzSemaphore ready("kz-shm-counter-ready", kChildren);
    // Manual-reset, so a single Set lets both children go.
    CKzEvent go("kz-shm-counter-go", true);
    auto increment = [](CKzSharedMemory& shared) {
        // volatile makes each pass really read and write the shared memory; the exclusion comes
        // from the lock.
        volatile LONG* counter = static_cast<volatile LONG*>(shared.GetData());
        for (int i = 0; i < kIncrements; ++i) {
            CKzAutoLock lock(&shared);
            LONG value = *counter;
            if (i % 16 == 0)
                std::this_thread::yield(); // widen the window a missing lock would open
            *counter = value + 1;
        }
    };
    std::vector<SKzChildResult> results(kChildren);
    std::vector<std::thread> runners;
    // c is captured by value because the loop changes it. results already has its full size, so
    // each thread writes to an element of its own and nothing is reallocated.
    for (int c = 0; c < kChildren; ++c)
        runners.emplace_back([&, c] {
            results[c] = RunInChild([&] {
                CKzSharedMemory same(sizeof(LONG), "kz-shm-counter", nullptr);
                CKzSemaphore childReady("kz-shm-counter-ready", kChildren);
                CKzEvent childGo("kz-shm-counter-go", true);
                // Reported after the child has opened its objects, so the start signal finds it
                // ready to count.
                childReady.Release();
                if (!childGo.Wait(kHandshakeMs))
                    return 1;
                increment(same);
                return 0;
            });
        });
    for (int c = 0; c < kChildren; ++c)
        EXPECT_TRUE(ready.Wait(kHandshakeMs));
    go.Set();
    increment(block);
    for (std::thread& r : runners)
        r.join();
    for (const SKzChildResult& r : results)
        EXPECT_EQ(r.exitCode, 0);
    CKzAutoLock lock(&block);
    // The parent counts too: (2 + 1) * 20000 gives 60000.
    EXPECT_EQ(*static_cast<const LONG*>(block.GetData()), (kChildren + 1) * kIncrements);
}

// A process killed while it holds the block's lock: the next wait fails once (the guard
// was abandoned) and gives the guard back; destroying the objects still lets the block go.
TEST(KzSharedMemory, AHolderKilledInsideTheLockDoesNotLockOthersOut)
{
    // Held by pointer so that the test can run the destructor at a chosen moment.
    auto block = std::make_unique<CKzSharedMemory>(64, "kz-shm-killed", nullptr);
    SKzChildResult child = RunInChild([] {
        CKzSharedMemory same(64, "kz-shm-killed", nullptr);
        if (!same.Wait(kHandshakeMs))
            return 1;
        static_cast<char*>(same.GetData())[0] = 'k';
        // SIGKILL cannot be caught, so no destructor runs and the guard is still owned when the
        // process dies. The return after it would give 2 in place of the -1 the parent expects.
        raise(SIGKILL);
        return 2;
    });
    ASSERT_EQ(child.exitCode, -1);
    // An abandoned mutex ends the wait at once, so INFINITE does not block here.
    EXPECT_THROW(block->Wait(INFINITE), CKzHandleSyncObjectException);
    EXPECT_TRUE(GuardFree("kz-shm-killed"));
    EXPECT_TRUE(block->Wait(0));
    // The failed wait says that the holder died, not that the data is lost: what it wrote is still
    // in the block.
    EXPECT_EQ(static_cast<const char*>(block->GetData())[0], 'k');
    block->Release();

    // Abandoned again, this time found by the destructor.
    child = RunInChild([] {
        CKzSharedMemory same(64, "kz-shm-killed", nullptr);
        if (!same.Wait(kHandshakeMs))
            return 1;
        raise(SIGKILL);
        return 2;
    });
    ASSERT_EQ(child.exitCode, -1);
    // A destructor is noexcept by default, so an exception escaping it here would end the process.
    // It has to cope with the abandoned guard and still close the block.
    block.reset();
    EXPECT_TRUE(GuardFree("kz-shm-killed"));
    bool created = false;
    CKzSharedMemory again(64, "kz-shm-killed", &created);
    EXPECT_TRUE(created);
}

} // namespace
