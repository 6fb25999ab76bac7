// What the surface tests share: a driver manager that serves the synchronisation objects
// through the software driver manager and plays the memory-manager and clear devices of a
// board; a 3D device whose GPU buffers count what is asked of them; a host buffer engine
// that fills surfaces; an engine extension and an owning pool that count their calls; and
// builders of descriptions and surfaces.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include <IKzAVContentPoolManager.h>
#include <IKzHostBufferEngine.h>
#include <IKzQuor3DDevice.h>
#include <IKzQuorEngineExtension.h>
#include <IKzSurface.h>
#include <IKzqKernelDriverManager.h>
#include <KzSmartPtr.h>
#include <KzUnknown.h>
#include <KzqStubDriverManager.h>

#include "contents/KzqSurface.h"

class CKzqSoftwareDriverManager;

// Slot 2 goes to a software driver manager. Slot 3 lays out, allocates (handles from
// 0x7000001 on, at made-up board addresses), describes, frees and windows on-board
// surfaces; slot 7 records clears. Every other slot is absent. Any control code can be
// made to answer a given failure.
class CKzqBoardDriverManager : public CKzqStubDriverManager
{
public:
    CKzqBoardDriverManager();
    ~CKzqBoardDriverManager() override;

    STDMETHODIMP IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output,
                           ULONG outputSize) override;

    // The control code that answers hr from now on (0: none).
    void Refuse(ULONG controlCode, HRESULT hr)
    {
        m_refusedCode = controlCode;
        m_refusal = hr;
    }

    size_t GetLiveOnBoardSurfaces();
    ULONG GetClearCount() const { return m_clearCount; }
    ULONG GetLastClearValue() const { return m_lastClearValue; }
    ULONG GetLastClearLevel() const { return m_lastClearLevel; }
    SKzRegionRequest GetLastRegion();
    // Synchronisation objects not released yet.
    size_t GetSynchroObjectCount();
    // The record of the synchronisation object made last, as the board drivers write it.
    SKzSynchroObjectRecord* GetLastRecord() const { return m_pLastRecord; }

private:
    HRESULT Allocate(SKzSurfaceBufferDescription* description);
    HRESULT Describe(SKzSurfaceDescription* description);

    CKzqSoftwareDriverManager* m_pSoftware;
    std::mutex m_mutex;
    std::map<ULONG, ULONG> m_liveHandles;  // handle to size
    ULONG m_nextHandle = 0x7000001;
    SKzRegionRequest m_lastRegion{};
    SKzSynchroObjectRecord* m_pLastRecord = nullptr;
    std::atomic<ULONG> m_refusedCode{0};
    std::atomic<HRESULT> m_refusal{S_OK};
    std::atomic<ULONG> m_clearCount{0};
    std::atomic<ULONG> m_lastClearValue{0};
    std::atomic<ULONG> m_lastClearLevel{0};
};

// What the fake 3D device and its buffers were asked.
struct SKzqDeviceCalls
{
    std::atomic<ULONG> created{0};
    std::atomic<ULONG> cleared{0};
    std::atomic<ULONG> notified{0};
    std::atomic<ULONG> lockValue{0};
    std::atomic<ULONG> locked{0};
    std::atomic<ULONG> onLocked{0};
    std::atomic<ULONG> unlocked{0};
    std::atomic<ULONG> liveBuffers{0};
    ULONG lastSampleWord = 0;
    IKzSurface* lastCleared = nullptr;
    HRESULT createResult = S_OK;
    bool throwOnCreate = false;
    HRESULT lockResult = S_OK;
    bool unlockAnswer = true;
};

// A 3D device whose GPU surfaces are host blocks (4 bytes per pixel).
class CKzqFake3DDevice : public IKzQuor3DDevicePrivate, public CKzLightUnknown
{
public:
    explicit CKzqFake3DDevice(SKzqDeviceCalls* calls);

    KZ_DECLARE_IUNKNOWN
    // IKzQuor3DDevice and IKzQuor3DDevicePrivate.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP CreateGPUSurface(const SKzCreateSurfaceDescription* description,
                                  SKzSurfaceBufferDescription* bufferDescription, ULONG reserved,
                                  IKzSurfaceMemoryBuffer** buffer) override;
    STDMETHODIMP ClearGPUSurface(IKzSurface* surface, ULONG value, FLOAT level) override;
    STDMETHODIMP CopyGPUSurface(IKzSurface*, const SKzSurfaceRectangle*, IKzSurface*, const SKzSurfaceRectangle*,
                                ULONG, ULONG) override
    {
        return E_NOTIMPL;
    }

private:
    SKzqDeviceCalls* m_pCalls;
};

// Fills the rows of a host surface's view with the value's four bytes, and counts.
class CKzqFillingHostBufferEngine : public IKzHostBufferEngine, public CKzLightUnknown
{
public:
    CKzqFillingHostBufferEngine() : CKzLightUnknown(u"FillingHostBufferEngine", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP CopySurface(IKzSurface*, const SKzSurfaceRectangle*, IKzSurface*, const SKzSurfaceRectangle*, ULONG,
                             ULONG) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP ClearSurface(IKzSurface* surface, ULONG value, FLOAT level, ULONG flags) override;
    STDMETHODIMP SetConversionOptions(const SKzConversionOptions*) override { return E_NOTIMPL; }
    STDMETHODIMP CombineVideoAndKeySurfaces(IKzSurface*, IKzSurface*, IKzSurface*, ULONG, BYTE) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP ExtractVideoAndKeySurfaces(IKzSurface*, IKzSurface*, IKzSurface*, ULONG) override
    {
        return E_NOTIMPL;
    }

    std::atomic<ULONG> clears{0};
    FLOAT lastLevel = 0;
    ULONG lastFlags = 0;
};

// Counts the surface notices.
class CKzqSurfaceTestExtension : public IKzQuorEngineExtension, public CKzLightUnknown
{
public:
    CKzqSurfaceTestExtension() : CKzLightUnknown(u"SurfaceTestExtension", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP SetEngine(IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnEngineDestroyed(IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnPoolCreated(IKzAVContentPoolManager*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnPoolDestroyed(IKzAVContentPoolManager*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnSurfaceCreated(IKzSurface*, IKzQuorEngine*) override
    {
        ++created;
        return S_OK;
    }
    STDMETHODIMP OnSurfaceDestroyed(IKzSurface*, IKzQuorEngine*, ULONG_PTR) override
    {
        ++destroyed;
        return S_OK;
    }
    STDMETHODIMP OnAudioSamplesCreated(IKzAudioSamples*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnAudioSamplesDestroyed(IKzAudioSamples*, IKzQuorEngine*) override { return S_OK; }

    LONG References() const { return m_cRef; }

    std::atomic<ULONG> created{0};
    std::atomic<ULONG> destroyed{0};
};

// An owning pool that counts the contents returned to it.
class CKzqCountingPool : public IKzAVContentPoolManagerPrivate, public CKzLightUnknown
{
public:
    CKzqCountingPool() : CKzLightUnknown(u"CountingPool", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP ReturnAVContent(IKzAVContent* content) override
    {
        ++returned;
        lastReturned = content;
        return S_OK;
    }
    STDMETHODIMP GetPoolManagerMetrics(ULONG*, ULONG*, ULONG*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPoolName(LPWSTR, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetAVContentsListsState(std::list<IKzAVContent*>*, std::list<IKzAVContent*>*) override
    {
        return E_NOTIMPL;
    }

    std::atomic<ULONG> returned{0};
    IKzAVContent* lastReturned = nullptr;
};

// A create description with size 72.
SKzCreateSurfaceDescription KzqDescription(ULONG format, ULONG bits, ULONG width, ULONG height, ULONG location,
                                           ULONG polarity = 3);
// A user description with size 88 for the caller's block.
SKzUserSurfaceDescription KzqUserDescription(ULONG format, ULONG bits, ULONG width, ULONG height, ULONG pitch,
                                             const void* block, ULONG bufferSize, ULONG polarity = 3);

// The services of the tests' surfaces, and the surfaces made over them.
class CKzqSurfaceFixture
{
public:
    CKzqSurfaceFixture();
    ~CKzqSurfaceFixture();
    CKzqSurfaceFixture(const CKzqSurfaceFixture&) = delete;
    CKzqSurfaceFixture& operator=(const CKzqSurfaceFixture&) = delete;

    SKzqSurfaceServices Services();
    // Builds a surface; a failed construction releases it and leaves null.
    IKzSurface* Make(ULONG kind, const SKzCreateSurfaceDescription* description, ULONG scanMode, HRESULT* result,
                     LONG explicitSize = 0, IKzQuorEngineExtension* extension = nullptr);
    // A described surface that must succeed.
    IKzSurface* MakeDescribed(const SKzCreateSurfaceDescription& description, ULONG scanMode = 1);

    CKzqBoardDriverManager* m_pDriverManager;
    SKzqDeviceCalls m_sDeviceCalls;
    CKzqFake3DDevice* m_p3DDevice;
    CKzqFillingHostBufferEngine* m_pHostBufferEngine;
};

// Reads a surface's description, a field of it, its buffer info and its counts.
SKzSurfaceDescription KzqDescriptionOf(IKzSurface* surface);
SKzSurfaceBufferInfo KzqBufferInfoOf(IKzSurface* surface);
LONG KzqReadCount(IKzAVContent* content);
LONG KzqWriteCount(IKzAVContent* content);
HRESULT KzqLastError(IKzAVContent* content);
bool KzqIsSignalled(HANDLE event);
