// A surface container stands where a surface is expected but holds several surfaces, for
// the effects and compositing paths that pass a group of surfaces as one. It has no
// memory, counts or synchronisation of its own: every surface operation is refused with
// KZ_E_NOT_SUPPORTED_BY_SURFACE_CONTAINER, telling the caller to fetch the contained
// surfaces with GetObject. Containers are elements of the engine's pool "Surface Container
// Pool Manager", made by CKzqSurfaceContainerAllocator, and always come out of it empty.
//
// The surface array has no lock: the holder of a container fills and reads it from one
// thread at a time.
#pragma once

#include <vector>

#include <IKzPoolManager.h>
#include <IKzSurface.h>
#include <KzPoolManager.h>
#include <KzUnknown.h>

#include "contents/KzqAVContent.h"
#include "contents/KzqCustomObjectManager.h"
#include "contents/KzqSurfaceOperations.h"

class CKzqSurfaceContainer : public CKzPoolElement, public IKzContainer
{
public:
    CKzqSurfaceContainer();
    CKzqSurfaceContainer(const CKzqSurfaceContainer&) = delete;
    CKzqSurfaceContainer& operator=(const CKzqSurfaceContainer&) = delete;

    KZ_DECLARE_IUNKNOWN
    // IKzContainer, IKzSurface and IKzAVContent give the container interface.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Back in its pool a container is emptied and loses its custom objects first.
    void MarkFree() override;

    // The custom objects, under their manager's lock only.
    STDMETHODIMP AttachCustomObject(const GUID* guid, IUnknown* object) override;
    STDMETHODIMP DetachCustomObject(const GUID* guid) override;
    STDMETHODIMP GetCustomObject(const GUID* guid, IUnknown** object) override;
    // Detaches every custom object.
    STDMETHODIMP Flush() override;
    STDMETHODIMP_(BOOL) IsWriteCompleted() override;

    // Every other operation: KZ_E_NOT_SUPPORTED_BY_SURFACE_CONTAINER.
    KZ_DECLARE_AVCONTENT_RECORD_OPERATIONS
    STDMETHODIMP SetName(LPCWSTR name) override;
    STDMETHODIMP GetName(LPWSTR buffer, ULONG size) override;
    KZ_DECLARE_SURFACE_OPERATIONS

    // IKzContainer's own operations.
    STDMETHODIMP_(ULONG) GetNumberOfObjects() override;
    // KZ_E_INVALID_PARAMETER for a null out pointer or an index not below the count.
    STDMETHODIMP GetObject(ULONG index, IKzSurface** surface) override;
    // KZ_E_INVALID_PARAMETER for a null surface.
    STDMETHODIMP AddObject(IKzSurface* surface) override;
    STDMETHODIMP RemoveAllObjects() override;

private:
    // Destroyed with its pool, through its last release.
    ~CKzqSurfaceContainer() override;

    CKzqCustomObjectManager m_oCustomObjects;
    std::vector<IKzSurface*> m_oSurfaces;  // each holds one reference
};

// Makes the containers of the engine's container pool.
class CKzqSurfaceContainerAllocator : public CKzLightUnknown, public IKzPoolAllocator
{
public:
    CKzqSurfaceContainerAllocator();

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // A new container's IUnknown, its count at 1 for the pool; E_FAIL when none could be made.
    STDMETHODIMP Allocate(IUnknown** element) override;
    STDMETHODIMP_(ULONG) GetElementSize() override;

private:
    ~CKzqSurfaceContainerAllocator() override = default;
};
