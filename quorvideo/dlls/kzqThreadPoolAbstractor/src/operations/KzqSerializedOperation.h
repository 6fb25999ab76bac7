// The frame of every queued operation: a pooled element that an abstractor takes from the
// pool of its kind, fills with the request (inputs, outputs, the processing object and an
// alias of each output), cues on the processor serializer, and that the serializer's
// executor thread runs once every input is written. It calls the processing object with
// the inputs and the output aliases, waits until the processing object has written each
// alias, stamps and completes the outputs, lets go of everything and returns to its pool
// when the serializer releases it.
//
// A kind is a class TOperation deriving from TKzqSerializedOperation<TOperation, inputs,
// outputs, processor> with a default constructor (the pool's allocator makes it) that
// supplies:
//   static const char* ClassName();      its class name, printed in its name and log lines
//   HRESULT Process();                   the processing call, on the executor thread
//   HRESULT PrepareOperation(...);       its fill call, which ends in PrepareFrame
// (KZQ_OPERATION_KIND declares the constructor, ClassName and Process from the class name)
// and may hide, to change the common behaviour:
//   static bool Serves(ULONG given);     the sets of outputs (bit i: output i) it accepts
//   static const char* RefusalText();    the line logged when it refuses a set of outputs
//   static ULONG AliasPolarity(ULONG i); a polarity given to alias i before its key is read
//   void ResetKind();                    releases what the kind holds beyond the frame
//
// Outputs are kept in the order in which Execute stamps and completes them; inputs in the
// order in which GetWaitHandle tests them. Output i that a request left empty passes an
// empty alias to the processing object.
//
// Counts: the alias pool takes over one pending write of each output it makes an alias for
// (it completes that write and the alias holds the output's count instead), so preparing
// raises two writes on each output: the operation's own, completed at the end of Execute
// after the stop time and any failure are recorded, and the one the alias takes over,
// completed when the processing object completes the alias. An output is therefore
// complete exactly once, after everything the operation records on it.
#pragma once

#include <windows.h>

#include <new>

#include <IKzAVContent.h>
#include <IKzProcessorSerializer.h>
#include <IKzSurface.h>
#include <KzPoolManager.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzSync.h>
#include <KzUnknown.h>
#include <KzqQueuedWorkAliasPool.h>

// Where the operations log.
constexpr DWORD KZQ_OPERATION_LOG_MODULE = 3014;
constexpr DWORD KZQ_OPERATION_LOG_AREA = 3;
constexpr DWORD KZQ_OPERATION_LOG_CATEGORY_PREPARE = 1;
constexpr DWORD KZQ_OPERATION_LOG_CATEGORY_EXECUTE = 4;
// The operations made up front in each pool.
constexpr ULONG KZQ_OPERATION_POOL_COUNT = 16;
// The first wait for the aliases; after it the operation waits without limit.
constexpr DWORD KZQ_OPERATION_FIRST_WAIT_MS = 5000;
// The characters of a printed name, its terminator included.
constexpr ULONG KZQ_OPERATION_NAME_CHARS = 256;
// The prefix of every printed name.
#define KZQ_OPERATION_NAME_PREFIX "kzqThreadPoolAbstractor: "

// Declares what every kind supplies by its name alone: the default constructor (through its
// direct base, a TKzqSerializedOperation or a frame built on one) giving the class name as
// the object name, ClassName, and the processing call it defines.
#define KZQ_OPERATION_KIND(name, base)                                                                                 \
    name() : base(u## #name) {}                                                                                        \
    static const char* ClassName() { return #name; }                                                                   \
    HRESULT Process();

// One line of an operation: "<className>::<method>" as the function, the text formatted.
void KzqLogOperationLine(DWORD category, const char* className, const char* method, const char* format, ...);
// "%s::Execute failed with 0x%lX" with the operation's printed name and the code.
void KzqLogOperationFailure(IKzSerializedOperation* operation, const char* className, HRESULT failure);
// The write-completion event of a content: its handle and its event object (none when the
// content has no private face); INVALID_HANDLE_VALUE and none when it has neither.
void KzqReadCompletionEvent(IKzAVContent* content, HANDLE* handle, CKzSystemEvent** event);
// Waits for one event object (or its handle), or for all the handles together: the first
// wait is bounded, then without limit.
void KzqWaitForWrites(CKzSystemEvent* single, HANDLE singleHandle, DWORD count, const HANDLE* handles);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

template <class TOperation, ULONG NInputs, ULONG NOutputs, class TProcessor>
class TKzqSerializedOperation : public CKzPoolElement, public IKzSerializedOperation
{
    static_assert(NInputs >= 1 && NOutputs >= 1 && NOutputs <= 32);

public:
    // Every output given.
    static constexpr ULONG kAllOutputs = (NOutputs == 32) ? 0xFFFFFFFFu : ((1u << NOutputs) - 1u);

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzSerializedOperation))
            return KzGetInterface(static_cast<IKzSerializedOperation*>(this), ppv);
        return CKzPoolElement::NonDelegatingQueryInterface(riid, ppv);
    }

    // Back in its pool. An operation let go of before it ran (a serializer that dropped its
    // queue) still holds its request: its outputs are given back complete, carrying
    // KZ_E_REQUEST_FLUSHED, so that their readers are released and they can go home.
    void MarkFree() override
    {
        if (m_ulTaken != 0)
            Abandon(KZ_E_REQUEST_FLUSHED);
        CKzPoolElement::MarkFree();
    }

    // The common behaviour a kind may hide.
    static bool Serves(ULONG given) { return given == kAllOutputs; }
    static const char* RefusalText() { return nullptr; }
    static ULONG AliasPolarity(ULONG) { return 0; }
    void ResetKind() {}

    // --- IKzSerializedOperation ---

    STDMETHODIMP Execute() override
    {
        if (m_ulTaken == 0) {
            // Never prepared (or already run): nothing to call or complete.
            Reset();
            return S_OK;
        }
        ForEachTaken([](IKzSurface* output) { output->MarkWriteStartTime(); });
        const HRESULT hr = static_cast<TOperation*>(this)->Process();
        if (FAILED(hr))
            KzqLogOperationFailure(this, TOperation::ClassName(), hr);
        WaitForAliases();
        ForEachTaken([](IKzSurface* output) { output->MarkWriteStopTime(); });
        // A failure is on each output before its completion releases the readers.
        ForEachTaken([hr](IKzSurface* output) {
            if (FAILED(hr))
                output->SetLastError(hr);
            output->SignalWriteCompletion();
        });
        Reset();
        return S_OK;
    }

    STDMETHODIMP_(ULONGLONG) GetKey() override { return m_ui64Key; }

    STDMETHODIMP_(HANDLE) GetWaitHandle() override
    {
        for (ULONG i = 0; i < NInputs; ++i) {
            const SKzqWriteWait& input = m_asInputWaits[i];
            if (input.hHandle == INVALID_HANDLE_VALUE)
                continue;
            const DWORD state =
                input.pEvent ? input.pEvent->Wait(0) : ::WaitForSingleObject(input.hHandle, 0);
            if (state != WAIT_OBJECT_0)
                return input.hHandle;
        }
        return INVALID_HANDLE_VALUE;
    }

    STDMETHODIMP_(int) GetName(LPSTR buffer, ULONG size) override
    {
        if (buffer == nullptr)
            return 0;
        return _snprintf(buffer, size, KZQ_OPERATION_NAME_PREFIX "%s", TOperation::ClassName());
    }

protected:
    explicit TKzqSerializedOperation(const WCHAR* objectName) : CKzPoolElement(objectName, nullptr) {}
    ~TKzqSerializedOperation() override = default;

    // The common fill: checks the request, then stores the inputs and the processing object,
    // raises the writes of each given output, takes its alias and forms the key (the
    // smallest of the aliases' time stamps, unsigned). A request without every input, the
    // processing object and the alias pool, or whose set of outputs the kind does not serve,
    // is refused with KZ_E_INVALID_POINTER before any output is touched, and an operation
    // that already holds a request refuses another with KZ_E_MODULE_BUSY. A later failure
    // gives back everything already raised (each output then carries the failure and is
    // complete) and is returned; nothing is held afterwards.
    HRESULT PrepareFrame(IKzSurface* const (&inputs)[NInputs], TProcessor* processor,
                         IKzSurface* const (&outputs)[NOutputs], IKzAvContentPool* aliasPool)
    {
        if (m_ulTaken != 0)
            return KZ_E_MODULE_BUSY;
        ULONG given = 0;
        for (ULONG i = 0; i < NOutputs; ++i)
            if (outputs[i] != nullptr)
                given |= 1u << i;
        bool complete = processor != nullptr && aliasPool != nullptr;
        for (ULONG i = 0; i < NInputs; ++i)
            complete = complete && inputs[i] != nullptr;
        if (!complete)
            return KZ_E_INVALID_POINTER;
        if (given == 0 || !TOperation::Serves(given)) {
            if (const char* text = TOperation::RefusalText())
                KzqLogOperationLine(KZQ_OPERATION_LOG_CATEGORY_PREPARE, TOperation::ClassName(), "PrepareOperation",
                                    "%s", text);
            return KZ_E_INVALID_POINTER;
        }

        Reset();
        for (ULONG i = 0; i < NInputs; ++i) {
            m_aoInputs[i] = inputs[i];
            KzqReadCompletionEvent(inputs[i], &m_asInputWaits[i].hHandle, &m_asInputWaits[i].pEvent);
        }
        m_oProcessor = processor;

        bool keyed = false;
        ULONGLONG key = 0;
        for (ULONG i = 0; i < NOutputs; ++i) {
            if ((given & (1u << i)) == 0)
                continue;
            m_aoOutputs[i] = outputs[i];
            m_ulTaken |= 1u << i;
            for (ULONG write = 0; write < 2; ++write) {
                const HRESULT hr = outputs[i]->IncrementWriteCount();
                if (FAILED(hr))
                    return Abandon(hr);
                ++m_aulRaised[i];
            }
            IKzSurface* alias = nullptr;
            HRESULT hr = aliasPool->GetSurfaceAliases(&outputs[i], 1, &alias);
            if (FAILED(hr) || alias == nullptr)
                return Abandon(FAILED(hr) ? hr : KZ_E_FAIL);
            m_aoAliases[i] = alias;
            alias->Release();
            --m_aulRaised[i]; // the alias holds it now
            if (const ULONG polarity = TOperation::AliasPolarity(i)) {
                hr = alias->SetPolarity(polarity);
                if (FAILED(hr))
                    return Abandon(hr);
            }
            KzqReadCompletionEvent(alias, &m_asAliasWaits[i].hHandle, &m_asAliasWaits[i].pEvent);
            ULONGLONG stamp = 0;
            hr = alias->GetTimeStamp(&stamp);
            if (FAILED(hr))
                return Abandon(hr);
            if (!keyed || stamp < key)
                key = stamp;
            keyed = true;
        }
        m_ui64Key = key;
        return S_OK;
    }

    IKzSurface* Input(ULONG index) const { return m_aoInputs[index]; }
    IKzSurface* Alias(ULONG index) const { return m_aoAliases[index]; }
    TProcessor* Processor() const { return m_oProcessor; }

private:
    struct SKzqWriteWait
    {
        HANDLE hHandle = INVALID_HANDLE_VALUE;
        CKzSystemEvent* pEvent = nullptr;
    };

    template <class TAction>
    void ForEachTaken(TAction action)
    {
        for (ULONG i = 0; i < NOutputs; ++i)
            if ((m_ulTaken & (1u << i)) != 0 && m_aoOutputs[i])
                action(static_cast<IKzSurface*>(m_aoOutputs[i]));
    }

    void WaitForAliases()
    {
        HANDLE handles[NOutputs];
        DWORD count = 0;
        const SKzqWriteWait* single = nullptr;
        for (ULONG i = 0; i < NOutputs; ++i) {
            if ((m_ulTaken & (1u << i)) == 0 || m_asAliasWaits[i].hHandle == INVALID_HANDLE_VALUE)
                continue;
            handles[count++] = m_asAliasWaits[i].hHandle;
            single = &m_asAliasWaits[i];
        }
        if (count == 1)
            KzqWaitForWrites(single->pEvent, single->hHandle, 0, nullptr);
        else if (count > 1)
            KzqWaitForWrites(nullptr, INVALID_HANDLE_VALUE, count, handles);
    }

    // Gives back what PrepareFrame raised: each alias is completed (which completes its
    // hold on the output), each output gets the failure and its remaining raised writes
    // are completed. Then everything is let go.
    HRESULT Abandon(HRESULT failure)
    {
        for (ULONG i = 0; i < NOutputs; ++i) {
            if (!m_aoOutputs[i])
                continue;
            if (m_aoAliases[i])
                m_aoAliases[i]->SignalWriteCompletion();
            m_aoOutputs[i]->SetLastError(failure);
            for (; m_aulRaised[i] > 0; --m_aulRaised[i])
                m_aoOutputs[i]->SignalWriteCompletion();
        }
        Reset();
        return failure;
    }

    // Back to idle: no handle, no event, no reference; the key stays.
    void Reset()
    {
        for (ULONG i = 0; i < NInputs; ++i) {
            m_asInputWaits[i] = SKzqWriteWait{};
            m_aoInputs[i] = nullptr;
        }
        for (ULONG i = 0; i < NOutputs; ++i) {
            m_asAliasWaits[i] = SKzqWriteWait{};
            m_aoAliases[i] = nullptr;
            m_aoOutputs[i] = nullptr;
            m_aulRaised[i] = 0;
        }
        m_ulTaken = 0;
        m_oProcessor = nullptr;
        static_cast<TOperation*>(this)->ResetKind();
    }

    ULONGLONG m_ui64Key = 0;
    SKzqWriteWait m_asInputWaits[NInputs];
    SKzqWriteWait m_asAliasWaits[NOutputs];
    TKzSmartPtr<IKzSurface> m_aoInputs[NInputs];
    TKzSmartPtr<IKzSurface> m_aoOutputs[NOutputs];
    TKzSmartPtr<IKzSurface> m_aoAliases[NOutputs];
    TKzSmartPtr<TProcessor> m_oProcessor;
    // The outputs this request gave (bit i: output i), and the writes raised on each that
    // the operation itself still has to complete.
    ULONG m_ulTaken = 0;
    ULONG m_aulRaised[NOutputs] = {};
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The pool of one kind: "<name> - Pool Manager" with count operations made up front; it
// grows when all are out. Null when memory runs out. The caller holds the one reference.
template <class TOperation>
IKzPoolManager* CreateOperationPool(const WCHAR* name, ULONG count)
{
    WCHAR poolName[256];
    if (_snwprintf(poolName, 255, u"%s - Pool Manager", name ? name : u"") < 0)
        poolName[255] = 0;
    poolName[255] = 0;
    TKzqPoolAllocator<TOperation>* allocator = new (std::nothrow) TKzqPoolAllocator<TOperation>;
    if (allocator == nullptr)
        return nullptr;
    TKzqPoolManager<TOperation>* pool = new (std::nothrow) TKzqPoolManager<TOperation>(poolName, count, allocator, false);
    allocator->Release(); // the pool keeps its own
    return pool;
}

// An abstractor's queued request: takes an operation from the kind's pool, prepares it with
// the request's arguments and cues it when the preparation did not fail; the result is that
// of the cue, or the preparation's failure (nothing is cued then and the operation goes
// home). The caller learns of the end through the outputs' write completion.
template <class TOperation, class... TArguments>
HRESULT KzqCueOperation(IKzPoolManager* pool, IKzProcessorSerializer* serializer, TArguments... arguments)
{
    if (pool == nullptr || serializer == nullptr)
        return KZ_E_INVALID_POINTER;
    TKzSmartPtr<IUnknown> element;
    HRESULT hr = pool->GetElement(&element);
    if (FAILED(hr))
        return hr;
    TKzSmartPtr<IKzSerializedOperation> operation;
    hr = element->QueryInterface(IID_IKzSerializedOperation, reinterpret_cast<void**>(&operation));
    if (FAILED(hr))
        return hr;
    // The pool of a kind holds only operations of that kind.
    TOperation* kind = static_cast<TOperation*>(static_cast<IKzSerializedOperation*>(operation));
    hr = kind->PrepareOperation(arguments...);
    if (FAILED(hr))
        return hr;
    return serializer->CueOperation(operation);
}
