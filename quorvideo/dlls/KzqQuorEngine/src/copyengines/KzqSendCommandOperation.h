// One driver request of a DMA copy queued on the engine's processor serializer: the
// serializer runs it on its own thread once the source surface has been written (its
// pending key is the source's write-done event until then), and the operation then sends
// its copy of the driver record through the driver manager. A pooled element: the
// serializer's release after the run returns it to its copy engine's pool.
//
// A driver that refuses the request has not taken the contents: the operation completes
// them with the driver's code, as the copy would have done on the caller's thread.
#pragma once

#include <cstring>
#include <new>

#include <IKzAVContent.h>
#include <IKzProcessorSerializer.h>
#include <IKzSurface.h>
#include <IKzqKernelDriverManager.h>
#include <KzExceptions.h>
#include <KzPoolManager.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzSync.h>
#include <kzwin/format.h>

#include "copyengines/KzqCopyEngine.h"

template <class T>
class TKzqSendCommandOperation : public CKzPoolElement, public IKzSerializedOperation
{
public:
    TKzqSendCommandOperation()
        : CKzPoolElement(u"TKzqSendCommandOperation", nullptr)
        , m_hWriteEvent(nullptr)
        , m_pWriteEvent(nullptr)
        , m_ulDeviceIndex(0)
        , m_ulControlCode(0)
        , m_pInput(nullptr)
        , m_ulInputLength(0)
        , m_pOutput(nullptr)
        , m_ulOutputLength(0)
        , m_sInput{}
        , m_sOutput{}
    {
    }

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzSerializedOperation))
            return KzGetInterface(static_cast<IKzSerializedOperation*>(this), ppv);
        return CKzPoolElement::NonDelegatingQueryInterface(riid, ppv);
    }

    // Holds the two surfaces and the driver manager until the run, and copies the records
    // given. A record's length may not exceed one T (the operation sends its own copy);
    // the source must be one of the engine's contents, whose write-done event it waits for.
    HRESULT Set(IKzSurface* source, IKzSurface* destination, ULONG deviceIndex, ULONG controlCode, const T* input,
                ULONG inputLength, const T* output, ULONG outputLength, IKzqKernelDriverManager* driverManager)
    {
        if (source == nullptr || destination == nullptr || driverManager == nullptr)
            return KZ_E_INVALID_POINTER;
        if (inputLength > sizeof(T) || outputLength > sizeof(T))
            return KZ_E_INVALID_PARAMETER;
        TKzSmartPtr<IKzAVContentPrivate> content;
        HRESULT hr = source->QueryInterface(IID_IKzAVContentPrivate, reinterpret_cast<void**>(&content));
        CKzSystemEvent* writeEvent = nullptr;
        if (SUCCEEDED(hr))
            hr = content ? content->GetWriteCompletionEventObject(&writeEvent) : KZ_E_FAIL;
        HANDLE writeHandle = nullptr;
        if (SUCCEEDED(hr))
            hr = source->GetWriteCompletionEvent(&writeHandle);
        if (SUCCEEDED(hr) && writeEvent == nullptr)
            hr = KZ_E_FAIL;
        if (FAILED(hr))
            return hr;
        m_pSource = source;
        m_pDestination = destination;
        m_pWriteEvent = writeEvent;
        m_hWriteEvent = writeHandle;
        m_ulDeviceIndex = deviceIndex;
        m_ulControlCode = controlCode;
        m_pInput = input;
        m_ulInputLength = inputLength;
        m_pOutput = output;
        m_ulOutputLength = outputLength;
        if (input != nullptr)
            std::memcpy(&m_sInput, input, sizeof(T));
        if (output != nullptr)
            std::memcpy(&m_sOutput, output, sizeof(T));
        m_pDriverManager = driverManager;
        return S_OK;
    }

    // Back in its pool, an operation holds nothing (also one that was released unrun).
    void MarkFree() override
    {
        Clear();
        CKzPoolElement::MarkFree();
    }

    // Drops what Set holds.
    void Clear()
    {
        m_pDriverManager = nullptr;
        m_pSource = nullptr;
        m_pDestination = nullptr;
        m_pWriteEvent = nullptr;
        m_hWriteEvent = nullptr;
    }

    // Sends the request; a refusal completes both surfaces with the driver's code and is
    // returned (the serializer does not read it).
    STDMETHODIMP Execute() override
    {
        HRESULT hr = KZ_E_NOT_INITIALIZED;
        if (m_pDriverManager)
            hr = m_pDriverManager->IoControl(m_ulDeviceIndex, m_ulControlCode, m_pInput ? &m_sInput : nullptr,
                                             m_ulInputLength, m_pOutput ? &m_sOutput : nullptr, m_ulOutputLength);
        if (FAILED(hr))
            CKzqCopyEngine::SignalCopyCompletion(m_pSource, m_pDestination, hr);
        Clear();
        return FAILED(hr) ? hr : S_OK;
    }

    STDMETHODIMP_(ULONGLONG) GetKey() override { return 0; }

    // The source's write-done event while the source is still being written, otherwise
    // INVALID_HANDLE_VALUE.
    STDMETHODIMP_(HANDLE) GetWaitHandle() override
    {
        if (m_pWriteEvent != nullptr && m_pWriteEvent->Wait(0) == WAIT_TIMEOUT)
            return m_hWriteEvent;
        return INVALID_HANDLE_VALUE;
    }

    STDMETHODIMP_(int) GetName(LPSTR buffer, ULONG size) override
    {
        if (buffer == nullptr)
            return 0;
        return _snprintf_s(buffer, size, _TRUNCATE, "%s", "KzqQuorEngine: TKzqSendCommandOperation");
    }

private:
    TKzSmartPtr<IKzSurface> m_pSource;
    TKzSmartPtr<IKzSurface> m_pDestination;
    HANDLE m_hWriteEvent;
    CKzSystemEvent* m_pWriteEvent;  // the source's, without a reference
    ULONG m_ulDeviceIndex;
    ULONG m_ulControlCode;
    const void* m_pInput;  // tells only whether an input was given
    ULONG m_ulInputLength;
    const void* m_pOutput;  // likewise
    ULONG m_ulOutputLength;
    TKzSmartPtr<IKzqKernelDriverManager> m_pDriverManager;
    T m_sInput;
    T m_sOutput;
};

// The pool of queued requests of a DMA copy: 16 operations to start with, more on demand.
template <class T>
using TKzqSendCommandPool = TKzqPoolManager<TKzqSendCommandOperation<T>>;

// The name under which both DMA copies build their pool.
constexpr const WCHAR* KZQ_SEND_COMMAND_POOL_NAME = u"CKzqFXDMACopy::CopySurfaceMemory - Pool Manager";
constexpr ULONG KZQ_SEND_COMMAND_POOL_SIZE = 16;

// Builds the pool; null when it cannot be made.
template <class T>
TKzqSendCommandPool<T>* KzqCreateSendCommandPool()
{
    using Operation = TKzqSendCommandOperation<T>;
    TKzqPoolAllocator<Operation>* allocator = nullptr;
    TKzqSendCommandPool<T>* pool = nullptr;
    try {
        allocator = new (std::nothrow) TKzqPoolAllocator<Operation>();
        if (allocator != nullptr)
            pool = new (std::nothrow)
                TKzqSendCommandPool<T>(KZQ_SEND_COMMAND_POOL_NAME, KZQ_SEND_COMMAND_POOL_SIZE, allocator, false);
    } catch (const CKzBaseException&) {
        pool = nullptr;
    } catch (const std::bad_alloc&) {
        pool = nullptr;
    }
    // The pool keeps its own reference on the allocator.
    if (allocator != nullptr)
        allocator->Release();
    return pool;
}

// Queues one request on the serializer with an operation of the pool. A failure before
// the serializer took the operation completes both surfaces with it and is returned.
template <class T>
HRESULT KzqCueSendCommand(TKzqSendCommandPool<T>* pool, IKzProcessorSerializer* serializer, IKzSurface* source,
                          IKzSurface* destination, ULONG deviceIndex, ULONG controlCode, const T* record,
                          IKzqKernelDriverManager* driverManager)
{
    using Operation = TKzqSendCommandOperation<T>;
    TKzSmartPtr<IUnknown> element;
    HRESULT hr = pool->GetElement(&element);
    TKzSmartPtr<IKzSerializedOperation> operation;
    if (SUCCEEDED(hr))
        hr = element->QueryInterface(IID_IKzSerializedOperation, reinterpret_cast<void**>(&operation));
    if (SUCCEEDED(hr) && !operation)
        hr = KZ_E_FAIL;
    // The pool makes operations of this one class only.
    Operation* const queued = SUCCEEDED(hr) ? static_cast<Operation*>(static_cast<IKzSerializedOperation*>(operation))
                                            : nullptr;
    if (SUCCEEDED(hr))
        hr = queued->Set(source, destination, deviceIndex, controlCode, record, sizeof(T), nullptr, 0, driverManager);
    // An operation the serializer refused goes back to the pool, which clears it.
    if (SUCCEEDED(hr))
        hr = serializer->CueOperation(operation);
    if (FAILED(hr))
        CKzqCopyEngine::SignalCopyCompletion(source, destination, hr);
    return hr;
}
