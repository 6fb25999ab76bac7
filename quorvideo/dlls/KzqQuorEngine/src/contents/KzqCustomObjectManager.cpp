/*
 * Keeps a map from GUID to a reference on a caller's object, with one lock around every access to
 * the map. Both detach calls move references into locals declared outside the locked scope, so
 * these are dropped after the lock is released.
 */
#include "contents/KzqCustomObjectManager.h"

#include <cstring>

#include <KzResultCodes.h>

bool CKzqCustomObjectManager::SKzGuidLess::operator()(const GUID& a, const GUID& b) const
{
    // Any consistent order serves the map; this one is bytewise, not numeric.
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

HRESULT CKzqCustomObjectManager::AttachCustomObject(const GUID* guid, IUnknown* object)
{
    if (!guid || !object)
        return KZ_E_INVALID_PARAMETER;
    CKzAutoLock lock(&m_oLock);
    auto [entry, inserted] = m_oObjects.try_emplace(*guid);
    if (!inserted)
        return KZ_E_ALREADY_ATTACHED;
    // The entry is created empty and filled under the same lock, so no other call finds it empty.
    // A duplicate GUID leaves the first object attached.
    entry->second = object;
    return S_OK;
}

HRESULT CKzqCustomObjectManager::DetachCustomObject(const GUID* guid)
{
    if (!guid)
        return KZ_E_INVALID_PARAMETER;
    TKzSmartPtr<IUnknown> detached;
    {
        CKzAutoLock lock(&m_oLock);
        auto entry = m_oObjects.find(*guid);
        if (entry == m_oObjects.end())
            return KZ_E_NOT_FOUND;
        detached = entry->second;
        m_oObjects.erase(entry);
    }
    // The reference goes outside the lock: the object's destruction may call back.
    return S_OK;
}

HRESULT CKzqCustomObjectManager::GetCustomObject(const GUID* guid, IUnknown** object)
{
    if (!guid || !object)
        return KZ_E_INVALID_PARAMETER;
    CKzAutoLock lock(&m_oLock);
    auto entry = m_oObjects.find(*guid);
    if (entry == m_oObjects.end())
        return KZ_E_NOT_FOUND;
    IUnknown* found = entry->second;
    // Taken under the lock, before a concurrent detach can drop the map's reference; the caller
    // must release it.
    found->AddRef();
    *object = found;
    return S_OK;
}

HRESULT CKzqCustomObjectManager::DetachAllCustomObjects()
{
    std::map<GUID, TKzSmartPtr<IUnknown>, SKzGuidLess> detached;
    {
        CKzAutoLock lock(&m_oLock);
        detached.swap(m_oObjects);
    }
    return S_OK;
}
