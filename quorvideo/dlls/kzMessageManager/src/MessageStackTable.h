// The stack table: which stack belongs to which thread, the detached message contexts and
// the pool of free stacks. Stacks circulate between the pool, the thread map and the
// context map, each place holding the table's reference, and every stack that goes back
// to the pool is reset first. Every operation holds the table's critical section.
#pragma once

#include <IKzMessageManager.h>
#include <deque>
#include <map>

#include "KzSync.h"
#include "MessageStack.h"

class CMessageStackTable
{
public:
    // Takes a reference on the log manager when there is one and prepares initialContexts
    // stacks of the capacity (2..127) in the pool.
    CMessageStackTable(IKzLogManager* logManager, UCHAR initialContexts, INT8 capacity);
    ~CMessageStackTable();
    CMessageStackTable(const CMessageStackTable&) = delete;
    CMessageStackTable& operator=(const CMessageStackTable&) = delete;

    // Pushes onto the calling thread's stack. KZ_E_OUT_OF_MEMORY when the thread has no
    // stack and none can be made.
    HRESULT Push(IKzMessage* message, const SKzMessageDetails* details);
    // The thread's stack, reset, goes back to the pool.
    void ReleaseThreadStack();
    // The newest message of the thread (null when none).
    HRESULT GetLastMessage(IKzMessage** message);
    // The thread's stack with a reference for the caller.
    HRESULT GetThreadStack(IKzMessageStack** stack);
    // Moves the thread's stack into the context map under a new 16-bit identifier; a stack
    // already entered under that identifier goes back to the pool.
    HRESULT Detach(USHORT* contextId);
    // Makes the context's stack the thread's own; the thread's previous stack goes back to
    // the pool. KZ_E_INVALID_PARAMETER, with the thread's stack left in place, for an
    // identifier that is not in the context map.
    HRESULT Attach(USHORT contextId);
    // Writes every message of every stack (threads, then contexts, each in identifier
    // order) to the file; nothing is written for INVALID_HANDLE_VALUE. The first failed
    // write ends the writing and gives the result.
    HRESULT Dump(HANDLE file);

private:
    // The calling thread's stack, entered for it from the pool (or newly made) when it
    // has none; null when that fails. Under the lock.
    CMessageStack* FindThreadStack();
    // A stack from the pool's back, or a new one; null when none can be made.
    CMessageStack* TakeFromPool();
    // Resets the stack and puts it on the pool's back (or lets it go when the pool cannot
    // grow).
    void ReturnToPool(CMessageStack* stack);

    CKzCriticalSection m_oLock;
    std::map<DWORD, CMessageStack*> m_oThreadStacks;
    std::map<USHORT, CMessageStack*> m_oContextStacks;
    std::deque<CMessageStack*> m_oPool;
    volatile LONG m_lContextCounter;
    INT8 m_cCapacity;
    IKzLogManager* m_pLogManager;
};
