// The base serializer: a queue of operations ordered by their unsigned 64-bit keys and one
// executor thread, in a single-threaded apartment of its own, that runs them one at a time.
// At each pass the executor walks the queue from the smallest key and runs the first
// operation that answers INVALID_HANDLE_VALUE for its wait handle; when none is ready it
// waits on the handles of the operations before that point and on its wake event, which
// every cue sets. Each execution is timed and logged.
//
// The serializer makes an engine of the helper profile for itself: the engine raises the
// executor to its real-time priority and carries its waits.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include <IKzProcessorSerializer.h>
#include <IKzQuorEngine.h>
#include <KzSmartPtr.h>
#include <KzSync.h>
#include <KzThread.h>
#include <KzUnknown.h>

#include "KzqNodeStore.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CKzqProcessorSerializerBase : public CKzUnknown, public IKzProcessorSerializer
{
public:
    // The executor's stack reservation.
    static constexpr DWORD kExecutorStackBytes = 524288;
    // Handles per wait: the Win32 limit.
    static constexpr size_t kWaitChunk = MAXIMUM_WAIT_OBJECTS;
    // An execution that takes longer is logged twice more.
    static constexpr ULONGLONG kSlowExecutionMs = 100;

    // A new serializer with one reference for the caller: KZ_E_OUT_OF_MEMORY when it cannot
    // be allocated, KZ_E_FAIL when its engine, its events or its thread cannot be made.
    static HRESULT Create(LONG priority, IKzProcessorSerializer** serializer);

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IKzProcessorSerializer
    STDMETHODIMP CueOperation(IKzSerializedOperation* operation) override;

    // The last release destroys the serializer, waiting for its executor to end; made on the
    // executor thread itself (by an operation, say), it leaves the destruction to the
    // executor, which destroys the serializer at the end of the pass under way.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Runs one operation on the executor thread: times its Execute and logs it.
    virtual HRESULT _ExecuteOperation(IKzSerializedOperation* operation);

protected:
    explicit CKzqProcessorSerializerBase(LONG priority);
    ~CKzqProcessorSerializerBase() override;

    // The creation steps after the allocation; S_OK or KZ_E_FAIL.
    HRESULT Initialize();
    // Stops the executor and waits for its end (it drops what is still queued). Called again,
    // or without an executor, it does nothing.
    void StopExecutor();
    // The log lines of one execution.
    void LogExecution(const char* name, ULONGLONG elapsedMs);
    // After the release that took the count to 0: destroys the object, or leaves that to the
    // executor when called on its thread. Returns 0.
    ULONG DestroyAfterLastRelease();

private:
    using TOperation = TKzSmartPtr<IKzSerializedOperation>;
    using TQueue = std::multimap<ULONGLONG, TOperation, std::less<ULONGLONG>,
                                 TKzqNodeAllocator<std::pair<const ULONGLONG, TOperation>>>;

    static unsigned __stdcall ThreadProc(void* argument);
    void Run();
    // One pass: the operation taken to run, or none.
    void TakeReadyOperation(TOperation& taken);
    void WaitForReadyOperation(TOperation& taken);
    // A wait on the handles of [first, first + count) failed: every operation whose handle
    // cannot be waited on is taken out of the queue and released unexecuted, with a log line.
    void DropUnwaitableOperations(size_t first, size_t count, DWORD error);
    void DropQueuedOperations();

    TKzSmartPtr<IKzQuorEngine> m_pEngine;
    LONG m_lPriority;
    // Declared before the queue, so that it outlives the queue's nodes.
    CKzqNodeStore m_oNodeStore;
    TQueue m_oQueue;
    CKzCriticalSection m_oQueueLock;
    HANDLE m_hStopEvent = nullptr;
    std::vector<HANDLE> m_ahWaitHandles;
    std::vector<TQueue::iterator> m_aPositions;
    std::unique_ptr<CKzSystemEvent> m_pWakeEvent;
    std::unique_ptr<CKzCOMThread> m_pThread;
    std::atomic<DWORD> m_dwExecutorThreadId{0};
    // Set on the executor thread only, by a last release made there.
    bool m_bDestroyAfterPass = false;
    ULONGLONG m_ullTicksPerMicrosecond = 1;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
