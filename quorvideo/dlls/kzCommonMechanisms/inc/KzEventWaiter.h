// A growable set of waitable objects, waited for together with up to a few extra objects
// for one wait. The objects are not owned: the caller keeps each alive while it is in
// the set. One thread uses a waiter; it has no lock.
#pragma once

#include "KzCommonMechanisms.h"
#include "KzSync.h"

class KZCOMMONMECHANISMS_API CKzEventWaiter
{
public:
    CKzEventWaiter();
    ~CKzEventWaiter();
    CKzEventWaiter(const CKzEventWaiter&) = delete;
    CKzEventWaiter& operator=(const CKzEventWaiter&) = delete;

    // Appends the object, growing the array by 50 places when it is full; its index is
    // stored through index when given. False for a null object.
    bool AddEvent(CKzHandleSyncObject* object, ULONG* index = nullptr);
    // Removes the object's first entry (its index stored through index when given); an
    // object not in the set changes nothing. Then, with more than 100 places free, the
    // array shrinks by 50. False for a null object, true otherwise.
    bool RemoveEvent(const CKzHandleSyncObject* object, ULONG* index = nullptr);
    // Waits for any object of the set or of the extras (placed after the set for this
    // wait only): the signalled object's index (the extras from the set's count on), or
    // -1 when the time-out passed. Throws the exceptions of WaitForAny: more than 64
    // objects or none, a null object, a failed wait.
    int WaitOnEvents(ULONG timeoutMs, ULONG extraCount = 0, CKzHandleSyncObject** extras = nullptr);
    // Empties the set; the array stays.
    void ClearEventWaiter();

private:
    friend class CKzEventWaiterTestAccess;

    // Moves the set into a new array of the given capacity, which then becomes the
    // waiter's (unchanged when the allocation fails).
    void ResizeEventsArray(ULONG capacity);

    CKzHandleSyncObject** m_ppEvents;
    ULONG m_ulCount;
    ULONG m_ulCapacity;
};
