// A list of shared work objects by type and instance, each with a count of users. The
// list keeps a reference of its own on every object it lists, so a listed object stays
// valid whatever its users do with their own references, and releases it when the last
// user gives the object back.
#pragma once

#include <new>
#include <vector>

#include <KzResultCodes.h>
#include <KzSync.h>

template <class T>
class TKzqWorkList
{
public:
    TKzqWorkList() = default;
    // Releases the list's references; objects still held by users live on.
    ~TKzqWorkList()
    {
        for (SEntry& entry : m_asEntries)
            entry.pObject->Release();
    }
    TKzqWorkList(const TKzqWorkList&) = delete;
    TKzqWorkList& operator=(const TKzqWorkList&) = delete;

    // The listed object of the type (its described type, or its alias type where it has
    // one) and instance with a new reference and one user more. Else, under the list's
    // lock, make(&made, &describedType, &aliasType) makes one; the list keeps its creation
    // reference and hands it out with one of the caller's own. A failure of make is
    // returned; a success without an object is KZ_E_FAIL. KZ_E_INVALID_PARAMETER for a
    // null output.
    template <class TMake>
    HRESULT Get(ULONG type, ULONG instance, T** object, TMake make)
    {
        if (object == nullptr)
            return KZ_E_INVALID_PARAMETER;
        *object = nullptr;
        CKzAutoLock lock(&m_oLock);
        for (SEntry& entry : m_asEntries)
            if ((entry.ulDescribedType == type || (entry.ulAliasType != 0 && entry.ulAliasType == type)) &&
                entry.ulInstance == instance) {
                entry.pObject->AddRef();
                ++entry.ulUsers;
                *object = entry.pObject;
                return S_OK;
            }
        T* made = nullptr;
        ULONG describedType = type;
        ULONG aliasType = 0;
        const HRESULT hr = make(&made, &describedType, &aliasType);
        if (FAILED(hr))
            return hr;
        if (made == nullptr)
            return KZ_E_FAIL;
        try {
            m_asEntries.push_back(SEntry{made, describedType, aliasType, instance, 1});
        } catch (const std::bad_alloc&) {
            made->Release();
            return KZ_E_OUT_OF_MEMORY;
        }
        made->AddRef();
        *object = made;
        return S_OK;
    }

    // One user less and the caller's reference released; at no user left the entry goes
    // with the list's reference. KZ_E_INVALID_PARAMETER for null, KZ_E_NOT_FOUND for an
    // object never handed out.
    HRESULT Release(T* object)
    {
        if (object == nullptr)
            return KZ_E_INVALID_PARAMETER;
        CKzAutoLock lock(&m_oLock);
        for (auto entry = m_asEntries.begin(); entry != m_asEntries.end(); ++entry) {
            if (entry->pObject != object)
                continue;
            object->Release();
            if (--entry->ulUsers == 0) {
                m_asEntries.erase(entry);
                object->Release();
            }
            return S_OK;
        }
        return KZ_E_NOT_FOUND;
    }

    // The listed objects whose described type is the type.
    ULONG GetCountOfType(ULONG type)
    {
        CKzAutoLock lock(&m_oLock);
        ULONG found = 0;
        for (const SEntry& entry : m_asEntries)
            found += entry.ulDescribedType == type ? 1 : 0;
        return found;
    }

    ULONG GetEntryCount()
    {
        CKzAutoLock lock(&m_oLock);
        return static_cast<ULONG>(m_asEntries.size());
    }

private:
    struct SEntry
    {
        T* pObject;  // the list's own reference
        ULONG ulDescribedType;
        ULONG ulAliasType;
        ULONG ulInstance;
        ULONG ulUsers;
    };

    CKzCriticalSection m_oLock;
    std::vector<SEntry> m_asEntries;
};
