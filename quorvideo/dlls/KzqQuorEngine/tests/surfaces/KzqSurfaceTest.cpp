// Surfaces of the four kinds built directly over the test services: every create path and
// what it refuses, user buffers (too small refused), aliases (forwarded counts and errors,
// holds given back, windows), Flush and Reset, the status record and client data, the
// interfaces answered, the owning pool and the engine extension, and one surface written
// and read by several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include <KzResultCodes.h>

#include "KzqSurfaceTestSupport.h"

namespace {

// Deleter that gives up one reference through Release instead of calling delete, because surfaces
// are reference counted and others, such as an alias, a pool or a queried interface, may hold
// references of their own. It lets the tests keep surfaces in plain locals whose references go
// when the test body ends, even when an ASSERT returns early.
struct SSurfaceRelease
{
    void operator()(IKzSurface* surface) const
    {
        if (surface != nullptr)
            surface->Release();
    }
};
using SurfacePtr = std::unique_ptr<IKzSurface, SSurfaceRelease>;

// Common fixture: it builds surfaces over one set of test services and checks, once a test is
// over, that those services hold nothing more. A test that leaks a reference therefore fails here
// even if its own expectations passed.
class KzqSurface : public testing::Test
{
protected:
    // Runs after the test body has returned and its SurfacePtr locals have released, but before
    // m_oFixture is destroyed, so the services can still be asked. These must be EXPECT checks: an
    // ASSERT expands to a return with a value-less result, which a destructor cannot use.
    ~KzqSurface() override
    {
        // Nothing a surface took outlives it.
        EXPECT_EQ(m_oFixture.m_pDriverManager->GetSynchroObjectCount(), 0u);
        // Board memory and device buffers are counted apart from the synchro objects, so a leak of
        // one kind shows which create path caused it.
        EXPECT_EQ(m_oFixture.m_pDriverManager->GetLiveOnBoardSurfaces(), 0u);
        EXPECT_EQ(m_oFixture.m_sDeviceCalls.liveBuffers.load(), 0u);
    }

    // Creates a surface that is expected to succeed. The check is an EXPECT because ASSERT needs a
    // function returning void; after a failure the caller may thus get an empty pointer.
    SurfacePtr Make(ULONG kind, const SKzCreateSurfaceDescription* description = nullptr, ULONG scanMode = 1)
    {
        // Starts as a failure so that a create path that never writes its result cannot pass for a
        // success.
        HRESULT hr = E_FAIL;
        SurfacePtr surface(m_oFixture.Make(kind, description, scanMode, &hr));
        EXPECT_EQ(hr, S_OK);
        return surface;
    }
    // Surface in memory location 1 with format 5 at 8 bits, which takes two bytes per pixel: the
    // default 64 x 8 needs rows of 128 bytes and 1024 bytes in all. Tests about buffer limits rely
    // on these numbers.
    SurfacePtr Host(ULONG width = 64, ULONG height = 8, ULONG polarity = 3)
    {
        const SKzCreateSurfaceDescription d = KzqDescription(5, 8, width, height, 1, polarity);
        return Make(keKzAVContentDescribed, &d);
    }
    // The alias starts without memory; until AssignAliasReference succeeds, calls that need memory
    // answer KZ_E_REFERENCE_NOT_ASSIGNED.
    SurfacePtr Alias() { return Make(keKzAVContentAlias); }

    // Being a member of the fixture, it outlives the surfaces that test bodies hold as locals, so
    // their release can still reach the driver manager and the device.
    CKzqSurfaceFixture m_oFixture;
};

// --- creation ---

struct SCreateCase
{
    // Doubles as the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    // A plain number rather than an enumerator, so that the values just outside the range, 0 and
    // 5, can be passed too.
    ULONG kind;
    // False passes a null description to the constructor, whatever spoil did to the local one.
    bool description;
    // Changes a valid description in place; null leaves it valid. Captureless lambdas convert to
    // this pointer type, which keeps each change inside its table row.
    void (*spoil)(SKzCreateSurfaceDescription*);
    // The table accepts 1 to 5 and refuses 0 and 6, for every kind it tries them on.
    ULONG scanMode;
    // Buffer length in bytes for transport streams; 0 leaves the size to the description.
    LONG explicitSize;
    // Takes the 3D device out of the services for this one case.
    bool without3DDevice;
    // The exact code counts, not just failure, since several rows differ only in which refusal
    // comes first.
    HRESULT expected;
};

// Found by GoogleTest through argument lookup. Without it a failing case would be printed as the
// raw bytes of the struct, pointers included.
void PrintTo(const SCreateCase& c, std::ostream* os) { *os << c.name; }

// Joins the common fixture, with its leak checks on destruction, to the table parameter.
class KzqSurfaceCreation : public KzqSurface, public testing::WithParamInterface<SCreateCase>
{
};

// Calls the constructor directly rather than through the fixture's Make, so that the object can be
// examined even when creation fails. A constructor has no return value, hence the result through
// hr, and a failed surface still exists and still has to be released.
TEST_P(KzqSurfaceCreation, RefusesWithTheCodeAndLeavesNothing)
{
    const SCreateCase& c = GetParam();
    // Valid as it stands, as the "Described" row shows, so a refusal comes from what the row
    // itself changes.
    SKzCreateSurfaceDescription d = KzqDescription(5, 8, 64, 8, 1);
    if (c.spoil != nullptr)
        c.spoil(&d);
    // A local set of services, so removing the device here is not seen by other code using the
    // fixture.
    SKzqSurfaceServices services = m_oFixture.Services();
    if (c.without3DDevice)
        services.p3DDevice = nullptr;
    // The test keeps its own reference, which is what allows the counters to be read after the
    // surface has gone.
    auto* extension = new CKzqSurfaceTestExtension();
    HRESULT hr = S_OK;
    auto* surface = new CKzqSurface(c.kind, c.description ? &d : nullptr, services, extension, c.scanMode, &hr,
                                    c.explicitSize);
    EXPECT_EQ(hr, c.expected);
    // The extension hears of complete surfaces only.
    EXPECT_EQ(extension->created.load(), SUCCEEDED(hr) ? 1u : 0u);
    // Gives up the reference the surface was born with. For a complete surface the extension must
    // hear of the destruction within this call; for a refused one it must hear nothing, as it was
    // never told of a creation.
    surface->NonDelegatingRelease();
    EXPECT_EQ(extension->destroyed.load(), SUCCEEDED(hr) ? 1u : 0u);
    // Back to the test's single reference: the surface returned its own on both the successful and
    // the refused path.
    EXPECT_EQ(extension->References(), 1);
    extension->Release();
}

// Columns follow SCreateCase. Stream lengths go by packets of 188 bytes: 18800 is 100 packets and
// passes for format 55, while 18801 leaves one byte over. Some rows also fix the order of checks:
// -188 with format 5 is refused as a bad parameter, although 18800 with the same format is refused
// for its format, so the sign is looked at first. Location 6 is accepted without an explicit size
// and refused with one.
const SCreateCase kCreateCases[] = {
    {"Described", 1, true, nullptr, 1, 0, false, S_OK},
    {"DescribedTransportStream", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulSurfaceFormat = 55; }, 3, 18800,
     false, S_OK},
    {"DescribedOnBoard", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulMemoryLocation = 5; }, 2, 0, false, S_OK},
    {"DescribedGPU", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulMemoryLocation = 3; }, 4, 0, false, S_OK},
    {"UserBuffer", 2, false, nullptr, 5, 0, false, S_OK},
    {"Alias", 3, false, nullptr, 3, 0, false, S_OK},
    {"OnBoardStream", 4, false, nullptr, 2, 0, false, S_OK},
    {"NullDescription", 1, false, nullptr, 1, 0, false, KZ_E_INVALID_PARAMETER},
    {"DescriptionSize", 1, true, [](SKzCreateSurfaceDescription* d) { d->dwSize = 71; }, 1, 0, false,
     KZ_E_INVALID_STRUCTURE_SIZE},
    {"Polarity0", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulPolarity = 0; }, 1, 0, false,
     KZ_E_INVALID_POLARITY},
    {"Polarity6", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulPolarity = 6; }, 1, 0, false,
     KZ_E_INVALID_POLARITY},
    {"ScanMode0", 1, true, nullptr, 0, 0, false, KZ_E_INVALID_PARAMETER},
    {"ScanMode6", 1, true, nullptr, 6, 0, false, KZ_E_INVALID_PARAMETER},
    {"UserBufferScanMode0", 2, false, nullptr, 0, 0, false, KZ_E_INVALID_PARAMETER},
    {"AliasScanMode6", 3, false, nullptr, 6, 0, false, KZ_E_INVALID_PARAMETER},
    {"OnBoardStreamScanMode0", 4, false, nullptr, 0, 0, false, KZ_E_INVALID_PARAMETER},
    {"Kind0", 0, true, nullptr, 1, 0, false, KZ_E_FAIL},
    {"Kind5", 5, true, nullptr, 1, 0, false, KZ_E_FAIL},
    {"Location0", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulMemoryLocation = 0; }, 1, 0, false,
     KZ_E_INVALID_PARAMETER},
    {"Location11", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulMemoryLocation = 11; }, 1, 0, false,
     KZ_E_INVALID_PARAMETER},
    {"UserLocationDescribed", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulMemoryLocation = 6; }, 1, 0, false,
     S_OK},
    {"SurfaceTypeOutsideDirect3D", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulSurfaceType = 4; }, 1, 0, false,
     KZ_E_NOT_SUPPORTED},
    {"ExplicitSizeInUserMemory", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulMemoryLocation = 6; }, 1, 188,
     false, KZ_E_NOT_SUPPORTED},
    {"ExplicitSizeNotAStream", 1, true, nullptr, 1, 18800, false, KZ_E_UNSUPPORTED_SURFACE_FORMAT},
    {"ExplicitSizeOfPartPacket", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulSurfaceFormat = 55; }, 1, 18801,
     false, KZ_E_INVALID_PARAMETER},
    {"NegativeExplicitSize", 1, true, nullptr, 1, -188, false, KZ_E_INVALID_PARAMETER},
    {"ExplicitSizeWithoutDescription", 2, false, nullptr, 1, 188, false, KZ_E_NOT_SUPPORTED},
    {"FormatWithoutLayout", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulSurfaceFormat = 9; }, 1, 0, false,
     KZ_E_NOT_SUPPORTED},
    {"TenBitWidthNotOf16", 1, true,
     [](SKzCreateSurfaceDescription* d) {
         // With 10-bit components the width has to be a multiple of 16; 1910 is 119 * 16 + 6, so
         // it falls between two allowed widths.
         d->ulComponentBitCount = 10;
         d->ulWidth = 1910;
     },
     1, 0, false, KZ_E_NOT_SUPPORTED},
    {"NoWidth", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulWidth = 0; }, 1, 0, false, KZ_E_INVALID_PARAMETER},
    {"SizeBeyond32Bits", 1, true,
     [](SKzCreateSurfaceDescription* d) {
         // 65536 * 65536 is 2^32, one more than 32 bits can hold. Computed in 32 bits the product
         // would be 0 and look like a tiny surface, so the refusal proves that the size is worked
         // out more widely or checked first.
         d->ulSurfaceFormat = 1;
         d->ulWidth = 65536;
         d->ulHeight = 65536;
     },
     1, 0, false, KZ_E_INVALID_PARAMETER},
    {"GPUWithout3DDevice", 1, true, [](SKzCreateSurfaceDescription* d) { d->ulMemoryLocation = 8; }, 1, 0, true,
     KZ_E_DEVICE_NOT_PRESENT},
};

// Names each instance after its row, for instance
// Paths/KzqSurfaceCreation.RefusesWithTheCodeAndLeavesNothing/NoWidth, so a single case can be
// picked with a filter and inserting rows does not rename the others.
INSTANTIATE_TEST_SUITE_P(Paths, KzqSurfaceCreation, testing::ValuesIn(kCreateCases),
                         [](const testing::TestParamInfo<SCreateCase>& info) { return std::string(info.param.name); });

// The driver's own code must reach the caller unchanged rather than be replaced by a general
// failure.
TEST_F(KzqSurface, OnBoardAllocationRefusedByTheDriverIsTheResult)
{
    // Makes the test driver answer this one request with the given error until the refusal is
    // lifted.
    m_oFixture.m_pDriverManager->Refuse(KZ_IOCTL_MEM_ALLOCATE_SURFACE, KZ_E_OUT_OF_MEMORY);
    // Location 5 puts the surface on the board, which is what makes creation send the allocation
    // request.
    const SKzCreateSurfaceDescription d = KzqDescription(5, 8, 64, 8, 5);
    HRESULT hr = S_OK;
    // A failed Make hands back no surface, so there is nothing to release here; the fixture's
    // destructor confirms that no synchro object was left behind either.
    EXPECT_EQ(m_oFixture.Make(keKzAVContentDescribed, &d, 1, &hr), nullptr);
    EXPECT_EQ(hr, KZ_E_OUT_OF_MEMORY);
    // Lifts the refusal again, so that it cannot affect requests made while the test winds down.
    m_oFixture.m_pDriverManager->Refuse(0, S_OK);
}

// Checks the layout arithmetic on a full frame: 1920 pixels of two bytes give rows of 3840 bytes,
// and 1080 such rows give 4147200 bytes. The pitch equals the row length, so image and buffer size
// agree.
TEST_F(KzqSurface, DescribedSurfacesReportTheirLayout)
{
    const SKzCreateSurfaceDescription d = KzqDescription(5, 8, 1920, 1080, 1);
    SurfacePtr surface = Make(keKzAVContentDescribed, &d);
    const SKzSurfaceDescription description = KzqDescriptionOf(surface.get());
    // Pins the size of the structure, which callers must put in dwSize before asking.
    EXPECT_EQ(description.dwSize, 88u);
    EXPECT_EQ(description.ulRowLength, 3840u);
    EXPECT_EQ(description.ulPitch, 3840u);
    EXPECT_EQ(description.ulImageSize, 4147200u);
    EXPECT_EQ(description.ulBufferSize, 4147200u);
    EXPECT_EQ(description.ulMemoryLocation, 1u);
    EXPECT_EQ(description.bAligned, 1);
    const SKzSurfaceBufferInfo info = KzqBufferInfoOf(surface.get());
    EXPECT_EQ(info.ulWidth, 1920u);
    EXPECT_EQ(info.ulHeight, 1080u);
    // The buffer starts on a multiple of 128 bytes, in keeping with the bAligned flag above.
    EXPECT_EQ(info.ui64Address % 128, 0u);
    EXPECT_EQ(surface->GetSurfaceDescription(nullptr), KZ_E_INVALID_PARAMETER);
}

// --- what a surface without memory answers ---

TEST_F(KzqSurface, OperationsThatNeedMemoryWaitForIt)
{
    // Two kinds are created without memory: a user buffer surface waits for AssignUserBuffer, an
    // alias for AssignAliasReference. Both must answer alike until then.
    SurfacePtr user = Make(keKzAVContentUserBuffer);
    SurfacePtr alias = Alias();
    for (IKzSurface* empty : {user.get(), alias.get()}) {
        // The structures get their proper sizes first, so that the refusals below can only be
        // about the absent memory and not about dwSize.
        SKzSurfaceDescription description{};
        description.dwSize = sizeof(description);
        SKzSurfaceBufferInfo info{};
        info.dwSize = sizeof(info);
        const FLOAT origin[2] = {0, 0};
        ULONG method = 0;
        EXPECT_EQ(empty->GetSurfaceDescription(&description), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->GetBufferInfo(0, 0, &info), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->ReleaseBufferInfo(0, 0), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->Clear(0, 0, 0), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->SetAttributeFlag(1), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->SetAttributeWord(1), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->SetOrigin(origin), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->SetSurfaceFormat(1), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->SetPolarity(1), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->SetUserBufferSize(1), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->SetShapedVideo(1), KZ_E_REFERENCE_NOT_ASSIGNED);
        // The surface is passed as its own partner; the absent memory is reported all the same.
        EXPECT_EQ(empty->GetTransferMethod(empty, &method), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(empty->SetScanMode(1), KZ_E_REFERENCE_NOT_ASSIGNED);
        // Null is refused here with KZ_E_FAIL, while a user surface that has its buffer answers
        // KZ_E_INVALID_PARAMETER to the same call. The state is therefore judged before the
        // argument.
        EXPECT_EQ(empty->Redescribe(nullptr), KZ_E_FAIL);
        // Starts as a non-null value, so the null check afterwards proves that a refused query
        // clears the caller's pointer.
        void* buffer = &buffer;
        EXPECT_EQ(empty->QueryInterface(IID_IKzSurfaceMemoryBuffer, &buffer), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(buffer, nullptr);
        void* memory = &memory;
        EXPECT_EQ(empty->QueryInterface(IID_IKzSurfaceMemoryPrivate, &memory), KZ_E_REFERENCE_NOT_ASSIGNED);
        EXPECT_EQ(memory, nullptr);
    }
    // Asked outside the loop because the kinds differ: the user surface could take a length later
    // and reports the absent memory, whereas an alias refuses the operation for good. 188 is one
    // whole packet, so the length itself is not at fault.
    EXPECT_EQ(user->SetTransportStreamBufferSize(188), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(alias->SetTransportStreamBufferSize(188), KZ_E_NOT_SUPPORTED);
    // The same split between the kinds, with KZ_E_FAIL as the user surface's answer to null.
    EXPECT_EQ(user->SetAuxiliaryValues(nullptr), KZ_E_FAIL);
    EXPECT_EQ(alias->SetAuxiliaryValues(nullptr), KZ_E_NOT_SUPPORTED);
}

// --- user buffers ---

class KzqSurfaceUserBuffer : public KzqSurface
{
protected:
    // A frame of 16 lines on a 256-byte pitch takes 4096 bytes. The extra 128 cover the bytes
    // skipped to reach an aligned start, at most 127.
    KzqSurfaceUserBuffer() : m_oBlock(256 * 16 + 128) {}

    // A 64 x 16 4:2:2 frame on a 256-byte pitch, starting on 128 bytes.
    SKzUserSurfaceDescription Frame(ULONG bufferSize = 256 * 16)
    {
        BYTE* start = m_oBlock.data();
        // Distance to the next multiple of 128. An address with remainder 16 moves on by 112; one
        // with remainder 0 gives 128 - 0, which the outer modulo turns back into 0 so that an
        // aligned block is not shifted.
        start += (128 - reinterpret_cast<uintptr_t>(start) % 128) % 128;
        // Each row holds 64 * 2 = 128 bytes of pixels, leaving 128 bytes of padding up to the
        // 256-byte pitch.
        return KzqUserDescription(5, 8, 64, 16, 256, start, bufferSize);
    }

    // Stands in for the caller's memory. The vector zeroes it, which the padding check after Clear
    // depends on, and it must not be resized while a surface shows it, as its address would
    // change.
    std::vector<BYTE> m_oBlock;
};

TEST_F(KzqSurfaceUserBuffer, RefusesWhatTheLayoutCannotUse)
{
    // One surface takes all the bad descriptions in turn; a case that wrongly assigned something
    // would make the next calls fail with KZ_E_AVCONTENT_NOT_FLUSHED.
    SurfacePtr surface = Make(keKzAVContentUserBuffer);
    // Each row breaks one thing in a good frame, mostly by the smallest step: a pitch of 127 under
    // a 128-byte row, a buffer of 4095 bytes where 4096 are needed. The height 0x01000001 times
    // 256 is 0x100000100, which cut to 32 bits would be 256 and seem to fit, so the size check
    // must not wrap.
    struct SCase
    {
        const char* name;
        void (*spoil)(SKzUserSurfaceDescription*);
        HRESULT expected;
    } const cases[] = {
        {"PitchBelowRow", [](SKzUserSurfaceDescription* d) { d->ulPitch = 127; }, KZ_E_INVALID_PITCH},
        {"BufferOneByteShort", [](SKzUserSurfaceDescription* d) { d->ulBufferSize = 256 * 16 - 1; },
         KZ_E_BUFFER_SIZE_MISMATCH},
        {"BufferOfNoBytes", [](SKzUserSurfaceDescription* d) { d->ulBufferSize = 0; }, KZ_E_BUFFER_SIZE_MISMATCH},
        {"LinesBeyond32BitsOfBytes", [](SKzUserSurfaceDescription* d) { d->ulHeight = 0x01000001; },
         KZ_E_BUFFER_SIZE_MISMATCH},
        {"NoAddress", [](SKzUserSurfaceDescription* d) { d->ui64BufferAddress = 0; }, KZ_E_INVALID_PARAMETER},
        {"Size", [](SKzUserSurfaceDescription* d) { d->dwSize = 84; }, KZ_E_INVALID_STRUCTURE_SIZE},
        {"Polarity0", [](SKzUserSurfaceDescription* d) { d->ulPolarity = 0; }, KZ_E_INVALID_POLARITY},
        {"FormatWithoutLayout", [](SKzUserSurfaceDescription* d) { d->ulSurfaceFormat = 40; }, KZ_E_NOT_SUPPORTED},
        {"BitCountOfNoLayout", [](SKzUserSurfaceDescription* d) { d->ulComponentBitCount = 12; }, KZ_E_NOT_SUPPORTED},
    };
    for (const SCase& c : cases) {
        // A new frame for each case, so that changes do not add up.
        SKzUserSurfaceDescription d = Frame();
        c.spoil(&d);
        // EXPECT with the case name lets the rest of the table run after one failure and tells
        // which row it was.
        EXPECT_EQ(surface->AssignUserBuffer(&d), c.expected) << c.name;
    }
    EXPECT_EQ(surface->AssignUserBuffer(nullptr), KZ_E_INVALID_PARAMETER);
    // None of them assigned anything.
    const SKzUserSurfaceDescription exact = Frame();
    // Works only if the surface is still unassigned. It also shows the lower limit from the other
    // side: exactly 4096 bytes are enough.
    EXPECT_EQ(surface->AssignUserBuffer(&exact), S_OK);

    // A described surface has memory of its own, so even a valid user buffer is refused for its
    // kind.
    SurfacePtr described = Host();
    EXPECT_EQ(described->AssignUserBuffer(&exact), KZ_E_NOT_SUPPORTED);
}

// Follows one buffer through its whole cycle: assigned, shown, written through the surface,
// refused a second time, flushed and assigned again.
TEST_F(KzqSurfaceUserBuffer, ShowsTheCallersMemoryUntilFlushed)
{
    SurfacePtr surface = Make(keKzAVContentUserBuffer);
    const SKzUserSurfaceDescription frame = Frame();
    ASSERT_EQ(surface->AssignUserBuffer(&frame), S_OK);
    SKzSurfaceDescription d = KzqDescriptionOf(surface.get());
    // Location 6 is the caller's memory; pitch and buffer size below are the caller's too, while
    // the row length comes from the format.
    EXPECT_EQ(d.ulMemoryLocation, 6u);
    EXPECT_EQ(d.ulPitch, 256u);
    EXPECT_EQ(d.ulRowLength, 128u);
    EXPECT_EQ(d.ulBufferSize, 256u * 16);
    EXPECT_EQ(d.bAligned, 1);
    SKzSurfaceBufferInfo info = KzqBufferInfoOf(surface.get());
    // The very address that was passed in: the surface works on the caller's bytes and not on a
    // copy.
    EXPECT_EQ(info.ui64Address, frame.ui64BufferAddress);
    EXPECT_EQ(info.ulHeight, 16u);

    // The host buffer engine clears the caller's rows.
    ASSERT_EQ(surface->Clear(0x01010101, 1.0, 0), S_OK);
    const BYTE* pixels = reinterpret_cast<const BYTE*>(frame.ui64BufferAddress);
    // Offset 3967 is the last pixel byte of the last row, so the clear went all the way to the end
    // of the picture.
    EXPECT_EQ(pixels[15 * 256 + 127], 1);
    // Offset 3968 is the first padding byte of that row and still has the zero it was allocated
    // with. Clearing by pitch instead of by row length would overwrite it.
    EXPECT_EQ(pixels[15 * 256 + 128], 0) << "the padding is the caller's";

    // One buffer per flush.
    EXPECT_EQ(surface->AssignUserBuffer(&frame), KZ_E_AVCONTENT_NOT_FLUSHED);
    ASSERT_EQ(surface->Flush(), S_OK);
    d = KzqDescriptionOf(surface.get());
    // The flush drops the layout along with the memory, so the old width and size must not linger
    // in the description.
    EXPECT_EQ(d.ulWidth, 0u);
    EXPECT_EQ(d.ulBufferSize, 0u);
    // Emptied before the query, as the address left from the earlier call would otherwise defeat
    // the check that follows.
    info = SKzSurfaceBufferInfo{};
    info.dwSize = sizeof(info);
    // Either answer will do after a flush, a failure or a null address; what must not come back is
    // the caller's old pointer.
    EXPECT_TRUE(FAILED(surface->GetBufferInfo(0, 0, &info)) || info.ui64Address == 0);
    // Once flushed, the surface takes a buffer again, even the same one.
    EXPECT_EQ(surface->AssignUserBuffer(&frame), S_OK);
}

// Contrasts a format whose size is not checked against rows with one whose layout sets a least
// size.
TEST_F(KzqSurfaceUserBuffer, TakesUnlaidFormatsAndRefusesShortenedBuffers)
{
    SurfacePtr compressed = Make(keKzAVContentUserBuffer);
    // 100 bytes could not hold a 64 x 16 picture in format 5. Format 45 is accepted with them and
    // with a pitch of 0, so no row arithmetic applies to it.
    SKzUserSurfaceDescription d = Frame(100);
    d.ulSurfaceFormat = 45;
    d.ulPitch = 0;
    EXPECT_EQ(compressed->AssignUserBuffer(&d), S_OK);
    // Halving the size is fine here, as there are no lines that would fall outside the shorter
    // buffer.
    EXPECT_EQ(compressed->SetUserBufferSize(50), S_OK);
    EXPECT_EQ(KzqDescriptionOf(compressed.get()).ulBufferSize, 50u);

    SurfacePtr frame = Make(keKzAVContentUserBuffer);
    const SKzUserSurfaceDescription full = Frame();
    ASSERT_EQ(frame->AssignUserBuffer(&full), S_OK);
    // One byte below the 4096 that the layout needs. The refusal keeps the last row from reaching
    // past the stated end.
    EXPECT_EQ(frame->SetUserBufferSize(256 * 16 - 1), KZ_E_BUFFER_SIZE_MISMATCH);
    // Growing is allowed and changes only the size on record; address and pitch remain.
    EXPECT_EQ(frame->SetUserBufferSize(256 * 16 + 128), S_OK);
    EXPECT_EQ(KzqDescriptionOf(frame.get()).ulBufferSize, 256u * 16 + 128);
    EXPECT_EQ(KzqBufferInfoOf(frame.get()).ulPitch, 256u) << "the caller's layout stays";

    // Resizing belongs to user memory; a surface that allocated its own buffer has a fixed length.
    SurfacePtr host = Host();
    EXPECT_EQ(host->SetUserBufferSize(4096), KZ_E_NOT_SUPPORTED);
    // An alias of the caller's memory does not resize it.
    SurfacePtr alias = Alias();
    ASSERT_EQ(alias->AssignAliasReference(frame.get(), 1), S_OK);
    // Forwarding this would change a size the alias does not own, so the request is refused and
    // the reference still reports 4224 bytes below.
    EXPECT_EQ(alias->SetUserBufferSize(256 * 16 * 4), KZ_E_NOT_SUPPORTED);
    EXPECT_EQ(KzqDescriptionOf(frame.get()).ulBufferSize, 256u * 16 + 128);
    ASSERT_EQ(alias->Flush(), S_OK);
}

// A new description may reuse the assigned memory in another shape, provided it fits and stays in
// location 6.
TEST_F(KzqSurfaceUserBuffer, RedescribesWithinTheCallersMemory)
{
    SurfacePtr surface = Make(keKzAVContentUserBuffer);
    const SKzUserSurfaceDescription frame = Frame();
    ASSERT_EQ(surface->AssignUserBuffer(&frame), S_OK);
    // 32 x 8 needs only 64-byte rows and fits easily in the 4096 bytes assigned.
    SKzCreateSurfaceDescription smaller = KzqDescription(5, 8, 32, 8, 6);
    ASSERT_EQ(surface->Redescribe(&smaller), S_OK);
    EXPECT_EQ(KzqDescriptionOf(surface.get()).ulWidth, 32u);
    EXPECT_EQ(KzqBufferInfoOf(surface.get()).ui64Address, frame.ui64BufferAddress);
    // 64 lines of 128 bytes are 8192, twice the buffer, even with the rows packed tightly.
    SKzCreateSurfaceDescription larger = KzqDescription(5, 8, 64, 64, 6);
    EXPECT_EQ(surface->Redescribe(&larger), KZ_E_BUFFER_SIZE_MISMATCH);
    // The size would fit, so the refusal is for the location alone: redescribing cannot move a
    // surface out of the caller's memory.
    SKzCreateSurfaceDescription host = KzqDescription(5, 8, 32, 8, 1);
    EXPECT_EQ(surface->Redescribe(&host), KZ_E_UNSUPPORTED_MEMORY_LOCATION);
    smaller.dwSize = 70;
    EXPECT_EQ(surface->Redescribe(&smaller), KZ_E_INVALID_STRUCTURE_SIZE);
    // With memory assigned, null is a bad parameter; compare KZ_E_FAIL from a surface that has
    // none.
    EXPECT_EQ(surface->Redescribe(nullptr), KZ_E_INVALID_PARAMETER);
}

// --- host redescription and transport streams ---

TEST_F(KzqSurface, HostSurfacesRedescribeWithinTheirBuffer)
{
    SurfacePtr surface = Host(64, 8);
    // Fits in the 1024 bytes allocated for 64 x 8 and also changes the polarity from 3 to 1.
    SKzCreateSurfaceDescription smaller = KzqDescription(5, 8, 32, 8, 1, 1);
    ASSERT_EQ(surface->Redescribe(&smaller), S_OK);
    const SKzSurfaceDescription d = KzqDescriptionOf(surface.get());
    EXPECT_EQ(d.ulWidth, 32u);
    EXPECT_EQ(d.ulPolarity, 1u);
    // The polarity given at redescription takes the place of the original one as the limit of what
    // may be selected: a surface described as one field cannot be seen as a frame.
    EXPECT_EQ(surface->SetPolarity(3), KZ_E_NOT_SUPPORTED) << "the new creation polarity is a field";
    // Nine rows of 128 bytes are 1152, one row more than the 1024 allocated.
    SKzCreateSurfaceDescription larger = KzqDescription(5, 8, 64, 9, 1);
    EXPECT_EQ(surface->Redescribe(&larger), KZ_E_BUFFER_SIZE_MISMATCH);
    // The refused call left the last good description in force, not the original and not the
    // refused one.
    EXPECT_EQ(KzqDescriptionOf(surface.get()).ulWidth, 32u);
}

// The length of a stream may vary within its buffer, but only in steps of 188 bytes.
TEST_F(KzqSurface, TransportStreamsTakeTheirLengthInWholePackets)
{
    // The width of 0 is no obstacle to a stream, since its size comes from the explicit length
    // passed to Make: 1880 bytes, ten packets.
    SKzCreateSurfaceDescription d = KzqDescription(55, 8, 0, 1, 1);
    HRESULT hr = E_FAIL;
    SurfacePtr stream(m_oFixture.Make(keKzAVContentDescribed, &d, 1, &hr, 1880));
    ASSERT_EQ(hr, S_OK);
    // 2068 is 11 * 188: whole packets, so it is refused for exceeding the ten-packet buffer. 187
    // fits but is not a whole packet, and gets a different code.
    EXPECT_EQ(stream->SetTransportStreamBufferSize(2068), KZ_E_BUFFER_SIZE_MISMATCH);
    EXPECT_EQ(stream->SetTransportStreamBufferSize(187), KZ_E_INVALID_PARAMETER);
    // Two packets. The image size follows the chosen length rather than the allocated one.
    ASSERT_EQ(stream->SetTransportStreamBufferSize(376), S_OK);
    EXPECT_EQ(KzqDescriptionOf(stream.get()).ulImageSize, 376u);

    // The same stream on the board, to show that shortening is not limited to host memory.
    d.ulMemoryLocation = 5;
    SurfacePtr board(m_oFixture.Make(keKzAVContentDescribed, &d, 1, &hr, 1880));
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(board->SetTransportStreamBufferSize(376), S_OK);

    // Format 5 is not a stream, so even a valid packet length is refused.
    SurfacePtr video = Host();
    EXPECT_EQ(video->SetTransportStreamBufferSize(188), KZ_E_NOT_SUPPORTED);
}

// --- aliases ---

TEST_F(KzqSurface, AliasAssignmentRefusals)
{
    SurfacePtr reference = Host();
    SurfacePtr alias = Alias();
    SurfacePtr described = Host();
    SurfacePtr emptyUser = Make(keKzAVContentUserBuffer);
    // Only the alias kind can refer to another surface.
    EXPECT_EQ(described->AssignAliasReference(reference.get(), 1), KZ_E_NOT_SUPPORTED);
    // Types 1 and 2 are the accepted ones; 3 and 0 lie on either side of them.
    EXPECT_EQ(alias->AssignAliasReference(reference.get(), 3), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(alias->AssignAliasReference(reference.get(), 0), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(alias->AssignAliasReference(nullptr, 1), KZ_E_INVALID_PARAMETER);
    // An alias of itself would forward its counts to itself without end.
    EXPECT_EQ(alias->AssignAliasReference(alias.get(), 1), KZ_E_INVALID_PARAMETER);
    // The third argument is the scan mode, held to the same range of 1 to 5 as at creation.
    EXPECT_EQ(alias->AssignAliasReference(reference.get(), 1, 0), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(alias->AssignAliasReference(reference.get(), 1, 6), KZ_E_INVALID_PARAMETER);
    // The reference must have memory to show, and an unassigned user buffer has none.
    EXPECT_EQ(alias->AssignAliasReference(emptyUser.get(), 1), KZ_E_REFERENCE_NOT_ASSIGNED);
    // None of the refusals left a hold on the reference.
    EXPECT_EQ(KzqReadCount(reference.get()), 0);
    EXPECT_EQ(KzqWriteCount(reference.get()), 0);

    // Succeeds on the same pair, so the refusals left the alias free as well. A second assignment
    // then needs a flush in between, even for the same reference.
    ASSERT_EQ(alias->AssignAliasReference(reference.get(), 1), S_OK);
    EXPECT_EQ(alias->AssignAliasReference(reference.get(), 1), KZ_E_AVCONTENT_NOT_FLUSHED);
    ASSERT_EQ(alias->Flush(), S_OK);
}

// Type 1 takes a read hold and a write hold on the reference at once, which keeps it from being
// reused while the alias is in place. The flush gives back both.
TEST_F(KzqSurface, ReadWriteAliasHoldsItsReferenceUntilFlushed)
{
    SurfacePtr reference = Host();
    SurfacePtr alias = Alias();
    ASSERT_EQ(alias->AssignAliasReference(reference.get(), 1, 2), S_OK);
    EXPECT_EQ(KzqReadCount(reference.get()), 1);
    EXPECT_EQ(KzqWriteCount(reference.get()), 1);
    ULONG type = 0;
    ASSERT_EQ(alias->GetAliasType(&type), S_OK);
    EXPECT_EQ(type, 1u);
    TKzSmartPtr<IKzAVContent> got;
    ASSERT_EQ(alias->GetAliasReference(&got), S_OK);
    EXPECT_EQ(static_cast<IKzAVContent*>(got), static_cast<IKzAVContent*>(reference.get()));

    // The alias shows the reference's pixels: the same buffer object and address.
    TKzSmartPtr<IKzSurfaceMemoryBuffer> aliasBuffer, referenceBuffer;
    // A query for the memory interface through the alias must answer with the reference's object;
    // a separate one would have a buffer state of its own.
    ASSERT_EQ(alias->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&aliasBuffer)), S_OK);
    ASSERT_EQ(reference->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&referenceBuffer)), S_OK);
    EXPECT_EQ(static_cast<IKzSurfaceMemoryBuffer*>(aliasBuffer), static_cast<IKzSurfaceMemoryBuffer*>(referenceBuffer));
    EXPECT_EQ(KzqBufferInfoOf(alias.get()).ui64Address, KzqBufferInfoOf(reference.get()).ui64Address);
    EXPECT_EQ(KzqDescriptionOf(alias.get()).ulPitch, KzqDescriptionOf(reference.get()).ulPitch);
    ULONG scanMode = 0;
    TKzSmartPtr<IKzSurfaceMemoryPrivate> memory;
    ASSERT_EQ(alias->QueryInterface(IID_IKzSurfaceMemoryPrivate, reinterpret_cast<void**>(&memory)), S_OK);
    ASSERT_EQ(memory->GetScanMode(&scanMode), S_OK);
    // The reference was created with scan mode 1, so the 2 is the alias's own, taken from the
    // assignment.
    EXPECT_EQ(scanMode, 2u);

    // Lets go of the interfaces gathered above, so that none of them is still held by the test
    // when the alias is flushed.
    aliasBuffer = nullptr;
    referenceBuffer = nullptr;
    memory = nullptr;
    got = nullptr;
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(KzqReadCount(reference.get()), 0);
    EXPECT_EQ(KzqWriteCount(reference.get()), 0);
    // An unassigned alias answers with success and a null reference, so callers must test the
    // pointer and not just the result.
    EXPECT_EQ(alias->GetAliasReference(&got), S_OK);
    EXPECT_EQ(static_cast<IKzAVContent*>(got), nullptr);
}

// Traces the counts step by step. The assignment leaves one read and one write on the reference,
// and the alias's first increment of each kind takes over that hold instead of adding to it.
TEST_F(KzqSurface, AliasForwardsItsCountsAndErrorsToItsReference)
{
    SurfacePtr reference = Host();
    SurfacePtr alias = Alias();
    ASSERT_EQ(alias->AssignAliasReference(reference.get(), 1), S_OK);
    // The first increment of each kind uses the hold; later ones are forwarded.
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    // Still 1: adding here would leave a count that no completion of the alias ever removes.
    EXPECT_EQ(KzqWriteCount(reference.get()), 1);
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    EXPECT_EQ(KzqWriteCount(reference.get()), 2);
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    EXPECT_EQ(KzqReadCount(reference.get()), 1);
    // Two completions match the two increments. They bring the reference to zero, hold included,
    // and so signal the reference's own event.
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    EXPECT_EQ(KzqWriteCount(reference.get()), 0);
    HANDLE referenceWritten = nullptr;
    ASSERT_EQ(reference->GetWriteCompletionEvent(&referenceWritten), S_OK);
    EXPECT_TRUE(KzqIsSignalled(referenceWritten));
    ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
    EXPECT_EQ(KzqReadCount(reference.get()), 0);

    // Passes through to the reference. The second error below is accepted with S_OK but not
    // recorded, because the first one is kept until a flush.
    ASSERT_EQ(alias->SetLastError(KZ_E_INVALID_DATA), S_OK);
    EXPECT_EQ(KzqLastError(reference.get()), KZ_E_INVALID_DATA);
    ASSERT_EQ(alias->SetLastError(KZ_E_FAIL), S_OK);
    EXPECT_EQ(KzqLastError(reference.get()), KZ_E_INVALID_DATA);
    EXPECT_EQ(KzqLastError(alias.get()), KZ_E_INVALID_DATA);
    ASSERT_EQ(alias->Flush(), S_OK);
    // The flush parts the alias from its reference, and it no longer reports the error it shared.
    EXPECT_EQ(KzqLastError(alias.get()), S_OK);
}

TEST_F(KzqSurface, AliasTakesOverItsReferencesErrorAndClientData)
{
    SurfacePtr reference = Host();
    // The error and client data are set before the alias exists, so they can only reach it through
    // the assignment.
    ASSERT_EQ(reference->SetLastError(KZ_E_INVALID_DATA), S_OK);
    SKzSurfaceClientRecord records[2] = {{24, {1}}, {24, {2}}};
    ASSERT_EQ(reference->SetClientRecords(records, 2), S_OK);
    ASSERT_EQ(reference->SetClientData(0x1234, 2), S_OK);
    SurfacePtr alias = Alias();
    ASSERT_EQ(alias->AssignAliasReference(reference.get(), 1), S_OK);
    EXPECT_EQ(KzqLastError(alias.get()), KZ_E_INVALID_DATA);
    ULONGLONG value = 0;
    ULONG length = 0;
    ASSERT_EQ(alias->GetClientData(&value, &length), S_OK);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(length, 2u);
    SKzSurfaceClientRecord copied[2] = {};
    ASSERT_EQ(alias->GetClientRecords(copied, 2), S_OK);
    // The second record is checked, which shows that the whole array is available and not just its
    // first element.
    EXPECT_EQ(copied[1].abData[0], 2);
    ASSERT_EQ(alias->Flush(), S_OK);
}

// Type 2 takes a read hold only. Writing through such an alias is refused, and its view of write
// completion is that of the finished reference.
TEST_F(KzqSurface, ReadOnlyAliasOfAWrittenSurface)
{
    SurfacePtr reference = Host();
    ASSERT_EQ(reference->IncrementWriteCount(), S_OK);
    ASSERT_EQ(reference->SignalWriteCompletion(), S_OK);
    SurfacePtr alias = Alias();
    ASSERT_EQ(alias->AssignAliasReference(reference.get(), 2), S_OK);
    // At least one read must protect the reference; the exact number is left open here, but it
    // must be zero after the flush.
    EXPECT_GE(KzqReadCount(reference.get()), 1);
    EXPECT_EQ(KzqWriteCount(reference.get()), 0);
    EXPECT_TRUE(alias->IsWriteCompleted());
    EXPECT_EQ(alias->IncrementWriteCount(), KZ_E_READ_ACCESS_ONLY);
    // The refused increment must leave no trace, since nobody would signal completion for it.
    EXPECT_EQ(KzqWriteCount(alias.get()), 0);
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(KzqReadCount(reference.get()), 0);
}

// The write is counted before the alias knows its type. Assigning read-only would then contradict
// work already promised, so the assignment is undone.
TEST_F(KzqSurface, ReadOnlyAliasThatCountsAWriteIsRefusedAndLeftUnassigned)
{
    SurfacePtr reference = Host();
    SurfacePtr alias = Alias();
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    EXPECT_EQ(alias->AssignAliasReference(reference.get(), 2), KZ_E_READ_ACCESS_ONLY);
    EXPECT_EQ(KzqReadCount(reference.get()), 0);
    EXPECT_EQ(KzqLastError(reference.get()), S_OK) << "the alias's failure stays the alias's";
    EXPECT_EQ(KzqLastError(alias.get()), KZ_E_READ_ACCESS_ONLY);
    TKzSmartPtr<IKzAVContent> got;
    ASSERT_EQ(alias->GetAliasReference(&got), S_OK);
    EXPECT_EQ(static_cast<IKzAVContent*>(got), nullptr);
    // The write counted before the assignment still belongs to the alias and has to be completed
    // there.
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
}

// Each case gives the alias a different amount of counted work before an assignment that the
// driver refuses: none, more reads than writes, and more writes than reads. Unequal numbers reveal
// an undo that mixes up the two kinds or returns just the basic hold.
TEST_F(KzqSurface, FailedAliasAssignmentGivesBackEveryHold)
{
    struct SCase
    {
        LONG reads;
        LONG writes;
    } const cases[] = {{0, 0}, {2, 1}, {1, 3}};
    for (const SCase& c : cases) {
        SurfacePtr reference = Host();
        SurfacePtr alias = Alias();
        for (LONG i = 0; i < c.reads; ++i)
            ASSERT_EQ(alias->IncrementReadCount(), S_OK);
        for (LONG i = 0; i < c.writes; ++i)
            ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
        // Refuses the request that assigns the alias, so the surface code has to unwind what it
        // did for the reference by then.
        m_oFixture.m_pDriverManager->Refuse(KZ_IOCTL_MISC_ASSIGN_ALIAS, KZ_E_FAIL);
        EXPECT_EQ(alias->AssignAliasReference(reference.get(), 1), KZ_E_FAIL);
        m_oFixture.m_pDriverManager->Refuse(0, S_OK);
        // The reference can go home: nothing of the alias is left on it.
        EXPECT_EQ(KzqReadCount(reference.get()), 0) << c.reads << "/" << c.writes;
        EXPECT_EQ(KzqWriteCount(reference.get()), 0) << c.reads << "/" << c.writes;
        EXPECT_EQ(KzqLastError(reference.get()), S_OK);
        EXPECT_EQ(KzqLastError(alias.get()), KZ_E_FAIL);
        // The 9 is neither a valid type nor the expected answer, so the 0 for "no alias" must have
        // been written by the call.
        ULONG type = 9;
        ASSERT_EQ(alias->GetAliasType(&type), S_OK);
        EXPECT_EQ(type, 0u);
        SKzSurfaceDescription d{};
        d.dwSize = sizeof(d);
        EXPECT_EQ(alias->GetSurfaceDescription(&d), KZ_E_REFERENCE_NOT_ASSIGNED);
        // The alias's own counts are its own to complete, and it can be assigned again.
        for (LONG i = 0; i < c.reads; ++i)
            ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
        for (LONG i = 0; i < c.writes; ++i)
            ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
        // Reset refuses while counts are open, which is why the completions come first. It makes
        // the alias usable again after its recorded failure.
        ASSERT_EQ(alias->Reset(), S_OK);
        ASSERT_EQ(alias->AssignAliasReference(reference.get(), 1), S_OK);
        ASSERT_EQ(alias->Flush(), S_OK);
        EXPECT_EQ(KzqReadCount(reference.get()), 0);
    }
}

// Work counted before the assignment is passed on to the reference: two reads and one write arrive
// as 2 and 1, not 3 and 2, because the first of each kind uses the hold.
TEST_F(KzqSurface, AliasForwardsCountedWorkWhenAssigned)
{
    SurfacePtr reference = Host();
    SurfacePtr alias = Alias();
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    ASSERT_EQ(alias->AssignAliasReference(reference.get(), 1), S_OK);
    EXPECT_EQ(KzqReadCount(reference.get()), 2);
    EXPECT_EQ(KzqWriteCount(reference.get()), 1);
    // The completions go through the alias and empty the reference's counts, so the flush finds no
    // hold left to return and must not go below zero.
    ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
    ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    EXPECT_EQ(KzqReadCount(reference.get()), 0);
    EXPECT_EQ(KzqWriteCount(reference.get()), 0);
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(KzqReadCount(reference.get()), 0);
}

// One alias is moved between references in different kinds of memory. It must take on each
// location anew and keep nothing of the one before.
TEST_F(KzqSurface, AliasMemoryFollowsTheReferencesLocation)
{
    SurfacePtr host = Host();
    const SKzCreateSurfaceDescription board = KzqDescription(5, 8, 64, 8, 5);
    SurfacePtr onBoard = Make(keKzAVContentDescribed, &board);
    const SKzCreateSurfaceDescription gpu = KzqDescription(3, 8, 64, 8, 2);
    SurfacePtr graphic = Make(keKzAVContentDescribed, &gpu);
    SurfacePtr alias = Alias();
    // The host surface comes round twice, so the alias also has to find its way back from GPU
    // memory to host memory.
    for (IKzSurface* reference : {host.get(), onBoard.get(), graphic.get(), host.get()}) {
        ASSERT_EQ(alias->AssignAliasReference(reference, 1), S_OK);
        EXPECT_EQ(KzqDescriptionOf(alias.get()).ulMemoryLocation, KzqDescriptionOf(reference).ulMemoryLocation);
        ASSERT_EQ(alias->Flush(), S_OK);
    }
    // The alias of a board surface allocated nothing of its own.
    EXPECT_EQ(m_oFixture.m_pDriverManager->GetLiveOnBoardSurfaces(), 1u);
    // The single device buffer is the one behind the graphic surface; neither aliasing it nor
    // moving on created another.
    EXPECT_EQ(m_oFixture.m_sDeviceCalls.created.load(), 1u);
}

// A window narrows what the alias shows of its reference, without copying and without changing the
// reference. Origins are given in pixels and lines.
TEST_F(KzqSurface, AliasWindows)
{
    SurfacePtr reference = Host(64, 8);
    SurfacePtr alias = Alias();
    // Two different refusals: an alias without a reference may get a window later, a described
    // surface never does.
    EXPECT_EQ(alias->SetAliasRegion(0, 0, 16, 2), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(reference->SetAliasRegion(0, 0, 16, 2), KZ_E_NOT_SUPPORTED);
    ASSERT_EQ(alias->AssignAliasReference(reference.get(), 1), S_OK);
    EXPECT_EQ(alias->SetAliasRegion(-2, 0, 16, 2), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(alias->SetAliasRegion(0, -2, 16, 2), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(alias->SetAliasRegion(50, 0, 16, 2), KZ_E_INCOMPATIBLE_WIDTH);
    EXPECT_EQ(alias->SetAliasRegion(0, 7, 16, 2), KZ_E_INCOMPATIBLE_HEIGHT);
    // 0x0FFFFFFF + 0xF0000001 is 2^32, which wraps to 0 in 32 bits. A plain 32-bit sum would
    // therefore find this window inside the surface.
    EXPECT_EQ(alias->SetAliasRegion(0xFFFFFFF, 0, 0xF0000001u, 2), KZ_E_INCOMPATIBLE_WIDTH);
    // In 4:2:2 two neighbouring pixels share their colour samples, so a window cannot start on an
    // odd pixel.
    EXPECT_EQ(alias->SetAliasRegion(3, 0, 16, 2), KZ_E_ORIGIN_NOT_ALIGNED_WITH_FORMAT_GRANULARITY);

    const SKzSurfaceBufferInfo whole = KzqBufferInfoOf(reference.get());
    ASSERT_EQ(alias->SetAliasRegion(8, 2, 16, 4), S_OK);
    SKzSurfaceBufferInfo window = KzqBufferInfoOf(alias.get());
    // Two lines down and 8 pixels across at two bytes each, hence the 16. The pitch stays that of
    // the reference, as the lines lie where they were.
    EXPECT_EQ(window.ui64Address, whole.ui64Address + 2 * whole.ulPitch + 16);
    EXPECT_EQ(window.ulWidth, 16u);
    EXPECT_EQ(window.ulHeight, 4u);
    EXPECT_EQ(window.ulPitch, whole.ulPitch);
    // The row length follows the window, 16 * 2 bytes, although the pitch does not.
    EXPECT_EQ(KzqDescriptionOf(alias.get()).ulRowLength, 32u);
    EXPECT_EQ(KzqBufferInfoOf(reference.get()).ui64Address, whole.ui64Address) << "the reference is not windowed";

    // Seen as one field, the window is given in field lines and must fit the field.
    ASSERT_EQ(alias->SetPolarity(1), S_OK);
    // One field of the 8-line frame has 4 lines: 3 + 3 would need 6, while 1 + 3 in the next call
    // just fits.
    EXPECT_EQ(alias->SetAliasRegion(0, 3, 16, 3), KZ_E_INCOMPATIBLE_HEIGHT);
    ASSERT_EQ(alias->SetAliasRegion(0, 1, 16, 3), S_OK);
    window = KzqBufferInfoOf(alias.get());
    EXPECT_EQ(window.ui64Address, whole.ui64Address + 2 * whole.ulPitch);
    EXPECT_EQ(window.ulPitch, 2 * whole.ulPitch);
    EXPECT_EQ(window.ulHeight, 3u);
    ASSERT_EQ(alias->Flush(), S_OK);
}

// Board memory is windowed by lines only; each window has to start at the left edge and take the
// full width.
TEST_F(KzqSurface, OnBoardAliasWindowsSpanWholeRows)
{
    const SKzCreateSurfaceDescription board = KzqDescription(5, 8, 64, 8, 5);
    SurfacePtr reference = Make(keKzAVContentDescribed, &board);
    SurfacePtr alias = Alias();
    ASSERT_EQ(alias->AssignAliasReference(reference.get(), 1), S_OK);
    // 16 + 48 is exactly 64 and would fit, so it is the horizontal offset itself that is refused.
    // The next call starts at 0 but is narrower than the surface.
    EXPECT_EQ(alias->SetAliasRegion(16, 0, 48, 2), KZ_E_NONZERO_HORIZONTAL_OFFSET_NOT_SUPPORTED_FOR_IO);
    EXPECT_EQ(alias->SetAliasRegion(0, 0, 48, 2), KZ_E_INCOMPATIBLE_WIDTH);
    ASSERT_EQ(alias->SetAliasRegion(0, 2, 64, 4), S_OK);
    // For board memory the origin is handed to the driver, so the test reads the line offset from
    // there instead of from an address.
    EXPECT_EQ(m_oFixture.m_pDriverManager->GetLastRegion().ulOriginY, 2u);
    ASSERT_EQ(alias->Flush(), S_OK);
}

// --- Flush and Reset ---

TEST_F(KzqSurface, FlushAndResetWaitForTheCounts)
{
    SurfacePtr surface = Host();
    ASSERT_EQ(surface->IncrementWriteCount(), S_OK);
    // An open write blocks both calls. The read further down shows that readers block the flush
    // just as well as writers.
    EXPECT_EQ(surface->Reset(), KZ_E_AVCONTENT_IN_USE);
    EXPECT_EQ(surface->Flush(), KZ_E_AVCONTENT_IN_USE);
    ASSERT_EQ(surface->SignalWriteCompletion(), S_OK);
    ASSERT_EQ(surface->IncrementReadCount(), S_OK);
    EXPECT_EQ(surface->Flush(), KZ_E_AVCONTENT_IN_USE);
    ASSERT_EQ(surface->SignalReadCompletion(), S_OK);

    // Flush brings the buffer state back, drops custom objects and resets the record.
    TKzSmartPtr<IKzSurfaceMemoryBuffer> buffer;
    ASSERT_EQ(surface->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&buffer)), S_OK);
    // Moves the buffer state away from the value expected after the flush, so that its return to 1
    // is a real change.
    ASSERT_EQ(buffer->SetBufferState(3), S_OK);
    ASSERT_EQ(surface->AttachCustomObject(&IID_IKzSurface, buffer), S_OK);
    ASSERT_EQ(surface->SetLastError(KZ_E_FAIL), S_OK);
    HANDLE written = nullptr;
    ASSERT_EQ(surface->GetWriteCompletionEvent(&written), S_OK);
    // Still signalled from the write completed above; the flush must take this back, or a waiter
    // of the next round would run on before any data is written.
    EXPECT_TRUE(KzqIsSignalled(written));
    ASSERT_EQ(surface->Flush(), S_OK);
    ULONG state = 0;
    ASSERT_EQ(buffer->GetBufferState(&state), S_OK);
    EXPECT_EQ(state, 1u);
    TKzSmartPtr<IUnknown> custom;
    EXPECT_EQ(surface->GetCustomObject(&IID_IKzSurface, &custom), KZ_E_NOT_FOUND);
    EXPECT_EQ(KzqLastError(surface.get()), S_OK);
    EXPECT_FALSE(KzqIsSignalled(written));
    EXPECT_EQ(surface->Reset(), S_OK);
}

// --- status record and client data ---

TEST_F(KzqSurface, StatusComesFromTheDriversRecord)
{
    SurfacePtr surface = Host();
    // The record of the surface just created. It belongs to the driver side, so the test can write
    // to it as the driver would.
    SKzSynchroObjectRecord* record = m_oFixture.m_pDriverManager->GetLastRecord();
    ASSERT_NE(record, nullptr);
    // Neither the stored value nor zero, so the 0 checked below shows that a refused read clears
    // the output.
    ULONGLONG value = 99;
    // Setting works at once, but the value cannot be read until the driver's flags declare it
    // valid.
    EXPECT_EQ(surface->SetStatusValue(0x1122334455667788ull), S_OK);
    EXPECT_EQ(surface->GetStatusValue(&value), KZ_E_INVALID_DATA);
    EXPECT_EQ(value, 0u);
    // One flag of the three is not enough; with 0x7 the value set earlier becomes readable.
    record->lStatusFlags = 0x4;
    EXPECT_EQ(surface->GetStatusValue(&value), KZ_E_INVALID_DATA);
    record->lStatusFlags = 0x7;
    ASSERT_EQ(surface->GetStatusValue(&value), S_OK);
    EXPECT_EQ(value, 0x1122334455667788ull);
    EXPECT_EQ(surface->GetStatusValue(nullptr), KZ_E_INVALID_PARAMETER);

    record->lStatusWord = 0x55;
    ULONG word = 0;
    ASSERT_EQ(surface->GetStatusWord(&word), S_OK);
    EXPECT_EQ(word, 0x55u);
    EXPECT_EQ(surface->GetStatusWord(nullptr), KZ_E_INVALID_PARAMETER);

    SKzSynchroStatusBlock block{};
    // The block is zeroed, so its dwSize is 0 and both directions refuse it; null is told apart by
    // its own code.
    EXPECT_EQ(surface->GetStatusBlock(&block), KZ_E_INVALID_STRUCTURE_SIZE);
    EXPECT_EQ(surface->SetStatusBlock(&block), KZ_E_INVALID_STRUCTURE_SIZE);
    EXPECT_EQ(surface->GetStatusBlock(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(surface->SetStatusBlock(nullptr), KZ_E_INVALID_PARAMETER);
    block.dwSize = 64;
    // A mark far into the data shows that the block is carried over as a whole, not just its
    // leading size.
    block.abData[59] = 0xEE;
    ASSERT_EQ(surface->SetStatusBlock(&block), S_OK);
    EXPECT_EQ(record->sStatusBlock.abData[59], 0xEE);
    SKzSynchroStatusBlock read{};
    read.dwSize = 64;
    ASSERT_EQ(surface->GetStatusBlock(&read), S_OK);
    EXPECT_EQ(std::memcmp(&read, &block, sizeof(block)), 0);
}

TEST_F(KzqSurface, ClientDataAndRecords)
{
    SurfacePtr surface = Host();
    // 512 is the largest length accepted, as the next line shows.
    EXPECT_EQ(surface->SetClientData(1, 513), KZ_E_INVALID_PARAMETER);
    ASSERT_EQ(surface->SetClientData(7, 512), S_OK);
    ULONGLONG value = 0;
    ULONG length = 0;
    ASSERT_EQ(surface->GetClientData(&value, &length), S_OK);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(length, 512u);
    EXPECT_EQ(surface->GetClientData(nullptr, &length), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(surface->GetClientData(&value, nullptr), KZ_E_INVALID_PARAMETER);

    // Really holds 513 records, so even the call that is to be refused for its count gets an array
    // of the stated length.
    std::vector<SKzSurfaceClientRecord> records(513, SKzSurfaceClientRecord{24, {}});
    records[2].abData[0] = 3;
    EXPECT_EQ(surface->SetClientRecords(records.data(), 513), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(surface->SetClientRecords(records.data(), 0), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(surface->SetClientRecords(nullptr, 1), KZ_E_INVALID_PARAMETER);
    // Only the first record has a wrong size; the whole call is refused for it.
    records[0].dwSize = 20;
    EXPECT_EQ(surface->SetClientRecords(records.data(), 3), KZ_E_INVALID_STRUCTURE_SIZE);
    records[0].dwSize = 24;
    ASSERT_EQ(surface->SetClientRecords(records.data(), 3), S_OK);
    std::vector<SKzSurfaceClientRecord> read(4);
    // Three records are stored, so asking for four is refused rather than filled up with something
    // else.
    EXPECT_EQ(surface->GetClientRecords(read.data(), 4), KZ_E_PARAMETER_ARRAY_TOO_BIG);
    EXPECT_EQ(surface->GetClientRecords(nullptr, 3), KZ_E_INVALID_PARAMETER);
    ASSERT_EQ(surface->GetClientRecords(read.data(), 3), S_OK);
    EXPECT_EQ(read[2].abData[0], 3);
    ASSERT_EQ(surface->SetClientRecords(records.data(), 512), S_OK);
    // Reading no records is allowed, although setting none is an error.
    EXPECT_EQ(surface->GetClientRecords(read.data(), 0), S_OK);
}

// --- identity, name, pool, extension ---

TEST_F(KzqSurface, AnswersItsInterfaces)
{
    SurfacePtr surface = Host();
    void* asContent = nullptr;
    void* asSurface = nullptr;
    void* asUnknown = nullptr;
    ASSERT_EQ(surface->QueryInterface(IID_IKzAVContent, &asContent), S_OK);
    ASSERT_EQ(surface->QueryInterface(IID_IKzSurface, &asSurface), S_OK);
    // Content and surface are the same interface pointer, so callers may compare them directly.
    EXPECT_EQ(asContent, asSurface);
    static_cast<IUnknown*>(asContent)->Release();
    static_cast<IUnknown*>(asSurface)->Release();
    for (const IID* iid : {&IID_IKzSurfaceAccess, &IID_IKzAVContentPrivate, &IID_IKzSurfaceMemoryPrivate,
                           &IID_IKzSurfaceMemoryBuffer, &IID_IUnknown}) {
        void* answer = nullptr;
        ASSERT_EQ(surface->QueryInterface(*iid, &answer), S_OK);
        static_cast<IUnknown*>(answer)->Release();
    }
    // Goes to IUnknown and back: the surface reached that way must be the one the test started
    // from.
    ASSERT_EQ(surface->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
    void* again = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(asUnknown)->QueryInterface(IID_IKzSurface, &again), S_OK);
    EXPECT_EQ(again, static_cast<void*>(surface.get()));
    static_cast<IUnknown*>(again)->Release();
    static_cast<IUnknown*>(asUnknown)->Release();
    // Non-null at first, to show that an unsupported interface clears the output as well as
    // returning E_NOINTERFACE.
    void* none = &none;
    EXPECT_EQ(surface->QueryInterface(IID_IKzContainer, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(KzqSurface, KeepsItsName)
{
    SurfacePtr surface = Host();
    WCHAR name[40] = {};
    // A surface that was given no name already has one, in hexadecimal style.
    ASSERT_EQ(surface->GetName(name, 40), S_OK);
    EXPECT_EQ(name[0], u'0');
    EXPECT_EQ(name[1], u'x');
    ASSERT_EQ(surface->SetName(u"Program"), S_OK);
    ASSERT_EQ(surface->GetName(name, 40), S_OK);
    EXPECT_EQ(std::u16string(name), u"Program");
    EXPECT_EQ(surface->SetName(nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(surface->GetName(nullptr, 40), KZ_E_INVALID_POINTER);
}

// A surface with an owner pool goes back to it when a release leaves exactly one reference, which
// then counts as the pool's. Here the SurfacePtr plays the part of that last reference.
TEST_F(KzqSurface, ReturnsToItsPoolWhenOnlyThePoolsReferenceIsLeft)
{
    SurfacePtr surface = Host();
    auto* pool = new CKzqCountingPool();
    TKzSmartPtr<IKzAVContentPrivate> linked;
    ASSERT_EQ(surface->QueryInterface(IID_IKzAVContentPrivate, reinterpret_cast<void**>(&linked)), S_OK);
    ASSERT_EQ(linked->SetOwnerPool(pool), S_OK);
    // The query had raised the count to 2; dropping it leaves 1 and triggers the first return.
    linked = nullptr;
    EXPECT_EQ(pool->returned.load(), 1u) << "the query's reference went, leaving the pool's";
    surface->AddRef();
    surface->AddRef();
    // Two AddRef calls made it 3. Going to 2 returns nothing; going from 2 to 1 in the second
    // release is the event that counts.
    EXPECT_EQ(surface->Release(), 2u);
    EXPECT_EQ(pool->returned.load(), 1u);
    EXPECT_EQ(surface->Release(), 1u);
    EXPECT_EQ(pool->returned.load(), 2u);
    EXPECT_EQ(pool->lastReturned, static_cast<IKzAVContent*>(surface.get()));
    // The pool lets it go before the last release.
    ASSERT_EQ(static_cast<CKzqSurface*>(surface.get())->SetOwnerPool(nullptr), S_OK);
    // Detached from the pool, the last release destroys the surface without reporting to the pool,
    // whose own reference is dropped only afterwards.
    surface.reset();
    pool->Release();
}

TEST_F(KzqSurface, TellsTheExtensionOfItsLife)
{
    auto* extension = new CKzqSurfaceTestExtension();
    const SKzCreateSurfaceDescription d = KzqDescription(5, 8, 64, 8, 1);
    HRESULT hr = E_FAIL;
    IKzSurface* surface = m_oFixture.Make(keKzAVContentDescribed, &d, 1, &hr, 0, extension);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(extension->created.load(), 1u);
    // One reference is the test's and one the surface's. The latter must be gone after the release
    // below.
    EXPECT_EQ(extension->References(), 2);
    surface->Release();
    EXPECT_EQ(extension->destroyed.load(), 1u);
    EXPECT_EQ(extension->References(), 1);
    extension->Release();
}

// --- several threads ---

TEST_F(KzqSurface, ManyWritersAndReadersBalanceTheirCounts)
{
    SurfacePtr surface = Host();
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // Holds the threads until all have been started, so that their rounds truly overlap.
    std::barrier start(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads are running. The rest
        // may go by reference, as the threads are joined before those locals end.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r) {
                if (t % 2 == 0) {
                    // FAILED gives 0 or 1, so this counts failures. They are judged after the
                    // join, since an ASSERT would only leave the lambda and not the test.
                    failures += FAILED(surface->IncrementWriteCount());
                    // The time marks fall between increment and completion, where other writers
                    // are marking too.
                    surface->MarkWriteStartTime();
                    surface->MarkWriteStopTime();
                    failures += FAILED(surface->SignalWriteCompletion());
                } else {
                    failures += FAILED(surface->IncrementReadCount());
                    failures += FAILED(surface->SignalReadCompletion());
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(KzqReadCount(surface.get()), 0);
    EXPECT_EQ(KzqWriteCount(surface.get()), 0);
    EXPECT_EQ(KzqLastError(surface.get()), S_OK);
    HANDLE read = nullptr, written = nullptr;
    ASSERT_EQ(surface->GetReadCompletionEvent(&read), S_OK);
    ASSERT_EQ(surface->GetWriteCompletionEvent(&written), S_OK);
    // With both counts at zero the events must have settled on signalled, whichever thread
    // finished last.
    EXPECT_TRUE(KzqIsSignalled(read));
    EXPECT_TRUE(KzqIsSignalled(written));
    EXPECT_TRUE(surface->IsWriteCompleted());
    ULONG fields = 0;
    ASSERT_EQ(surface->GetFieldCount(&fields), S_OK);
    EXPECT_EQ(fields, 3u);
}

TEST_F(KzqSurface, AConsumerWaitsForTheProducersCompletion)
{
    SurfacePtr surface = Host();
    // Counted before the consumer starts, so the event it waits on cannot be signalled yet and the
    // thread really depends on the completion below.
    ASSERT_EQ(surface->IncrementWriteCount(), S_OK);
    HANDLE written = nullptr;
    ASSERT_EQ(surface->GetWriteCompletionEvent(&written), S_OK);
    EXPECT_FALSE(surface->IsWriteCompleted());
    std::atomic<bool> sawWritten{false};
    std::thread consumer([&] {
        WaitForSingleObject(written, INFINITE);
        sawWritten = surface->IsWriteCompleted() != FALSE;
        surface->IncrementReadCount();
        surface->SignalReadCompletion();
    });
    const SKzSurfaceBufferInfo info = KzqBufferInfoOf(surface.get());
    // The data is written before completion is signalled; in the opposite order the consumer could
    // go on to an unfinished picture.
    std::memset(reinterpret_cast<void*>(info.ui64Address), 0x42, info.ulImageSize);
    ASSERT_EQ(surface->SignalWriteCompletion(), S_OK);
    consumer.join();
    // Read after the join, so the consumer has surely stored its answer.
    EXPECT_TRUE(sawWritten);
    EXPECT_EQ(KzqReadCount(surface.get()), 0);
}

// Which thread comes first is open, so the test accepts any of the four codes, but the one that is
// kept must then stay.
TEST_F(KzqSurface, OnlyTheFirstErrorOfManyThreadsIsKept)
{
    SurfacePtr surface = Host();
    const HRESULT codes[] = {KZ_E_FAIL, KZ_E_INVALID_DATA, KZ_E_NOT_SUPPORTED, KZ_E_INVALID_PARAMETER};
    std::barrier start(4);
    std::vector<std::thread> threads;
    for (HRESULT code : codes)
        threads.emplace_back([&, code] {
            start.arrive_and_wait();
            for (int i = 0; i < 100; ++i)
                surface->SetLastError(code);
        });
    for (std::thread& thread : threads)
        thread.join();
    const HRESULT kept = KzqLastError(surface.get());
    EXPECT_TRUE(std::set<HRESULT>(std::begin(codes), std::end(codes)).count(kept) == 1) << std::hex << kept;
    // A fifth code that no thread used: had it replaced the first error, the comparison below
    // would show it.
    ASSERT_EQ(surface->SetLastError(KZ_E_OUT_OF_MEMORY), S_OK);
    EXPECT_EQ(KzqLastError(surface.get()), kept);
}

// Three writers and three readers share one alias. Their first increments compete for the single
// hold of each kind, which must be used exactly once or the reference's counts would end off zero.
TEST_F(KzqSurface, AliasUsedByManyThreadsLeavesItsReferenceBalanced)
{
    SurfacePtr reference = Host();
    SurfacePtr alias = Alias();
    ASSERT_EQ(alias->AssignAliasReference(reference.get(), 1), S_OK);
    constexpr int kThreads = 6;
    std::barrier start(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < 200; ++r) {
                if (t % 2 == 0) {
                    failures += FAILED(alias->IncrementWriteCount());
                    failures += FAILED(alias->SignalWriteCompletion());
                } else {
                    failures += FAILED(alias->IncrementReadCount());
                    failures += FAILED(alias->SignalReadCompletion());
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Alias and reference are both checked: a completion counted on one side but not forwarded
    // would leave them apart.
    EXPECT_EQ(KzqReadCount(alias.get()), 0);
    EXPECT_EQ(KzqWriteCount(alias.get()), 0);
    EXPECT_EQ(KzqReadCount(reference.get()), 0);
    EXPECT_EQ(KzqWriteCount(reference.get()), 0);
    // The holds were used up by the first increments, so the flush must not return them again and
    // push the reference's counts below zero.
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(KzqReadCount(reference.get()), 0);
    EXPECT_EQ(KzqWriteCount(reference.get()), 0);
}

} // namespace
