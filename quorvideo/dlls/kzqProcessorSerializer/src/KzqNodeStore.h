// The node store of the serializer's queue: freed nodes go onto a free list and are handed
// out again, so that steady-state cueing allocates nothing; their memory goes back only
// when the store is destroyed. The store serves blocks of one size, the size of its first
// request (the queue's node); any other request goes to the global allocator.
//
// The store takes no lock: its owner calls it under the queue lock.
#pragma once

#include <cstddef>
#include <new>

class CKzqNodeStore
{
public:
    CKzqNodeStore() = default;
    ~CKzqNodeStore();
    CKzqNodeStore(const CKzqNodeStore&) = delete;
    CKzqNodeStore& operator=(const CKzqNodeStore&) = delete;

    // Throws std::bad_alloc as operator new does.
    void* Allocate(size_t bytes);
    void Free(void* block, size_t bytes);

    // Blocks the store holds, in use or free.
    size_t GetBlockCount() const { return m_cBlocks; }
    size_t GetFreeCount() const { return m_cFree; }

private:
    struct SFreeBlock
    {
        SFreeBlock* pNext;
    };

    size_t m_cbBlock = 0;
    SFreeBlock* m_pFree = nullptr;
    size_t m_cBlocks = 0;
    size_t m_cFree = 0;
};

// The standard allocator face of a node store, for the queue's container.
template <class T>
class TKzqNodeAllocator
{
public:
    using value_type = T;

    explicit TKzqNodeAllocator(CKzqNodeStore* store) noexcept : m_pStore(store) {}
    template <class U>
    TKzqNodeAllocator(const TKzqNodeAllocator<U>& other) noexcept : m_pStore(other.GetStore())
    {
    }

    T* allocate(size_t count)
    {
        if (count == 1)
            return static_cast<T*>(m_pStore->Allocate(sizeof(T)));
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }
    void deallocate(T* block, size_t count) noexcept
    {
        if (count == 1)
            m_pStore->Free(block, sizeof(T));
        else
            ::operator delete(block);
    }

    CKzqNodeStore* GetStore() const noexcept { return m_pStore; }

    template <class U>
    bool operator==(const TKzqNodeAllocator<U>& other) const noexcept
    {
        return m_pStore == other.GetStore();
    }

private:
    CKzqNodeStore* m_pStore;
};
