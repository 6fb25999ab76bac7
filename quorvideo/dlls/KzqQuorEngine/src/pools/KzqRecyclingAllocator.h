// Container storage that is recycled instead of given back to the heap: every block a
// container frees goes onto a free list of its size and serves the next request of that
// size, so a pool whose lists only grow and shrink within the sizes they reached does not
// call the heap. The storage goes back to the heap when the store is destroyed, after the
// containers that used it.
//
// A store is used by the containers of one lock domain only; it takes no lock itself.
#pragma once

#include <cstddef>
#include <new>

class CKzqRecyclingStore
{
public:
    CKzqRecyclingStore() = default;
    ~CKzqRecyclingStore()
    {
        for (SBucket& bucket : m_aBuckets) {
            while (bucket.pHead) {
                SFreeBlock* next = bucket.pHead->pNext;
                ::operator delete(bucket.pHead);
                bucket.pHead = next;
            }
        }
    }
    CKzqRecyclingStore(const CKzqRecyclingStore&) = delete;
    CKzqRecyclingStore& operator=(const CKzqRecyclingStore&) = delete;

    void* Allocate(std::size_t bytes)
    {
        if (SBucket* bucket = Find(bytes); bucket && bucket->pHead) {
            SFreeBlock* block = bucket->pHead;
            bucket->pHead = block->pNext;
            return block;
        }
        return ::operator new(Rounded(bytes));
    }

    void Deallocate(void* block, std::size_t bytes)
    {
        SBucket* bucket = Find(bytes);
        if (bucket == nullptr) {
            ::operator delete(block);  // more distinct sizes than buckets: not kept
            return;
        }
        SFreeBlock* freed = static_cast<SFreeBlock*>(block);
        freed->pNext = bucket->pHead;
        bucket->pHead = freed;
    }

private:
    struct SFreeBlock
    {
        SFreeBlock* pNext;
    };
    struct SBucket
    {
        std::size_t cbSize = 0;
        SFreeBlock* pHead = nullptr;
    };
    static constexpr std::size_t kBucketCount = 8;

    static std::size_t Rounded(std::size_t bytes) { return bytes < sizeof(SFreeBlock) ? sizeof(SFreeBlock) : bytes; }

    // The bucket of that size, made when a free one is left; null when all are taken.
    SBucket* Find(std::size_t bytes)
    {
        const std::size_t size = Rounded(bytes);
        for (SBucket& bucket : m_aBuckets) {
            if (bucket.cbSize == size)
                return &bucket;
            if (bucket.cbSize == 0) {
                bucket.cbSize = size;
                return &bucket;
            }
        }
        return nullptr;
    }

    SBucket m_aBuckets[kBucketCount];
};

// The standard allocator face over a store, for the containers of the pool.
template <class T>
class TKzqRecyclingAllocator
{
public:
    using value_type = T;

    explicit TKzqRecyclingAllocator(CKzqRecyclingStore* store) noexcept : m_pStore(store) {}
    template <class U>
    TKzqRecyclingAllocator(const TKzqRecyclingAllocator<U>& other) noexcept : m_pStore(other.Store())
    {
    }

    T* allocate(std::size_t count) { return static_cast<T*>(m_pStore->Allocate(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) noexcept { m_pStore->Deallocate(block, count * sizeof(T)); }

    CKzqRecyclingStore* Store() const noexcept { return m_pStore; }

    template <class U>
    bool operator==(const TKzqRecyclingAllocator<U>& other) const noexcept
    {
        return m_pStore == other.Store();
    }

private:
    CKzqRecyclingStore* m_pStore;
};
