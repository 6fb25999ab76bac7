// The host buffer engine that the engine hands out: copies, clears, and combines or splits
// video-and-key surfaces in host memory. Each call passes its arguments on unchanged and
// returns the result unchanged; completion reaches the caller through the surfaces' own
// read and write completion.
#pragma once

#include <cstddef>

#include <unknwn.h>

interface IKzSurface;

// Left, top, right and bottom, the last two exclusive.
struct SKzSurfaceRectangle;

// The conversion record handed to every host buffer engine.
#pragma pack(push, 4)
struct SKzConversionOptions
{
    DWORD dwSize;  // 12
    ULONGLONG ui64Options;
};
#pragma pack(pop)

static_assert(sizeof(SKzConversionOptions) == 12);
static_assert(offsetof(SKzConversionOptions, ui64Options) == 4);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzHostBufferEngine : public IUnknown
{
    STDMETHOD(CopySurface)(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                           const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2) PURE;
    // Fills a host surface.
    STDMETHOD(ClearSurface)(IKzSurface* surface, ULONG value, FLOAT level, ULONG flags) PURE;
    // Handed to every host buffer engine behind the abstractor; the first failure is
    // returned.
    STDMETHOD(SetConversionOptions)(const SKzConversionOptions* options) PURE;
    STDMETHOD(CombineVideoAndKeySurfaces)(IKzSurface* videoSource, IKzSurface* keySource, IKzSurface* destination,
                                          ULONG option, BYTE flag) PURE;
    STDMETHOD(ExtractVideoAndKeySurfaces)(IKzSurface* source, IKzSurface* videoDestination,
                                          IKzSurface* keyDestination, ULONG option) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
