// Pool memory: the per-tag accounting that shows leaks, zeroing, and the kernel arena.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kzwdm/ex.h"
#include "kzwdm/zw.h"

namespace {

// Checks pool allocation and the reference counting of objects. Pool blocks are allocated under
// one tag, and the accounting test compares snapshots taken before, during and after, so counts
// left from earlier use of the tag do not disturb it. Each block obtained is freed again in the
// same test. The last test follows one object from creation to its delete routine.
constexpr ULONG kTag = KZ_POOL_TAG('P', 'o', 'o', 'T');

TEST(PoolTest, TagAccountingFollowsAllocationsAndFrees)
{
    KZ_WDM_POOL_USAGE before;
    KzWdmQueryPoolTag(kTag, &before);
    PVOID a = ExAllocatePoolWithTag(NonPagedPoolNx, 100, kTag);
    PVOID b = ExAllocatePool2(POOL_FLAG_PAGED, 28, kTag);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    KZ_WDM_POOL_USAGE during;
    KzWdmQueryPoolTag(kTag, &during);
    EXPECT_EQ(during.LiveBlocks - before.LiveBlocks, 2u);
    // 100 + 28 = 128: the requested sizes are counted, without rounding or headers, and both kinds
    // of pool add to the same tag.
    EXPECT_EQ(during.LiveBytes - before.LiveBytes, 128u);
    ExFreePoolWithTag(a, kTag);
    // No tag is given here, yet the block is still taken off its own tag's count.
    ExFreePool(b);
    KZ_WDM_POOL_USAGE after;
    KzWdmQueryPoolTag(kTag, &after);
    EXPECT_EQ(after.LiveBlocks, before.LiveBlocks);
    EXPECT_EQ(after.LiveBytes, before.LiveBytes);
    // These totals only grow, while the live figures go back to where they started.
    EXPECT_EQ(after.Allocations - before.Allocations, 2u);
    EXPECT_EQ(after.Frees - before.Frees, 2u);
}

TEST(PoolTest, TheFrameworkTagReadsAsItsCharacters)
{
    // The first character sits in the lowest byte, so on a little-endian machine memory reads in
    // the order written.
    const ULONG tag = KZ_POOL_TAG('Z', 'U', 'L', 0);
    UCHAR bytes[4];
    std::memcpy(bytes, &tag, 4);
    EXPECT_EQ(bytes[0], 'Z');
    EXPECT_EQ(bytes[1], 'U');
    EXPECT_EQ(bytes[2], 'L');
    EXPECT_EQ(bytes[3], 0);
}

TEST(PoolTest, ZeroingFollowsTheRoutine)
{
    auto* zeroed = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 64, kTag));
    auto* plain = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_UNINITIALIZED, 64, kTag));
    auto* zero = static_cast<UCHAR*>(ExAllocatePoolZero(NonPagedPoolNx, 64, kTag));
    ASSERT_TRUE(zeroed && plain && zero);
    const UCHAR nothing[64] = {};
    EXPECT_EQ(std::memcmp(zeroed, nothing, 64), 0);
    EXPECT_EQ(std::memcmp(zero, nothing, 64), 0);
    EXPECT_NE(std::memcmp(plain, nothing, 64), 0) << "uninitialised blocks carry a fill pattern";
    ExFreePoolWithTag(zeroed, kTag);
    ExFreePoolWithTag(plain, kTag);
    ExFreePoolWithTag(zero, kTag);
}

TEST(PoolTest, BadRequestsGiveNull)
{
    // Exactly one kind of pool has to be named: both together and neither are refused.
    EXPECT_EQ(ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_PAGED, 8, kTag), nullptr);
    EXPECT_EQ(ExAllocatePool2(0, 8, kTag), nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(DontUseThisType, 8, kTag), nullptr);
    // 2^40 bytes is 1 TiB. The SIZE_T operand matters, since shifting a 32-bit value that far is
    // undefined.
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T{1} << 40, kTag), nullptr);
}

TEST(PoolTest, BlocksLieInTheKernelArenaApartFromUserMemory)
{
    PVOID block = ExAllocatePoolWithTag(NonPagedPoolNx, 4096, kTag);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(block) % 16, 0u);
    EXPECT_TRUE(KzWdmIsKernelAddress(block, 4096));
    auto user = std::make_unique<char[]>(64);
    EXPECT_FALSE(KzWdmIsKernelAddress(user.get(), 64));
    int local = 0;
    EXPECT_FALSE(KzWdmIsKernelAddress(&local, sizeof local));
    ExFreePoolWithTag(block, kTag);
}

TEST(PoolTest, ObjectsCountReferencesAndRunTheirDeleteRoutineAtZero)
{
    // Static so that the lambda can reach it without a capture; only a captureless lambda converts
    // to the plain function pointer the type holds.
    static int deleted = 0;
    static OBJECT_TYPE type{"Test", [](PVOID) { ++deleted; }};
    PVOID object = nullptr;
    ASSERT_EQ(KzObCreateObject(&type, 24, &object), STATUS_SUCCESS);
    EXPECT_EQ(KzObGetObjectType(object), &type);
    // Creation gave the first reference, so this one makes two, and the handle below makes three.
    EXPECT_EQ(ObReferenceObject(object), 2);
    HANDLE handle = nullptr;
    ASSERT_EQ(KzObInsertObject(object, 0, &handle), STATUS_SUCCESS);
    EXPECT_EQ(KzObGetReferenceCount(object), 3);
    PVOID byHandle = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, &type, KernelMode, &byHandle, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(byHandle, object);
    // The type is wrong here and the access mode below; neither failed call adds a reference.
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &byHandle, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, &type, UserMode, &byHandle, nullptr), STATUS_INVALID_HANDLE)
        << "kernel handles are out of user mode's reach";
    // The three pointer references come from the creation, ObReferenceObject and the successful
    // lookup by handle. The handle's own remains, so the delete routine waits for ZwClose.
    ObDereferenceObject(object);
    ObDereferenceObject(object);
    ObDereferenceObject(object);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
}

} // namespace
