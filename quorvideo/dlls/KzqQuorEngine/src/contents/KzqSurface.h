// The engine's video, key and graphics surface: an AV content that owns one surface
// memory. Kinds: 1 described (memory made at creation from an SKzCreateSurfaceDescription),
// 2 for a user buffer (memory comes with AssignUserBuffer), 3 alias (borrows the memory of
// another surface, the reference, through AssignAliasReference after creation and after
// every Flush), 4 for an on-board buffer that another component describes later.
//
// Every operation holds the content core's lock; the release path does not.
#pragma once

#include <vector>

#include <IKzQuorEngineExtension.h>
#include <IKzSurface.h>
#include <KzSmartPtr.h>
#include <KzUnknown.h>

#include "contents/KzqAVContent.h"
#include "contents/KzqSurfaceMemory.h"
#include "contents/KzqSurfaceOperations.h"
#include "engine/KzqEngineExtensionLink.h"

interface IKzQuorEngine;

// The engine's services for a surface made without an engine.
struct SKzqSurfaceServices
{
    IKzqKernelDriverManager* pDriverManager;  // serves the synchronisation object and on-board memory
    IKzQuor3DDevice* p3DDevice;  // or null
    IKzHostBufferEngine* pHostBufferEngine;  // or null
};

class CKzqSurface : public IKzSurface, public IKzSurfaceAccess, public IKzAVContentPrivate, public CKzLightUnknown
{
public:
    // Builds a surface of the kind for the engine; the description for kind 1 only, an
    // explicit buffer size (transport streams) for kind 1 in host or on-board memory. A
    // failure is left in *result, and the creator then releases the object.
    CKzqSurface(ULONG kind, const SKzCreateSurfaceDescription* description, IKzQuorEngine* engine,
                IKzQuorEngineExtension* extension, ULONG scanMode, HRESULT* result, LONG explicitBufferSize = 0);
    // The same over services given directly, without an engine.
    CKzqSurface(ULONG kind, const SKzCreateSurfaceDescription* description, const SKzqSurfaceServices& services,
                IKzQuorEngineExtension* extension, ULONG scanMode, HRESULT* result, LONG explicitBufferSize = 0);
    CKzqSurface(const CKzqSurface&) = delete;
    CKzqSurface& operator=(const CKzqSurface&) = delete;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // At a remaining count of 1 a linked surface returns itself to its pool.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IKzAVContent, served by the core except Flush, SetName and GetName.
    KZ_DECLARE_AVCONTENT_FORWARDS(m_oContent)
    // Lets the buffer drop what it waits for (and an alias its borrowed buffer), flushes
    // the core, then detaches a user buffer or offers the board buffer's description back.
    STDMETHODIMP Flush() override;
    STDMETHODIMP SetName(LPCWSTR name) override;
    STDMETHODIMP GetName(LPWSTR buffer, ULONG size) override;

    // IKzSurface.
    KZ_DECLARE_SURFACE_OPERATIONS

    // IKzSurfaceAccess.
    STDMETHODIMP LockDirect3DSurface(ULONG value) override;
    STDMETHODIMP UnlockDirect3DSurface() override;

    // IKzAVContentPrivate, served by the core.
    KZ_DECLARE_AVCONTENT_PRIVATE_FORWARDS(m_oContent)

private:
    // Surfaces are destroyed through their last release only.
    ~CKzqSurface() override;

    void Construct(const SKzCreateSurfaceDescription* description, LONG explicitBufferSize, HRESULT* result);
    HRESULT CreateMemory(ULONG memoryLocation, const SKzCreateSurfaceDescription* description, ULONG explicitSize,
                         bool noAllocation);
    HRESULT PrepareOnBoardWait();
    SKzqSurfaceMemoryContext MemoryContext();
    HRESULT AssignAlias(IKzSurface* reference, ULONG aliasType, ULONG scanMode);
    void CopyClientData(IKzSurface* reference);
    // The Direct3D access of the memory's buffer.
    HRESULT QueryDirect3DAccess(IUnknown** access);
    void LogAssignment(int line, const char* format, ULONGLONG referenceId, ULONG aliasType) const;
    // Runs an operation of the surface's memory under the content's lock;
    // KZ_E_REFERENCE_NOT_ASSIGNED while the surface has no memory.
    template <class Operation>
    HRESULT WithMemory(Operation operation)
    {
        CKzAutoLock lock(m_oContent.GetLock());
        if (!m_oMemory)
            return KZ_E_REFERENCE_NOT_ASSIGNED;
        return operation();
    }

    CKzqAVContent m_oContent;
    TKzSmartPtr<CKzqSurfaceMemory> m_oMemory;
    IKzHostBufferEngine* m_pHostBufferEngine;
    IKzQuor3DDevice* m_p3DDevice;
    ULONG m_ulScanMode;
    CKzqEngineExtensionLink m_oExtension;
    IKzQuorEngine* m_pEngine;
    ULONGLONG m_ui64ClientData;
    ULONG m_ulClientDataLength;
    std::vector<SKzSurfaceClientRecord> m_oClientRecords;
};
