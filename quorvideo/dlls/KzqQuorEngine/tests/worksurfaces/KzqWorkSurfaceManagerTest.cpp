#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include <IKzQuor3DDevice.h>
#include <KzResultCodes.h>
#include <KzqRecordBuilders.h>

#include "KzqFakeSurface.h"
#include "KzqStandInComponents.h"
#include "KzqStubEngine.h"
#include "engine/KzqQuorEngine.h"
#include "worksurfaces/KzqWorkAudioSamplesManager.h"
#include "worksurfaces/KzqWorkSurfaceManager.h"
#include "worksurfaces/KzqWorkSurfaceManagerDX.h"
#include "worksurfaces/KzqWorkSurfaceManagerFX.h"

namespace {

// A surface with a 32-bit texel buffer of its width and height, counting the live ones.
class CTestSurface : public CKzqFakeSurface
{
public:
    CTestSurface(const SKzCreateSurfaceDescription& description, std::atomic<int>* live, bool failLock)
        : m_sCreation(description)
        , m_aulTexels(static_cast<size_t>(description.ulWidth) * description.ulHeight, 0x12345678u)
        , m_pLive(live)
        , m_bFailLock(failLock)
        , m_hWritten(::CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        ++*m_pLive;
    }
    ~CTestSurface() override
    {
        --*m_pLive;
        ::CloseHandle(m_hWritten);
    }

    STDMETHODIMP GetSurfaceDescription(SKzSurfaceDescription* description) override
    {
        if (description->dwSize != sizeof *description)
            return KZ_E_INVALID_STRUCTURE_SIZE;
        description->ulWidth = m_sCreation.ulWidth;
        description->ulHeight = m_sCreation.ulHeight;
        description->ulSurfaceFormat = m_sCreation.ulSurfaceFormat;
        description->ulMemoryLocation = m_sCreation.ulMemoryLocation;
        return S_OK;
    }
    STDMETHODIMP GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info) override
    {
        if (m_bFailLock || fieldSelection != 0 || plane != 1 || info->dwSize != sizeof *info)
            return KZ_E_REFERENCE_NOT_ASSIGNED;
        info->ulWidth = m_sCreation.ulWidth;
        info->ulHeight = m_sCreation.ulHeight;
        info->ulPitch = m_sCreation.ulWidth * 4;
        info->ui64Address = reinterpret_cast<ULONG_PTR>(m_aulTexels.data());
        ++m_iLocks;
        return S_OK;
    }
    STDMETHODIMP ReleaseBufferInfo(ULONG, ULONG) override
    {
        --m_iLocks;
        return S_OK;
    }
    STDMETHODIMP GetWriteCompletionEvent(HANDLE* event) override
    {
        *event = m_hWritten;
        return S_OK;
    }

    const SKzCreateSurfaceDescription& Creation() const { return m_sCreation; }
    std::vector<ULONG>& Texels() { return m_aulTexels; }
    int Locks() const { return m_iLocks; }
    void SignalWritten() { ::SetEvent(m_hWritten); }

private:
    SKzCreateSurfaceDescription m_sCreation;
    std::vector<ULONG> m_aulTexels;
    std::atomic<int>* m_pLive;
    bool m_bFailLock;
    int m_iLocks = 0;
    HANDLE m_hWritten;
};

// A 3D device that copies a host surface's texels into a surface and signals its write.
class CCopyDevice : public IKzQuor3DDevice, public CKzLightUnknown
{
public:
    CCopyDevice() : CKzLightUnknown(u"CopyDevice", nullptr) {}
    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP CreateGPUSurface(const SKzCreateSurfaceDescription*, SKzSurfaceBufferDescription*, ULONG,
                                  IKzSurfaceMemoryBuffer**) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP ClearGPUSurface(IKzSurface*, ULONG, FLOAT) override { return E_NOTIMPL; }
    STDMETHODIMP CopyGPUSurface(IKzSurface* source, const SKzSurfaceRectangle*, IKzSurface* destination,
                                const SKzSurfaceRectangle*, ULONG, ULONG) override
    {
        CTestSurface* from = static_cast<CTestSurface*>(source);
        CTestSurface* to = static_cast<CTestSurface*>(destination);
        m_ulSourceLocation = from->Creation().ulMemoryLocation;
        to->Texels() = from->Texels();
        to->SignalWritten();
        return S_OK;
    }
    ULONG m_ulSourceLocation = 0;
};

// An engine of a profile and resolution that makes test surfaces, optionally with a 3D
// device; the next creation can be made to fail.
class CWorkEngine : public CKzqProfileStubEngine
{
public:
    CWorkEngine(ULONG profileType, ULONG width, ULONG height, ULONG scanMode) : CKzqProfileStubEngine(profileType, 0)
    {
        Profile().sResolution.dwSize = sizeof(SKzResolutionDescription);
        Profile().sResolution.ulWidth = width;
        Profile().sResolution.ulHeight = height;
        Profile().sResolution.ulScanMode = scanMode;
    }
    ~CWorkEngine() override
    {
        if (m_pDevice)
            m_pDevice->NonDelegatingRelease();
    }

    STDMETHODIMP CreateSurface(const SKzCreateSurfaceDescription* description, IKzSurface** surface) override
    {
        if (m_hrCreate != S_OK)
            return m_hrCreate;
        CTestSurface* made = new CTestSurface(*description, &m_iLive, m_bFailLock);
        m_apMade.push_back(made);
        *surface = made;
        return S_OK;
    }
    STDMETHODIMP Get3DDevice(IKzQuor3DDevice** device) override
    {
        if (m_pDevice == nullptr)
            return KZ_E_DEVICE_NOT_PRESENT;
        m_pDevice->NonDelegatingAddRef();
        *device = m_pDevice;
        return S_OK;
    }

    void GiveDevice() { m_pDevice = new CCopyDevice(); }
    int Live() const { return m_iLive.load(); }
    CTestSurface* Made(size_t i) const { return m_apMade.at(i); }
    size_t MadeCount() const { return m_apMade.size(); }

    HRESULT m_hrCreate = S_OK;
    bool m_bFailLock = false;
    CCopyDevice* m_pDevice = nullptr;

private:
    std::atomic<int> m_iLive{0};
    std::vector<CTestSurface*> m_apMade;
};

// The engine outlives the manager: it is released after the manager is destroyed.
struct SEngineHolder
{
    CWorkEngine* pEngine;
    ~SEngineHolder() { pEngine->NonDelegatingRelease(); }
};

template <class TManager>
struct SManager
{
    SEngineHolder oHolder;
    CWorkEngine* pEngine;
    TManager oManager;
    explicit SManager(ULONG scanMode)
        : oHolder{new CWorkEngine(8, 1920, 1080, scanMode)}, pEngine(oHolder.pEngine)
    {
        oManager.SetEngine(pEngine);
    }
};

}  // namespace

// Each type's creation record for the engine's resolution and scan mode, on both
// implementations, with the type it is listed under and its alias type.
TEST(WorkSurfaceManager, DescriptionsFollowTheTable)
{
    struct SCase
    {
        bool bDX;
        ULONG ulScan;
        ULONG ulType;
        ULONG ulWidth, ulHeight, ulSampleWord, ulFormat, ulLocation, ulPolarity;
        ULONG ulDescribed, ulAlias;
    };
    const SCase cases[] = {
        {true, 4, 1, 1920, 1080, 999, 3, 10, 4, 1, 3},
        {true, 1, 1, 1920, 1080, 999, 3, 10, 4, 1, 0},
        {true, 4, 2, 1920, 540, 999, 3, 10, 1, 2, 0},
        {true, 2, 2, 1920, 540, 999, 3, 10, 1, 2, 3},
        {true, 1, 3, 1920, 540, 999, 3, 10, 1, 2, 3},
        {true, 5, 3, 1920, 1080, 999, 3, 10, 4, 1, 3},
        {true, 4, 4, 1920, 1080, 0, 8, 10, 4, 4, 0},
        {true, 4, 5, 256, 1, 0, 1, 8, 4, 5, 0},
        {true, 4, 6, 960, 2, 0, 3, 10, 4, 6, 0},
        {false, 4, 1, 1920, 1080, 999, 3, 3, 4, 1, 3},
        {false, 2, 3, 1920, 540, 999, 3, 3, 1, 2, 3},
        {false, 4, 4, 1920, 1080, 0, 8, 2, 4, 4, 0},
        {false, 4, 5, 256, 1, 0, 7, 2, 4, 5, 0},
        {false, 4, 6, 960, 2, 0, 3, 3, 4, 6, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.bDX ? "DX" : "FX") << " scan " << c.ulScan << " type " << c.ulType);
        CWorkEngine* engine = new CWorkEngine(8, 1920, 1080, c.ulScan);
        CKzqWorkSurfaceManagerDX dx;
        CKzqWorkSurfaceManagerFX fx;
        CKzqWorkSurfaceManagerBase& manager = c.bDX ? static_cast<CKzqWorkSurfaceManagerBase&>(dx) : fx;
        manager.SetEngine(engine);
        SKzCreateSurfaceDescription d;
        std::memset(&d, 0xCC, sizeof d);
        ULONG described = 0;
        ULONG alias = 0;
        ASSERT_EQ(manager.DescribeWorkSurface(c.ulType, &d, &described, &alias), S_OK);
        const ULONG* words = reinterpret_cast<const ULONG*>(&d);
        const ULONG expected[] = {72, c.ulWidth, c.ulHeight, 1, 8, c.ulSampleWord, c.ulFormat, 1, c.ulLocation,
                                  c.ulPolarity, 1};
        for (size_t i = 0; i < std::size(expected); ++i)
            EXPECT_EQ(words[i], expected[i]) << "byte " << 4 * i;
        for (size_t i = std::size(expected); i < sizeof d / 4; ++i)
            EXPECT_EQ(words[i], 0u) << "byte " << 4 * i;
        EXPECT_EQ(described, c.ulDescribed);
        EXPECT_EQ(alias, c.ulAlias);
        engine->NonDelegatingRelease();
    }
}

// Surfaces are shared by type and instance, counted per type, and the list's own
// reference keeps a listed surface alive until its last user gives it back.
TEST(WorkSurfaceManager, SurfacesAreSharedCountedAndLetGo)
{
    SManager<CKzqWorkSurfaceManagerDX> m(4);
    IKzSurface* first = nullptr;
    IKzSurface* again = nullptr;
    IKzSurface* other = nullptr;
    ASSERT_EQ(m.oManager.GetWorkSurface(1, 0, &first), S_OK);
    ASSERT_EQ(m.oManager.GetWorkSurface(1, 0, &again), S_OK);
    ASSERT_EQ(m.oManager.GetWorkSurface(1, 1, &other), S_OK);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    ULONG count = 0;
    ASSERT_EQ(m.oManager.GetWorkSurfaceCount(1, &count), S_OK);
    EXPECT_EQ(count, 2u);
    // On a progressive engine the picture surface is the frame surface.
    IKzSurface* picture = nullptr;
    ASSERT_EQ(m.oManager.GetWorkSurface(3, 1, &picture), S_OK);
    EXPECT_EQ(picture, other);
    ASSERT_EQ(m.oManager.GetWorkSurfaceCount(3, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m.pEngine->MadeCount(), 2u);

    EXPECT_EQ(m.oManager.ReleaseWorkSurface(first), S_OK);
    EXPECT_EQ(m.pEngine->Live(), 2);
    EXPECT_EQ(m.oManager.ReleaseWorkSurface(again), S_OK);
    EXPECT_EQ(m.pEngine->Live(), 1);
    EXPECT_EQ(m.oManager.ReleaseWorkSurface(first), KZ_E_NOT_FOUND);
    EXPECT_EQ(m.oManager.ReleaseWorkSurface(picture), S_OK);
    EXPECT_EQ(m.oManager.ReleaseWorkSurface(other), S_OK);
    EXPECT_EQ(m.pEngine->Live(), 0);
    EXPECT_EQ(m.oManager.GetEntryCount(), 0u);
}

// A user that drops its own reference instead of giving the surface back leaves the list
// with a live surface, which the next request hands out again.
TEST(WorkSurfaceManager, TheListHoldsItsOwnReference)
{
    SManager<CKzqWorkSurfaceManagerFX> m(1);
    IKzSurface* field = nullptr;
    ASSERT_EQ(m.oManager.GetWorkSurface(3, 0, &field), S_OK);
    EXPECT_EQ(static_cast<CTestSurface*>(field)->Creation().ulHeight, 540u);
    field->Release();
    EXPECT_EQ(m.pEngine->Live(), 1);
    IKzSurface* again = nullptr;
    ASSERT_EQ(m.oManager.GetWorkSurface(2, 0, &again), S_OK);
    EXPECT_EQ(again, field);
    EXPECT_EQ(m.oManager.ReleaseWorkSurface(again), S_OK);
    // One user is still counted: the one that dropped its reference.
    EXPECT_EQ(m.pEngine->Live(), 1);
    EXPECT_EQ(m.oManager.GetEntryCount(), 1u);
}

// Requests and releases that are refused list nothing and destroy nothing.
TEST(WorkSurfaceManager, RefusedRequests)
{
    SManager<CKzqWorkSurfaceManagerDX> m(4);
    IKzSurface* surface = reinterpret_cast<IKzSurface*>(0x1);
    EXPECT_EQ(m.oManager.GetWorkSurface(1, 0, nullptr), KZ_E_INVALID_PARAMETER);
    for (ULONG type : {0u, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(m.oManager.GetWorkSurface(type, 0, &surface), KZ_E_INVALID_PARAMETER) << type;
        EXPECT_EQ(surface, nullptr);
    }
    m.pEngine->m_hrCreate = KZ_E_OUT_OF_MEMORY;
    EXPECT_EQ(m.oManager.GetWorkSurface(1, 0, &surface), KZ_E_OUT_OF_MEMORY);
    m.pEngine->m_hrCreate = S_OK;
    EXPECT_EQ(m.oManager.GetWorkSurfaceCount(1, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m.oManager.ReleaseWorkSurface(nullptr), KZ_E_INVALID_PARAMETER);
    SKzCreateSurfaceDescription d{};
    std::atomic<int> strangers{0};
    CTestSurface* stranger = new CTestSurface(d, &strangers, false);
    EXPECT_EQ(m.oManager.ReleaseWorkSurface(stranger), KZ_E_NOT_FOUND);
    EXPECT_EQ(m.oManager.GetEntryCount(), 0u);
    EXPECT_EQ(m.pEngine->MadeCount(), 0u);
    stranger->NonDelegatingRelease();
}

// A listed surface without an alias type answers its own type only: type 0 stays refused.
TEST(WorkSurfaceManager, TypeZeroIsRefusedBesideSurfacesWithoutAnAlias)
{
    SManager<CKzqWorkSurfaceManagerDX> m(4);
    IKzSurface* halfWidth = nullptr;
    ASSERT_EQ(m.oManager.GetWorkSurface(6, 0, &halfWidth), S_OK);
    IKzSurface* surface = reinterpret_cast<IKzSurface*>(0x1);
    EXPECT_EQ(m.oManager.GetWorkSurface(0, 0, &surface), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(m.oManager.GetEntryCount(), 1u);
    EXPECT_EQ(m.oManager.ReleaseWorkSurface(halfWidth), S_OK);
    EXPECT_EQ(m.pEngine->Live(), 0);
}

// The lookup texture: 255 down to 0 along the curve, each value in all four bytes of its
// texel, written through the lock (GPU board) or copied in from a host surface by the 3D
// device (effects card).
TEST(WorkSurfaceManager, LookupTextureHoldsTheCurve)
{
    const std::vector<double> curve = KzqLookupCurve(256);
    EXPECT_EQ(curve[0], 255.0);
    EXPECT_EQ(curve[255], 0.0);
    EXPECT_DOUBLE_EQ(curve[128], 156.1875);
    for (bool dx : {true, false}) {
        SCOPED_TRACE(dx ? "DX" : "FX");
        CWorkEngine* engine = new CWorkEngine(8, 1920, 1080, 4);
        engine->GiveDevice();
        CKzqWorkSurfaceManagerDX dxManager;
        CKzqWorkSurfaceManagerFX fxManager;
        CKzqWorkSurfaceManagerBase& manager = dx ? static_cast<CKzqWorkSurfaceManagerBase&>(dxManager) : fxManager;
        manager.SetEngine(engine);
        IKzSurface* lookup = nullptr;
        ASSERT_EQ(manager.GetWorkSurface(5, 0, &lookup), S_OK);
        CTestSurface* texture = static_cast<CTestSurface*>(lookup);
        const std::vector<ULONG>& texels = texture->Texels();
        ASSERT_EQ(texels.size(), 256u);
        EXPECT_EQ(texels[0], 0xFFFFFFFFu);
        EXPECT_EQ(texels[255], 0x00000000u);
        EXPECT_EQ(texels[128], 0x9C9C9C9Cu);
        for (size_t i = 1; i < texels.size(); ++i)
            ASSERT_LE(texels[i], texels[i - 1]) << i;
        EXPECT_EQ(texture->Locks(), 0);
        if (!dx) {
            EXPECT_EQ(engine->m_pDevice->m_ulSourceLocation, static_cast<ULONG>(keKzMemoryHost));
        }
        EXPECT_EQ(manager.ReleaseWorkSurface(lookup), S_OK);
        EXPECT_EQ(engine->Live(), 0);
        engine->NonDelegatingRelease();
    }
}

// A lookup texture that cannot be filled is not listed: a failed lock on the GPU board, no
// 3D device on the effects card.
TEST(WorkSurfaceManager, LookupTextureThatCannotBeFilled)
{
    SManager<CKzqWorkSurfaceManagerDX> dx(4);
    dx.pEngine->m_bFailLock = true;
    IKzSurface* lookup = nullptr;
    EXPECT_EQ(dx.oManager.GetWorkSurface(5, 0, &lookup), KZ_E_FAIL);
    EXPECT_EQ(dx.oManager.CheckLookupSurface(), KZ_E_FAIL);
    EXPECT_EQ(dx.pEngine->Live(), 0);
    SManager<CKzqWorkSurfaceManagerFX> fx(4);
    EXPECT_EQ(fx.oManager.GetWorkSurface(5, 0, &lookup), KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_EQ(fx.pEngine->Live(), 0);
    EXPECT_EQ(fx.oManager.GetEntryCount(), 0u);
    // The GPU board's check fills the texture again.
    dx.pEngine->m_bFailLock = false;
    ASSERT_EQ(dx.oManager.GetWorkSurface(5, 0, &lookup), S_OK);
    static_cast<CTestSurface*>(lookup)->Texels().assign(256, 7);
    EXPECT_EQ(dx.oManager.CheckLookupSurface(), S_OK);
    EXPECT_EQ(static_cast<CTestSurface*>(lookup)->Texels()[0], 0xFFFFFFFFu);
    EXPECT_EQ(dx.oManager.ReleaseWorkSurface(lookup), S_OK);
}

// The implementation follows the profile type; a profile that cannot be read is returned.
TEST(WorkSurfaceManager, InitializeChoosesByProfile)
{
    struct SCase
    {
        ULONG ulProfile;
        bool bDX;
    };
    const SCase cases[] = {{8, true}, {9, true}, {11, true}, {24, true}, {33, true},
                           {1, false}, {2, false}, {10, false}, {34, false}, {37, false}};
    for (const SCase& c : cases) {
        CWorkEngine* engine = new CWorkEngine(c.ulProfile, 1920, 1080, 4);
        CKzqWorkSurfaceManager manager;
        ASSERT_EQ(manager.Initialize(engine), S_OK) << c.ulProfile;
        EXPECT_EQ(manager.IsDX(), c.bDX) << c.ulProfile;
        SKzCreateSurfaceDescription d{};
        ULONG described = 0;
        ULONG alias = 0;
        ASSERT_EQ(manager.Get()->DescribeWorkSurface(1, &d, &described, &alias), S_OK);
        EXPECT_EQ(d.ulMemoryLocation, c.bDX ? 10u : 3u) << c.ulProfile;
        engine->NonDelegatingRelease();
    }
    CKzqProfileStubEngine* refusing = new CKzqProfileStubEngine(8, 0, KZ_E_WRONG_STATE);
    CKzqWorkSurfaceManager manager;
    EXPECT_EQ(manager.Initialize(refusing), KZ_E_WRONG_STATE);
    EXPECT_EQ(manager.Get(), nullptr);
    refusing->NonDelegatingRelease();
}

// The engine's work audio samples: type 1 only, shared by instance with a count of users,
// made from the fixed record; and its work surfaces on the reserved profile, which has no
// effects card memory to make them in (the request fails and nothing is listed).
TEST(WorkSurfaceEngine, WorkAudioSamplesAreSharedAndLetGo)
{
    const SKzCreateAudioSamplesDescription d = KzqWorkAudioSamplesDescription();
    const ULONG* words = reinterpret_cast<const ULONG*>(&d);
    const ULONG expected[] = {44, 16016, 0, 1, 0, 24, 2, 1, 48000, 32, 32};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(words[i], expected[i]) << "byte " << 4 * i;

    CKzqStandInRegistry standIns;
    IKzAudioSamples* heldAfter = nullptr;
    const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(keKzHardwareProfileReserved);
    HRESULT made = E_FAIL;
    CKzqQuorEngine* engine = new CKzqQuorEngine(&description, nullptr, false, &made);
    EXPECT_EQ(made, S_OK);
    if (SUCCEEDED(made)) {
        CKzqWorkAudioSamplesManager manager(engine);
        IKzAudioSamples* first = nullptr;
        IKzAudioSamples* again = nullptr;
        IKzAudioSamples* other = nullptr;
        ASSERT_EQ(manager.GetWorkAudioSamples(1, 0, &first), S_OK);
        ASSERT_EQ(manager.GetWorkAudioSamples(1, 0, &again), S_OK);
        ASSERT_EQ(manager.GetWorkAudioSamples(1, 1, &other), S_OK);
        EXPECT_EQ(first, again);
        EXPECT_NE(first, other);
        ULONG size = 0;
        EXPECT_EQ(first->GetBufferSize(&size), S_OK);
        EXPECT_EQ(size, 16016u);
        IKzAudioSamples* refused = reinterpret_cast<IKzAudioSamples*>(0x1);
        EXPECT_EQ(manager.GetWorkAudioSamples(2, 0, &refused), KZ_E_INVALID_PARAMETER);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(manager.GetWorkAudioSamples(1, 0, nullptr), KZ_E_INVALID_PARAMETER);
        EXPECT_EQ(manager.ReleaseWorkAudioSamples(nullptr), KZ_E_INVALID_PARAMETER);
        EXPECT_EQ(manager.GetEntryCount(), 2u);
        EXPECT_EQ(manager.ReleaseWorkAudioSamples(first), S_OK);
        EXPECT_EQ(manager.ReleaseWorkAudioSamples(again), S_OK);
        EXPECT_EQ(manager.ReleaseWorkAudioSamples(again), KZ_E_NOT_FOUND);
        EXPECT_EQ(manager.GetEntryCount(), 1u);
        heldAfter = other;
    }
    // The manager gave back its own reference on the samples still listed; their user's
    // reference is the last.
    if (heldAfter) {
        EXPECT_EQ(heldAfter->Release(), 0u);
    }
    IKzSurface* surface = reinterpret_cast<IKzSurface*>(0x1);
    EXPECT_TRUE(FAILED(engine->GetWorkSurface(1, 0, &surface)));
    EXPECT_EQ(surface, nullptr);
    ULONG count = 7;
    EXPECT_EQ(engine->GetWorkSurfaceCount(1, &count), S_OK);
    EXPECT_EQ(count, 0u);
    IKzAudioSamples* samples = nullptr;
    ASSERT_EQ(engine->GetWorkAudioSamples(1, 3, &samples), S_OK);
    EXPECT_EQ(engine->ReleaseWorkAudioSamples(samples), S_OK);
    EXPECT_EQ(engine->ReleaseWorkAudioSamples(samples), KZ_E_NOT_FOUND);
    // The effects card's lookup texture needs no check.
    EXPECT_EQ(engine->CheckLookupSurface(0, 0, 0), S_OK);
    static_cast<IKzQuorEngine*>(engine)->Release();
}
