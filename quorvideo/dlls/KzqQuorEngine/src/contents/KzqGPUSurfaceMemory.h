// Surface memories on the GPU and in host memory that the 3D device owns: GPU surfaces
// (locations 2 to 4), the device's host memory (7) and Direct3D surfaces (8 to 10). The 3D
// device creates and clears their buffers; these classes keep its private interface
// without a reference (the device outlives the surfaces of its engine).
#pragma once

#include "contents/KzqSurfaceMemory.h"

interface IKzQuor3DDevicePrivate;

// What the three classes share.
class CKzqDeviceSurfaceMemory : public CKzqSurfaceMemory
{
public:
    // The device's buffer, told first that its content may have changed.
    HRESULT GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info) override;
    HRESULT ReleaseBufferInfo(ULONG fieldSelection, ULONG plane) override;
    // Only a change between the two single fields.
    HRESULT SetPolarity(ULONG polarity) override;
    // The device's ClearGPUSurface on the owning surface.
    HRESULT Clear(ULONG value, double level, ULONG flags) override;

protected:
    // Takes the description, finds the device's private interface and, unless
    // noAllocation, has the device create the buffer. A failure is left in *result.
    CKzqDeviceSurfaceMemory(const SKzqSurfaceMemoryContext& context, const SKzCreateSurfaceDescription& description,
                            bool noAllocation, HRESULT* result);

    IKzQuor3DDevicePrivate* m_p3DDevice;
};

class CKzqGraphicSurfaceMemory : public CKzqDeviceSurfaceMemory
{
public:
    CKzqGraphicSurfaceMemory(const SKzqSurfaceMemoryContext& context, const SKzCreateSurfaceDescription& description,
                             bool noAllocation, HRESULT* result);

    HRESULT GetTransferMethod(IKzSurface* source, ULONG* transferMethod) override;
};

class CKzqHostGPUSurfaceMemory : public CKzqDeviceSurfaceMemory
{
public:
    CKzqHostGPUSurfaceMemory(const SKzqSurfaceMemoryContext& context, const SKzCreateSurfaceDescription& description,
                             bool noAllocation, HRESULT* result);

    HRESULT GetTransferMethod(IKzSurface* source, ULONG* transferMethod) override;
};

class CKzqGraphicDXSurfaceMemory : public CKzqDeviceSurfaceMemory
{
public:
    CKzqGraphicDXSurfaceMemory(const SKzqSurfaceMemoryContext& context, const SKzCreateSurfaceDescription& description,
                               bool noAllocation, HRESULT* result);

    HRESULT GetTransferMethod(IKzSurface* source, ULONG* transferMethod) override;
};
