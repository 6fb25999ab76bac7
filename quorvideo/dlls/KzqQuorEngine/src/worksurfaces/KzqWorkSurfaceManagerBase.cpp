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
        values[i] = 255.0 * u * u * u + 688.5 * t * u * u + 306.0 * t * t * u;
    }
    if (width > 0) {
        values[0] = 255.0;
        values[width - 1] = 0.0;
    }
    return values;
}

CKzqWorkSurfaceManagerBase::CKzqWorkSurfaceManagerBase() : m_pEngine(nullptr) {}

CKzqWorkSurfaceManagerBase::~CKzqWorkSurfaceManagerBase()
{
    for (SEntry& entry : m_asEntries)
        entry.pSurface->Release();
}

ULONG CKzqWorkSurfaceManagerBase::GetEntryCount()
{
    CKzAutoLock lock(&m_oLock);
    return static_cast<ULONG>(m_asEntries.size());
}

HRESULT CKzqWorkSurfaceManagerBase::GetWorkSurface(ULONG type, ULONG instance, IKzSurface** surface)
{
    if (surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *surface = nullptr;
    CKzAutoLock lock(&m_oLock);
    for (SEntry& entry : m_asEntries)
        if ((entry.ulDescribedType == type || entry.ulAliasType == type) && entry.ulInstance == instance) {
            entry.pSurface->AddRef();
            ++entry.ulUsers;
            *surface = entry.pSurface;
            return S_OK;
        }
    if (m_pEngine == nullptr)
        return KZ_E_WRONG_STATE;
    SKzCreateSurfaceDescription description;
    ULONG describedType = 0;
    ULONG aliasType = 0;
    HRESULT hr = DescribeWorkSurface(type, &description, &describedType, &aliasType);
    if (FAILED(hr))
        return hr;
    IKzSurface* made = nullptr;
    hr = m_pEngine->CreateSurface(&description, &made);
    if (FAILED(hr))
        return hr;
    if (made == nullptr)
        return KZ_E_FAIL;
    if (type == keKzqWorkSurfaceLookup) {
        hr = InitializeWorkSurface(made);
        if (FAILED(hr)) {
            made->Release();
            return hr;
        }
    }
    try {
        m_asEntries.push_back(SEntry{made, describedType, aliasType, instance, 1});
    } catch (const std::bad_alloc&) {
        made->Release();
        return KZ_E_OUT_OF_MEMORY;
    }
    // The creation reference stays with the list; the caller gets one of its own.
    made->AddRef();
    *surface = made;
    return S_OK;
}

HRESULT CKzqWorkSurfaceManagerBase::GetWorkSurfaceCount(ULONG type, ULONG* count)
{
    if (count == nullptr)
        return KZ_E_INVALID_PARAMETER;
    CKzAutoLock lock(&m_oLock);
    ULONG found = 0;
    for (const SEntry& entry : m_asEntries)
        found += entry.ulDescribedType == type ? 1 : 0;
    *count = found;
    return S_OK;
}

HRESULT CKzqWorkSurfaceManagerBase::ReleaseWorkSurface(IKzSurface* surface)
{
    if (surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    CKzAutoLock lock(&m_oLock);
    for (auto entry = m_asEntries.begin(); entry != m_asEntries.end(); ++entry) {
        if (entry->pSurface != surface)
            continue;
        surface->Release();
        if (--entry->ulUsers == 0) {
            m_asEntries.erase(entry);
            surface->Release();
        }
        return S_OK;
    }
    return KZ_E_NOT_FOUND;
}

HRESULT CKzqWorkSurfaceManagerBase::DescribeFromTable(ULONG type, ULONG lookupFormat, ULONG lookupLocation,
                                                      ULONG frameLocation, ULONG format8Location,
                                                      SKzCreateSurfaceDescription* description, ULONG* describedType,
                                                      ULONG* aliasType)
{
    if (description == nullptr || describedType == nullptr || aliasType == nullptr)
        return KZ_E_INVALID_PARAMETER;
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
        if (type == keKzqWorkSurfacePicture)
            described = interlaced ? keKzqWorkSurfaceField : keKzqWorkSurfaceFrame;
        // The picture surface of the engine's scan mode is the frame or the field surface.
        if ((described == keKzqWorkSurfaceFrame && !interlaced) || (described == keKzqWorkSurfaceField && interlaced))
            alias = keKzqWorkSurfacePicture;
        d.ulWidth = width;
        d.ulHeight = described == keKzqWorkSurfaceField ? height / 2 : height;
        d.ulSampleWord = 999;
        d.ulSurfaceFormat = 3;
        d.ulMemoryLocation = frameLocation;
        if (described == keKzqWorkSurfaceField)
            d.ulPolarity = 1;
        break;
    case keKzqWorkSurfaceFrameFormat8:
        d.ulWidth = width;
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
