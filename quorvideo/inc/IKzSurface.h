// The interfaces of the engine's surfaces: the surface itself (IKzSurface, an AV content
// with memory), the access to the Direct3D surface behind a GPU surface
// (IKzSurfaceAccess), the pixels' buffer (IKzSurfaceMemoryBuffer), the memory's private
// face that copy engines and drivers read (IKzSurfaceMemoryPrivate), and the container
// that passes several surfaces as one (IKzContainer).
#pragma once

#include <unknwn.h>

#include "IKzAVContent.h"
#include "KzAVContentRecords.h"

// {6DAB69A7-9F9B-401F-A0CF-E411F2A680A7}
KZ_DEFINE_GUID(IID_IKzSurface, 0x6DAB69A7, 0x9F9B, 0x401F, 0xA0, 0xCF, 0xE4, 0x11, 0xF2, 0xA6, 0x80, 0xA7);
// {67DC7AD0-B77A-4AD5-B5A0-39E135B63611}
KZ_DEFINE_GUID(IID_IKzSurfaceAccess, 0x67DC7AD0, 0xB77A, 0x4AD5, 0xB5, 0xA0, 0x39, 0xE1, 0x35, 0xB6, 0x36, 0x11);
// {B17276EA-3B0E-4EDD-A310-56BD6371F158}
KZ_DEFINE_GUID(IID_IKzSurfaceMemoryPrivate, 0xB17276EA, 0x3B0E, 0x4EDD, 0xA3, 0x10, 0x56, 0xBD, 0x63, 0x71, 0xF1, 0x58);
// {E56BA065-BA31-4E15-94D4-77699BC0B2A0}
KZ_DEFINE_GUID(IID_IKzSurfaceMemoryBuffer, 0xE56BA065, 0xBA31, 0x4E15, 0x94, 0xD4, 0x77, 0x69, 0x9B, 0xC0, 0xB2, 0xA0);
// {7A75A879-51F9-4E7D-BAC0-3283764AF1D8}
KZ_DEFINE_GUID(IID_IKzContainer, 0x7A75A879, 0x51F9, 0x4E7D, 0xBA, 0xC0, 0x32, 0x83, 0x76, 0x4A, 0xF1, 0xD8);

// Buffer states: 1 at creation and after every surface Flush; 1 to 3 may be set.
constexpr ULONG KZ_SURFACE_BUFFER_STATE_FIRST = 1;
constexpr ULONG KZ_SURFACE_BUFFER_STATE_LAST = 3;

// One client record of a surface; the first word holds its size.
struct SKzSurfaceClientRecord
{
    DWORD dwSize;  // 24
    BYTE abData[20];
};

static_assert(sizeof(SKzSurfaceClientRecord) == 24);

// At most this many client records and client data bytes.
constexpr ULONG KZ_MAX_SURFACE_CLIENT_RECORDS = 512;
constexpr ULONG KZ_MAX_SURFACE_CLIENT_DATA = 512;

// A rectangle of pixels: left, top, right, bottom (right and bottom exclusive).
struct SKzSurfaceRectangle
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

static_assert(sizeof(SKzSurfaceRectangle) == 16);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The pixels of a surface memory. The engine's buffers hold host memory it allocated,
// on-board memory or a caller's memory; the 3D device's buffers hold GPU surfaces.
interface IKzSurfaceMemoryBuffer : public IUnknown
{
    // Takes the layout and address of a buffer description (user memory only).
    STDMETHOD(UpdateFromBufferDescription)(const SKzSurfaceBufferDescription* description) PURE;
    // The pixels were changed by a copy or clear (acted on by the 3D device's buffers).
    STDMETHOD(NotifyContentChanged)() PURE;
    // The lock of the holders of the pixels, waited for without time-out.
    STDMETHOD(LockBuffer)() PURE;
    STDMETHOD(UnlockBuffer)() PURE;
    // The buffer's view for a field selection and plane; the size word must be 32.
    STDMETHOD(GetBufferInfo)(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info) PURE;
    STDMETHOD(ReleaseBufferInfo)(ULONG fieldSelection, ULONG plane) PURE;
    STDMETHOD(GetBufferState)(ULONG* state) PURE;
    // States 1 to 3.
    STDMETHOD(SetBufferState)(ULONG state) PURE;
    // Lays the buffer out for another description, which receives the layout.
    STDMETHOD(Redescribe)(SKzSurfaceDescription* description) PURE;
    // The byte offset of a window's first pixel in its row; the description receives the
    // window's row length.
    STDMETHOD(ComputeRegionOffset)(LONG originX, LONG originY, ULONG width, ULONG height, ULONG* offset,
                                   SKzSurfaceBufferDescription* description) PURE;
    // The buffer's own info, whatever the caller's size word.
    STDMETHOD(ReadRawBufferInfo)(SKzSurfaceBufferInfo* info) PURE;
    // The number of transport-stream bytes the buffer holds now.
    STDMETHOD(SetTransportStreamBufferSize)(ULONG bytes, SKzSurfaceBufferDescription* description) PURE;
};

// The memory of a surface as copy engines and drivers read it.
interface IKzSurfaceMemoryPrivate : public IUnknown
{
    // The rectangle (or the whole surface for null) inside the surface's width and height.
    STDMETHOD(ClipRectangle)(const SKzSurfaceRectangle* rectangle, SKzSurfaceRectangle* clipped) PURE;
    // The size word must be 152.
    STDMETHOD(GetBufferDescription)(SKzSurfaceBufferDescription* description) PURE;
    STDMETHOD(GetScanMode)(ULONG* scanMode) PURE;
    // Accepts only a board buffer's description for this memory (on-board location, format
    // 47, a board handle, a buffer size and this memory's synchronisation object).
    STDMETHOD(SetBufferDescription)(const SKzSurfaceBufferDescription* description) PURE;
    // The buffer's own info.
    STDMETHOD(ReadBufferInfo)(SKzSurfaceBufferInfo* info) PURE;
    // The window on the buffer.
    STDMETHOD(GetRegion)(BOOL* set, LONG* originX, LONG* originY, ULONG* width, ULONG* height, ULONG* rowLength,
                         ULONG* offset) PURE;
};

// A video, key or graphics surface. Operations that need memory answer
// KZ_E_REFERENCE_NOT_ASSIGNED while the surface has none.
interface IKzSurface : public IKzAVContent
{
    // Makes an alias surface show the reference's memory and forward its counts (alias
    // type 1 read and write, 2 read only); scan mode 1 to 5, or the reference's.
    STDMETHOD(AssignAliasReference)(IKzSurface* reference, ULONG aliasType) PURE;
    STDMETHOD(AssignAliasReference)(IKzSurface* reference, ULONG aliasType, ULONG scanMode) PURE;
    // Gives a surface created for a user buffer the caller's memory, until the next Flush.
    STDMETHOD(AssignUserBuffer)(const SKzUserSurfaceDescription* description) PURE;
    STDMETHOD(Clear)(ULONG value, double level, ULONG flags) PURE;
    STDMETHOD(SetAttributeFlag)(BYTE flag) PURE;
    STDMETHOD(SetAttributeWord)(ULONG word) PURE;
    // Two floats, x and y.
    STDMETHOD(SetOrigin)(const FLOAT* origin) PURE;
    STDMETHOD(SetSurfaceFormat)(ULONG surfaceFormat) PURE;
    STDMETHOD(SetPolarity)(ULONG polarity) PURE;
    STDMETHOD(SetUserBufferSize)(ULONG bytes) PURE;
    STDMETHOD(SetTransportStreamBufferSize)(ULONG bytes) PURE;
    STDMETHOD(SetShapedVideo)(BYTE shaped) PURE;
    STDMETHOD(Redescribe)(const SKzCreateSurfaceDescription* description) PURE;
    // The copy engine (transfer method 0 to 6) that moves the source's pixels into this surface.
    STDMETHOD(GetTransferMethod)(IKzSurface* source, ULONG* transferMethod) PURE;
    STDMETHOD(GetStatusWord)(ULONG* word) PURE;
    STDMETHOD(GetStatusValue)(ULONGLONG* value) PURE;
    STDMETHOD(SetStatusValue)(ULONGLONG value) PURE;
    STDMETHOD(GetStatusBlock)(SKzSynchroStatusBlock* block) PURE;
    STDMETHOD(SetStatusBlock)(const SKzSynchroStatusBlock* block) PURE;
    STDMETHOD(GetSurfaceDescription)(SKzSurfaceDescription* description) PURE;
    STDMETHOD(GetBufferInfo)(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info) PURE;
    STDMETHOD(ReleaseBufferInfo)(ULONG fieldSelection, ULONG plane) PURE;
    // At most 512 bytes of length.
    STDMETHOD(SetClientData)(ULONGLONG value, ULONG length) PURE;
    // 1 to 512 records of 24 bytes.
    STDMETHOD(SetClientRecords)(const SKzSurfaceClientRecord* records, ULONG count) PURE;
    STDMETHOD(GetClientData)(ULONGLONG* value, ULONG* length) PURE;
    STDMETHOD(GetClientRecords)(SKzSurfaceClientRecord* records, ULONG count) PURE;
    // A window of an alias on its reference's buffer.
    STDMETHOD(SetAliasRegion)(LONG originX, LONG originY, ULONG width, ULONG height) PURE;
    // Three words, or null for zeros.
    STDMETHOD(SetAuxiliaryValues)(const ULONG* values) PURE;
    STDMETHOD(SetScanMode)(ULONG scanMode) PURE;
};

// The Direct3D surface behind a GPU surface, for the board objects that lock it.
interface IKzSurfaceAccess : public IUnknown
{
    STDMETHOD(LockDirect3DSurface)(ULONG value) PURE;
    STDMETHOD(UnlockDirect3DSurface)() PURE;
};

// Several surfaces passed as one. Every surface operation is refused with
// KZ_E_NOT_SUPPORTED_BY_SURFACE_CONTAINER: the caller fetches the contained surfaces.
interface IKzContainer : public IKzSurface
{
    STDMETHOD_(ULONG, GetNumberOfObjects)() PURE;
    // The surface at index with one reference added.
    STDMETHOD(GetObject)(ULONG index, IKzSurface** surface) PURE;
    // Appends the surface with one reference added.
    STDMETHOD(AddObject)(IKzSurface* surface) PURE;
    STDMETHOD(RemoveAllObjects)() PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
