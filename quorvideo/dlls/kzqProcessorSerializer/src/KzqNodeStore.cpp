#include "KzqNodeStore.h"

#include <algorithm>

CKzqNodeStore::~CKzqNodeStore()
{
    // Blocks still in use belong to a container that outlived its store: they are its own to
    // free, and only the free list is released here.
    while (m_pFree) {
        SFreeBlock* block = m_pFree;
        m_pFree = block->pNext;
        ::operator delete(block);
    }
}

void* CKzqNodeStore::Allocate(size_t bytes)
{
    const size_t size = std::max(bytes, sizeof(SFreeBlock));
    if (m_cbBlock == 0)
        m_cbBlock = size;
    if (size != m_cbBlock)
        return ::operator new(bytes);
    if (m_pFree) {
        SFreeBlock* block = m_pFree;
        m_pFree = block->pNext;
        --m_cFree;
        return block;
    }
    void* block = ::operator new(m_cbBlock);
    ++m_cBlocks;
    return block;
}

void CKzqNodeStore::Free(void* block, size_t bytes)
{
    if (!block)
        return;
    if (std::max(bytes, sizeof(SFreeBlock)) != m_cbBlock) {
        ::operator delete(block);
        return;
    }
    SFreeBlock* free = static_cast<SFreeBlock*>(block);
    free->pNext = m_pFree;
    m_pFree = free;
    ++m_cFree;
}
