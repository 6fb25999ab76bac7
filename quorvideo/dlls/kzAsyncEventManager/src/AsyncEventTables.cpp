// The registered events of the async event manager and its event set.
#include "AsyncEventTables.h"

#include <algorithm>

#include "KzResultCodes.h"

namespace {

constexpr size_t kInitialCapacity = 32;
constexpr size_t kCapacityStep = 32;
constexpr size_t kSparePlaces = 6;

} // namespace

CAsyncEventTables::CAsyncEventTables(CKzHandleSyncObject* stopEvent, CKzHandleSyncObject* changeEvent,
                                     CKzHandleSyncObject* graphEvent)
    : m_iFirstTimeSpanIndex(kFirstPunctualIndex), m_lNextId(1)
{
    m_vEventSet.reserve(kInitialCapacity);
    m_vEventSet.push_back(stopEvent);
    m_vEventSet.push_back(changeEvent);
    m_vEventSet.push_back(graphEvent);
}

CAsyncEventTables::~CAsyncEventTables() = default;

std::unique_ptr<CKzHandleSyncObject> CAsyncEventTables::CreateOrOpenEvent(LPCSTR name)
{
    HANDLE handle = CreateEventA(KzSharedObjectSecurity(), FALSE, FALSE, name);
    if (!handle)
        handle = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (!handle)
        return nullptr;
    // The object keeps a duplicate; the handle opened here is closed in every case.
    struct SCloseHandle
    {
        HANDLE handle;
        ~SCloseHandle() { CloseHandle(handle); }
    } close{handle};
    return std::make_unique<CKzHandleSyncObject>(handle);
}

bool CAsyncEventTables::HasRoomFor(INT count) const
{
    return m_vEventSet.size() + static_cast<size_t>(count) <= MAXIMUM_WAIT_OBJECTS;
}

void CAsyncEventTables::ReserveEventSet(INT count)
{
    const size_t needed = m_vEventSet.size() + static_cast<size_t>(count);
    size_t capacity = m_vEventSet.capacity();
    while (capacity < needed + kSparePlaces)
        capacity += kCapacityStep;
    m_vEventSet.reserve(capacity);
}

HRESULT CAsyncEventTables::RegisterPunctualEvent(LPCSTR name, LONG* id)
{
    for (SPunctualEntry& entry : m_vPunctualEntries) {
        if (entry.strName == name) {
            ++entry.lCount;
            *id = entry.lId;
            return S_OK;
        }
    }
    if (!HasRoomFor(1))
        return KZ_E_POOL_FULL;

    const LONG newId = m_lNextId++;
    std::unique_ptr<CKzHandleSyncObject> event = CreateOrOpenEvent(name);
    if (!event)
        return KZ_E_INVALID_PARAMETER;
    SPunctualEntry entry{newId, name, std::move(event),
                         TKzConditionHolder<CKzPunctualEventCondition>(new CKzPunctualEventCondition(newId)), 1};
    ReserveEventSet(1);
    m_vPunctualEntries.reserve(m_vPunctualEntries.size() + 1);

    // Nothing below throws: the room was made above.
    CKzHandleSyncObject* object = entry.pEvent.get();
    m_vPunctualEntries.push_back(std::move(entry));
    m_vEventSet.insert(m_vEventSet.begin() + m_iFirstTimeSpanIndex, object);
    ++m_iFirstTimeSpanIndex;
    *id = newId;
    return S_OK;
}

HRESULT CAsyncEventTables::UnregisterPunctualEvent(LONG id)
{
    auto entry = std::find_if(m_vPunctualEntries.begin(), m_vPunctualEntries.end(),
                              [id](const SPunctualEntry& e) { return e.lId == id; });
    if (entry == m_vPunctualEntries.end())
        return KZ_E_INVALID_PARAMETER;
    if (--entry->lCount > 0)
        return S_OK;
    const INT k = static_cast<INT>(entry - m_vPunctualEntries.begin());
    m_vEventSet.erase(m_vEventSet.begin() + kFirstPunctualIndex + k);
    --m_iFirstTimeSpanIndex;
    m_vPunctualEntries.erase(entry);
    return S_OK;
}

HRESULT CAsyncEventTables::RegisterTimeSpanEvent(LPCSTR startName, LPCSTR endName, LPCSTR inSpanName, LONG* id)
{
    for (STimeSpanEntry& entry : m_vTimeSpanEntries) {
        if (entry.strStartName == startName) {
            if (entry.strEndName != endName || entry.strInSpanName != inSpanName)
                return KZ_E_FAIL;
            ++entry.lCount;
            *id = entry.lId;
            return S_OK;
        }
    }
    if (!HasRoomFor(3))
        return KZ_E_POOL_FULL;

    const LONG newId = m_lNextId++;
    STimeSpanEntry entry{newId, startName, endName, inSpanName, nullptr, nullptr, nullptr, {}, 1};
    try {
        entry.pInSpanEvent = std::make_unique<CKzEvent>(inSpanName, false);
    } catch (const CKzEventException&) {
        // A name held by another kind of object, or one the namespace refuses.
        return KZ_E_FAIL;
    }
    for (LONG phase = keKzTimeSpanStart; phase <= keKzTimeSpanInSpan; ++phase)
        entry.pConditions[phase].reset(new CKzTimeSpanEventCondition(newId, phase));
    entry.pStartEvent = CreateOrOpenEvent(startName);
    if (!entry.pStartEvent)
        return KZ_E_FAIL;
    entry.pEndEvent = CreateOrOpenEvent(endName);
    if (!entry.pEndEvent)
        return KZ_E_FAIL;
    ReserveEventSet(3);
    m_vTimeSpanEntries.reserve(m_vTimeSpanEntries.size() + 1);

    // Nothing below throws: the room was made above. The span starts closed.
    CKzHandleSyncObject* start = entry.pStartEvent.get();
    CKzHandleSyncObject* end = entry.pEndEvent.get();
    m_vTimeSpanEntries.push_back(std::move(entry));
    m_vEventSet.push_back(start);
    m_vEventSet.push_back(end);
    m_vEventSet.push_back(end);
    *id = newId;
    return S_OK;
}

HRESULT CAsyncEventTables::UnregisterTimeSpanEvent(LONG id)
{
    auto entry = std::find_if(m_vTimeSpanEntries.begin(), m_vTimeSpanEntries.end(),
                              [id](const STimeSpanEntry& e) { return e.lId == id; });
    if (entry == m_vTimeSpanEntries.end())
        return KZ_E_INVALID_PARAMETER;
    if (--entry->lCount > 0)
        return S_OK;
    const INT first = m_iFirstTimeSpanIndex + 3 * static_cast<INT>(entry - m_vTimeSpanEntries.begin());
    m_vEventSet.erase(m_vEventSet.begin() + first, m_vEventSet.begin() + first + 3);
    m_vTimeSpanEntries.erase(entry);
    return S_OK;
}

const IKzObservationCondition* CAsyncEventTables::OnEventSignalled(INT index)
{
    if (index < kFirstPunctualIndex || index >= GetEventCount())
        return nullptr;
    if (index < m_iFirstTimeSpanIndex)
        return m_vPunctualEntries[static_cast<size_t>(index - kFirstPunctualIndex)].pCondition.get();

    const INT k = (index - m_iFirstTimeSpanIndex) / 3;
    const INT phase = (index - m_iFirstTimeSpanIndex) % 3;
    STimeSpanEntry& entry = m_vTimeSpanEntries[static_cast<size_t>(k)];
    CKzHandleSyncObject*& watched = m_vEventSet[static_cast<size_t>(m_iFirstTimeSpanIndex + 3 * k + 2)];
    if (phase == keKzTimeSpanStart)
        watched = entry.pInSpanEvent.get();
    else if (phase == keKzTimeSpanEnd)
        watched = entry.pEndEvent.get();
    return entry.pConditions[phase].get();
}
