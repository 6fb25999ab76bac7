// What the operation tests share: an engine of the reserved profile made through the engine
// creator's class, a pool of its host surfaces, the alias pool of queued work, a frame codec
// of the tests' own, a small serializer that runs ready operations by key on its thread and
// an operation of a kind taken from its own pool.
//
// The codec's format: a compressed surface starts with the four bytes "KZTF" and one value
// byte V. Decompressing fills output i (in the codec call's order) with V + i; compressing
// writes "KZTF" and the sum of the inputs' first bytes. A surface without the mark is
// refused with KZ_E_INVALID_DATA. The codec completes every alias it is given, also when it
// fails, at once or, when told to hold, when the test lets it.
#pragma once

#include <memory>

#include "KzqStandInComponents.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <IKzAVContentPoolManager.h>
#include <IKzProcessorSerializer.h>
#include <IKzQuorEngine.h>
#include <IKzcCodec.h>
#include <KzResultCodes.h>
#include <KzUnknown.h>
#include <KzqQueuedWorkAliasPool.h>

#include "operations/KzqSerializedOperation.h"

// The mark of the codec's compressed surfaces.
constexpr BYTE kKzqTestMark[4] = {'K', 'Z', 'T', 'F'};

// One codec call as the codec saw it.
struct SKzqCodecCall
{
    int slot = 0;
    std::thread::id thread;
    ULONG aliases = 0;  // non-empty output aliases
    std::vector<ULONG> polarities;  // of those aliases, in call order
    IKzGroupOfPicturesDescriptor* descriptor = nullptr;
    IKzSurface* openGroup = nullptr;
    IKzGroupOfPicturesDescriptor* openDescriptor = nullptr;
    INT frameIndex = 0;
    IKzEffectSettings* firstSettings = nullptr;
    IKzEffectSettings* secondSettings = nullptr;
};

class CKzqTestCodec : public CKzLightUnknown, public IKzcCodecFx
{
public:
    CKzqTestCodec() : CKzLightUnknown(u"CKzqTestCodec", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Every call answers this code (after writing and completing) when it is a failure.
    std::atomic<HRESULT> m_hrAnswer{S_OK};
    // Keeps the aliases' completions until ReleaseHeld.
    std::atomic<bool> m_bHold{false};
    void ReleaseHeld();
    std::vector<SKzqCodecCall> Calls();

    STDMETHODIMP CompressFrame(IKzSurface* input, IKzSurface* output) override;
    STDMETHODIMP DecompressFrame(IKzSurface* input, IKzSurface* output) override;
    STDMETHODIMP CompressFields(IKzSurface* first, IKzSurface* second, IKzSurface* output) override;
    STDMETHODIMP DecompressFields(IKzSurface* input, IKzSurface* first, IKzSurface* second) override;
    STDMETHODIMP GetCodecOption(void*, ULONG) override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP SetCodecOption(const void*, ULONG) override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP IsCodecOptionSupported(ULONG, BYTE*) override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP GetGOPDescription(IKzGroupOfPicturesDescriptor**, IKzSurface*, const BYTE*, ULONG) override
    {
        return KZ_E_NOT_IMPLEMENTED;
    }
    STDMETHODIMP GetGOPDescriptionEx(IKzGroupOfPicturesDescriptor**, IKzSurface*, const void*, void*) override
    {
        return KZ_E_NOT_IMPLEMENTED;
    }
    STDMETHODIMP DecompressFrameFromGroupOfPictures(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor,
                                                    IKzSurface* openGroup,
                                                    IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex,
                                                    IKzSurface* output) override;
    STDMETHODIMP DecompressFieldsFromGroupOfPictures(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor,
                                                     IKzSurface* openGroup,
                                                     IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex,
                                                     IKzSurface* first, IKzSurface* second) override;
    STDMETHODIMP CompressFrameVideoAndVbi(IKzSurface* frame, IKzSurface* vbi, IKzSurface* output) override;
    STDMETHODIMP DecompressFrameVideoAndVbi(IKzSurface* input, IKzSurface* frame, IKzSurface* vbi) override;
    STDMETHODIMP CompressFieldsVideoAndVbi(IKzSurface* first, IKzSurface* firstVbi, IKzSurface* second,
                                           IKzSurface* secondVbi, IKzSurface* output) override;
    STDMETHODIMP DecompressFieldsVideoAndVbi(IKzSurface* input, IKzSurface* first, IKzSurface* firstVbi,
                                             IKzSurface* second, IKzSurface* secondVbi) override;
    STDMETHODIMP DecompressFrameAndVBIFromGroupOfPictures(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor,
                                                          IKzSurface* openGroup,
                                                          IKzGroupOfPicturesDescriptor* openDescriptor,
                                                          INT frameIndex, IKzSurface* frame, IKzSurface* vbi) override;
    STDMETHODIMP DecompressFieldsAndVBIFromGroupOfPictures(IKzSurface* group,
                                                           IKzGroupOfPicturesDescriptor* descriptor,
                                                           IKzSurface* openGroup,
                                                           IKzGroupOfPicturesDescriptor* openDescriptor,
                                                           INT frameIndex, IKzSurface* first, IKzSurface* second,
                                                           IKzSurface* firstVbi, IKzSurface* secondVbi) override;
    STDMETHODIMP DecompressFrameFx(IKzSurface* input, IKzSurface* output, IKzEffectSettings* settings) override;
    STDMETHODIMP DecompressFieldsFx(IKzSurface* input, IKzSurface* first, IKzSurface* second,
                                    IKzEffectSettings* firstSettings, IKzEffectSettings* secondSettings) override;
    STDMETHODIMP DecompressFrameFromGroupOfPicturesFX(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor,
                                                      IKzSurface* openGroup,
                                                      IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex,
                                                      IKzSurface* output, IKzEffectSettings* settings) override;
    STDMETHODIMP DecompressFieldsFromGroupOfPicturesFX(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor,
                                                       IKzSurface* openGroup,
                                                       IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex,
                                                       IKzSurface* first, IKzSurface* second,
                                                       IKzEffectSettings* firstSettings,
                                                       IKzEffectSettings* secondSettings) override;

private:
    HRESULT Decompress(SKzqCodecCall call, IKzSurface* input, std::vector<IKzSurface*> outputs);
    HRESULT Compress(SKzqCodecCall call, std::vector<IKzSurface*> inputs, IKzSurface* output);
    void Finish(SKzqCodecCall call, const std::vector<IKzSurface*>& aliases);

    std::mutex m_mutex;
    std::vector<SKzqCodecCall> m_calls;
    std::vector<IKzSurface*> m_held;
};

// Runs cued operations on its own thread: among those whose wait handle is -1, the one with
// the smallest key (unsigned) first, in cue order for equal keys.
class CKzqTestSerializer : public CKzLightUnknown, public IKzProcessorSerializer
{
public:
    CKzqTestSerializer();
    ~CKzqTestSerializer() override;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP CueOperation(IKzSerializedOperation* operation) override;

    // Stops the thread; operations still queued are released without running.
    void Stop();
    std::thread::id ThreadId() const { return m_thread.get_id(); }
    // The operations cued so far.
    size_t Cued();
    // The printed names of the executed operations, in execution order.
    std::vector<std::string> Executed();
    // Waits (at most 20 s) until count operations have been executed.
    bool WaitForExecuted(size_t count);

private:
    void Run();

    std::mutex m_mutex;
    std::deque<IKzSerializedOperation*> m_queue;
    std::vector<std::string> m_executed;
    size_t m_cued = 0;
    HANDLE m_hWake;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// An engine of the reserved profile, a surface pool, an alias pool, a codec, the tests' own
// serializer and, unless told otherwise before Start, the process's processor serializer
// made through its factory class, all made by Start and released by Stop.
class CKzqOperationRoad
{
protected:
    bool m_bProcessorSerializer = true;

    void Start();
    void Stop();

    // A surface from the pool (a new one is made and linked when none is at home); the
    // caller holds the reference.
    IKzSurface* TakeSurface(ULONGLONG timeStamp = 0);
    // A compressed surface holding the mark and value, written and complete; pending leaves
    // its write open (complete it with SignalWriteCompletion).
    IKzSurface* CompressedSurface(BYTE value, bool pending = false);
    // Waits (at most 20 s) for the content's write completion.
    static bool WaitWritten(IKzSurface* surface);
    // The first byte of a row of a surface's pixels, or -1.
    static int FirstByte(IKzSurface* surface, ULONG row = 0);
    static HRESULT LastError(IKzSurface* surface);
    static LONG WriteCount(IKzSurface* surface);
    // Releases the surfaces and waits until every surface is at home again.
    bool AllHome(std::vector<IKzSurface*>& surfaces);

    // The reserved profile's required components, from Start to the end of Stop.
    std::unique_ptr<CKzqStandInRegistry> m_pStandIns;
    IKzQuorEngine* m_pEngine = nullptr;
    IKzAVContentPoolManager* m_pSurfaces = nullptr;
    CKzqAvContentPoolSurfaceAlias* m_pAliases = nullptr;
    CKzqTestCodec* m_pCodec = nullptr;
    CKzqTestSerializer* m_pSerializer = nullptr;
    IKzProcessorSerializer* m_pProcessorSerializer = nullptr;
    bool m_bUninitialize = false;
};

class CKzqOperationTest : public testing::Test, public CKzqOperationRoad
{
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }
};

// An operation of kind T taken from its own pool, held by the test.
template <class T>
class CKzqTakenOperation
{
public:
    CKzqTakenOperation()
    {
        m_pPool = CreateOperationPool<T>(u"Taken", 1);
        if (m_pPool != nullptr && SUCCEEDED(m_pPool->GetElement(&m_pElement)))
            m_pElement->QueryInterface(IID_IKzSerializedOperation, reinterpret_cast<void**>(&m_pSerialized));
    }
    ~CKzqTakenOperation()
    {
        Drop();
        if (m_pPool != nullptr)
            m_pPool->Release();
    }
    void Drop()
    {
        if (m_pSerialized != nullptr)
            m_pSerialized->Release();
        if (m_pElement != nullptr)
            m_pElement->Release();
        m_pSerialized = nullptr;
        m_pElement = nullptr;
    }
    T* operator->() const { return static_cast<T*>(m_pSerialized); }
    IKzSerializedOperation* Serialized() const { return m_pSerialized; }
    ULONG InUse() const { return Counts()->GetNumberOfElementsInUse(); }
    ULONG Free() const { return Counts()->GetNumberOfFreeElements(); }

private:
    IKzPoolManager2* Counts() const { return static_cast<IKzPoolManager2*>(m_pPool); }

    IKzPoolManager* m_pPool = nullptr;
    IUnknown* m_pElement = nullptr;
    IKzSerializedOperation* m_pSerialized = nullptr;
};

// Polls until the condition holds, at most 20 s.
bool KzqEventually(const std::function<bool()>& condition);
