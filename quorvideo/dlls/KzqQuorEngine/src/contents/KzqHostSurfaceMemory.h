// Surface memories in host memory: memory that the engine allocates itself (location 1)
// and memory that a caller owns (location 6, and the surfaces that wait for a board
// buffer). Both clear through the engine's host buffer engine and show their buffer as a
// frame, one field or a window.
#pragma once

#include "contents/KzqSurfaceMemory.h"

class CKzqHostSurfaceMemory : public CKzqSurfaceMemory
{
public:
    // The host buffer engine's ClearSurface on the owning surface; KZ_E_DEVICE_NOT_PRESENT
    // without a host buffer engine.
    HRESULT Clear(ULONG value, double level, ULONG flags) override;
    HRESULT GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info) override;
    HRESULT ReleaseBufferInfo(ULONG fieldSelection, ULONG plane) override;
    HRESULT SetPolarity(ULONG polarity) override;
    HRESULT GetTransferMethod(IKzSurface* source, ULONG* transferMethod) override;

protected:
    explicit CKzqHostSurfaceMemory(const SKzqSurfaceMemoryContext& context);
    ~CKzqHostSurfaceMemory() override = default;

    IKzHostBufferEngine* m_pHostBufferEngine;
};

class CKzqAllocatedHostSurfaceMemory : public CKzqHostSurfaceMemory
{
public:
    // Takes the description and, unless noAllocation, allocates its buffer (the explicit
    // size for a transport stream). A failure is left in *result.
    CKzqAllocatedHostSurfaceMemory(const SKzqSurfaceMemoryContext& context, const SKzCreateSurfaceDescription& description,
                                   ULONG explicitSize, bool noAllocation, HRESULT* result);

    HRESULT SetTransportStreamBufferSize(ULONG bytes) override;
    HRESULT Redescribe(const SKzCreateSurfaceDescription* description) override;
};

class CKzqUserSurfaceMemory : public CKzqHostSurfaceMemory
{
public:
    // Without a buffer until AssignUserBuffer.
    CKzqUserSurfaceMemory(const SKzqSurfaceMemoryContext& context, HRESULT* result);

    // Refuses a pitch below the row length (KZ_E_INVALID_PITCH), a buffer smaller than the
    // layout needs (KZ_E_BUFFER_SIZE_MISMATCH) and a second buffer before the surface was
    // flushed (KZ_E_AVCONTENT_NOT_FLUSHED).
    HRESULT AssignUserBuffer(const SKzUserSurfaceDescription* description) override;
    // A size below what the layout needs gives KZ_E_BUFFER_SIZE_MISMATCH.
    HRESULT SetUserBufferSize(ULONG bytes) override;
    // A null address detaches the caller's memory and clears the description.
    HRESULT SetUserBuffer(ULONGLONG address) override;
    HRESULT Redescribe(const SKzCreateSurfaceDescription* description) override;
    HRESULT GetTransferMethod(IKzSurface* source, ULONG* transferMethod) override;
    // Both read the layout from the buffer and compute the view first.
    HRESULT GetSurfaceDescription(SKzSurfaceDescription* description) override;
    STDMETHODIMP GetBufferDescription(SKzSurfaceBufferDescription* description) override;

private:
    // The buffer description with the buffer's own layout (width, height, depth, pitch and
    // size) and the view of it.
    SKzSurfaceBufferDescription CurrentDescription() const;
    // Hands the buffer the description with the buffer's layout kept and a new address
    // and size.
    HRESULT UpdateBuffer(ULONGLONG address, ULONG size);
};
