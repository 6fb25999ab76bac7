// Surface descriptions and rectangles for the transfer services' tests.
#pragma once

#include <wdm.h>

#include "KzkVideoTransfer.h"

// Builds zeroed surface and rectangle records from a few arguments, so that a test names only what
// it varies; one pitch serves both directions, and a surface can be source or destination.
inline SKzkSurfaceBufferDescription KzkTestSurface(ULONG format, ULONG bits, ULONG pitch, ULONG offset = 0,
                                                   ULONG polarity = kKzkPolarityFrame, UCHAR field = 0,
                                                   ULONG height = 1080)
{
    SKzkSurfaceBufferDescription surface{};
    surface.size = sizeof(surface);
    surface.format = format;
    surface.componentBitCount = bits;
    surface.sourcePitch = pitch;
    surface.destinationPitch = pitch;
    surface.onBoardOffset = offset;
    surface.polarity = polarity;
    surface.fieldFlag = field;
    surface.height = height;
    return surface;
}

inline SKzkScaleRectangle KzkTestRectangle(ULONG firstLine, ULONG endLine, ULONG firstPixel, ULONG endPixel)
{
    // The ends are exclusive: 0, 486, 0, 720 means 486 lines of 720 pixels.
    return SKzkScaleRectangle{0, firstLine, endLine, firstPixel, endPixel};
}
