// The synchronisation objects of the miscellaneous driver's requests 0x900A240C to
// 0x900A241C, kept in process memory: the software driver manager serves them, and a
// simulated miscellaneous driver can serve the same table. Each request is checked (its
// record size, the identifiers it names) and runs under the table's lock.
//
// An object's identifier is its address; only identifiers of objects the table holds are
// accepted. The table holds the creation reference of every object until its release
// request; followers hold their sources.
#pragma once

#include <map>

#include <KzAVContentRecords.h>
#include <KzSync.h>

class CKzqSynchronization;

class CKzqSynchroObjectTable
{
public:
    CKzqSynchroObjectTable();
    // Releases the objects whose release was never asked.
    ~CKzqSynchroObjectTable();
    CKzqSynchroObjectTable(const CKzqSynchroObjectTable&) = delete;
    CKzqSynchroObjectTable& operator=(const CKzqSynchroObjectTable&) = delete;

    // Creates an object of the record's kind (1 to 3, else KZ_E_INVALID_PARAMETER) for
    // the given process and thread; fills the event names, the record address and the
    // identifier. KZ_E_FAIL when the object cannot be made.
    HRESULT Create(SKzSynchroObjectCreate* request, DWORD processId, DWORD threadId);
    // Gives up the table's reference; KZ_E_INVALID_PARAMETER for an unknown identifier.
    HRESULT Release(ULONGLONG identifier);
    HRESULT WriteCompleted(ULONGLONG identifier);
    // The alias starts or ends following its reference. KZ_E_INVALID_PARAMETER for an
    // unknown alias, KZ_E_FAIL for an unknown reference.
    HRESULT AssignAlias(ULONGLONG aliasIdentifier, ULONGLONG referenceIdentifier);
    HRESULT FlushAlias(ULONGLONG aliasIdentifier, ULONGLONG referenceIdentifier);

    // The number of objects whose release was not asked yet.
    size_t GetObjectCount();

private:
    CKzqSynchronization* Find(ULONGLONG identifier) const;

    CKzCriticalSection m_oLock;
    ULONGLONG m_ui64CreationCounter;
    std::map<ULONGLONG, CKzqSynchronization*> m_oObjects;
};
