/*
 * Supplies the answers of a copy engine that does not override an operation, and the routines that
 * complete the contents of an operation that could not start. Media operations and conversion
 * options answer KZ_E_NOT_IMPLEMENTED by default, while attaching and detaching a 3D device
 * succeeds without effect. The copy, combine and extract completions are built from two steps,
 * read completion for a source and error plus write completion for a destination. They are static
 * and keep no state, so the manager can use them before it has chosen an engine.
 */
#include "copyengines/KzqCopyEngine.h"

#include <IKzAVContent.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>

HRESULT CKzqCopyEngine::CopySurface(IKzSurface*, const SKzSurfaceRectangle*, IKzSurface*, const SKzSurfaceRectangle*,
                                    ULONG, ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}

HRESULT CKzqCopyEngine::CombineVideoAndKeySurfaces(IKzSurface*, IKzSurface*, IKzSurface*, ULONG, BYTE)
{
    return KZ_E_NOT_IMPLEMENTED;
}

HRESULT CKzqCopyEngine::ExtractVideoAndKeySurfaces(IKzSurface*, IKzSurface*, IKzSurface*, ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}

HRESULT CKzqCopyEngine::CopyAudioSamples(IKzAudioSamples*, IKzAudioSamples*, ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}

HRESULT CKzqCopyEngine::ScaleSurface(IKzSurface*, const SKzSurfaceRectangle*, ULONG, IKzSurface*,
                                     const SKzSurfaceRectangle*, ULONG, ULONG, const ULONG*, ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}

HRESULT CKzqCopyEngine::DeinterlaceSurface(IKzSurface*, IKzSurface*, ULONG, IKzSurface*, ULONG, IUnknown*, ULONG,
                                           ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}

HRESULT CKzqCopyEngine::ScaleSurfaceWithPolarity(IKzSurface*, const SKzSurfaceRectangle*, IKzSurface*,
                                                 const SKzSurfaceRectangle*, const ULONG*, ULONG, ULONG, ULONG, ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}

HRESULT CKzqCopyEngine::SetConversionOptions(const SKzConversionOptions*)
{
    return KZ_E_NOT_IMPLEMENTED;
}

// Success by default lets the manager offer the device to every engine without knowing which of
// them use it.
HRESULT CKzqCopyEngine::AttachGraphicDevice(IKzQuor3DDevice*)
{
    return S_OK;
}

HRESULT CKzqCopyEngine::DetachGraphicDevice()
{
    return S_OK;
}

// ---- completion routines ----

namespace {

// The content face of a source or destination; empty for null or a foreign object.
TKzSmartPtr<IKzAVContent> ContentOf(IUnknown* unknown)
{
    // The returned pointer holds its own reference, which keeps the content alive while it is
    // being signalled.
    TKzSmartPtr<IKzAVContent> content;
    // The pointer is cleared after a failed query, so the callers need only test it for empty.
    if (unknown != nullptr && FAILED(unknown->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&content))))
        content = nullptr;
    return content;
}

}  // namespace

void CKzqCopyEngine::SignalReadCompletion(IUnknown* source)
{
    TKzSmartPtr<IKzAVContent> content = ContentOf(source);
    if (content)
        content->SignalReadCompletion();
}

// The code is stored as given, without a test for failure, so callers must pass a failure code.
void CKzqCopyEngine::SignalWriteFailure(IUnknown* destination, HRESULT code)
{
    TKzSmartPtr<IKzAVContent> content = ContentOf(destination);
    if (content) {
        content->SetLastError(code);
        content->SignalWriteCompletion();
    }
}

// Either side may be null. With a null source and a valid destination, the read step is skipped
// and the destination still gets the code and its write completion, so a party waiting on it is
// released.
void CKzqCopyEngine::SignalCopyCompletion(IUnknown* source, IUnknown* destination, HRESULT code)
{
    SignalReadCompletion(source);
    SignalWriteFailure(destination, code);
}

void CKzqCopyEngine::SignalCombineCompletion(IUnknown* videoSource, IUnknown* keySource, IUnknown* destination,
                                             HRESULT code)
{
    SignalReadCompletion(videoSource);
    SignalReadCompletion(keySource);
    SignalWriteFailure(destination, code);
}

// Both destinations receive the same code, even if only one of them caused the failure.
void CKzqCopyEngine::SignalExtractCompletion(IUnknown* source, IUnknown* videoDestination, IUnknown* keyDestination,
                                             HRESULT code)
{
    SignalReadCompletion(source);
    SignalWriteFailure(videoDestination, code);
    SignalWriteFailure(keyDestination, code);
}
