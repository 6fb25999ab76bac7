#include "KzqProcessorSerializerBase.h"

#include <objbase.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include <IKzQuorEngineCreator.h>
#include <KzLog.h>
#include <KzQuorEngineRecords.h>
#include <KzResultCodes.h>
#include <KzTimer.h>

namespace {

constexpr DWORD kLogModule = 3008;
constexpr DWORD kLogSlowModule = 3012;
constexpr DWORD kLogArea = 1;
constexpr DWORD kLogSlowArea = 2;
constexpr DWORD kLogCategory = 16;
constexpr DWORD kLogCategoryAssert = 4;
constexpr DWORD kLogLevel = KZ_LOG_LEVEL_NORMAL;
constexpr LPCSTR kLogSource = "KzqProcessorSerializerBase";
constexpr LPCSTR kLogExecute = "CKzqProcessorSerializerBase::_ExecuteOperation";
constexpr LPCSTR kLogThread = "CKzqProcessorSerializerBase::_ThreadProc";

// The engine of the serializer's own: the helper profile, whose engine has a driver manager
// and nothing else, created with a standard-definition record and priority 16.
constexpr ULONG kHelperProfile = keKzHardwareProfileHelper;
constexpr SKzResolutionDescription kHelperResolution{sizeof(SKzResolutionDescription), 720, 486, 8, 1, 5, 2};
constexpr LONG kHelperPriority = 16;

// Levels from here (taken unsigned) are real-time levels for the engine.
constexpr ULONG kRealTimePriority = 15;

// GetName's buffer; one byte more keeps a name of exactly 256 characters terminated.
constexpr ULONG kNameChars = 256;

// The low 32 bits of an address, as the log lines show it.
unsigned LogAddress(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

void ReadName(IKzSerializedOperation* operation, char (&name)[kNameChars + 1])
{
    name[0] = '\0';
    operation->GetName(name, kNameChars);
    name[kNameChars] = '\0';
}

}  // namespace

HRESULT CKzqProcessorSerializerBase::Create(LONG priority, IKzProcessorSerializer** serializer)
{
    if (!serializer)
        return KZ_E_INVALID_PARAMETER;
    *serializer = nullptr;
    CKzqProcessorSerializerBase* object = new (std::nothrow) CKzqProcessorSerializerBase(priority);
    if (!object)
        return KZ_E_OUT_OF_MEMORY;
    object->NonDelegatingAddRef();
    const HRESULT hr = object->Initialize();
    if (FAILED(hr)) {
        object->NonDelegatingRelease();
        return hr;
    }
    *serializer = object;
    return S_OK;
}

CKzqProcessorSerializerBase::CKzqProcessorSerializerBase(LONG priority)
    : CKzUnknown(u"CKzqProcessorSerializerBase", nullptr)
    , m_lPriority(priority)
    , m_oQueue(TQueue::allocator_type(&m_oNodeStore))
{
    m_ahWaitHandles.reserve(kWaitChunk);
    m_aPositions.reserve(kWaitChunk);
}

HRESULT CKzqProcessorSerializerBase::Initialize()
{
    // The engine: created through its creator, which goes at once.
    {
        TKzSmartPtr<IKzQuorEngineCreator> creator;
        if (FAILED(CoCreateInstance(CLSID_KzQuorEngineCreator, nullptr, CLSCTX_INPROC_SERVER, IID_IKzQuorEngineCreator,
                                    reinterpret_cast<void**>(&creator))) ||
            !creator)
            return KZ_E_FAIL;
        if (FAILED(creator->CreateEngine(kHelperProfile, 0, &kHelperResolution, kHelperPriority, &m_pEngine)) ||
            !m_pEngine)
            return KZ_E_FAIL;
    }

    m_hStopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_hStopEvent)
        return KZ_E_FAIL;
    HRESULT hr = S_OK;
    m_pWakeEvent.reset(new (std::nothrow)
                           CKzSystemEvent(nullptr, TRUE, FALSE, nullptr, &hr, static_cast<IKzQuorEngine*>(m_pEngine)));
    if (!m_pWakeEvent || hr != S_OK)
        return KZ_E_FAIL;

    KzComputeTicksPerMicrosecond(&m_ullTicksPerMicrosecond);

    try {
        m_pThread.reset(new CKzCOMThread());
        m_pThread->Create(&CKzqProcessorSerializerBase::ThreadProc, this, false, kExecutorStackBytes, false);
    }
    catch (...) {
        // A thread that could not enter its apartment has ended without running; the object
        // goes with it.
        m_pThread.reset();
        return KZ_E_FAIL;
    }
    return S_OK;
}

CKzqProcessorSerializerBase::~CKzqProcessorSerializerBase()
{
    StopExecutor();
    if (m_hStopEvent)
        ::CloseHandle(m_hStopEvent);
    m_pWakeEvent.reset();
    // Operations cued after the executor ended go with the queue, unexecuted.
    m_oQueue.clear();
    m_pEngine = nullptr;
}

void CKzqProcessorSerializerBase::StopExecutor()
{
    if (!m_pThread)
        return;
    ::SetEvent(m_hStopEvent);
    m_pWakeEvent->Set();
    // Destroyed by the executor's own release: it drops what is still queued here and leaves
    // its routine without touching the object again.
    if (::GetCurrentThreadId() == m_dwExecutorThreadId) {
        DropQueuedOperations();
        m_pThread.reset();
        return;
    }
    try {
        m_pThread->Wait(INFINITE);
    }
    catch (...) {
        // The thread object's destructor waits for the end as well.
    }
    m_pThread.reset();
}

STDMETHODIMP CKzqProcessorSerializerBase::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzProcessorSerializer))
        return KzGetInterface(static_cast<IKzProcessorSerializer*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqProcessorSerializerBase::CueOperation(IKzSerializedOperation* operation)
{
    if (!operation)
        return KZ_E_INVALID_PARAMETER;
    CKzAutoLock lock(&m_oQueueLock);
    const ULONGLONG key = operation->GetKey();
    try {
        // After every queued operation of the same key: equal keys run in the order cued.
        TQueue::iterator position = m_oQueue.emplace(key, TOperation());
        position->second = operation;
    }
    catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    }
    m_pWakeEvent->Set();
    return S_OK;
}

unsigned __stdcall CKzqProcessorSerializerBase::ThreadProc(void* argument)
{
    static_cast<CKzqProcessorSerializerBase*>(argument)->Run();
    return 0;
}

void CKzqProcessorSerializerBase::Run()
{
    m_dwExecutorThreadId = ::GetCurrentThreadId();
    // The engine refuses levels past 31 (and negative ones, which are past it unsigned); the
    // executor then keeps its normal priority.
    if (static_cast<ULONG>(m_lPriority) >= kRealTimePriority)
        m_pEngine->SetRealTimeThreadPriority(static_cast<ULONG>(m_lPriority));

    for (;;) {
        if (m_bDestroyAfterPass) {
            // The last reference went on this thread: the object goes now, and the routine
            // ends without touching it again.
            ::InterlockedIncrement(&m_cRef);
            delete this;
            return;
        }
        if (::WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0)
            break;
        TOperation taken;
        TakeReadyOperation(taken);
        if (!taken)
            WaitForReadyOperation(taken);
        if (taken)
            _ExecuteOperation(taken);
    }
    DropQueuedOperations();
}

STDMETHODIMP_(ULONG) CKzqProcessorSerializerBase::NonDelegatingRelease()
{
    const LONG count = ::InterlockedDecrement(&m_cRef);
    if (count != 0)
        return static_cast<ULONG>(count);
    return DestroyAfterLastRelease();
}

ULONG CKzqProcessorSerializerBase::DestroyAfterLastRelease()
{
    if (m_pThread && ::GetCurrentThreadId() == m_dwExecutorThreadId) {
        m_bDestroyAfterPass = true;
        return 0;
    }
    // Back to 1 while the object destroys itself, as every object of the library does.
    ::InterlockedIncrement(&m_cRef);
    delete this;
    return 0;
}

// Under the lock: entry 0 is the wake event; every operation before the first ready one
// adds its handle and its place.
void CKzqProcessorSerializerBase::TakeReadyOperation(TOperation& taken)
{
    CKzAutoLock lock(&m_oQueueLock);
    m_ahWaitHandles.clear();
    m_aPositions.clear();
    m_ahWaitHandles.push_back(m_pWakeEvent->GetHandle());
    m_aPositions.push_back(m_oQueue.end());
    for (TQueue::iterator position = m_oQueue.begin(); position != m_oQueue.end(); ++position) {
        const HANDLE handle = position->second->GetWaitHandle();
        if (handle == INVALID_HANDLE_VALUE) {
            taken = position->second;
            m_oQueue.erase(position);
            return;
        }
        m_ahWaitHandles.push_back(handle);
        m_aPositions.push_back(position);
    }
}

// Waits on the lists in chunks of 64: the first with 1 ms, each further one with 0 ms, and
// round again. Win32 reports the lowest signalled index of a chunk, so the wake event wins
// over the operations of the first chunk and, within a chunk, the smaller key wins.
void CKzqProcessorSerializerBase::WaitForReadyOperation(TOperation& taken)
{
    const size_t entries = m_ahWaitHandles.size();
    size_t first = 0;
    for (;;) {
        const DWORD count = static_cast<DWORD>(std::min(kWaitChunk, entries - first));
        const DWORD timeoutMs = first == 0 ? 1 : 0;
        const DWORD result = m_pEngine->WaitForObjects(count, &m_ahWaitHandles[first], FALSE, timeoutMs);
        size_t entry = 0;
        if (result < WAIT_OBJECT_0 + count) {
            entry = first + (result - WAIT_OBJECT_0);
        }
        else if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
            entry = first + (result - WAIT_ABANDONED_0);
        }
        else if (result == WAIT_TIMEOUT) {
            first += kWaitChunk;
            if (first >= entries)
                first = 0;
            continue;
        }
        else if (result == WAIT_FAILED) {
            // Repeating a wait that cannot succeed would hold the executor for ever: the
            // operations that named a bad handle go, and the next pass rebuilds the lists.
            DropUnwaitableOperations(first, count, ::GetLastError());
            return;
        }
        else {
            continue;
        }

        if (entry == 0) {
            m_pWakeEvent->Reset();
            return;
        }
        const TQueue::iterator position = m_aPositions[entry];
        const HANDLE handle = position->second->GetWaitHandle();
        if (handle == INVALID_HANDLE_VALUE) {
            CKzAutoLock lock(&m_oQueueLock);
            taken = position->second;
            m_oQueue.erase(position);
            return;
        }
        m_ahWaitHandles[entry] = handle;
        return;
    }
}

void CKzqProcessorSerializerBase::DropUnwaitableOperations(size_t first, size_t count, DWORD error)
{
    // Entry 0 is the serializer's own wake event.
    for (size_t entry = std::max<size_t>(first, 1); entry < first + count; ++entry) {
        if (m_pEngine->WaitForSingleObject(m_ahWaitHandles[entry], 0) != WAIT_FAILED)
            continue;
        TOperation dropped;
        {
            CKzAutoLock lock(&m_oQueueLock);
            dropped = m_aPositions[entry]->second;
            m_oQueue.erase(m_aPositions[entry]);
        }
        char name[kNameChars + 1];
        ReadName(dropped, name);
        KzLogText(kLogModule, kLogArea, kLogCategoryAssert, kLogLevel, kLogSource, __LINE__, kLogThread,
                  "CKzqProcessorSerializerBase[this=0x%x]::_ThreadProc - wait failed (error %lu), operation (%s) "
                  "dropped",
                  LogAddress(this), static_cast<unsigned long>(error), name);
    }
}

void CKzqProcessorSerializerBase::DropQueuedOperations()
{
    {
        CKzAutoLock lock(&m_oQueueLock);
        m_ahWaitHandles.clear();
        m_aPositions.clear();
    }
    // One at a time, released outside the lock: a release may cue again.
    for (;;) {
        TOperation dropped;
        {
            CKzAutoLock lock(&m_oQueueLock);
            if (m_oQueue.empty())
                return;
            dropped = m_oQueue.begin()->second;
            m_oQueue.erase(m_oQueue.begin());
        }
    }
}

HRESULT CKzqProcessorSerializerBase::_ExecuteOperation(IKzSerializedOperation* operation)
{
    const ULONGLONG start = KzGetTimeNanoseconds(&m_ullTicksPerMicrosecond);
    operation->Execute();
    const ULONGLONG end = KzGetTimeNanoseconds(&m_ullTicksPerMicrosecond);
    char name[kNameChars + 1];
    ReadName(operation, name);
    LogExecution(name, (end - start) / 1000000);
    return S_OK;
}

void CKzqProcessorSerializerBase::LogExecution(const char* name, ULONGLONG elapsedMs)
{
    KzLogText(kLogModule, kLogArea, kLogCategory, kLogLevel, kLogSource, __LINE__, kLogExecute,
              "CKzqProcessorSerializerBase[this=0x%x]::_ExecuteOperation - execute (%s) elapsed:[%I64u ms]",
              LogAddress(this), name, elapsedMs);
    if (elapsedMs <= kSlowExecutionMs)
        return;
    KzLogText(kLogSlowModule, kLogArea, kLogCategory, kLogLevel, kLogSource, __LINE__, kLogExecute,
              "CKzqProcessorSerializerBase[this=0x%x]::_ExecuteOperation - execute (%s) elapsed:[%I64u ms] > 100ms",
              LogAddress(this), name, elapsedMs);
    KzLogText(kLogModule, kLogSlowArea, kLogCategory, kLogLevel, kLogSource, __LINE__, kLogExecute,
              "CKzqProcessorSerializerBase[this=0x%x]::_ExecuteOperation - execute (%s) elapsed:[%I64u ms] > 100ms",
              LogAddress(this), name, elapsedMs);
}
