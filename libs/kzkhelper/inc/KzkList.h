// The framework's doubly linked lists: nodes hold a copy of the payload and come from
// the list's allocator. Lists take no lock; their owners guard them.
#pragma once

#include <new>

#include "KzkPool.h"
#include "KzkStatus.h"

template <typename T>
struct SKzkListNode {
    T payload;
    SKzkListNode* next;
    SKzkListNode* previous;
    UCHAR owned;
};

template <typename T>
class CKzkList {
public:
    typedef SKzkListNode<T> Node;

    explicit CKzkList(CKzkPoolAllocator& allocator) : m_allocator(&allocator) {}
    ~CKzkList() { RemoveAll(); }
    CKzkList(const CKzkList&) = delete;
    CKzkList& operator=(const CKzkList&) = delete;

    // Appends a copy of the payload at the tail; false when no node can be allocated.
    bool Append(const T& payload)
    {
        void* block = m_allocator->Allocate(sizeof(Node));
        if (block == nullptr)
            return false;
        Node* node = static_cast<Node*>(block);
        new (&node->payload) T(payload);
        node->next = nullptr;
        node->previous = m_tail;
        node->owned = 1;
        if (m_tail != nullptr)
            m_tail->next = node;
        else
            m_head = node;
        m_tail = node;
        ++m_count;
        return true;
    }

    // Unlinks the node and frees it when the list owns it; false for a null node or an
    // empty list.
    bool Remove(Node* node)
    {
        if (node == nullptr || m_count == 0)
            return false;
        if (node->previous != nullptr)
            node->previous->next = node->next;
        else
            m_head = node->next;
        if (node->next != nullptr)
            node->next->previous = node->previous;
        else
            m_tail = node->previous;
        --m_count;
        if (node->owned) {
            node->payload.~T();
            m_allocator->Free(node, sizeof(Node));
        }
        return true;
    }

    void RemoveAll()
    {
        while (m_head != nullptr)
            Remove(m_head);
    }

    ULONG Count() const { return m_count; }
    Node* Head() const { return m_head; }
    Node* Tail() const { return m_tail; }

private:
    ULONG m_count = 0;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    CKzkPoolAllocator* m_allocator;
};

// A list of pointers (32-byte nodes).
class CKzkPtrList : public CKzkList<void*> {
public:
    explicit CKzkPtrList(CKzkPoolAllocator& allocator) : CKzkList<void*>(allocator) {}

    // STATUS_SUCCESS, or kKzkStatusAddListItemError when no node can be allocated.
    NTSTATUS Add(void* pointer) { return Append(pointer) ? STATUS_SUCCESS : kKzkStatusAddListItemError; }
};
static_assert(sizeof(SKzkListNode<void*>) == 32, "pointer list nodes are 32 bytes");

// The process-wide stateless allocators that lists refer to.
CKzkPoolAllocator& KzkNonPagedAllocator();
CKzkPoolAllocator& KzkPagedAllocator();
