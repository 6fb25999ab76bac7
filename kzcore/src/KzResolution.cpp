/*
 * Classifies picture-format records and fills the description used to create a surface, either
 * from such a record or from the description of an existing surface. The HD tests all go through
 * one helper, each supplying its own dimensions, scan mode and list of frame-rate codes, while the
 * two SD tests compare the fields directly. Nothing is kept between calls, and null pointers are
 * tolerated throughout: tests answer false and conversions leave their output untouched.
 */
#include "KzResolution.h"

#include <initializer_list>

namespace {

// The predicates reject a record whose dwSize differs from this. The conversion functions do not
// look at dwSize.
constexpr DWORD kResolutionSize = 28;

bool OneOf(DWORD value, std::initializer_list<DWORD> values)
{
    for (DWORD v : values)
        if (v == value)
            return true;
    return false;
}

// A frameRate of 0 accepts every code in the list. Any other value must be in the list and equal
// the record's code, so asking the 720p test for 4 is false for every record, because 4 is not in
// its list.
bool IsHd(const SKzResolutionInfo* r, DWORD frameRate, DWORD width, DWORD height, DWORD scanMode,
          std::initializer_list<DWORD> frameRates)
{
    return r != nullptr && r->dwSize == kResolutionSize && r->dwAspectRatio == keKzAspectRatio16x9 &&
           r->dwWidth == width && r->dwHeight == height && r->dwScanMode == scanMode &&
           OneOf(r->dwFrameRate, frameRates) && (frameRate == 0 || r->dwFrameRate == frameRate);
}

bool IsFieldScan(DWORD scanMode)
{
    return scanMode == keKzScanModeFirstFieldTop || scanMode == keKzScanModeSecondFieldTop;
}

} // namespace

ULONG KzResolutionToAttributeWord(const SKzResolutionInfo* resolution)
{
    if (resolution == nullptr)
        return 0;
    // Width alone decides: 720 gives 1, 721 or 1920 gives 2. The 0 above is therefore returned
    // only for a null record.
    return resolution->dwWidth <= 720 ? 1 : 2;
}

// Returns the attribute word it also stores. A return of 0 means an argument was null and the
// description was not written.
ULONG KzResolutionToCreateDescription(const SKzResolutionInfo* resolution, SKzCreateSurfaceDescription* description)
{
    if (resolution == nullptr || description == nullptr)
        return 0;
    const bool fields = IsFieldScan(resolution->dwScanMode);
    const ULONG attributeWord = KzResolutionToAttributeWord(resolution);
    description->dwSize = sizeof(SKzCreateSurfaceDescription);
    description->ulWidth = resolution->dwWidth;
    // A field scan halves the height, rounding down: 1080 becomes 540, and 1080 in any other scan
    // mode stays 1080.
    description->ulHeight = fields ? resolution->dwHeight >> 1 : resolution->dwHeight;
    description->ulDepth = 1;
    description->ulComponentBitCount = resolution->dwComponentBitDepth;
    description->ulSampleWord = 0;
    description->ulSurfaceFormat = 5;
    description->ulSurfaceType = 1;
    description->ulMemoryLocation = 1;
    // Both field orders give 1, so the order is not kept here. Any scan mode that is neither a
    // field scan nor keKzScanModeIFF falls through to 4.
    description->ulPolarity = fields ? 1 : (resolution->dwScanMode == keKzScanModeIFF ? 3 : 4);
    description->ulImageOrigin = 1;
    description->ulAttributeWord = attributeWord;
    description->fOriginX = 0.0f;
    description->fOriginY = 0.0f;
    description->bAttributeFlag = 0;
    description->bShapedVideo = 0;
    return attributeWord;
}

void KzSurfaceToCreateDescription(const SKzSurfaceDescription* surface, SKzCreateSurfaceDescription* description)
{
    if (surface == nullptr || description == nullptr)
        return;
    // The size comes from the destination type, not from the source record; the other fields are
    // carried over unchanged.
    description->dwSize = sizeof(SKzCreateSurfaceDescription);
    description->ulWidth = surface->ulWidth;
    description->ulHeight = surface->ulHeight;
    description->ulDepth = surface->ulDepth;
    description->ulComponentBitCount = surface->ulComponentBitCount;
    description->ulSampleWord = surface->ulSampleWord;
    description->ulSurfaceFormat = surface->ulSurfaceFormat;
    description->ulSurfaceType = surface->ulSurfaceType;
    description->ulMemoryLocation = surface->ulMemoryLocation;
    description->ulPolarity = surface->ulPolarity;
    description->ulImageOrigin = surface->ulImageOrigin;
    description->ulAttributeWord = surface->ulAttributeWord;
    description->fOriginX = surface->fOriginX;
    description->fOriginY = surface->fOriginY;
    description->bAttributeFlag = surface->bAttributeFlag;
    description->bShapedVideo = surface->bShapedVideo;
}

bool KzIsSd525Resolution(const SKzResolutionInfo* r)
{
    // The aspect ratio takes no part in the SD tests, unlike the HD ones, which demand 16x9.
    return r != nullptr && r->dwSize == kResolutionSize && r->dwWidth == 720 && OneOf(r->dwHeight, {480, 486, 512}) &&
           r->dwFrameRate == keKzFrameRate29_97 && r->dwScanMode == keKzScanModeSecondFieldTop;
}

bool KzIsSd625Resolution(const SKzResolutionInfo* r)
{
    return r != nullptr && r->dwSize == kResolutionSize && r->dwWidth == 720 && OneOf(r->dwHeight, {576, 608}) &&
           r->dwFrameRate == keKzFrameRate25 && r->dwScanMode == keKzScanModeFirstFieldTop;
}

bool KzIsHd720pResolution(const SKzResolutionInfo* r, DWORD frameRate)
{
    return IsHd(r, frameRate, 1280, 720, keKzScanModeProgressive, {2, 3, 5, 6, 7, 8});
}

bool KzIsHd1080iResolution(const SKzResolutionInfo* r, DWORD frameRate)
{
    return IsHd(r, frameRate, 1920, 1080, keKzScanModeFirstFieldTop, {1, 2, 3, 4, 5});
}

bool KzIsHd1080pResolution(const SKzResolutionInfo* r, DWORD frameRate)
{
    return IsHd(r, frameRate, 1920, 1080, keKzScanModeProgressive, {1, 2, 3, 4, 5, 6, 8});
}

bool KzIsHd1080PsfResolution(const SKzResolutionInfo* r, DWORD frameRate)
{
    return IsHd(r, frameRate, 1920, 1080, keKzScanModePsF, {1, 2, 3, 4, 5});
}
