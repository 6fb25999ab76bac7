// The acknowledgement events of synchronous channel messages. An acknowledgement id
// carries the creating process's id in its high 32 bits and a pool counter in its low
// 32 bits; its event is the named auto-reset event "KZ IPCAckEv 0x%016I64X" of that id,
// which the last recipient of a message sets. Each process keeps one pool of reusable
// elements, and a cache of the events of the ids that it acknowledges.
#pragma once

#include <deque>
#include <map>
#include <memory>

#include "KzSync.h"

// An acknowledgement id with its named event (created, or opened when it exists).
class CKzIPCAcknowledgeEventPoolElement
{
public:
    explicit CKzIPCAcknowledgeEventPoolElement(ULONGLONG id);

    ULONGLONG GetID() const { return m_ui64ID; }
    CKzEvent* GetEvent() { return &m_oEvent; }

    // "KZ IPCAckEv 0x" and the id in 16 upper-case hexadecimal digits.
    static void FormatEventName(ULONGLONG id, char (&name)[128]);

private:
    ULONGLONG m_ui64ID;
    CKzEvent m_oEvent;
};

class CKzIPCAcknowledgeEventPoolManager
{
public:
    // Makes the pool mutex "CKzIPCAcknowledgeEventPoolManagerMutex" and ten elements
    // with counters 1 to 10; the counter is then 11.
    CKzIPCAcknowledgeEventPoolManager();
    ~CKzIPCAcknowledgeEventPoolManager();
    CKzIPCAcknowledgeEventPoolManager(const CKzIPCAcknowledgeEventPoolManager&) = delete;
    CKzIPCAcknowledgeEventPoolManager& operator=(const CKzIPCAcknowledgeEventPoolManager&) = delete;

    // Under the pool mutex: the first free element, otherwise a new one with the next
    // counter. Its event is reset, so a late acknowledgement that reached it after its
    // previous sender stopped waiting cannot release the new sender.
    std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> TakeElement();
    // Under the pool mutex the element goes to the end of the free list; null is ignored.
    // An element whose acknowledgement may still come is not returned but dropped.
    void ReturnElement(std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> element);
    // The event of acknowledgement id a, from the cache or, when absent, made (created or
    // opened) and kept until the pool goes. Every participant of the process shares the
    // cache, so it has a lock of its own. Null for id 0.
    CKzEvent* GetAcknowledgeEvent(ULONGLONG id);

private:
    ULONGLONG MakeID(DWORD counter) const;

    CKzMutex m_oMutex;
    DWORD m_ulProcessID;
    DWORD m_ulCounter;
    std::deque<std::unique_ptr<CKzIPCAcknowledgeEventPoolElement>> m_oFreeElements;
    CKzCriticalSection m_oCacheLock;
    std::map<ULONGLONG, std::unique_ptr<CKzIPCAcknowledgeEventPoolElement>> m_oCache;
};
