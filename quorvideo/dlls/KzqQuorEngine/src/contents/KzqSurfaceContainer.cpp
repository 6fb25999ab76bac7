/*
 * Groups several surfaces in one pooled object that answers the surface and AV content interfaces,
 * yet refuses nearly all of their operations. What it does serve is a list of surfaces, holding
 * one reference per entry, and a store of custom objects keyed by GUID. Surfaces enter through
 * AddObject and leave together, either on RemoveAllObjects or when the container is marked free or
 * destroyed. The allocator at the end supplies a pool with new, empty containers.
 */
#include "contents/KzqSurfaceContainer.h"

#include <new>

#include <KzResultCodes.h>

// Defines a whole method whose body is the refusal. The commas of a parameter list sit inside its
// parentheses, so a signature still counts as one macro argument.
#define KZQ_CONTAINER_REFUSES(signature) \
    STDMETHODIMP CKzqSurfaceContainer::signature { return KZ_E_NOT_SUPPORTED_BY_SURFACE_CONTAINER; }

// --- CKzqSurfaceContainer ---

CKzqSurfaceContainer::CKzqSurfaceContainer() : CKzPoolElement(u"SurfaceContainer", nullptr) {}

CKzqSurfaceContainer::~CKzqSurfaceContainer()
{
    RemoveAllObjects();
    m_oCustomObjects.DetachAllCustomObjects();
}

STDMETHODIMP CKzqSurfaceContainer::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // All three interfaces get the same IKzContainer pointer, which holds only while IKzContainer
    // itself inherits from IKzSurface and IKzAVContent.
    if (IsEqualIID(riid, IID_IKzContainer) || IsEqualIID(riid, IID_IKzSurface) || IsEqualIID(riid, IID_IKzAVContent))
        return KzGetInterface(static_cast<IKzContainer*>(this), ppv);
    return CKzPoolElement::NonDelegatingQueryInterface(riid, ppv);
}

// Surfaces and custom objects are let go before the base class marks the element free, so nothing
// from the last use is left in it by then.
void CKzqSurfaceContainer::MarkFree()
{
    RemoveAllObjects();
    Flush();
    CKzPoolElement::MarkFree();
}

// An object attached here stays in the store until it is detached by its GUID or until the next
// Flush, which MarkFree also runs.
STDMETHODIMP CKzqSurfaceContainer::AttachCustomObject(const GUID* guid, IUnknown* object)
{
    return m_oCustomObjects.AttachCustomObject(guid, object);
}

STDMETHODIMP CKzqSurfaceContainer::DetachCustomObject(const GUID* guid)
{
    return m_oCustomObjects.DetachCustomObject(guid);
}

STDMETHODIMP CKzqSurfaceContainer::GetCustomObject(const GUID* guid, IUnknown** object)
{
    return m_oCustomObjects.GetCustomObject(guid, object);
}

// Drops the custom objects only; the listed surfaces stay, and RemoveAllObjects is what releases
// them.
STDMETHODIMP CKzqSurfaceContainer::Flush()
{
    m_oCustomObjects.DetachAllCustomObjects();
    return S_OK;
}

// Returns a BOOL, so it can't use the refusal macro: a failure code is nonzero and would read as
// TRUE.
STDMETHODIMP_(BOOL) CKzqSurfaceContainer::IsWriteCompleted() { return FALSE; }

// The refused methods leave their output arguments unwritten, so a caller must test the result
// before reading one.
KZQ_CONTAINER_REFUSES(GetAliasType(ULONG*))
KZQ_CONTAINER_REFUSES(GetAliasReference(IKzAVContent**))
KZQ_CONTAINER_REFUSES(GetWriteDuration(ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetFieldWriteDuration(ULONG, ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetFieldWriteStartTime(ULONG, ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetFieldWriteStartCounter(ULONG, ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetFieldWriteStopTime(ULONG, ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetFieldWriteStopCounter(ULONG, ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetLastError(HRESULT*))
KZQ_CONTAINER_REFUSES(GetFieldCount(ULONG*))
KZQ_CONTAINER_REFUSES(GetReadCompletionEvent(HANDLE*))
KZQ_CONTAINER_REFUSES(GetReadCount(LONG*))
KZQ_CONTAINER_REFUSES(GetWriteStartTime(ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetWriteStartCounter(ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetWriteStopTime(ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetWriteStopCounter(ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetTimeStamp(ULONGLONG*))
KZQ_CONTAINER_REFUSES(GetWriteCompletionEvent(HANDLE*))
KZQ_CONTAINER_REFUSES(GetWriteCount(LONG*))
KZQ_CONTAINER_REFUSES(IncrementReadCount())
KZQ_CONTAINER_REFUSES(IncrementWriteCount())
KZQ_CONTAINER_REFUSES(MarkWriteStartTime())
KZQ_CONTAINER_REFUSES(MarkWriteStopTime())
KZQ_CONTAINER_REFUSES(Reset())
KZQ_CONTAINER_REFUSES(SetLastError(HRESULT))
KZQ_CONTAINER_REFUSES(SetTimeStamp(const ULONGLONG*))
KZQ_CONTAINER_REFUSES(SignalReadCompletion())
KZQ_CONTAINER_REFUSES(SignalWriteCompletion())
KZQ_CONTAINER_REFUSES(SetName(LPCWSTR))
KZQ_CONTAINER_REFUSES(GetName(LPWSTR, ULONG))
KZQ_CONTAINER_REFUSES(AssignAliasReference(IKzSurface*, ULONG))
KZQ_CONTAINER_REFUSES(AssignAliasReference(IKzSurface*, ULONG, ULONG))
KZQ_CONTAINER_REFUSES(AssignUserBuffer(const SKzUserSurfaceDescription*))
KZQ_CONTAINER_REFUSES(Clear(ULONG, double, ULONG))
KZQ_CONTAINER_REFUSES(SetAttributeFlag(BYTE))
KZQ_CONTAINER_REFUSES(SetAttributeWord(ULONG))
KZQ_CONTAINER_REFUSES(SetOrigin(const FLOAT*))
KZQ_CONTAINER_REFUSES(SetSurfaceFormat(ULONG))
KZQ_CONTAINER_REFUSES(SetPolarity(ULONG))
KZQ_CONTAINER_REFUSES(SetUserBufferSize(ULONG))
KZQ_CONTAINER_REFUSES(SetTransportStreamBufferSize(ULONG))
KZQ_CONTAINER_REFUSES(SetShapedVideo(BYTE))
KZQ_CONTAINER_REFUSES(Redescribe(const SKzCreateSurfaceDescription*))
KZQ_CONTAINER_REFUSES(GetTransferMethod(IKzSurface*, ULONG*))
KZQ_CONTAINER_REFUSES(GetStatusWord(ULONG*))
KZQ_CONTAINER_REFUSES(GetStatusValue(ULONGLONG*))
KZQ_CONTAINER_REFUSES(SetStatusValue(ULONGLONG))
KZQ_CONTAINER_REFUSES(GetStatusBlock(SKzSynchroStatusBlock*))
KZQ_CONTAINER_REFUSES(SetStatusBlock(const SKzSynchroStatusBlock*))
KZQ_CONTAINER_REFUSES(GetSurfaceDescription(SKzSurfaceDescription*))
KZQ_CONTAINER_REFUSES(GetBufferInfo(ULONG, ULONG, SKzSurfaceBufferInfo*))
KZQ_CONTAINER_REFUSES(ReleaseBufferInfo(ULONG, ULONG))
KZQ_CONTAINER_REFUSES(SetClientData(ULONGLONG, ULONG))
KZQ_CONTAINER_REFUSES(SetClientRecords(const SKzSurfaceClientRecord*, ULONG))
KZQ_CONTAINER_REFUSES(GetClientData(ULONGLONG*, ULONG*))
KZQ_CONTAINER_REFUSES(GetClientRecords(SKzSurfaceClientRecord*, ULONG))
KZQ_CONTAINER_REFUSES(SetAliasRegion(LONG, LONG, ULONG, ULONG))
KZQ_CONTAINER_REFUSES(SetAuxiliaryValues(const ULONG*))
KZQ_CONTAINER_REFUSES(SetScanMode(ULONG))

STDMETHODIMP_(ULONG) CKzqSurfaceContainer::GetNumberOfObjects() { return static_cast<ULONG>(m_oSurfaces.size()); }

// Indexes start at 0: with three surfaces, 2 is the last valid one and 3 is refused, as is 0 on an
// empty container. The caller receives its own reference and must release it.
STDMETHODIMP CKzqSurfaceContainer::GetObject(ULONG index, IKzSurface** surface)
{
    if (surface == nullptr || index >= m_oSurfaces.size())
        return KZ_E_INVALID_PARAMETER;
    *surface = m_oSurfaces[index];
    (*surface)->AddRef();
    return S_OK;
}

// Duplicates are not looked for: a surface added twice fills two entries and holds two references,
// and RemoveAllObjects releases it twice.
STDMETHODIMP CKzqSurfaceContainer::AddObject(IKzSurface* surface)
{
    if (surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    try {
        m_oSurfaces.push_back(surface);
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    }
    // Taken only once the entry is stored, so a failed growth of the list leaves the surface's
    // count as it was.
    surface->AddRef();
    return S_OK;
}

STDMETHODIMP CKzqSurfaceContainer::RemoveAllObjects()
{
    // Emptied before the releases: a surface going home may reach this container again.
    std::vector<IKzSurface*> surfaces;
    // From here a nested call finds an empty list and releases nothing twice.
    surfaces.swap(m_oSurfaces);
    for (IKzSurface* surface : surfaces)
        surface->Release();
    return S_OK;
}

// --- CKzqSurfaceContainerAllocator ---

CKzqSurfaceContainerAllocator::CKzqSurfaceContainerAllocator()
    : CKzLightUnknown(u"CKzqSurfaceContainerAllocator", nullptr)
{
}

STDMETHODIMP CKzqSurfaceContainerAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzPoolAllocator))
        return KzGetInterface(static_cast<IKzPoolAllocator*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqSurfaceContainerAllocator::Allocate(IUnknown** element)
{
    if (element == nullptr)
        return E_POINTER;
    *element = nullptr;
    CKzqSurfaceContainer* const container = new (std::nothrow) CKzqSurfaceContainer();
    if (container == nullptr)
        return E_FAIL;
    // The new container starts with a count of 1 and this raises it to 2. Should the query fail,
    // the release below takes the count to 0 and destroys the container.
    const HRESULT hr = container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(element));
    container->Release();  // back to 1, the reference the pool will own
    return hr;
}

// Containers are created empty, with their surfaces added later, so there is no size to report.
STDMETHODIMP_(ULONG) CKzqSurfaceContainerAllocator::GetElementSize() { return 0; }
