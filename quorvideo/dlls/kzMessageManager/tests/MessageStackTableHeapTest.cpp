// The stack table and the heap: once a thread owns a stack, posting and reading its
// messages make no heap call; when no stack can be made the operations answer
// KZ_E_OUT_OF_MEMORY and work again once memory is back.
//
// The program replaces the global allocation functions: every call is counted per thread,
// and a byte limit makes larger requests fail, as when memory runs out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "KzMessage.h"
#include "KzResultCodes.h"
#include "MessageStackTable.h"

// --- the program's allocation functions ---

namespace {

std::atomic<size_t> g_heapByteLimit{0};   // requests above this many bytes fail (0: no limit)
thread_local size_t t_heapCalls = 0;

void* HeapAllocate(size_t size) noexcept
{
    ++t_heapCalls;
    const size_t limit = g_heapByteLimit.load(std::memory_order_relaxed);
    if (limit != 0 && size > limit)
        return nullptr;
    return std::malloc(size != 0 ? size : 1);
}

void* HeapAllocateOrThrow(size_t size)
{
    void* p = HeapAllocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void HeapFree(void* p) noexcept
{
    ++t_heapCalls;
    std::free(p);
}

} // namespace

void* operator new(size_t size) { return HeapAllocateOrThrow(size); }
void* operator new[](size_t size) { return HeapAllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return HeapAllocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return HeapAllocate(size); }
void operator delete(void* p) noexcept { HeapFree(p); }
void operator delete[](void* p) noexcept { HeapFree(p); }
void operator delete(void* p, size_t) noexcept { HeapFree(p); }
void operator delete[](void* p, size_t) noexcept { HeapFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { HeapFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { HeapFree(p); }

namespace {

// Lifts the byte limit when a test ends, also after a failed assertion.
struct SHeapLimit
{
    explicit SHeapLimit(size_t bytes) { g_heapByteLimit = bytes; }
    ~SHeapLimit() { g_heapByteLimit = 0; }
    void Lift() { g_heapByteLimit = 0; }
};

HRESULT Post(CMessageStackTable& table, HRESULT code, IUnknown* payload = nullptr)
{
    CKzMessage message(0, 1, code, payload);
    SKzMessageDetails details;
    message.GetDetails(&details);
    details.nLine = 12;
    return table.Push(&message, &details);
}

TEST(KzMessageStackTableHeap, PostingOnAnOwnedStackMakesNoHeapCall)
{
    CMessageStackTable table(nullptr, 1, 8);
    ASSERT_EQ(Post(table, 1), S_OK);   // enters the pooled stack for the thread

    const size_t before = t_heapCalls;
    for (LONG code = 2; code <= 40; ++code)
        ASSERT_EQ(Post(table, code), S_OK);
    IKzMessage* last = nullptr;
    ASSERT_EQ(table.GetLastMessage(&last), S_OK);
    EXPECT_EQ(t_heapCalls, before);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetCode(), 40);
}

TEST(KzMessageStackTableHeap, WithoutMemoryForAStackOperationsAnswerOutOfMemory)
{
    CMessageStackTable table(nullptr, 0, 8);
    SHeapLimit limit(64);
    EXPECT_EQ(Post(table, 1), KZ_E_OUT_OF_MEMORY);
    IKzMessage* last = reinterpret_cast<IKzMessage*>(&table);
    EXPECT_EQ(table.GetLastMessage(&last), KZ_E_OUT_OF_MEMORY);
    EXPECT_EQ(last, nullptr);
    IKzMessageStack* stack = reinterpret_cast<IKzMessageStack*>(&table);
    EXPECT_EQ(table.GetThreadStack(&stack), KZ_E_OUT_OF_MEMORY);
    EXPECT_EQ(stack, nullptr);
    USHORT id = 0;
    EXPECT_EQ(table.Detach(&id), KZ_E_OUT_OF_MEMORY);
    EXPECT_EQ(table.Attach(1), KZ_E_INVALID_PARAMETER);   // the failed detach entered nothing

    limit.Lift();
    ASSERT_EQ(Post(table, 2), S_OK);
    ASSERT_EQ(table.GetLastMessage(&last), S_OK);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetCode(), 2);
}

} // namespace
