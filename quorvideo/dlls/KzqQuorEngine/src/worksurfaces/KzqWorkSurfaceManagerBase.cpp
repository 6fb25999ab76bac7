/*
 * Creates, shares and counts work surfaces by type and instance. When the list has no match,
 * GetWorkSurface obtains a creation record from DescribeWorkSurface, has the engine create the
 * surface and, for the lookup type, has InitializeWorkSurface fill it. DescribeFromTable derives
 * such records from the engine's profile, while LookupValuesOf and WriteLookupTexels compute a
 * falling curve and store it in a surface. The engine must be set before a surface can be made.
 */
#include "worksurfaces/KzqWorkSurfaceManagerBase.h"

#include <cstring>
#include <new>

#include <KzResultCodes.h>

namespace {

bool IsInterlaced(ULONG scanMode)
{
    return scanMode == 1 || scanMode == 2;
}

}  // namespace

std::vector<double> KzqLookupCurve(ULONG width)
{
    std::vector<double> values(width);
    for (ULONG i = 0; i < width; ++i) {
        const double t = static_cast<double>(i) / width;
        const double u = 1.0 - t;
        // A cubic Bezier curve with control values 255, 229.5, 102 and 0, the factor 3 already
        // multiplied into 688.5 and 306. At width 256, i = 128 gives t = 0.5 and 31.875 + 86.0625
        // + 38.25 = 156.1875.
        values[i] = 255.0 * u * u * u + 688.5 * t * u * u + 306.0 * t * t * u;
    }
    // The index never brings t to 1: at width 256 the last value would be about 1.2, so it is
    // forced to 0. At width 1 the second assignment wins and the only value is 0.
    if (width > 0) {
        values[0] = 255.0;
        values[width - 1] = 0.0;
    }
    return values;
}

HRESULT CKzqWorkSurfaceManagerBase::LookupValuesOf(IKzSurface* surface, SKzSurfaceDescription* description,
                                                   std::vector<double>* values)
{
    *description = SKzSurfaceDescription{};
    description->dwSize = sizeof *description;
    const HRESULT hr = surface->GetSurfaceDescription(description);
    if (FAILED(hr))
        return hr;
    try {
        *values = KzqLookupCurve(description->ulWidth);
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    }
    return S_OK;
}

HRESULT CKzqWorkSurfaceManagerBase::WriteLookupTexels(IKzSurface* surface, ULONG width,
                                                      const std::vector<double>& values)
{
    SKzSurfaceBufferInfo lock{};
    lock.dwSize = sizeof lock;
    // A success with a zero address is a failure too, since the texels are written through that
    // address.
    if (FAILED(surface->GetBufferInfo(0, 1, &lock)) || lock.ui64Address == 0)
        return KZ_E_FAIL;
    // The smaller width keeps the writes inside the row; the values must still number at least as
    // many as the texels written.
    const ULONG texels = lock.ulWidth < width ? lock.ulWidth : width;
    BYTE* bytes = reinterpret_cast<BYTE*>(static_cast<ULONG_PTR>(lock.ui64Address));
    // All four bytes of a texel get the same value with its fraction cut off, so 156.1875 is
    // stored as 156 four times.
    for (ULONG i = 0; i < texels; ++i)
        std::memset(bytes + 4 * i, static_cast<BYTE>(values[i]), 4);
    return S_OK;
}

CKzqWorkSurfaceManagerBase::CKzqWorkSurfaceManagerBase() : m_pEngine(nullptr) {}

CKzqWorkSurfaceManagerBase::~CKzqWorkSurfaceManagerBase() = default;

ULONG CKzqWorkSurfaceManagerBase::GetEntryCount()
{
    return m_oSurfaces.GetEntryCount();
}

HRESULT CKzqWorkSurfaceManagerBase::GetWorkSurface(ULONG type, ULONG instance, IKzSurface** surface)
{
    // The list calls this under its lock, so two callers asking for the same absent surface end up
    // sharing one.
    const auto make = [this, type](IKzSurface** made, ULONG* describedType, ULONG* aliasType) -> HRESULT {
        if (m_pEngine == nullptr)
            return KZ_E_WRONG_STATE;
        SKzCreateSurfaceDescription description;
        HRESULT hr = DescribeWorkSurface(type, &description, describedType, aliasType);
        if (FAILED(hr))
            return hr;
        hr = m_pEngine->CreateSurface(&description, made);
        // A success without a surface passes through here and becomes KZ_E_FAIL in the list.
        if (FAILED(hr) || *made == nullptr || type != keKzqWorkSurfaceLookup)
            return hr;
        hr = InitializeWorkSurface(*made);
        // The list takes nothing over on a failure, so the creation reference has to be released
        // here.
        if (FAILED(hr)) {
            (*made)->Release();
            *made = nullptr;
        }
        return hr;
    };
    return m_oSurfaces.Get(type, instance, surface, make);
}

// Only the described type counts, not the alias: a picture surface described by DescribeFromTable
// is counted as a frame or a field.
HRESULT CKzqWorkSurfaceManagerBase::GetWorkSurfaceCount(ULONG type, ULONG* count)
{
    if (count == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *count = m_oSurfaces.GetCountOfType(type);
    return S_OK;
}

HRESULT CKzqWorkSurfaceManagerBase::ReleaseWorkSurface(IKzSurface* surface)
{
    return m_oSurfaces.Release(surface);
}

HRESULT CKzqWorkSurfaceManagerBase::DescribeFromTable(ULONG type, ULONG lookupFormat, ULONG lookupLocation,
                                                      ULONG frameLocation, ULONG format8Location,
                                                      SKzCreateSurfaceDescription* description, ULONG* describedType,
                                                      ULONG* aliasType)
{
    if (description == nullptr || describedType == nullptr || aliasType == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // The default case below takes whatever this range lets through, so a type added between these
    // bounds needs a case of its own.
    if (type < keKzqWorkSurfaceFrame || type > keKzqWorkSurfaceHalfWidth)
        return KZ_E_INVALID_PARAMETER;
    if (m_pEngine == nullptr)
        return KZ_E_WRONG_STATE;
    SKzHardwareProfileInformation profile{};
    profile.dwSize = sizeof profile;
    HRESULT hr = m_pEngine->GetProfileInfo(&profile);
    if (FAILED(hr))
        return hr;
    const ULONG width = profile.sResolution.ulWidth;
    const ULONG height = profile.sResolution.ulHeight;
    const bool interlaced = IsInterlaced(profile.sResolution.ulScanMode);

    SKzCreateSurfaceDescription d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    d.ulDepth = 1;
    d.ulComponentBitCount = 8;
    d.ulSurfaceType = 1;
    d.ulPolarity = 4;
    d.ulImageOrigin = 1;
    ULONG described = type;
    ULONG alias = 0;
    switch (type) {
    case keKzqWorkSurfaceFrame:
    case keKzqWorkSurfaceField:
    case keKzqWorkSurfacePicture:
        // On an interlaced profile a picture request becomes a field surface with the picture
        // alias, so later field and picture requests for that instance share it. A frame request
        // there gets no alias and stays separate.
        if (type == keKzqWorkSurfacePicture)
            described = interlaced ? keKzqWorkSurfaceField : keKzqWorkSurfaceFrame;
        // The picture surface of the engine's scan mode is the frame or the field surface.
        if ((described == keKzqWorkSurfaceFrame && !interlaced) || (described == keKzqWorkSurfaceField && interlaced))
            alias = keKzqWorkSurfacePicture;
        d.ulWidth = width;
        // A 1920 by 1080 profile gives a field of 1920 by 540; an odd height is rounded down.
        d.ulHeight = described == keKzqWorkSurfaceField ? height / 2 : height;
        d.ulSampleWord = 999;
        d.ulSurfaceFormat = 3;
        d.ulMemoryLocation = frameLocation;
        if (described == keKzqWorkSurfaceField)
            d.ulPolarity = 1;
        break;
    case keKzqWorkSurfaceFrameFormat8:
        d.ulWidth = width;
        // This type keeps the full height on interlaced profiles too.
        d.ulHeight = height;
        d.ulSurfaceFormat = 8;
        d.ulMemoryLocation = format8Location;
        break;
    case keKzqWorkSurfaceLookup:
        d.ulWidth = 256;
        d.ulHeight = 1;
        d.ulSurfaceFormat = lookupFormat;
        d.ulMemoryLocation = lookupLocation;
        break;
    default:  // keKzqWorkSurfaceHalfWidth
        d.ulWidth = width / 2;
        // The height is two lines whatever the profile's resolution; only the width follows it.
        d.ulHeight = 2;
        d.ulSurfaceFormat = 3;
        d.ulMemoryLocation = frameLocation;
        break;
    }
    *description = d;
    *describedType = described;
    *aliasType = alias;
    return S_OK;
}
