// Pool memory with the framework's tag.
#include "KzkList.h"
#include "KzkPool.h"

void* KzkAllocatePool(SIZE_T size)
{
    return ExAllocatePoolWithTag(NonPagedPool, size, kKzkPoolTag);
}

void* KzkAllocatePagedPool(SIZE_T size)
{
    return ExAllocatePoolWithTag(PagedPool, size, kKzkPoolTag);
}

void KzkFreePool(void* block)
{
    if (block != nullptr)
        ExFreePoolWithTag(block, kKzkPoolTag);
}

CKzkPoolAllocator& KzkNonPagedAllocator()
{
    // Stateless: one per driver serves every list.
    static CKzkNonPagedPoolAllocator allocator;
    return allocator;
}

CKzkPoolAllocator& KzkPagedAllocator()
{
    static CKzkPagedPoolAllocator allocator;
    return allocator;
}
