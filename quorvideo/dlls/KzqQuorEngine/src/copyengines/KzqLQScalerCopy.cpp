/*
 * Turns copy, scale and de-interlace calls into driver records and sends them to the scaler or the
 * de-interlacer. The scaler operations first read both buffer descriptions through
 * ReadScalerDescriptions, because polarity checks and whole-surface rectangles depend on them; the
 * two scaling calls then share SendProcess. De-interlacing has up to three surfaces and a context,
 * so it builds its own record and ends its failures in FailDeinterlace. Failures found before
 * sending are signalled on the surfaces once, at the place that detects them.
 */
#include "copyengines/KzqLQScalerCopy.h"

#include <cstring>

#include <IKzQuorEngine.h>
#include <IKzSurface.h>
#include <IKzqDeInterlacerContext.h>
#include <KzResultCodes.h>

#include "copyengines/KzqDMATransfer.h"

namespace {

constexpr ULONG kPolarityFirstField = 1;
constexpr ULONG kPolaritySecondField = 2;
constexpr ULONG kPolarityInterleaved = 3;
constexpr ULONG kPolarityInterleavedBottom = 4;
constexpr ULONG kDeinterlaceTwoSources = 1;

// The caller's rectangle as the scaler reads it; null is the whole surface.
SKzqScalerRectangle ScalerRectangle(const SKzSurfaceRectangle* rectangle, const SKzSurfaceDescription& description)
{
    // The scaler's order is top, bottom, left, right, unlike the usual left, top, right, bottom. A
    // null rectangle on a 1920 by 1080 surface gives 0, 1080, 0, 1920.
    if (rectangle == nullptr)
        return SKzqScalerRectangle{0, static_cast<LONG>(description.ulHeight), 0, static_cast<LONG>(description.ulWidth)};
    // The caller's edges are passed on as given, without a check against the surface's size.
    return SKzqScalerRectangle{rectangle->top, rectangle->bottom, rectangle->left, rectangle->right};
}

bool IsSingleField(ULONG polarity)
{
    return polarity == kPolarityFirstField || polarity == kPolaritySecondField;
}

// Equal polarities, or a single field and a frame of polarity 4 either way.
bool PolaritiesMatch(ULONG from, ULONG to)
{
    // Polarities 1 and 4 match in either order, as do 2 and 4. The pairs 1 and 2, or 3 and 4, do
    // not, while 3 matches itself.
    return from == to || (IsSingleField(from) && to == kPolarityInterleavedBottom) ||
           (IsSingleField(to) && from == kPolarityInterleavedBottom);
}

// The memory face of a surface; an empty answer gives KZ_E_FAIL.
HRESULT QueryMemory(IKzSurface* surface, TKzSmartPtr<IKzSurfaceMemoryPrivate>& memory)
{
    // Null surfaces are caught here, so the operations that use this helper need no pointer check
    // of their own and report KZ_E_FAIL for them.
    if (surface == nullptr)
        return KZ_E_FAIL;
    if (FAILED(surface->QueryInterface(IID_IKzSurfaceMemoryPrivate, reinterpret_cast<void**>(&memory))) || !memory)
        return KZ_E_FAIL;
    return S_OK;
}

}  // namespace

CKzqLQScalerCopy::CKzqLQScalerCopy(IKzQuorEngine* engine) : CKzqCopyEngine(engine)
{
    // The result is not examined: without a manager the object still exists, and the lack of one
    // shows when a request is sent.
    if (engine != nullptr)
        engine->GetKernelDriverManager(&m_pDriverManager);
}

HRESULT CKzqLQScalerCopy::ReadScalerDescriptions(IKzSurface* source, IKzSurface* destination,
                                                 SKzSurfaceBufferDescription* from, SKzSurfaceBufferDescription* to)
{
    TKzSmartPtr<IKzSurfaceMemoryPrivate> destinationMemory;
    TKzSmartPtr<IKzSurfaceMemoryPrivate> sourceMemory;
    HRESULT hr = QueryMemory(destination, destinationMemory);
    if (SUCCEEDED(hr))
        hr = QueryMemory(source, sourceMemory);
    if (SUCCEEDED(hr))
        hr = KzqReadBufferDescription(sourceMemory, from);
    if (SUCCEEDED(hr))
        hr = KzqReadBufferDescription(destinationMemory, to);
    // The failure is signalled here, so callers must just return the code; signalling again would
    // complete the same surfaces twice.
    if (FAILED(hr))
        SignalCopyCompletion(source, destination, hr);
    return hr;
}

HRESULT CKzqLQScalerCopy::CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                      IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle, ULONG,
                                      ULONG)
{
    SKzqLQScalerCopyRecord record{};
    record.dwSize = sizeof(record);
    HRESULT hr = ReadScalerDescriptions(source, destination, &record.sSource, &record.sDestination);
    if (FAILED(hr))
        return hr;
    // This must follow the reading of the descriptions, since a null rectangle takes its size from
    // them.
    record.sSourceRectangle = ScalerRectangle(sourceRectangle, record.sSource.sDescription);
    record.sDestinationRectangle = ScalerRectangle(destinationRectangle, record.sDestination.sDescription);
    return KzqSendTransfer(m_pDriverManager, keKzqDriverLQScaler, KZ_IOCTL_LQ_SCALER_COPY, &record, sizeof(record),
                           source, destination);
}

HRESULT CKzqLQScalerCopy::SendProcess(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                      IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                      SKzqLQScalerProcessRecord* record, const ULONG* values)
{
    // The caller must pass a zeroed record with both descriptions already read and its mode and
    // parameters set; this step adds the size, the rectangles and the optional values.
    record->dwSize = sizeof(SKzqLQScalerProcessRecord);
    record->sSourceRectangle = ScalerRectangle(sourceRectangle, record->sSource.sDescription);
    record->sDestinationRectangle = ScalerRectangle(destinationRectangle, record->sDestination.sDescription);
    // With null values the flag and the array keep the zeros from the caller's initialisation.
    // Otherwise the pointer must address at least as many bytes as the record's array holds, as
    // that whole size is copied.
    if (values != nullptr) {
        record->bExtraValues = 1;
        std::memcpy(record->aulExtraValues, values, sizeof(record->aulExtraValues));
    }
    return KzqSendTransfer(m_pDriverManager, keKzqDriverLQScaler, KZ_IOCTL_LQ_SCALER_PROCESS, record,
                           sizeof(SKzqLQScalerProcessRecord), source, destination);
}

HRESULT CKzqLQScalerCopy::ScaleSurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                       ULONG parameter1, IKzSurface* destination,
                                       const SKzSurfaceRectangle* destinationRectangle, ULONG parameter2,
                                       ULONG parameter3, const ULONG* values, ULONG)
{
    SKzqLQScalerProcessRecord record{};
    HRESULT hr = ReadScalerDescriptions(source, destination, &record.sSource, &record.sDestination);
    if (FAILED(hr))
        return hr;
    // Only the source's polarity is tested; the destination may have any.
    if (record.sSource.sDescription.ulPolarity != kPolarityInterleaved) {
        SignalCopyCompletion(source, destination, KZ_E_INVALID_POLARITY);
        return KZ_E_INVALID_POLARITY;
    }
    // Mode 1 carries the caller's parameters in aulP and fixed values 1, 1, 0 in aulQ.
    // ScaleSurfaceWithPolarity does the reverse: mode 0, the caller's parameters in aulQ, and aulP
    // left at zero.
    record.bMode = 1;
    record.aulP[0] = parameter1;
    record.aulP[1] = parameter2;
    record.aulP[2] = parameter3;
    record.aulQ[0] = 1;
    record.aulQ[1] = 1;
    record.aulQ[2] = 0;
    return SendProcess(source, sourceRectangle, destination, destinationRectangle, &record, values);
}

HRESULT CKzqLQScalerCopy::ScaleSurfaceWithPolarity(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                                   IKzSurface* destination,
                                                   const SKzSurfaceRectangle* destinationRectangle,
                                                   const ULONG* values, ULONG parameter1, ULONG parameter2,
                                                   ULONG parameter3, ULONG)
{
    SKzqLQScalerProcessRecord record{};
    HRESULT hr = ReadScalerDescriptions(source, destination, &record.sSource, &record.sDestination);
    if (FAILED(hr))
        return hr;
    // Both descriptions must have been read by now, as the test compares the source's polarity
    // with the destination's.
    if (!PolaritiesMatch(record.sSource.sDescription.ulPolarity, record.sDestination.sDescription.ulPolarity)) {
        SignalCopyCompletion(source, destination, KZ_E_INVALID_POLARITY);
        return KZ_E_INVALID_POLARITY;
    }
    record.bMode = 0;
    record.aulQ[0] = parameter1;
    record.aulQ[1] = parameter2;
    record.aulQ[2] = parameter3;
    return SendProcess(source, sourceRectangle, destination, destinationRectangle, &record, values);
}

HRESULT CKzqLQScalerCopy::FailDeinterlace(IKzSurface* firstSource, IKzSurface* secondSource, IKzSurface* destination,
                                          HRESULT code)
{
    // SignalCopyCompletion takes one source, so the second has to be completed separately. Outside
    // mode 1 that second source may be null.
    SignalCopyCompletion(firstSource, destination, code);
    SignalReadCompletion(secondSource);
    return code;
}

HRESULT CKzqLQScalerCopy::DeinterlaceSurface(IKzSurface* firstSource, IKzSurface* secondSource, ULONG parameterA,
                                             IKzSurface* destination, ULONG parameterB, IUnknown* context, ULONG mode,
                                             ULONG)
{
    // Every mode other than 1 makes the second source optional, but the mode itself reaches the
    // driver unchanged and unchecked.
    const bool twoSources = mode == kDeinterlaceTwoSources;
    TKzSmartPtr<IKzSurfaceMemoryPrivate> destinationMemory;
    TKzSmartPtr<IKzSurfaceMemoryPrivate> firstMemory;
    TKzSmartPtr<IKzSurfaceMemoryPrivate> secondMemory;
    HRESULT hr = QueryMemory(destination, destinationMemory);
    if (SUCCEEDED(hr))
        hr = QueryMemory(firstSource, firstMemory);
    // The second source is optional in mode 0: without a memory it is described as zeros.
    if (SUCCEEDED(hr) && FAILED(QueryMemory(secondSource, secondMemory)) && twoSources)
        hr = KZ_E_FAIL;
    if (FAILED(hr))
        return FailDeinterlace(firstSource, secondSource, destination, hr);

    SKzqDeinterlaceRecord record{};
    record.dwSize = sizeof(record);
    hr = KzqReadBufferDescription(firstMemory, &record.sFirstSource);
    // A second source that has a memory is described in every mode, so a failure to read it stops
    // the request even where the source is optional.
    if (SUCCEEDED(hr) && secondMemory)
        hr = KzqReadBufferDescription(secondMemory, &record.sSecondSource);
    if (SUCCEEDED(hr))
        hr = KzqReadBufferDescription(destinationMemory, &record.sDestination);
    if (FAILED(hr))
        return FailDeinterlace(firstSource, secondSource, destination, hr);

    // The second source's polarity counts in mode 1 alone. In other modes its description may be
    // all zeros, which would fail this test.
    if (record.sFirstSource.sDescription.ulPolarity != kPolarityInterleaved ||
        (twoSources && record.sSecondSource.sDescription.ulPolarity != kPolarityInterleaved))
        return FailDeinterlace(firstSource, secondSource, destination, KZ_E_INVALID_POLARITY);

    // Only a context of the engine's own answers its private face.
    TKzSmartPtr<IKzqDeInterlacerContextPrivate> ownContext;
    // A null context, a foreign one and an empty answer all give KZ_E_INVALID_PARAMETER; the
    // query's own code is dropped.
    if (context == nullptr ||
        FAILED(context->QueryInterface(IID_IKzqDeInterlacerContextPrivate, reinterpret_cast<void**>(&ownContext))) ||
        !ownContext)
        return FailDeinterlace(firstSource, secondSource, destination, KZ_E_INVALID_PARAMETER);
    ULONG location = 0;
    // Unlike the query above, a failure to give the location is returned with the context's own
    // code.
    hr = ownContext->GetLocation(&location);
    if (FAILED(hr))
        return FailDeinterlace(firstSource, secondSource, destination, hr);

    // The driver record holds this parameter in two fields, and both must receive the same value.
    record.ulParameterA = parameterA;
    record.ulParameterARepeated = parameterA;
    record.ulParameterB = parameterB;
    record.ulWorkValue = location;
    record.ulMode = mode;
    // The request goes straight to IoControl, since KzqSendTransfer is given a single source and
    // this one may have two. A missing manager becomes an ordinary failure code, so the check
    // below completes all the surfaces in that case too.
    hr = m_pDriverManager ? m_pDriverManager->IoControl(keKzqDriverDeInterlacer, KZ_IOCTL_DEINTERLACE, &record,
                                                        sizeof(record), nullptr, 0)
                          : KZ_E_DEVICE_NOT_PRESENT;
    if (FAILED(hr))
        return FailDeinterlace(firstSource, secondSource, destination, hr);
    return S_OK;
}
