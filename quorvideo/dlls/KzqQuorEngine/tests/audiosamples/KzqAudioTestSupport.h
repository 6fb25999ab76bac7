// What the audio-samples tests share: a driver manager that serves the synchronisation
// objects through the software driver manager and on-board audio memory from host blocks,
// with switches to refuse requests; an engine extension that counts its notices; and
// builders of descriptions and audio samples.
#pragma once

#include <IKzAudioSamples.h>
#include <IKzQuorEngineExtension.h>
#include <IKzqKernelDriverManager.h>
#include <KzSmartPtr.h>
#include <KzUnknown.h>
#include <KzqStubDriverManager.h>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

class CKzqSoftwareDriverManager;

// Slot 2 goes to a software driver manager; slot 3 allocates and frees on-board audio
// buffers (0x90062408, 0x9006240C) from host memory; every other slot is absent.
class CKzqTestDriverManager : public CKzqStubDriverManager
{
public:
    CKzqTestDriverManager();
    ~CKzqTestDriverManager() override;

    STDMETHODIMP IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output,
                           ULONG outputSize) override;

    // The code the next on-board allocations answer (S_OK: they succeed).
    void SetAllocateResult(HRESULT hr) { m_allocateResult = hr; }
    // The buffer mode that successful allocations write at offset 72.
    void SetBufferMode(ULONG mode) { m_bufferMode = mode; }
    // The code alias registrations (0x900A2418) answer instead of reaching the software
    // driver manager (S_OK: they reach it).
    void SetAssignAliasResult(HRESULT hr) { m_assignAliasResult = hr; }

    // On-board buffers allocated and not freed yet.
    size_t GetLiveOnBoardBuffers();
    ULONG GetAllocateCount() const { return m_allocateCount; }
    ULONG GetFreeCount() const { return m_freeCount; }
    // Synchronisation objects whose release was not asked yet.
    size_t GetSynchroObjectCount();

private:
    HRESULT AllocateAudio(LPVOID input, ULONG inputSize, LPVOID output, ULONG outputSize);
    HRESULT FreeAudio(LPVOID input, ULONG inputSize);

    CKzqSoftwareDriverManager* m_pSoftware;
    std::mutex m_mutex;
    std::map<ULONGLONG, std::vector<BYTE>> m_blocks;
    std::atomic<HRESULT> m_allocateResult{S_OK};
    std::atomic<ULONG> m_bufferMode{0};
    std::atomic<HRESULT> m_assignAliasResult{S_OK};
    std::atomic<ULONG> m_allocateCount{0};
    std::atomic<ULONG> m_freeCount{0};
};

// Counts the audio-samples notices and the references it is given.
class CKzqTestExtension : public IKzQuorEngineExtension, public CKzLightUnknown
{
public:
    CKzqTestExtension() : CKzLightUnknown(u"TestExtension", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP SetEngine(IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnEngineDestroyed(IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnPoolCreated(IKzAVContentPoolManager*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnPoolDestroyed(IKzAVContentPoolManager*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnSurfaceCreated(IKzSurface*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnSurfaceDestroyed(IKzSurface*, IKzQuorEngine*, ULONG_PTR) override { return S_OK; }
    STDMETHODIMP OnAudioSamplesCreated(IKzAudioSamples* samples, IKzQuorEngine*) override
    {
        ++created;
        lastCreated = samples;
        return S_OK;
    }
    STDMETHODIMP OnAudioSamplesDestroyed(IKzAudioSamples* samples, IKzQuorEngine*) override
    {
        ++destroyed;
        lastDestroyed = samples;
        return S_OK;
    }

    // The reference count, read by an AddRef and Release pair.
    ULONG References()
    {
        AddRef();
        return Release();
    }

    int created = 0;
    int destroyed = 0;
    IKzAudioSamples* lastCreated = nullptr;
    IKzAudioSamples* lastDestroyed = nullptr;
};

// A described buffer's description.
SKzCreateAudioSamplesDescription KzqTestDescription(ULONG location, ULONG bufferSize, ULONG channels = 2,
                                                    ULONG bitsPerSample = 16, ULONG validBitsPerSample = 16,
                                                    ULONG dataType = 1);
// A user buffer's description over the caller's memory.
SKzUserAudioSamplesDescription KzqTestUserDescription(void* buffer, ULONG bufferSize, ULONG validLength,
                                                      ULONG channels = 2, ULONG bitsPerSample = 16,
                                                      ULONG validBitsPerSample = 16, ULONG dataType = 1);

// Builds audio samples through their constructor: null (and *result the failure) when
// the construction fails, after releasing the half-built object as the engine does.
IKzAudioSamples* KzqTestCreateAudioSamples(ULONG kind, const SKzCreateAudioSamplesDescription* description,
                                           IKzqKernelDriverManager* driverManager, HRESULT* result,
                                           IKzQuorEngineExtension* extension = nullptr);

// The counts of an AV content.
LONG KzqTestReadCount(IKzAVContent* content);
LONG KzqTestWriteCount(IKzAVContent* content);
