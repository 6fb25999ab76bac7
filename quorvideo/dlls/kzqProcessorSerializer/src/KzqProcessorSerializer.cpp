#include "KzqProcessorSerializer.h"

#include <mutex>
#include <new>
#include <type_traits>

#include <KzResultCodes.h>

namespace {

// The process-wide creation lock and instance: state without destructors, since the module
// may be unloaded in any order with the others. The lock is re-entrant: a creation that
// fails releases its object under it.
std::recursive_mutex g_oCreationLock;
static_assert(std::is_trivially_destructible_v<std::recursive_mutex>);

CKzqProcessorSerializer* g_pInstance = nullptr;

}  // namespace

HRESULT CKzqProcessorSerializer::Create(LONG priority, IKzProcessorSerializer** serializer)
{
    if (!serializer)
        return KZ_E_INVALID_PARAMETER;
    *serializer = nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_oCreationLock);
    if (g_pInstance) {
        g_pInstance->NonDelegatingAddRef();
        *serializer = g_pInstance;
        return S_OK;
    }
    CKzqProcessorSerializer* object = new (std::nothrow) CKzqProcessorSerializer(priority);
    if (!object)
        return KZ_E_OUT_OF_MEMORY;
    object->NonDelegatingAddRef();
    HRESULT hr = object->Initialize();
    if (SUCCEEDED(hr)) {
        // Created, or opened when another serializer made it first.
        object->m_hMutex = ::CreateMutexA(nullptr, FALSE, KZQ_PROCESSOR_SERIALIZER_MUTEX_NAME);
        if (!object->m_hMutex)
            hr = KZ_E_FAIL;
    }
    if (FAILED(hr)) {
        object->NonDelegatingRelease();
        return hr;
    }
    g_pInstance = object;
    *serializer = object;
    return S_OK;
}

CKzqProcessorSerializer::CKzqProcessorSerializer(LONG priority) : CKzqProcessorSerializerBase(priority) {}

CKzqProcessorSerializer::~CKzqProcessorSerializer()
{
    // The executor may be inside the mutex until it has ended.
    StopExecutor();
    if (m_hMutex)
        ::CloseHandle(m_hMutex);
}

STDMETHODIMP_(ULONG) CKzqProcessorSerializer::NonDelegatingRelease()
{
    LONG count = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(g_oCreationLock);
        count = ::InterlockedDecrement(&m_cRef);
        if (count == 0 && g_pInstance == this)
            g_pInstance = nullptr;
    }
    if (count != 0)
        return static_cast<ULONG>(count);
    return DestroyAfterLastRelease();
}

HRESULT CKzqProcessorSerializer::_ExecuteOperation(IKzSerializedOperation* operation)
{
    // An abandoned mutex is owned as any other.
    const DWORD wait = ::WaitForSingleObject(m_hMutex, kMutexWaitMs);
    const bool owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    CKzqProcessorSerializerBase::_ExecuteOperation(operation);
    if (owned)
        ::ReleaseMutex(m_hMutex);
    return S_OK;
}
