// The memory of a surface: where its pixels live (the memory location), how they are laid
// out (the surface description), how a caller views them (a whole frame, one field, or a
// window for an alias) and which copy engine moves pixels into them. The pixels are held
// by a buffer (IKzSurfaceMemoryBuffer) that the memory creates, borrows from a reference
// surface or receives from the 3D device. One class per group of memory locations derives
// from CKzqSurfaceMemory.
//
// The memory has no lock of its own: every call comes through its surface, under the
// surface's lock, or from the copy engines and board objects that hold the surface.
#pragma once

#include <IKzSurface.h>
#include <IKzqKernelDriverManager.h>
#include <KzSmartPtr.h>
#include <KzUnknown.h>

#include "contents/KzqSurfaceLayout.h"

interface IKzHostBufferEngine;
interface IKzQuor3DDevice;

// What a surface gives the memories it creates.
struct SKzqSurfaceMemoryContext
{
    IKzSurface* pOwner;  // the owning surface, without a reference
    ULONG ulScanMode;
    ULONGLONG ui64SynchroObjectId;  // of the owning surface
    IKzHostBufferEngine* pHostBufferEngine;  // the engine's, or null
    IKzqKernelDriverManager* pDriverManager;  // the surface's, or null
    IKzQuor3DDevice* p3DDevice;  // the engine's, or null
};

class CKzqSurfaceMemory : public CKzLightUnknown, public IKzSurfaceMemoryPrivate
{
public:
    KZ_DECLARE_IUNKNOWN
    // Every identifier is answered with the memory's buffer (one reference added); without
    // a buffer KZ_E_REFERENCE_NOT_ASSIGNED and null.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The memory operations the surface calls, in their order. "Not implemented" is
    // KZ_E_NOT_IMPLEMENTED, "not supported" KZ_E_NOT_SUPPORTED.
    virtual HRESULT SetScanMode(ULONG scanMode);
    // Three words, or zeros for null.
    virtual HRESULT SetAuxiliaryValues(const ULONG* values);
    // Shows the reference surface's buffer (alias memory); null detaches.
    virtual HRESULT AttachBuffer(IKzSurface* reference, ULONG scanMode);
    virtual HRESULT SetUserBufferSize(ULONG bytes);  // not implemented
    virtual HRESULT SetUserBuffer(ULONGLONG address);  // not implemented
    virtual HRESULT AssignUserBuffer(const SKzUserSurfaceDescription* description);  // not implemented
    virtual HRESULT SetAttributeFlag(BYTE flag);
    virtual HRESULT SetAttributeWord(ULONG word);
    virtual HRESULT SetOrigin(FLOAT x, FLOAT y);
    virtual HRESULT SetSurfaceFormat(ULONG surfaceFormat);
    virtual HRESULT SetPolarity(ULONG polarity);  // not implemented
    virtual HRESULT SetShapedVideo(BYTE shaped);
    virtual HRESULT SetTransportStreamBufferSize(ULONG bytes);  // not supported
    virtual HRESULT Redescribe(const SKzCreateSurfaceDescription* description);  // not supported
    virtual HRESULT Clear(ULONG value, double level, ULONG flags);  // not implemented
    virtual HRESULT GetTransferMethod(IKzSurface* source, ULONG* transferMethod);  // not implemented
    virtual HRESULT GetSurfaceDescription(SKzSurfaceDescription* description);
    virtual HRESULT GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info);  // not implemented
    virtual HRESULT ReleaseBufferInfo(ULONG fieldSelection, ULONG plane);  // not implemented
    virtual HRESULT GetBufferState(ULONG* state);
    virtual HRESULT SetBufferState(ULONG state);
    virtual HRESULT SetRegion(LONG originX, LONG originY, ULONG width, ULONG height);

    // IKzSurfaceMemoryPrivate.
    STDMETHODIMP ClipRectangle(const SKzSurfaceRectangle* rectangle, SKzSurfaceRectangle* clipped) override;
    STDMETHODIMP GetBufferDescription(SKzSurfaceBufferDescription* description) override;
    STDMETHODIMP GetScanMode(ULONG* scanMode) override;
    STDMETHODIMP SetBufferDescription(const SKzSurfaceBufferDescription* description) override;
    STDMETHODIMP ReadBufferInfo(SKzSurfaceBufferInfo* info) override;
    STDMETHODIMP GetRegion(BOOL* set, LONG* originX, LONG* originY, ULONG* width, ULONG* height, ULONG* rowLength,
                           ULONG* offset) override;

    ULONG GetMemoryLocation() const { return m_pDescription->ulMemoryLocation; }
    ULONG GetSurfaceFormat() const { return m_pDescription->ulSurfaceFormat; }
    ULONG GetCurrentScanMode() const { return m_ulScanMode; }
    bool HasBuffer() const { return !!m_oBuffer; }

protected:
    explicit CKzqSurfaceMemory(const SKzqSurfaceMemoryContext& context);
    ~CKzqSurfaceMemory() override = default;

    // Takes a create description: layout words, flags, polarity (also at creation), origin
    // and the top-line flag.
    void TakeDescription(const SKzCreateSurfaceDescription& description);
    // Stores the origin rounded to whole values (an odd y made even for single fields),
    // as floats in the description and integers in the buffer description.
    void StoreOrigin(FLOAT x, FLOAT y);
    // Stores the integer copy of a described origin, truncated.
    void StoreTruncatedOrigin(FLOAT x, FLOAT y);
    // The view of the raw buffer for the settings and region, written into target
    // (address, width, row length, height, pitch, top-line and aligned flags).
    HRESULT ApplyFieldView(const SKzSurfaceBufferInfo& raw, ULONG polarity, const SKzqSurfaceRegion& region,
                           SKzSurfaceBufferDescription* target) const;
    // Reads the buffer's raw info and recomputes the view of the buffer description.
    HRESULT RefreshFieldView();
    // SetPolarity of the host and on-board classes.
    HRESULT SetFieldPolarity(ULONG polarity);
    // GetBufferInfo and ReleaseBufferInfo of the host classes: the buffer's view adjusted
    // to the polarity and region.
    HRESULT GetHostBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info);
    HRESULT ReleaseHostBufferInfo(ULONG fieldSelection, ULONG plane);
    // Redescribe of the allocated host, user and on-board classes.
    HRESULT RedescribeBuffer(const SKzCreateSurfaceDescription* description);
    // The transfer-method table of host memory (user memory too, unless its own location is 5).
    HRESULT HostTransferMethod(IKzSurface* source, ULONG* transferMethod);
    // Reads a source surface's description.
    static HRESULT ReadSourceDescription(IKzSurface* source, ULONG* transferMethod, SKzSurfaceDescription* described);

    TKzSmartPtr<IKzSurfaceMemoryBuffer> m_oBuffer;
    IKzSurface* m_pOwner;
    SKzSurfaceBufferDescription m_sBufferDescription;
    SKzSurfaceDescription* m_pDescription;
    ULONG m_ulScanMode;
    SKzqSurfaceRegion m_sRegion;
};

// Creates the memory of a memory location for a surface: host memory (1, with an
// allocated buffer unless noAllocation), on-board memory (5), user memory (6, taking no
// description), the 3D device's memories (2 to 4, 7, 8 to 10). An explicit size is taken
// by locations 1 and 5 only. On success *memory holds the creation reference.
HRESULT KzqCreateSurfaceMemory(ULONG memoryLocation, const SKzCreateSurfaceDescription* description,
                               ULONG explicitSize, bool noAllocation, const SKzqSurfaceMemoryContext& context,
                               CKzqSurfaceMemory** memory);
