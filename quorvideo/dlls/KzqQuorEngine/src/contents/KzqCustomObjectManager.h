// The custom objects that clients attach to an AV content: one object per GUID, each
// holding one reference on its object, under a lock of its own.
#pragma once

#include <map>

#include <unknwn.h>

#include <KzSmartPtr.h>
#include <KzSync.h>

class CKzqCustomObjectManager
{
public:
    CKzqCustomObjectManager() = default;
    ~CKzqCustomObjectManager() = default;
    CKzqCustomObjectManager(const CKzqCustomObjectManager&) = delete;
    CKzqCustomObjectManager& operator=(const CKzqCustomObjectManager&) = delete;

    // KZ_E_INVALID_PARAMETER for a null GUID or object, KZ_E_ALREADY_ATTACHED for a GUID
    // already present (the first object stays).
    HRESULT AttachCustomObject(const GUID* guid, IUnknown* object);
    // KZ_E_INVALID_PARAMETER for a null GUID, KZ_E_NOT_FOUND for an absent one.
    HRESULT DetachCustomObject(const GUID* guid);
    // The object with one reference added; KZ_E_INVALID_PARAMETER for a null argument,
    // KZ_E_NOT_FOUND for an absent GUID.
    HRESULT GetCustomObject(const GUID* guid, IUnknown** object);
    // Releases every object; always succeeds.
    HRESULT DetachAllCustomObjects();

private:
    // Bytewise order of the 16 bytes.
    struct SKzGuidLess
    {
        bool operator()(const GUID& a, const GUID& b) const;
    };

    CKzCriticalSection m_oLock;
    std::map<GUID, TKzSmartPtr<IUnknown>, SKzGuidLess> m_oObjects;
};
