// The shared scratch surfaces of the engine: made on first request from a description of
// their type, shared by type and instance between users with a count of users, and let
// go when the last user gives them back. The list keeps a reference of its own on every
// surface it lists, so a listed surface stays valid whatever its users do with their own
// references, and releases it when the last user gives the surface back.
//
// Types: 1 frame, 2 field (half height), 3 picture (a field on an interlaced engine, a
// frame otherwise; answered by the frame or field surface of the same instance), 4 frame
// of format 8, 5 the 256 x 1 lookup texture, 6 half width, 2 lines.
#pragma once

#include <vector>

#include <IKzQuorEngine.h>
#include <IKzSurface.h>
#include <KzAVContentRecords.h>

#include "worksurfaces/KzqWorkList.h"

enum EKzqWorkSurfaceType : ULONG
{
    keKzqWorkSurfaceFrame = 1,
    keKzqWorkSurfaceField = 2,
    keKzqWorkSurfacePicture = 3,
    keKzqWorkSurfaceFrameFormat8 = 4,
    keKzqWorkSurfaceLookup = 5,
    keKzqWorkSurfaceHalfWidth = 6,
};

// The lookup texture's values: w samples of the cubic Bezier curve through 255, 229.5,
// 102 and 0 at t = i / w, with the first set to 255 and the last to 0.
std::vector<double> KzqLookupCurve(ULONG width);

class CKzqWorkSurfaceManagerBase
{
public:
    CKzqWorkSurfaceManagerBase();
    // Releases the list's references; surfaces still held by users live on.
    virtual ~CKzqWorkSurfaceManagerBase();
    CKzqWorkSurfaceManagerBase(const CKzqWorkSurfaceManagerBase&) = delete;
    CKzqWorkSurfaceManagerBase& operator=(const CKzqWorkSurfaceManagerBase&) = delete;

    // The listed surface of the type (described or alias) and instance with a new
    // reference and one user more, else a new one made through the engine.
    // KZ_E_INVALID_PARAMETER for a null output or a type outside 1 to 6.
    virtual HRESULT GetWorkSurface(ULONG type, ULONG instance, IKzSurface** surface);
    // The listed surfaces whose described type is the type.
    virtual HRESULT GetWorkSurfaceCount(ULONG type, ULONG* count);
    // One user less and the caller's reference released; at no user left the entry goes
    // with the list's reference. KZ_E_INVALID_PARAMETER for null, KZ_E_NOT_FOUND for a
    // surface never handed out.
    virtual HRESULT ReleaseWorkSurface(IKzSurface* surface);
    virtual void SetEngine(IKzQuorEngine* engine) { m_pEngine = engine; }
    virtual HRESULT CheckLookupSurface() { return S_OK; }
    // The creation record, described type and alias type of a type.
    virtual HRESULT DescribeWorkSurface(ULONG type, SKzCreateSurfaceDescription* description, ULONG* describedType,
                                        ULONG* aliasType) = 0;
    // Fills the lookup texture.
    virtual HRESULT InitializeWorkSurface(IKzSurface* surface) = 0;

    // The listed entries, for diagnostics and tests.
    ULONG GetEntryCount();

protected:
    // The table's record for the engine's resolution and the implementation's memory
    // locations and lookup format; KZ_E_INVALID_PARAMETER for another type.
    HRESULT DescribeFromTable(ULONG type, ULONG lookupFormat, ULONG lookupLocation, ULONG frameLocation,
                              ULONG format8Location, SKzCreateSurfaceDescription* description, ULONG* describedType,
                              ULONG* aliasType);

    // The surface's description and the lookup values for its width; a failed
    // description read is returned.
    static HRESULT LookupValuesOf(IKzSurface* surface, SKzSurfaceDescription* description,
                                  std::vector<double>* values);
    // Locks buffer 0 of the surface and writes each value into all four bytes of a 32-bit
    // texel, as many as both the lock's width and the given width allow; the caller gives
    // the lock back. KZ_E_FAIL when the lock fails.
    static HRESULT WriteLookupTexels(IKzSurface* surface, ULONG width, const std::vector<double>& values);

    IKzQuorEngine* m_pEngine;

private:
    TKzqWorkList<IKzSurface> m_oSurfaces;
};
