// Copy engine 5: the board's LQ scaler (copies and scaling between on-board surfaces) and
// de-interlacer. Every request is sent on the caller's thread; the drivers complete the
// contents of the requests they accept.
#pragma once

#include <IKzqKernelDriverManager.h>
#include <KzAVContentRecords.h>
#include <KzSmartPtr.h>

#include "copyengines/KzqCopyEngine.h"

class CKzqLQScalerCopy : public CKzqCopyEngine
{
public:
    explicit CKzqLQScalerCopy(IKzQuorEngine* engine);

    // The options are not used.
    HRESULT CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                        const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2) override;
    // P1 to P3 and the five values (or null) go to the scaler; the source must be a frame
    // with interleaved fields (polarity 3). The last parameter is not used.
    HRESULT ScaleSurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, ULONG parameter1,
                         IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle, ULONG parameter2,
                         ULONG parameter3, const ULONG* values, ULONG parameter4) override;
    // The two polarities must be equal, or a single field into a frame of polarity 4.
    // Q1 to Q3 go to the scaler; the last parameter is not used.
    HRESULT ScaleSurfaceWithPolarity(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                     IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                     const ULONG* values, ULONG parameter1, ULONG parameter2, ULONG parameter3,
                                     ULONG parameter4) override;
    // The second source is used in mode 1 only; the context must be one the engine
    // created, holding its on-board work buffer. The last parameter is not used.
    HRESULT DeinterlaceSurface(IKzSurface* firstSource, IKzSurface* secondSource, ULONG parameterA,
                               IKzSurface* destination, ULONG parameterB, IUnknown* context, ULONG mode,
                               ULONG parameterC) override;

private:
    // Both buffer descriptions of a scaler request, or the failure (already signalled).
    HRESULT ReadScalerDescriptions(IKzSurface* source, IKzSurface* destination, SKzSurfaceBufferDescription* from,
                                   SKzSurfaceBufferDescription* to);
    // The process request shared by both scaling operations.
    HRESULT SendProcess(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                        const SKzSurfaceRectangle* destinationRectangle, SKzqLQScalerProcessRecord* record,
                        const ULONG* values);
    // Completion of a de-interlace that stops: both sources read, the destination written.
    static HRESULT FailDeinterlace(IKzSurface* firstSource, IKzSurface* secondSource, IKzSurface* destination,
                                   HRESULT code);

    TKzSmartPtr<IKzqKernelDriverManager> m_pDriverManager;
};
