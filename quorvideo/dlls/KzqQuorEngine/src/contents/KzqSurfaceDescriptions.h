// The descriptions of a source and a destination surface, read together by the operations
// that check a pair before they work on it.
#pragma once

#include <IKzSurface.h>

// Fills both records (their sizes set here); the first failure of the two reads.
inline HRESULT KzqDescribeSurfacePair(IKzSurface* source, IKzSurface* destination, SKzSurfaceDescription* from,
                                      SKzSurfaceDescription* to)
{
    *from = SKzSurfaceDescription{};
    *to = SKzSurfaceDescription{};
    from->dwSize = sizeof(*from);
    to->dwSize = sizeof(*to);
    HRESULT hr = source->GetSurfaceDescription(from);
    if (SUCCEEDED(hr))
        hr = destination->GetSurfaceDescription(to);
    return hr;
}
