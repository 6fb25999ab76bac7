/*
 * Keeps a map from identifier to reference-counted synchronisation object and turns each request
 * into a lookup and a call on the object found. Create makes the object and hands its identifier
 * and names back in the caller's record; later requests name the object by that identifier. The
 * follow relation and the completion of writes live in the objects themselves, so this code only
 * resolves identifiers and keeps the requests apart with one lock.
 */
#include "drivermanagers/KzqSynchroObjectTable.h"

#include <cstring>
#include <new>

#include <KzResultCodes.h>

#include "drivermanagers/KzqSynchronization.h"

namespace
{
// Sequences tried when named events of the same names already exist (another table of
// this process created them on the same thread).
constexpr int kNameAttempts = 64;
}  // namespace

CKzqSynchroObjectTable::CKzqSynchroObjectTable() : m_ui64CreationCounter(0) {}

CKzqSynchroObjectTable::~CKzqSynchroObjectTable()
{
    // Any order will do: a source released before its follower lives on through the follower's
    // reference and goes when that follower is destroyed.
    for (auto& [identifier, object] : m_oObjects)
        object->NonDelegatingRelease();
    m_oObjects.clear();
}

CKzqSynchronization* CKzqSynchroObjectTable::Find(ULONGLONG identifier) const
{
    // Takes no lock itself, so the caller must already hold m_oLock.
    auto entry = m_oObjects.find(identifier);
    return entry == m_oObjects.end() ? nullptr : entry->second;
}

HRESULT CKzqSynchroObjectTable::Create(SKzSynchroObjectCreate* request, DWORD processId, DWORD threadId)
{
    const ULONG kind = request->dwRecordKind;
    if (kind < keKzSynchroObjectNormal || kind > keKzSynchroObjectNoEvents)
        return KZ_E_INVALID_PARAMETER;

    CKzAutoLock lock(&m_oLock);
    CKzqSynchronization* object = nullptr;
    // The counter moves on with each attempt, so a retry gets new names: if sequence 5 is taken, 6
    // is tried next.
    for (int attempt = 0; attempt < kNameAttempts && !object; ++attempt) {
        bool nameTaken = false;
        HRESULT hr = S_OK;
        auto* candidate = new (std::nothrow)
            CKzqSynchronization(processId, threadId, kind, m_ui64CreationCounter++, &nameTaken, &hr);
        if (!candidate)
            return KZ_E_FAIL;
        if (SUCCEEDED(hr)) {
            object = candidate;
            break;
        }
        // The constructor ran although it reported failure, so the candidate is let go by its
        // reference and its destructor closes an event already made. Only a name clash is worth
        // another attempt.
        candidate->NonDelegatingRelease();
        if (!nameTaken)
            return KZ_E_FAIL;
    }
    if (!object)
        return KZ_E_FAIL;

    // The creation reference passes to the map here.
    m_oObjects.emplace(object->GetIdentifier(), object);
    std::memcpy(request->szReadDoneEventName, object->GetReadName(), KZ_SYNCHRO_EVENT_NAME_BYTES);
    std::memcpy(request->szWriteDoneEventName, object->GetWriteName(), KZ_SYNCHRO_EVENT_NAME_BYTES);
    // The address points into the object, so it is valid only while the object lives.
    request->ui64RecordAddress = reinterpret_cast<ULONG_PTR>(object->GetRecord());
    request->ui64Identifier = object->GetIdentifier();
    return S_OK;
}

HRESULT CKzqSynchroObjectTable::Release(ULONGLONG identifier)
{
    CKzAutoLock lock(&m_oLock);
    auto entry = m_oObjects.find(identifier);
    if (entry == m_oObjects.end())
        return KZ_E_INVALID_PARAMETER;
    CKzqSynchronization* object = entry->second;
    // From here on the identifier is refused, even if followers keep the object alive.
    m_oObjects.erase(entry);
    object->NonDelegatingRelease();
    return S_OK;
}

HRESULT CKzqSynchroObjectTable::WriteCompleted(ULONGLONG identifier)
{
    CKzAutoLock lock(&m_oLock);
    CKzqSynchronization* object = Find(identifier);
    if (!object)
        return KZ_E_INVALID_PARAMETER;
    return object->WriteCompleted();
}

HRESULT CKzqSynchroObjectTable::AssignAlias(ULONGLONG aliasIdentifier, ULONGLONG referenceIdentifier)
{
    CKzAutoLock lock(&m_oLock);
    CKzqSynchronization* alias = Find(aliasIdentifier);
    if (!alias)
        return KZ_E_INVALID_PARAMETER;
    CKzqSynchronization* reference = Find(referenceIdentifier);
    if (!reference)
        return KZ_E_FAIL;
    return alias->Follow(reference);
}

HRESULT CKzqSynchroObjectTable::FlushAlias(ULONGLONG aliasIdentifier, ULONGLONG referenceIdentifier)
{
    CKzAutoLock lock(&m_oLock);
    CKzqSynchronization* alias = Find(aliasIdentifier);
    if (!alias)
        return KZ_E_INVALID_PARAMETER;
    // The reference may have been released already: the alias still holds it.
    CKzqSynchronization* reference = Find(referenceIdentifier);
    if (!reference && alias->GetSource() && alias->GetSource()->GetIdentifier() == referenceIdentifier)
        reference = alias->GetSource();
    if (!reference)
        return KZ_E_FAIL;
    return alias->EndFollowing(reference);
}

size_t CKzqSynchroObjectTable::GetObjectCount()
{
    CKzAutoLock lock(&m_oLock);
    return m_oObjects.size();
}
