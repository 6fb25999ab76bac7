// The engine's 3D device as the data model reaches it: surfaces whose memory lies on the
// GPU are created, cleared and copied through it, and the buffers it makes for them lock
// their Direct3D surfaces for the board input/output objects. Only the operations that the
// surfaces, their memories and the copy engines call are declared here.
#pragma once

#include <unknwn.h>

// {02446492-44DB-418B-BDFE-C91DD43BB236}
KZ_DEFINE_GUID(IID_IKzQuor3DDevice, 0x02446492, 0x44DB, 0x418B, 0xBD, 0xFE, 0xC9, 0x1D, 0xD4, 0x3B, 0xB2, 0x36);
// {598CB3CA-FD7D-447A-8411-CC6D2DBE40F7}
KZ_DEFINE_GUID(IID_IKzQuor3DDevicePrivate, 0x598CB3CA, 0xFD7D, 0x447A, 0x84, 0x11, 0xCC, 0x6D, 0x2D, 0xBE, 0x40, 0xF7);
// {49618C75-5FA7-4211-A3A6-DD741B15568A}
KZ_DEFINE_GUID(IID_IKzDirect3DSurfaceAccessPrivate, 0x49618C75, 0x5FA7, 0x4211, 0xA3, 0xA6, 0xDD, 0x74, 0x1B, 0x15,
               0x56, 0x8A);

interface IKzSurface;
interface IKzSurfaceMemoryBuffer;
struct SKzCreateSurfaceDescription;
struct SKzSurfaceBufferDescription;

// Left, top, right and bottom, the last two exclusive.
struct SKzSurfaceRectangle;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzQuor3DDevice : public IUnknown
{
    // Creates the Direct3D surface or texture for the description's memory location, fills
    // the buffer description and stores the surface's buffer (an object that answers
    // IKzSurfaceMemoryBuffer and IKzDirect3DSurfaceAccessPrivate) with one reference;
    // reserved is 0. A failure when it cannot.
    STDMETHOD(CreateGPUSurface)(const SKzCreateSurfaceDescription* description,
                                SKzSurfaceBufferDescription* bufferDescription, ULONG reserved,
                                IKzSurfaceMemoryBuffer** buffer) PURE;
    // Fills a GPU surface; the surface is the one that owns the memory.
    STDMETHOD(ClearGPUSurface)(IKzSurface* surface, ULONG value, FLOAT level) PURE;
    // Copies between surfaces of which at least one lies on the GPU.
    STDMETHOD(CopyGPUSurface)(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                              const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2) PURE;
};

// The private view of the device, on the same table. The GPU surface memories and the
// graphic engine copy ask the device for it and keep it without a reference.
interface IKzQuor3DDevicePrivate : public IKzQuor3DDevice
{
};

// Answered by the buffers of the device's surfaces.
interface IKzDirect3DSurfaceAccessPrivate : public IUnknown
{
    // Locks the Direct3D surface for the caller; called with 0, 1 and the caller's value.
    STDMETHOD(LockSurface)(ULONG first, ULONG second, ULONG value) PURE;
    // Follows a successful lock.
    STDMETHOD(OnSurfaceLocked)() PURE;
    // Unlocks; true when it did.
    STDMETHOD_(bool, UnlockSurface)() PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
