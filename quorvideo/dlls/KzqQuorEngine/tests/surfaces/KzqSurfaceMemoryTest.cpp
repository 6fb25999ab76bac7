// The surface memories as a surface reaches them: field views after polarity changes,
// origins, format changes, the board buffer's description, rectangle clipping, clearing
// through the host buffer engine, the clear device and the 3D device, GPU memory, and the
// transfer method of every memory for a source in every location.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include <KzResultCodes.h>

#include "KzqSurfaceTestSupport.h"

namespace {

// Releases a surface at the end of a scope.
struct SSurfaceRelease
{
    // The pointer owns one reference and gives back just that one. The surface lives on while
    // others, such as interfaces queried from it, still hold theirs.
    void operator()(IKzSurface* surface) const
    {
        if (surface != nullptr)
            surface->Release();
    }
};
using SurfacePtr = std::unique_ptr<IKzSurface, SSurfaceRelease>;

// The returned pointer holds its own reference, so a call chained directly on the result keeps the
// memory alive until the end of that expression.
TKzSmartPtr<IKzSurfaceMemoryPrivate> MemoryOf(IKzSurface* surface)
{
    TKzSmartPtr<IKzSurfaceMemoryPrivate> memory;
    surface->QueryInterface(IID_IKzSurfaceMemoryPrivate, reinterpret_cast<void**>(&memory));
    return memory;
}

SKzSurfaceBufferDescription BufferDescriptionOf(IKzSurface* surface)
{
    SKzSurfaceBufferDescription description{};
    // The size word has to be set first, because a zero there is answered with
    // KZ_E_INVALID_STRUCTURE_SIZE. The result is not checked, so this is meant for surfaces known
    // to have a memory.
    description.dwSize = sizeof(description);
    MemoryOf(surface)->GetBufferDescription(&description);
    return description;
}

class KzqSurfaceMemory : public testing::Test
{
protected:
    // The destructor body runs after the test's local surfaces are gone and before the fixture
    // member is destroyed, so the counters can still be read. Any surface, board allocation or
    // device buffer that a test fails to release shows up here.
    ~KzqSurfaceMemory() override
    {
        EXPECT_EQ(m_oFixture.m_pDriverManager->GetSynchroObjectCount(), 0u);
        EXPECT_EQ(m_oFixture.m_pDriverManager->GetLiveOnBoardSurfaces(), 0u);
        EXPECT_EQ(m_oFixture.m_sDeviceCalls.liveBuffers.load(), 0u);
    }

    SurfacePtr Described(ULONG format, ULONG bits, ULONG width, ULONG height, ULONG location, ULONG polarity = 3,
                         ULONG scanMode = 1)
    {
        return SurfacePtr(
            m_oFixture.MakeDescribed(KzqDescription(format, bits, width, height, location, polarity), scanMode));
    }

    // A user-buffer surface over a block of this fixture.
    SurfacePtr User(ULONG format, ULONG bits, ULONG width, ULONG height, ULONG pitch, ULONG polarity = 3)
    {
        HRESULT hr = E_FAIL;
        // The surface is created without memory and becomes usable only once the block is assigned
        // below.
        SurfacePtr surface(m_oFixture.Make(keKzAVContentUserBuffer, nullptr, 1, &hr));
        // The product is formed in size_t. The block is not owned by the surface, which only gets
        // its pointer, so it is kept in the fixture for the whole test.
        m_oBlocks.emplace_back(static_cast<size_t>(pitch) * height);
        const SKzUserSurfaceDescription user = KzqUserDescription(
            format, bits, width, height, pitch, m_oBlocks.back().data(), pitch * height, polarity);
        EXPECT_EQ(surface->AssignUserBuffer(&user), S_OK);
        return surface;
    }

    CKzqSurfaceFixture m_oFixture;
    // Growing the outer vector moves the inner ones, and a moved vector keeps its storage, so the
    // pointers already given to surfaces stay valid when further blocks are added.
    std::vector<std::vector<BYTE>> m_oBlocks;
};

TEST_F(KzqSurfaceMemory, HostFrameShowsEachFieldAfterAPolarityChange)
{
    struct SCase
    {
        ULONG scanMode;
        ULONG polarity;
        ULONG firstLine;  // of the field in frame lines
    } const cases[] = {{1, 1, 0}, {1, 2, 1}, {2, 1, 1}, {2, 2, 0}, {3, 1, 0}, {3, 2, 1}};
    for (const SCase& c : cases) {
        SurfacePtr frame = Described(5, 8, 1920, 1080, 1, 3, c.scanMode);
        const SKzSurfaceBufferInfo whole = KzqBufferInfoOf(frame.get());
        ASSERT_EQ(frame->SetPolarity(c.polarity), S_OK);
        const SKzSurfaceBufferInfo field = KzqBufferInfoOf(frame.get());
        EXPECT_EQ(field.ulPitch, 2 * whole.ulPitch);
        EXPECT_EQ(field.ulHeight, 540u);
        EXPECT_EQ(field.ui64Address, whole.ui64Address + c.firstLine * whole.ulPitch);
        const SKzSurfaceDescription description = KzqDescriptionOf(frame.get());
        EXPECT_EQ(description.ulPolarity, c.polarity);
        EXPECT_EQ(description.ulHeight, 540u);
        EXPECT_EQ(description.bTopLine, c.firstLine == 0 ? 1 : 0) << c.scanMode << "/" << c.polarity;
        // Back to the whole frame.
        ASSERT_EQ(frame->SetPolarity(3), S_OK);
        // Going back must restore the original address exactly, so a view cannot be computed from
        // the previous view, which may already be shifted by a line.
        EXPECT_EQ(KzqBufferInfoOf(frame.get()).ui64Address, whole.ui64Address);
        EXPECT_EQ(KzqBufferInfoOf(frame.get()).ulHeight, 1080u);
    }
}

TEST_F(KzqSurfaceMemory, PolarityChangesThatTheBufferCannotShowAreRefused)
{
    // A buffer created for one field has no lines of the other, so it cannot become a frame. It
    // can be relabelled as the other field, since that needs no different layout.
    SurfacePtr field = Described(5, 8, 64, 4, 1, 1);
    EXPECT_EQ(field->SetPolarity(3), KZ_E_NOT_SUPPORTED);
    EXPECT_EQ(field->SetPolarity(2), S_OK);
    EXPECT_EQ(KzqDescriptionOf(field.get()).ulPolarity, 2u);

    SurfacePtr frame = Described(5, 8, 64, 4, 1, 3);
    // Two kinds of refusal are told apart: 5 is a known polarity that a frame's buffer cannot
    // show, while 0 and 9 are no polarities at all. After all three the surface still has polarity
    // 3.
    EXPECT_EQ(frame->SetPolarity(5), KZ_E_NOT_SUPPORTED);
    EXPECT_EQ(frame->SetPolarity(0), KZ_E_INVALID_POLARITY);
    EXPECT_EQ(frame->SetPolarity(9), KZ_E_INVALID_POLARITY);
    EXPECT_EQ(KzqDescriptionOf(frame.get()).ulPolarity, 3u);

    SurfacePtr stacked = Described(5, 8, 64, 4, 1, 5);
    ASSERT_EQ(stacked->SetPolarity(2), S_OK);
    const SKzSurfaceBufferInfo second = KzqBufferInfoOf(stacked.get());
    ASSERT_EQ(stacked->SetPolarity(5), S_OK);
    const SKzSurfaceBufferInfo whole = KzqBufferInfoOf(stacked.get());
    EXPECT_EQ(second.ui64Address, whole.ui64Address + 2 * whole.ulPitch);
    EXPECT_EQ(second.ulPitch, whole.ulPitch);
    EXPECT_EQ(stacked->SetPolarity(4), KZ_E_NOT_SUPPORTED);
}

TEST_F(KzqSurfaceMemory, OriginsAreRoundedAndEvenOnSingleFields)
{
    struct SCase
    {
        const char* name;
        ULONG polarity;
        FLOAT x;
        FLOAT y;
        FLOAT storedX;
        FLOAT storedY;
        LONG integerX;
        LONG integerY;
    } const cases[] = {
        {"FieldRoundsAndEvens", 1, 10.6f, 5.4f, 11.0f, 4.0f, 11, 4},
        {"FrameKeepsOddLines", 3, 10.4f, 5.6f, 10.0f, 6.0f, 10, 6},
        {"NegativeFieldLines", 3, -2.5f, -3.2f, -2.0f, -3.0f, -2, -3},
        {"OutOfRange", 3, 1e20f, -1e20f, 1e20f, -1e20f, static_cast<LONG>(0x80000000u), static_cast<LONG>(0x80000000u)},
    };
    for (const SCase& c : cases) {
        SurfacePtr surface = Described(5, 8, 64, 4, 1, c.polarity);
        const FLOAT origin[2] = {c.x, c.y};
        ASSERT_EQ(surface->SetOrigin(origin), S_OK) << c.name;
        const SKzSurfaceDescription description = KzqDescriptionOf(surface.get());
        EXPECT_EQ(description.fOriginX, c.storedX) << c.name;
        EXPECT_EQ(description.fOriginY, c.storedY) << c.name;
        // The origin is kept in two forms, floats in the surface description and integers in the
        // buffer description, and both are checked from the same call.
        const SKzSurfaceBufferDescription buffer = BufferDescriptionOf(surface.get());
        EXPECT_EQ(buffer.lOriginX, c.integerX) << c.name;
        EXPECT_EQ(buffer.lOriginY, c.integerY) << c.name;
    }
    SurfacePtr surface = Described(5, 8, 64, 4, 1, 3);
    // Only the integer copy is compared here, since a NaN is unequal to itself and an equality
    // check on the float would fail.
    const FLOAT nan[2] = {std::numeric_limits<FLOAT>::quiet_NaN(), 2.0f};
    EXPECT_EQ(surface->SetOrigin(nan), S_OK);
    EXPECT_EQ(BufferDescriptionOf(surface.get()).lOriginX, static_cast<LONG>(0x80000000u));
    EXPECT_EQ(surface->SetOrigin(nullptr), KZ_E_INVALID_PARAMETER);
    // A field polarity evens an odd line that a frame kept.
    const FLOAT odd[2] = {0.0f, 7.0f};
    ASSERT_EQ(surface->SetOrigin(odd), S_OK);
    ASSERT_EQ(surface->SetPolarity(1), S_OK);
    EXPECT_EQ(KzqDescriptionOf(surface.get()).fOriginY, 6.0f);
}

TEST_F(KzqSurfaceMemory, FormatsChangeOnlyWithinTheirGroups)
{
    // A change keeps the buffer as it is, so it is allowed only between formats of one group.
    // Format 5 has no group and even a change to itself is refused. Host and board memory differ:
    // 15 to 11 works on the board alone. The relation is also one-way in places, as 14 to 12 is
    // accepted but 12 to 14 is not.
    struct SCase
    {
        ULONG location;
        ULONG from;
        ULONG to;
        HRESULT expected;
    } const cases[] = {
        {1, 1, 3, S_OK},
        {1, 3, 38, S_OK},
        {1, 2, 4, S_OK},
        {1, 1, 2, KZ_E_NOT_SUPPORTED},
        {1, 5, 5, KZ_E_NOT_SUPPORTED},
        {1, 15, 11, KZ_E_NOT_SUPPORTED},
        {5, 1, 38, S_OK},
        {5, 15, 11, S_OK},
        {5, 41, 20, S_OK},
        {5, 18, 42, S_OK},
        {5, 14, 12, S_OK},
        {5, 14, 15, KZ_E_NOT_SUPPORTED},
        {5, 13, 11, S_OK},
        {5, 11, 15, KZ_E_NOT_SUPPORTED},
        {5, 12, 14, KZ_E_NOT_SUPPORTED},
    };
    for (const SCase& c : cases) {
        // The test for 12 has to come first, since 12 also satisfies the second condition and
        // would otherwise get 486 lines. Format 14 is created with 486 lines even where it is
        // changed to 12.
        const ULONG height = c.from == 12 ? 576 : c.from >= 11 ? 486 : 4;
        const ULONG width = c.from >= 11 ? 720 : 64;
        SurfacePtr surface = Described(c.from, 8, width, height, c.location);
        EXPECT_EQ(surface->SetSurfaceFormat(c.to), c.expected) << c.location << ": " << c.from << " to " << c.to;
        // A refused change must leave the old format in the description.
        EXPECT_EQ(KzqDescriptionOf(surface.get()).ulSurfaceFormat, SUCCEEDED(c.expected) ? c.to : c.from);
    }
}

TEST_F(KzqSurfaceMemory, SimpleSettersReachTheDescription)
{
    SurfacePtr surface = Described(5, 8, 64, 4, 1);
    ASSERT_EQ(surface->SetAttributeFlag(7), S_OK);
    ASSERT_EQ(surface->SetAttributeWord(0x1234), S_OK);
    ASSERT_EQ(surface->SetShapedVideo(1), S_OK);
    const ULONG values[3] = {1, 2, 3};
    ASSERT_EQ(surface->SetAuxiliaryValues(values), S_OK);
    SKzSurfaceDescription d = KzqDescriptionOf(surface.get());
    // The flag comes back as 7 and is not reduced to 0 or 1, so callers can rely on the raw value.
    EXPECT_EQ(d.bAttributeFlag, 7);
    EXPECT_EQ(d.ulAttributeWord, 0x1234u);
    EXPECT_EQ(d.bShapedVideo, 1);
    EXPECT_EQ(d.aulAuxiliary[2], 3u);
    // A null pointer is accepted here and clears the three values, unlike SetOrigin, which refuses
    // null.
    ASSERT_EQ(surface->SetAuxiliaryValues(nullptr), S_OK);
    d = KzqDescriptionOf(surface.get());
    EXPECT_EQ(d.aulAuxiliary[0] + d.aulAuxiliary[1] + d.aulAuxiliary[2], 0u);
    ASSERT_EQ(surface->SetScanMode(2), S_OK);
    ULONG scanMode = 0;
    // The scan mode is read through the memory's private interface, and a refused value such as 6
    // is reported by the setter itself.
    ASSERT_EQ(MemoryOf(surface.get())->GetScanMode(&scanMode), S_OK);
    EXPECT_EQ(scanMode, 2u);
    EXPECT_EQ(surface->SetScanMode(6), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(MemoryOf(surface.get())->GetScanMode(nullptr), KZ_E_INVALID_PARAMETER);
}

TEST_F(KzqSurfaceMemory, ClipsRectanglesToTheSurface)
{
    SurfacePtr surface = Described(5, 8, 64, 4, 1);
    TKzSmartPtr<IKzSurfaceMemoryPrivate> memory = MemoryOf(surface.get());
    SKzSurfaceRectangle clipped{};
    // A null rectangle stands for the whole surface, so the answer is 0, 0, 64, 4.
    ASSERT_EQ(memory->ClipRectangle(nullptr, &clipped), S_OK);
    EXPECT_EQ(clipped.left, 0);
    EXPECT_EQ(clipped.right, 64);
    EXPECT_EQ(clipped.bottom, 4);
    // Each edge is limited on its own: -5 and -1 rise to 0 and 100 drops to 64, while the bottom
    // of 3 already lies inside and is kept.
    const SKzSurfaceRectangle wide{-5, -1, 100, 3};
    ASSERT_EQ(memory->ClipRectangle(&wide, &clipped), S_OK);
    EXPECT_EQ(clipped.left, 0);
    EXPECT_EQ(clipped.top, 0);
    EXPECT_EQ(clipped.right, 64);
    EXPECT_EQ(clipped.bottom, 3);
    EXPECT_EQ(memory->ClipRectangle(&wide, nullptr), KZ_E_INVALID_PARAMETER);
}

TEST_F(KzqSurfaceMemory, BufferDescriptionsAreCheckedBothWays)
{
    SurfacePtr surface = Described(5, 8, 64, 4, 1);
    TKzSmartPtr<IKzSurfaceMemoryPrivate> memory = MemoryOf(surface.get());
    // The size word is still 0 for the first call, which is why it is refused.
    SKzSurfaceBufferDescription description{};
    EXPECT_EQ(memory->GetBufferDescription(&description), KZ_E_INVALID_STRUCTURE_SIZE);
    EXPECT_EQ(memory->GetBufferDescription(nullptr), KZ_E_INVALID_PARAMETER);
    description.dwSize = sizeof(description);
    ASSERT_EQ(memory->GetBufferDescription(&description), S_OK);
    EXPECT_EQ(description.ulCreationPolarity, 3u);
    EXPECT_EQ(description.ulDescribed, 1u);
    EXPECT_EQ(description.sDescription.bAligned, 1);
    EXPECT_EQ(description.ui64DataAddress % 128, 0u);

    // This read takes the structure with a size word of 0, unlike the buffer description above.
    SKzSurfaceBufferInfo info{};
    EXPECT_EQ(memory->ReadBufferInfo(&info), S_OK);
    EXPECT_EQ(info.ui64Address, description.ui64DataAddress);
    // All outputs are preset to nonzero values, so the FALSE read back was really written. A
    // surface without a region still succeeds, and callers have to look at the flag before using
    // the numbers. A single missing output pointer fails the call.
    BOOL set = TRUE;
    LONG x = 1, y = 1;
    ULONG w = 1, h = 1, row = 1, offset = 1;
    ASSERT_EQ(memory->GetRegion(&set, &x, &y, &w, &h, &row, &offset), S_OK);
    EXPECT_FALSE(set);
    EXPECT_EQ(memory->GetRegion(&set, &x, nullptr, &w, &h, &row, &offset), KZ_E_INVALID_PARAMETER);
}

TEST_F(KzqSurfaceMemory, AcceptsOnlyABoardBuffersDescriptionForItself)
{
    HRESULT hr = E_FAIL;
    // Such a surface is created without a buffer and waits for a board description. Until then its
    // description names the location and format it expects and carries a handle value meaning that
    // none is assigned.
    SurfacePtr waiting(m_oFixture.Make(keKzAVContentOnBoardStream, nullptr, 1, &hr));
    ASSERT_EQ(hr, S_OK);
    TKzSmartPtr<IKzSurfaceMemoryPrivate> memory = MemoryOf(waiting.get());
    SKzSurfaceBufferDescription board{};
    board.dwSize = sizeof(board);
    ASSERT_EQ(memory->GetBufferDescription(&board), S_OK);
    EXPECT_EQ(board.ulOnBoardHandle, KZ_NO_ON_BOARD_HANDLE);
    EXPECT_EQ(board.sDescription.ulMemoryLocation, 5u);
    EXPECT_EQ(board.sDescription.ulSurfaceFormat, 47u);
    // The test completes the description it got from the surface instead of building one, because
    // the identity, location and format in it must come back unchanged. The handle lies above
    // 0x6F00000, and the address is only recorded, not read.
    board.ulOnBoardHandle = 0x7000010;
    board.sDescription.ulBufferSize = 4096;
    board.sDescription.ulImageSize = 4096;
    board.ui64DataAddress = 0x200000;
    board.ulCreationPolarity = 3;
    board.sDescription.ulPolarity = 3;

    // Each entry spoils one field of an otherwise acceptable description, so each refusal has a
    // single cause. The lambdas capture nothing, which lets them convert to plain function
    // pointers.
    struct SCase
    {
        const char* name;
        void (*spoil)(SKzSurfaceBufferDescription*);
        HRESULT expected;
    } const cases[] = {
        {"LowestHandle", [](SKzSurfaceBufferDescription* d) { d->ulOnBoardHandle = 0x6F00000; }, KZ_E_INVALID_PARAMETER},
        {"HostLocation", [](SKzSurfaceBufferDescription* d) { d->sDescription.ulMemoryLocation = 1; },
         KZ_E_INVALID_PARAMETER},
        {"NoBufferSize", [](SKzSurfaceBufferDescription* d) { d->sDescription.ulBufferSize = 0; },
         KZ_E_INVALID_PARAMETER},
        {"OtherFormat", [](SKzSurfaceBufferDescription* d) { d->sDescription.ulSurfaceFormat = 5; },
         KZ_E_INVALID_PARAMETER},
        {"OtherSurface", [](SKzSurfaceBufferDescription* d) { d->ui64SynchroObjectId += 1; }, KZ_E_INVALID_PARAMETER},
        {"Size", [](SKzSurfaceBufferDescription* d) { d->dwSize = 148; }, KZ_E_INVALID_STRUCTURE_SIZE},
    };
    for (const SCase& c : cases) {
        SKzSurfaceBufferDescription spoilt = board;
        c.spoil(&spoilt);
        EXPECT_EQ(memory->SetBufferDescription(&spoilt), c.expected) << c.name;
    }
    EXPECT_EQ(memory->SetBufferDescription(nullptr), KZ_E_INVALID_PARAMETER);
    // The good description is accepted after all the refused ones, so a refusal must not leave the
    // surface in a state that blocks a later assignment.
    ASSERT_EQ(memory->SetBufferDescription(&board), S_OK);
    const SKzSurfaceBufferInfo info = KzqBufferInfoOf(waiting.get());
    EXPECT_EQ(info.ui64Address, 0x200000u);
    EXPECT_EQ(info.ulImageSize, 4096u);
    SKzSurfaceBufferDescription read{};
    read.dwSize = sizeof(read);
    ASSERT_EQ(memory->GetBufferDescription(&read), S_OK);
    EXPECT_EQ(read.ulOnBoardHandle, 0x7000010u);

    // Flush offers the description back without a buffer size, which is refused: the
    // board's description stays.
    EXPECT_EQ(waiting->Flush(), S_OK);
    ASSERT_EQ(memory->GetBufferDescription(&read), S_OK);
    EXPECT_EQ(read.ulOnBoardHandle, 0x7000010u);
    EXPECT_EQ(read.sDescription.ulBufferSize, 4096u);
}

TEST_F(KzqSurfaceMemory, HostClearGoesToTheHostBufferEngine)
{
    SurfacePtr surface = Described(5, 8, 64, 4, 1);
    ASSERT_EQ(surface->Clear(0x10801080, 0.5, 3), S_OK);
    EXPECT_EQ(m_oFixture.m_pHostBufferEngine->clears.load(), 1u);
    EXPECT_EQ(m_oFixture.m_pHostBufferEngine->lastLevel, 0.5f);
    EXPECT_EQ(m_oFixture.m_pHostBufferEngine->lastFlags, 3u);
    const SKzSurfaceBufferInfo info = KzqBufferInfoOf(surface.get());
    const BYTE* pixels = reinterpret_cast<const BYTE*>(info.ui64Address);
    // The 32-bit value is stored in little-endian order, so the bytes in memory run 80 10 80 10.
    // The last byte checked is at 3 times 128 + 127 = 511, the end of the last line, and its odd
    // position gives 0x10.
    EXPECT_EQ(pixels[0], 0x80);
    EXPECT_EQ(pixels[1], 0x10);
    EXPECT_EQ(pixels[3 * info.ulPitch + 127], 0x10);

    // The services are a copy, so removing the engine does not affect the fixture. The surface is
    // still created without it, and only the clear needs the engine and fails.
    SKzqSurfaceServices services = m_oFixture.Services();
    services.pHostBufferEngine = nullptr;
    HRESULT hr = E_FAIL;
    const SKzCreateSurfaceDescription d = KzqDescription(5, 8, 64, 4, 1);
    auto* bare = new CKzqSurface(keKzAVContentDescribed, &d, services, nullptr, 1, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(bare->Clear(0, 0.0, 0), KZ_E_DEVICE_NOT_PRESENT);
    bare->Release();
}

TEST_F(KzqSurfaceMemory, OnBoardClearGoesToTheClearDevice)
{
    SurfacePtr surface = Described(5, 8, 64, 4, 5);
    ASSERT_EQ(surface->Clear(0x10801080, 0.5, 0), S_OK);
    EXPECT_EQ(m_oFixture.m_pDriverManager->GetClearCount(), 1u);
    EXPECT_EQ(m_oFixture.m_pDriverManager->GetLastClearValue(), 0x10801080u);
    // The level is scaled by 65535 and cut off: 0.5 gives 32767.5 and so 32767. Out-of-range
    // levels are bounded by the 32-bit result and not by 65535: -1.0 becomes 0, 1e12 becomes
    // 0xFFFFFFFF, and NaN becomes 0. The bounds must be applied before the conversion, which is
    // undefined in C++ for such values.
    EXPECT_EQ(m_oFixture.m_pDriverManager->GetLastClearLevel(), 32767u);
    ASSERT_EQ(surface->Clear(0, -1.0, 0), S_OK);
    EXPECT_EQ(m_oFixture.m_pDriverManager->GetLastClearLevel(), 0u);
    ASSERT_EQ(surface->Clear(0, 1e12, 0), S_OK);
    EXPECT_EQ(m_oFixture.m_pDriverManager->GetLastClearLevel(), 0xFFFFFFFFu);
    ASSERT_EQ(surface->Clear(0, std::nan(""), 0), S_OK);
    EXPECT_EQ(m_oFixture.m_pDriverManager->GetLastClearLevel(), 0u);
    // On-board pixels are not mapped into the process.
    SKzSurfaceBufferInfo info{};
    info.dwSize = sizeof(info);
    EXPECT_EQ(surface->GetBufferInfo(0, 0, &info), KZ_E_NOT_SUPPORTED);
    EXPECT_EQ(surface->ReleaseBufferInfo(0, 0), KZ_E_NOT_SUPPORTED);
}

TEST_F(KzqSurfaceMemory, GPUMemoryComesFromThe3DDevice)
{
    for (ULONG location : {2u, 3u, 4u, 7u, 8u, 9u, 10u}) {
        // The surface is a single line, so the sample word of 4 is dropped to 0 both in the
        // request to the device and in the description. The two-line surface at the end of the
        // test keeps its 4.
        SKzCreateSurfaceDescription d = KzqDescription(3, 8, 16, 1, location);
        d.ulSampleWord = 4;
        d.ulSurfaceType = location == 10 ? 5 : 0;
        SurfacePtr surface(m_oFixture.MakeDescribed(d));
        EXPECT_EQ(m_oFixture.m_sDeviceCalls.lastSampleWord, 0u) << "a single line has no samples";
        const SKzSurfaceDescription description = KzqDescriptionOf(surface.get());
        EXPECT_EQ(description.bAligned, 1);
        EXPECT_EQ(description.ulSampleWord, 0u);

        // The counter is shared by all the locations of the loop, so each round compares against
        // its value at the start. Getting and releasing the info adds 2, and the clear adds one
        // more.
        const ULONG notified = m_oFixture.m_sDeviceCalls.notified;
        const SKzSurfaceBufferInfo info = KzqBufferInfoOf(surface.get());
        // 16 pixels of format 3 take 4 bytes each, which gives the 64.
        EXPECT_EQ(info.ulPitch, 64u);
        EXPECT_EQ(m_oFixture.m_sDeviceCalls.notified, notified + 2) << "before the info and before its release";

        ASSERT_EQ(surface->Clear(1, 0.25, 0), S_OK);
        EXPECT_EQ(m_oFixture.m_sDeviceCalls.lastCleared, surface.get());
        EXPECT_EQ(m_oFixture.m_sDeviceCalls.notified, notified + 3);
    }
    // One creation and one clear are expected for each of the 7 locations. These checks must come
    // before the two-line surface is made, as that adds another creation.
    EXPECT_EQ(m_oFixture.m_sDeviceCalls.created.load(), 7u);
    EXPECT_EQ(m_oFixture.m_sDeviceCalls.cleared.load(), 7u);

    SKzCreateSurfaceDescription lines = KzqDescription(3, 8, 16, 2, 2);
    lines.ulSampleWord = 4;
    SurfacePtr twoLines(m_oFixture.MakeDescribed(lines));
    EXPECT_EQ(m_oFixture.m_sDeviceCalls.lastSampleWord, 4u);
    EXPECT_EQ(KzqDescriptionOf(twoLines.get()).ulSampleWord, 4u);
}

TEST_F(KzqSurfaceMemory, GPUPolarityChangesOnlyBetweenFields)
{
    SurfacePtr field = Described(3, 8, 16, 4, 2, 1);
    const FLOAT origin[2] = {0.0f, 3.0f};
    ASSERT_EQ(field->SetPolarity(3), KZ_E_NOT_SUPPORTED);
    ASSERT_EQ(field->SetOrigin(origin), S_OK);
    ASSERT_EQ(field->SetPolarity(2), S_OK);
    EXPECT_EQ(KzqDescriptionOf(field.get()).ulPolarity, 2u);
    EXPECT_EQ(KzqDescriptionOf(field.get()).fOriginY, 2.0f);

    SurfacePtr frame = Described(3, 8, 16, 4, 8, 3);
    ASSERT_EQ(frame->SetOrigin(origin), S_OK);
    // Changing to a field would even the origin from 3 to 2, but the buffer refuses the polarity.
    // The surface has to undo any such change, so that a failed call leaves both the origin and
    // the polarity as they were.
    EXPECT_EQ(frame->SetPolarity(1), KZ_E_NOT_SUPPORTED);
    EXPECT_EQ(KzqDescriptionOf(frame.get()).fOriginY, 3.0f) << "the origin is put back";
    EXPECT_EQ(KzqDescriptionOf(frame.get()).ulPolarity, 3u);
}

TEST_F(KzqSurfaceMemory, GPUMemoryFailuresAreTheCreationsResult)
{
    // In the first case the device is missing although the fixture would accept a creation. In the
    // last the device throws, and the exception must be caught and turned into a result, since the
    // constructor reports failure only through its HRESULT.
    struct SCase
    {
        const char* name;
        bool device;
        HRESULT createResult;
        bool throws;
        HRESULT expected;
    } const cases[] = {
        {"NoDevice", false, S_OK, false, KZ_E_DEVICE_NOT_PRESENT},
        {"DeviceRefuses", true, KZ_E_OUT_OF_MEMORY_DX, false, KZ_E_OUT_OF_MEMORY_DX},
        {"DeviceThrows", true, S_OK, true, KZ_E_INVALID_POINTER},
    };
    for (const SCase& c : cases) {
        m_oFixture.m_sDeviceCalls.createResult = c.createResult;
        m_oFixture.m_sDeviceCalls.throwOnCreate = c.throws;
        SKzqSurfaceServices services = m_oFixture.Services();
        if (!c.device)
            services.p3DDevice = nullptr;
        const SKzCreateSurfaceDescription d = KzqDescription(3, 8, 16, 4, 2);
        // The result starts as S_OK, the opposite of what every case expects, so a constructor
        // that does not write it fails the test.
        HRESULT hr = S_OK;
        auto* surface = new CKzqSurface(keKzAVContentDescribed, &d, services, nullptr, 1, &hr);
        EXPECT_EQ(hr, c.expected) << c.name;
        // The object exists even though its creation failed, so it still has to be released, or it
        // would leak.
        surface->NonDelegatingRelease();
    }
    m_oFixture.m_sDeviceCalls.createResult = S_OK;
    m_oFixture.m_sDeviceCalls.throwOnCreate = false;
}

TEST_F(KzqSurfaceMemory, Direct3DSurfacesAreLockedThroughTheirBuffer)
{
    SurfacePtr gpu = Described(3, 8, 16, 4, 8);
    TKzSmartPtr<IKzSurfaceAccess> access;
    ASSERT_EQ(gpu->QueryInterface(IID_IKzSurfaceAccess, reinterpret_cast<void**>(&access)), S_OK);
    ASSERT_EQ(access->LockDirect3DSurface(42), S_OK);
    EXPECT_EQ(m_oFixture.m_sDeviceCalls.lockValue.load(), 42u);
    EXPECT_EQ(m_oFixture.m_sDeviceCalls.onLocked.load(), 1u);
    // The lock holds the surface: one reference more than before.
    gpu->AddRef();
    // AddRef and Release together leave the count alone and return it. The three references are
    // the test's own pointer, the queried access interface and the lock; unlocking drops the last,
    // which leaves 2.
    EXPECT_EQ(gpu->Release(), 3u);
    ASSERT_EQ(access->UnlockDirect3DSurface(), S_OK);
    gpu->AddRef();
    EXPECT_EQ(gpu->Release(), 2u);

    // An unlock that the device answers with false is reported as an invalid request and not
    // ignored.
    m_oFixture.m_sDeviceCalls.unlockAnswer = false;
    EXPECT_EQ(access->UnlockDirect3DSurface(), KZ_E_INVALID_REQUEST);
    m_oFixture.m_sDeviceCalls.unlockAnswer = true;
    m_oFixture.m_sDeviceCalls.lockResult = KZ_E_FAIL;
    EXPECT_EQ(access->LockDirect3DSurface(1), KZ_E_FAIL);
    // The count of successful locks stays at 1, so a failed lock does not trigger the notification
    // that follows a successful one.
    EXPECT_EQ(m_oFixture.m_sDeviceCalls.onLocked.load(), 1u);
    m_oFixture.m_sDeviceCalls.lockResult = S_OK;

    SurfacePtr host = Described(5, 8, 16, 4, 1);
    TKzSmartPtr<IKzSurfaceAccess> hostAccess;
    ASSERT_EQ(host->QueryInterface(IID_IKzSurfaceAccess, reinterpret_cast<void**>(&hostAccess)), S_OK);
    // Host memory exists but has no Direct3D surface to lock, which is answered as not supported.
    // The user surface below has no memory assigned yet and answers KZ_E_FAIL instead.
    EXPECT_EQ(hostAccess->LockDirect3DSurface(1), KZ_E_NOT_SUPPORTED);
    EXPECT_EQ(hostAccess->UnlockDirect3DSurface(), KZ_E_NOT_SUPPORTED);

    HRESULT hr = E_FAIL;
    SurfacePtr empty(m_oFixture.Make(keKzAVContentUserBuffer, nullptr, 1, &hr));
    TKzSmartPtr<IKzSurfaceAccess> emptyAccess;
    ASSERT_EQ(empty->QueryInterface(IID_IKzSurfaceAccess, reinterpret_cast<void**>(&emptyAccess)), S_OK);
    EXPECT_EQ(emptyAccess->LockDirect3DSurface(1), KZ_E_FAIL);
}

// --- transfer methods ---

struct STransferCase
{
    const char* name;
    ULONG location;  // of the destination; 0: a surface waiting for a board buffer
    ULONG format;
    ULONG sourceLocation;
    ULONG sourceFormat;
    ULONG method;
    HRESULT expected;
};

// GoogleTest finds this overload through the type's namespace, so it has to stay in the same
// namespace as the structure. Without it a failing case would be printed as raw bytes.
void PrintTo(const STransferCase& c, std::ostream* os) { *os << c.name; }

class KzqTransferMethod : public KzqSurfaceMemory, public testing::WithParamInterface<STransferCase>
{
protected:
    // Location 0 selects a surface waiting for a board buffer and ignores the format. A user
    // surface gets a pitch of 64, enough for 16 pixels of 4 bytes, so the same call serves the
    // formats used in the table.
    SurfacePtr In(ULONG location, ULONG format)
    {
        if (location == 0) {
            HRESULT hr = E_FAIL;
            return SurfacePtr(m_oFixture.Make(keKzAVContentOnBoardStream, nullptr, 1, &hr));
        }
        if (location == keKzMemoryUser)
            return User(format, 8, 16, 2, 64);
        return Described(format, 8, 16, 2, location);
    }
};

TEST_P(KzqTransferMethod, NamesTheCopyEngineForTheSource)
{
    const STransferCase& c = GetParam();
    SurfacePtr destination = In(c.location, c.format);
    SurfacePtr source = In(c.sourceLocation, c.sourceFormat);
    // The value 99 appears in no case. Refused combinations expect 0, so the method must be
    // written on failure too and not just left alone.
    ULONG method = 99;
    EXPECT_EQ(destination->GetTransferMethod(source.get(), &method), c.expected);
    EXPECT_EQ(method, c.method);
}

constexpr HRESULT NS = KZ_E_NOT_SUPPORTED;

// The method depends on both locations and, between host and GPU memory, also on the formats. A
// format 3 source in location 3 gives method 1 for a host surface of format 5 but 2 for one of
// format 6. The relation is not symmetric: location 7 takes data from location 8 with method 1,
// while the reverse uses 6. On-board memory refuses a graphic source with its own code,
// KZ_E_NOT_IMPLEMENTED.
const STransferCase kTransferCases[] = {
    {"HostFromHost", 1, 5, 1, 5, 1, S_OK},
    {"HostFromGraphic", 1, 5, 2, 3, 1, S_OK},
    {"HostFromGraphicConverting", 1, 6, 3, 3, 2, S_OK},
    {"HostFromGraphicOtherFormat", 1, 5, 3, 3, 1, S_OK},
    {"HostFromOnBoard", 1, 5, 5, 5, 4, S_OK},
    {"HostFromUser", 1, 5, 6, 5, 1, S_OK},
    {"HostFromHostGPU", 1, 5, 7, 3, 1, S_OK},
    {"HostFromDirect3D", 1, 5, 8, 3, 1, S_OK},
    {"HostFromDirect3D9", 1, 5, 9, 3, 0, NS},
    {"HostFromDirect3D10", 1, 5, 10, 3, 0, NS},
    {"UserFromOnBoard", 6, 5, 5, 5, 4, S_OK},
    {"UserFromHost", 6, 5, 1, 5, 1, S_OK},
    {"WaitingBoardBufferFromHost", 0, 0, 1, 5, 4, S_OK},
    {"OnBoardFromHost", 5, 5, 1, 5, 4, S_OK},
    {"OnBoardFromUser", 5, 5, 6, 5, 4, S_OK},
    {"OnBoardFromOnBoard", 5, 5, 5, 5, 5, S_OK},
    {"OnBoardFromGraphic", 5, 5, 2, 3, 0, KZ_E_NOT_IMPLEMENTED},
    {"GraphicFromGraphic", 2, 3, 4, 3, 3, S_OK},
    {"GraphicFromHostGPU", 3, 3, 7, 3, 3, S_OK},
    {"GraphicFromHostConverting", 2, 3, 1, 5, 2, S_OK},
    {"GraphicFromUserConverting", 4, 3, 6, 6, 2, S_OK},
    {"GraphicFromHostPlain", 2, 3, 1, 7, 1, S_OK},
    {"GraphicOtherFormatFromHost", 2, 1, 1, 5, 1, S_OK},
    {"GraphicFromOnBoard", 2, 3, 5, 5, 0, NS},
    {"GraphicFromDirect3D", 2, 3, 8, 3, 0, NS},
    {"Direct3DFromHost", 8, 3, 1, 5, 1, S_OK},
    {"Direct3DFromUser", 9, 3, 6, 5, 1, S_OK},
    {"Direct3DFromHostGPU", 10, 3, 7, 3, 6, S_OK},
    {"Direct3DFromDirect3D", 8, 3, 10, 3, 6, S_OK},
    {"Direct3DFromOnBoard", 8, 3, 5, 5, 0, NS},
    {"Direct3DFromGraphic", 8, 3, 2, 3, 0, NS},
    {"HostGPUFromHost", 7, 3, 1, 5, 1, S_OK},
    {"HostGPUFromDirect3D8", 7, 3, 8, 3, 1, S_OK},
    {"HostGPUFromDirect3D9", 7, 3, 9, 3, 6, S_OK},
    {"HostGPUFromDirect3D10", 7, 3, 10, 3, 6, S_OK},
    {"HostGPUFromHostGPU", 7, 3, 7, 3, 0, NS},
    {"HostGPUFromOnBoard", 7, 3, 5, 5, 0, NS},
};

// The case names become part of the test names, so each must be unique in the table and consist of
// letters and digits, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Locations, KzqTransferMethod, testing::ValuesIn(kTransferCases),
                         [](const testing::TestParamInfo<STransferCase>& info) { return std::string(info.param.name); });

TEST_F(KzqSurfaceMemory, TransferMethodNeedsASourceAndAnAnswer)
{
    SurfacePtr destination = Described(5, 8, 16, 2, 1);
    ULONG method = 0;
    EXPECT_EQ(destination->GetTransferMethod(nullptr, &method), KZ_E_INVALID_PARAMETER);
    // The surface serves as its own source here, so the source is valid and the missing output
    // pointer is the only reason for the refusal.
    EXPECT_EQ(destination->GetTransferMethod(destination.get(), nullptr), KZ_E_INVALID_PARAMETER);
    HRESULT hr = E_FAIL;
    SurfacePtr empty(m_oFixture.Make(keKzAVContentUserBuffer, nullptr, 1, &hr));
    // A surface with no memory assigned is refused on either side of the transfer, with a code
    // that tells it apart from a null argument.
    EXPECT_EQ(destination->GetTransferMethod(empty.get(), &method), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(empty->GetTransferMethod(destination.get(), &method), KZ_E_REFERENCE_NOT_ASSIGNED);
}

} // namespace
