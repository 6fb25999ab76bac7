// The registered events of the async event manager and the event set its event thread
// waits on, in the order that gives each object its wait index:
//   0 stop, 1 change, 2 graph, 3 .. f - 1 the punctual events in table order, then one
//   triple per time span k: f + 3k start, f + 3k + 1 end, f + 3k + 2 the end again while
//   the span is closed, its in-span event while it is open.
//
// One wait holds at most 64 objects; a registration that would need more is refused with
// KZ_E_POOL_FULL and changes nothing. Ids come from one counter shared by both kinds and
// are never reused. A failed registration leaves the tables and the set as they were.
//
// Not locked: the manager changes the tables only while its event thread is parked, and
// the event thread reads them only between its waits.
#pragma once

#include <IKzAsyncEventManager.h>

#include <memory>
#include <string>
#include <vector>

#include "KzSync.h"

// Gives back the creator's reference of a condition.
struct SKzConditionRelease
{
    void operator()(IKzObservationCondition* condition) const { condition->Release(); }
};
template <class T>
using TKzConditionHolder = std::unique_ptr<T, SKzConditionRelease>;

class CAsyncEventTables
{
public:
    // Index of the first punctual event, after the stop, change and graph events.
    static constexpr INT kFirstPunctualIndex = 3;

    // The set starts as [stop, change, graph]; those three stay the caller's.
    CAsyncEventTables(CKzHandleSyncObject* stopEvent, CKzHandleSyncObject* changeEvent,
                      CKzHandleSyncObject* graphEvent);
    ~CAsyncEventTables();
    CAsyncEventTables(const CAsyncEventTables&) = delete;
    CAsyncEventTables& operator=(const CAsyncEventTables&) = delete;

    // The same name (exact bytes) counts one more registration and gives its id.
    // KZ_E_INVALID_PARAMETER when the event can be neither created nor opened.
    HRESULT RegisterPunctualEvent(LPCSTR name, LONG* id);
    HRESULT UnregisterPunctualEvent(LONG id);
    // The same start name with the same end and in-span names counts one more; with other
    // names KZ_E_FAIL. KZ_E_FAIL too when an event can be neither created nor opened.
    HRESULT RegisterTimeSpanEvent(LPCSTR startName, LPCSTR endName, LPCSTR inSpanName, LONG* id);
    HRESULT UnregisterTimeSpanEvent(LONG id);

    CKzHandleSyncObject** GetEventSet() { return m_vEventSet.data(); }
    INT GetEventCount() const { return static_cast<INT>(m_vEventSet.size()); }
    INT GetFirstTimeSpanIndex() const { return m_iFirstTimeSpanIndex; }

    // The condition to notify for the object at index (3 or more) that the wait reported;
    // a time span's start opens it and its end closes it. Null for any other index.
    const IKzObservationCondition* OnEventSignalled(INT index);

private:
    struct SPunctualEntry
    {
        LONG lId;
        std::string strName;
        std::unique_ptr<CKzHandleSyncObject> pEvent;
        TKzConditionHolder<CKzPunctualEventCondition> pCondition;
        LONG lCount;
    };

    struct STimeSpanEntry
    {
        LONG lId;
        std::string strStartName;
        std::string strEndName;
        std::string strInSpanName;
        std::unique_ptr<CKzEvent> pInSpanEvent;
        std::unique_ptr<CKzHandleSyncObject> pStartEvent;
        std::unique_ptr<CKzHandleSyncObject> pEndEvent;
        TKzConditionHolder<CKzTimeSpanEventCondition> pConditions[3];
        LONG lCount;
    };

    // The named event, created (auto-reset, not signalled) or else opened; null when
    // neither works.
    static std::unique_ptr<CKzHandleSyncObject> CreateOrOpenEvent(LPCSTR name);
    // Room for count more objects, with at least 6 places to spare; made before any change.
    void ReserveEventSet(INT count);
    bool HasRoomFor(INT count) const;

    std::vector<CKzHandleSyncObject*> m_vEventSet;
    INT m_iFirstTimeSpanIndex;
    LONG m_lNextId;
    std::vector<SPunctualEntry> m_vPunctualEntries;
    std::vector<STimeSpanEntry> m_vTimeSpanEntries;
};
