// Surfaces made by the engine on the software-only profile through its create-surface
// operations: their layout, an alias of one, a user buffer too small refused, a surface
// waiting for a board buffer, a transport stream of a given size, what the profile lacks
// (3D device, board memory) and what its stand-in host buffer engine does not do, and the
// containers of the engine's pool.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <IKzQuorEngine.h>
#include <KzResultCodes.h>
#include <KzqRecordBuilders.h>

#include "KzqStandInComponents.h"
#include "KzqSurfaceTestSupport.h"
#include "engine/KzqQuorEngine.h"

namespace {

class KzqSurfaceThroughEngine : public testing::Test
{
protected:
    KzqSurfaceThroughEngine()
        : m_pStandIns(std::make_unique<CKzqStandInRegistry>())
    {
        const SKzQuorEngineCreationDescription description = KzqSoftwareOnlyEngineDescription();
        m_pEngine = new CKzqQuorEngine(&description, nullptr, false, &m_hrEngine);
    }
    ~KzqSurfaceThroughEngine() override { m_pEngine->Release(); }

    // Hands its reference to the test, which has to release the surface before the fixture
    // releases the engine.
    IKzSurface* Create(const SKzCreateSurfaceDescription& description)
    {
        IKzSurface* surface = nullptr;
        EXPECT_EQ(m_pEngine->CreateSurface(&description, &surface), S_OK);
        return surface;
    }

    // The engine's required components; gone after the engine.
    std::unique_ptr<CKzqStandInRegistry> m_pStandIns;
    IKzQuorEngine* m_pEngine = nullptr;
    HRESULT m_hrEngine = E_FAIL;
};

TEST_F(KzqSurfaceThroughEngine, MakesHostSurfacesLaidOutForTheirFormat)
{
    ASSERT_EQ(m_hrEngine, S_OK);
    IKzSurface* surface = Create(KzqDescription(5, 10, 1920, 1080, 1));
    ASSERT_NE(surface, nullptr);
    const SKzSurfaceDescription d = KzqDescriptionOf(surface);
    // 10-bit format 5 takes 40 bytes per 16 pixels: 1920 / 16 = 120 groups, 120 * 40 = 4800. The
    // pitch is the next multiple of 128, 38 * 128 = 4864, and the image is 1080 such lines,
    // 5253120 bytes.
    EXPECT_EQ(d.ulRowLength, 4800u);
    EXPECT_EQ(d.ulPitch, 4864u);
    EXPECT_EQ(d.ulImageSize, 4864u * 1080);
    const SKzSurfaceBufferInfo info = KzqBufferInfoOf(surface);
    // The host memory starts on a 128-byte boundary, so with a pitch of 4864 each line does too.
    EXPECT_EQ(info.ui64Address % 128, 0u);
    // The clear goes to the engine's host buffer engine, a stand-in that does not clear.
    EXPECT_EQ(surface->Clear(0, 0.0, 0), KZ_E_NOT_IMPLEMENTED);
    surface->Release();
}

TEST_F(KzqSurfaceThroughEngine, RefusesWhatTheProfileCannotHold)
{
    ASSERT_EQ(m_hrEngine, S_OK);
    struct SCase
    {
        ULONG location;
        HRESULT expected;
    } const cases[] = {
        {keKzMemoryOnBoard, KZ_E_DEVICE_NOT_PRESENT},
        {keKzMemoryGraphic1, KZ_E_DEVICE_NOT_PRESENT},
        {keKzMemoryGraphicDX1, KZ_E_DEVICE_NOT_PRESENT},
        {keKzMemoryHostGPU, KZ_E_DEVICE_NOT_PRESENT},
    };
    for (const SCase& c : cases) {
        const SKzCreateSurfaceDescription d = KzqDescription(5, 8, 64, 8, c.location);
        // A marker rather than null: only a call that writes null on refusal passes the check
        // below.
        IKzSurface* surface = reinterpret_cast<IKzSurface*>(0x1);
        EXPECT_EQ(m_pEngine->CreateSurface(&d, &surface), c.expected) << c.location;
        EXPECT_EQ(surface, nullptr);
    }
    // At 4 bytes per pixel, 65536 * 4 * 65536 is 16 GiB, more than a 32-bit image size can hold.
    const SKzCreateSurfaceDescription tooLarge = KzqDescription(1, 8, 65536, 65536, 1);
    IKzSurface* surface = nullptr;
    EXPECT_EQ(m_pEngine->CreateSurface(&tooLarge, &surface), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(surface, nullptr);
}

TEST_F(KzqSurfaceThroughEngine, AliasesOfEngineSurfacesForwardTheirCounts)
{
    ASSERT_EQ(m_hrEngine, S_OK);
    IKzSurface* reference = Create(KzqDescription(5, 8, 720, 486, 1, 4));
    IKzSurface* alias = nullptr;
    ASSERT_EQ(m_pEngine->CreateSurfaceAlias(&alias), S_OK);
    ASSERT_EQ(alias->AssignAliasReference(reference, 1), S_OK);
    // Both increments go through to the surface behind the alias, so its own count reads 2, and
    // the two completions below take it back to 0.
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    EXPECT_EQ(KzqWriteCount(reference), 2);
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    EXPECT_TRUE(reference->IsWriteCompleted());
    // The error, too, is stored on the surface behind the alias.
    ASSERT_EQ(alias->SetLastError(KZ_E_INVALID_DATA), S_OK);
    EXPECT_EQ(KzqLastError(reference), KZ_E_INVALID_DATA);
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(KzqReadCount(reference), 0);
    EXPECT_EQ(KzqWriteCount(reference), 0);
    alias->Release();
    reference->Release();
}

TEST_F(KzqSurfaceThroughEngine, UserBufferSurfacesRefuseShortBuffers)
{
    ASSERT_EQ(m_hrEngine, S_OK);
    IKzSurface* surface = nullptr;
    ASSERT_EQ(m_pEngine->CreateSurfaceForUserBufferWithScanMode(2, &surface), S_OK);
    // 1536 is the pitch of a 720-pixel row: 720 * 2 = 1440 bytes, rounded up to 12 * 128. With 486
    // lines the surface needs 746496 bytes, and the first description offers one byte less.
    std::vector<BYTE> block(1536 * 486);
    SKzUserSurfaceDescription d = KzqUserDescription(5, 8, 720, 486, 1536, block.data(), 1536 * 486 - 1);
    EXPECT_EQ(surface->AssignUserBuffer(&d), KZ_E_BUFFER_SIZE_MISMATCH);
    // Only the size changes; the refusal left the surface ready for another try.
    d.ulBufferSize = 1536 * 486;
    ASSERT_EQ(surface->AssignUserBuffer(&d), S_OK);
    // The surface works in the caller's memory and makes no copy, so block has to stay alive until
    // the surface is released.
    EXPECT_EQ(KzqBufferInfoOf(surface).ui64Address, reinterpret_cast<ULONGLONG>(block.data()));
    surface->Release();
}

TEST_F(KzqSurfaceThroughEngine, OnBoardBufferSurfacesWaitForTheirDescription)
{
    ASSERT_EQ(m_hrEngine, S_OK);
    IKzSurface* surface = nullptr;
    ASSERT_EQ(m_pEngine->CreateSurfaceForOnBoardBuffer(1, &surface), S_OK);
    TKzSmartPtr<IKzSurfaceMemoryPrivate> memory;
    ASSERT_EQ(surface->QueryInterface(IID_IKzSurfaceMemoryPrivate, reinterpret_cast<void**>(&memory)), S_OK);
    SKzSurfaceBufferDescription waiting{};
    waiting.dwSize = sizeof(waiting);
    ASSERT_EQ(memory->GetBufferDescription(&waiting), S_OK);
    // Until a board buffer is described, the surface has no handle, and its format is 47, which
    // KzqSurfaceLayoutTest lists among those without a layout.
    EXPECT_EQ(waiting.ulOnBoardHandle, KZ_NO_ON_BOARD_HANDLE);
    EXPECT_EQ(waiting.sDescription.ulMemoryLocation, 5u);
    EXPECT_EQ(waiting.sDescription.ulSurfaceFormat, 47u);
    // Drops the extra reference from QueryInterface, so that the surface's Release below is the
    // last.
    memory = nullptr;
    EXPECT_EQ(surface->Flush(), S_OK);
    surface->Release();
}

TEST_F(KzqSurfaceThroughEngine, TransportStreamsTakeTheGivenSize)
{
    ASSERT_EQ(m_hrEngine, S_OK);
    // The width of 0 gives no size; format 55 takes it from the call, here 188 * 100 = 18800
    // bytes.
    const SKzCreateSurfaceDescription d = KzqDescription(55, 8, 0, 1, 1);
    IKzSurface* surface = nullptr;
    ASSERT_EQ(m_pEngine->CreateSurfaceWithBufferSize(&d, 188 * 100, 3, &surface), S_OK);
    EXPECT_EQ(KzqDescriptionOf(surface).ulBufferSize, 18800u);
    surface->Release();
    // The size has to be positive and a multiple of 188: -188 fails the first rule and 18801, one
    // byte over 100 packets, the second.
    EXPECT_EQ(m_pEngine->CreateSurfaceWithBufferSize(&d, -188, 3, &surface), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_pEngine->CreateSurfaceWithBufferSize(&d, 18801, 3, &surface), KZ_E_INVALID_PARAMETER);
}

TEST_F(KzqSurfaceThroughEngine, ContainersComeFromTheEnginesPoolEmpty)
{
    ASSERT_EQ(m_hrEngine, S_OK);
    IKzContainer* container = nullptr;
    ASSERT_EQ(m_pEngine->GetSurfaceContainer(&container), S_OK);
    IKzSurface* surfaces[3] = {Create(KzqDescription(5, 8, 64, 8, 1)), Create(KzqDescription(5, 8, 64, 8, 1)),
                               Create(KzqDescription(5, 8, 64, 8, 1))};
    for (IKzSurface* surface : surfaces)
        ASSERT_EQ(container->AddObject(surface), S_OK);
    EXPECT_EQ(container->IncrementReadCount(), KZ_E_NOT_SUPPORTED_BY_SURFACE_CONTAINER);
    container->Release();
    // The first container went back with three surfaces in it; the next one taken has to be empty.
    ASSERT_EQ(m_pEngine->GetSurfaceContainer(&container), S_OK);
    EXPECT_EQ(container->GetNumberOfObjects(), 0u);
    container->Release();
    for (IKzSurface* surface : surfaces)
        surface->Release();
}

} // namespace
