// Pool memory with the framework's tag, the allocator interface of the containers, and
// the base of every framework object allocated from pool.
#pragma once

#include <wdm.h>

// "ZUL": the tag's bytes in memory are 'Z', 'U', 'L', 0.
constexpr ULONG kKzkPoolTag = 0x004C555Au;

// Non-paged, framework tag; null on failure.
void* KzkAllocatePool(SIZE_T size);
// Paged, framework tag; null on failure.
void* KzkAllocatePagedPool(SIZE_T size);
// Frees a block of either pool; ignores null.
void KzkFreePool(void* block);

// Allocator of the containers' nodes.
class CKzkPoolAllocator {
public:
    virtual ~CKzkPoolAllocator() = default;
    virtual void* Allocate(SIZE_T size) = 0;
    virtual void Free(void* block, SIZE_T size) = 0;
};

class CKzkNonPagedPoolAllocator final : public CKzkPoolAllocator {
public:
    void* Allocate(SIZE_T size) override { return KzkAllocatePool(size); }
    void Free(void* block, SIZE_T) override { KzkFreePool(block); }
};

class CKzkPagedPoolAllocator final : public CKzkPoolAllocator {
public:
    void* Allocate(SIZE_T size) override { return KzkAllocatePagedPool(size); }
    void Free(void* block, SIZE_T) override { KzkFreePool(block); }
};

// Framework objects come from non-paged pool with the framework tag; a failed allocation
// gives a null object (the constructor does not run).
class CKzkPoolObject {
public:
    virtual ~CKzkPoolObject() = default;

    static void* operator new(size_t size) noexcept { return KzkAllocatePool(size); }
    static void operator delete(void* block) noexcept { KzkFreePool(block); }
    // Placement form for objects built in storage their owner provides.
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};
