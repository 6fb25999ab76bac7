// The locked record queue: a double-ended queue of records under a critical section that
// keeps three events for the threads around it: not-empty (manual reset) while it holds
// records, empty (manual reset) while it holds none, and found (auto reset) when a record
// carrying the key declared with SetWanted is queued. Waiting happens outside the queue,
// on the event handles, so no waiter holds the lock.
//
// R must be copy-constructible and destructible; TKeyOf is a function object giving a
// record's signed 32-bit key (LONG operator()(const R&) const). TEventCreator makes the
// events (static HANDLE Create(BOOL manualReset, BOOL initialState), null on failure).
//
// Construction throws CKzEventException when an event cannot be created, after closing
// those already made, so no queue without its events is ever used. A push that cannot
// obtain memory returns false and leaves the queue as it was.
#pragma once

#include <windows.h>

#include <deque>
#include <new>
#include <optional>

#include "KzExceptions.h"
#include "KzSync.h"

// Unnamed events with default security.
struct SKzUnnamedEventCreator
{
    static HANDLE Create(BOOL manualReset, BOOL initialState)
    {
        return CreateEventA(nullptr, manualReset, initialState, nullptr);
    }
};

template <typename R, typename TKeyOf, typename TEventCreator = SKzUnnamedEventCreator>
class TKzLockedRecordQueue
{
public:
    TKzLockedRecordQueue()
    {
        m_hNotEmpty = TEventCreator::Create(TRUE, FALSE);
        m_hEmpty = m_hNotEmpty ? TEventCreator::Create(TRUE, TRUE) : nullptr;
        m_hFound = m_hEmpty ? TEventCreator::Create(FALSE, FALSE) : nullptr;
        if (!m_hFound)
        {
            CloseEvents();
            throw CKzEventException("TKzLockedRecordQueue::TKzLockedRecordQueue -> could not create an event");
        }
    }

    ~TKzLockedRecordQueue() { CloseEvents(); }

    TKzLockedRecordQueue(const TKzLockedRecordQueue&) = delete;
    TKzLockedRecordQueue& operator=(const TKzLockedRecordQueue&) = delete;

    // Appends a copy; false (queue unchanged) when memory cannot be obtained.
    bool PushBack(const R& record) { return Push(record, true); }

    // Inserts a copy before the first record; false (queue unchanged) when memory cannot
    // be obtained.
    bool PushFront(const R& record) { return Push(record, false); }

    // Keeps a copy of record as the wanted one; true, with found set, when a queued record
    // already carries its key; otherwise found is reset and the pushes keep looking.
    bool SetWanted(const R& record)
    {
        CKzAutoLock lock(&m_oLock);
        m_oWanted = record;
        if (HoldsWantedKey())
        {
            SetEvent(m_hFound);
            m_bSearching = false;
            return true;
        }
        ResetEvent(m_hFound);
        m_bSearching = true;
        return false;
    }

    // Moves the first record into out; false, out untouched, when the queue is empty.
    bool PopFront(R& out)
    {
        std::optional<R> taken;
        {
            CKzAutoLock lock(&m_oLock);
            if (m_oRecords.empty())
                return false;
            taken.emplace(m_oRecords.front());
            m_oRecords.pop_front();
            if (m_oRecords.empty())
            {
                ResetEvent(m_hNotEmpty);
                SetEvent(m_hEmpty);
            }
        }
        // The caller's record is assigned outside the lock.
        out = *taken;
        return true;
    }

    HANDLE GetNotEmptyEvent() const { return m_hNotEmpty; }
    HANDLE GetEmptyEvent() const { return m_hEmpty; }
    HANDLE GetFoundEvent() const { return m_hFound; }

private:
    bool Push(const R& record, bool back)
    {
        CKzAutoLock lock(&m_oLock);
        try
        {
            // The standard queue gives the strong guarantee for a single insertion at
            // either end: on failure nothing has changed.
            if (back)
                m_oRecords.push_back(record);
            else
                m_oRecords.push_front(record);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        SetEvent(m_hNotEmpty);
        ResetEvent(m_hEmpty);
        if (m_bSearching && HoldsWantedKey())
        {
            SetEvent(m_hFound);
            m_bSearching = false;
        }
        return true;
    }

    bool HoldsWantedKey() const
    {
        const TKeyOf keyOf{};
        const LONG wanted = keyOf(m_oWanted);
        for (const R& queued : m_oRecords)
            if (keyOf(queued) == wanted)
                return true;
        return false;
    }

    void CloseEvents()
    {
        for (HANDLE* event : {&m_hNotEmpty, &m_hEmpty, &m_hFound})
            if (*event)
            {
                CloseHandle(*event);
                *event = nullptr;
            }
    }

    std::deque<R> m_oRecords;
    CKzCriticalSection m_oLock;
    HANDLE m_hNotEmpty = nullptr;
    HANDLE m_hEmpty = nullptr;
    HANDLE m_hFound = nullptr;
    R m_oWanted{};
    bool m_bSearching = false;
};
