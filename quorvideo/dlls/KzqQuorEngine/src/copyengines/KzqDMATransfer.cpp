/*
 * Fetches the services of the DMA copies, reads surface buffer descriptions and sends transfer
 * requests to the kernel driver, completing both contents when a request is not accepted.
 */
#include "copyengines/KzqDMATransfer.h"

#include <IKzQuorEngine.h>
#include <KzResultCodes.h>

#include "copyengines/KzqCopyEngine.h"

void KzqTakeDMAServices(IKzQuorEngine* engine, TKzSmartPtr<IKzqKernelDriverManager>& driverManager,
                        TKzSmartPtr<IKzProcessorSerializer>& serializer)
{
    if (engine == nullptr)
        return;
    // The results are not examined: either pointer may stay null, and the code using them tests
    // for that.
    engine->GetKernelDriverManager(&driverManager);
    engine->GetProcessorSerializer(&serializer);
}

HRESULT KzqReadBufferDescription(IKzSurfaceMemoryPrivate* memory, SKzSurfaceBufferDescription* description)
{
    *description = SKzSurfaceBufferDescription{};
    description->dwSize = sizeof(SKzSurfaceBufferDescription);
    return memory->GetBufferDescription(description);
}

HRESULT KzqSendTransfer(IKzqKernelDriverManager* driverManager, ULONG deviceIndex, ULONG controlCode, void* record,
                        ULONG length, IUnknown* source, IUnknown* destination)
{
    // A missing driver manager becomes an ordinary failure code, so it shares the completion path
    // below with a refused request.
    const HRESULT hr = driverManager != nullptr
                           ? driverManager->IoControl(deviceIndex, controlCode, record, length, nullptr, 0)
                           : KZ_E_DEVICE_NOT_PRESENT;
    if (FAILED(hr)) {
        CKzqCopyEngine::SignalCopyCompletion(source, destination, hr);
        return hr;
    }
    // Other success codes of the driver are folded into S_OK.
    return S_OK;
}

bool KzqIsHostLocation(ULONG location)
{
    return location == keKzMemoryHost || location == keKzMemoryUser;
}
