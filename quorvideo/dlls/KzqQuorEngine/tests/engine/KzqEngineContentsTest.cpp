// What the engine makes of the data model: the checks of every create operation, the
// surfaces and audio samples it builds, its pool of surface containers, the pool manager
// it does not build yet, and the copy operations that no copy engine carries out yet,
// which complete their contents with their failure so that nobody waits for them.
#include <gtest/gtest.h>

#include <IKzAVContentPoolManager.h>
#include <IKzAudioSamples.h>
#include <IKzHostBufferEngine.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <functional>
#include <ostream>
#include <vector>

#include "KzqEngineTestSupport.h"

namespace {

// A buffer size the caller fixes, for transport-stream packets.
constexpr LONG kTransportStreamBytes = 188 * 512;

// A non-null address that is never dereferenced. Tests preset an output with it, so a later null
// proves that the engine cleared the pointer rather than left it alone.
IKzSurface* const kSurfaceSentinel = reinterpret_cast<IKzSurface*>(0x1);
// The same marker for outputs that receive audio samples.
IKzAudioSamples* const kAudioSentinel = reinterpret_cast<IKzAudioSamples*>(0x1);

// Fixture for the tests that need a working engine. Its parameterised subclasses each take one
// table of cases, and GoogleTest constructs a new fixture, and with it a new engine, for every
// row, so contents and pools are not shared between rows.
class EngineContentsTest : public testing::Test
{
protected:
    // An engine that failed to initialise ends the test here, before the body can call through it.
    void SetUp() override { ASSERT_EQ(m_engine.Result(), S_OK); }

    // Declared in the fixture and therefore destroyed after the test body's locals, so contents
    // held in local smart pointers are released while the engine still exists.
    CKzqTestEngine m_engine{keKzHardwareProfileReserved};
};

// --- refusals of the surface operations ---

struct SSurfaceRefusal
{
    const char* name;
    // Calls one create operation with the description (or null) and the out pointer.
    std::function<HRESULT(IKzQuorEngine*, const SKzCreateSurfaceDescription*, IKzSurface**)> create;
    // Changes the valid description; null: the operation gets no description.
    std::function<void(SKzCreateSurfaceDescription*)> change;
    // Passes null in place of the output pointer; there is then no output whose clearing could be
    // checked.
    bool nullOut;
    HRESULT expected;
};

// Makes GoogleTest name the row in failure messages instead of dumping the bytes of its
// std::function members.
void PrintTo(const SSurfaceRefusal& c, std::ostream* os)
{
    *os << c.name;
}

class EngineSurfaceRefusalTest : public EngineContentsTest, public testing::WithParamInterface<SSurfaceRefusal>
{
};

// Starts from a valid 720 x 486 description and lets the row spoil one thing, so that the expected
// code can be traced to that fault. ScanModeBeforeSize is the exception: it spoils two things to
// pin which is checked first.
TEST_P(EngineSurfaceRefusalTest, RefusesWithTheCodeOfTheFaultAndClearsTheOutput)
{
    const SSurfaceRefusal& c = GetParam();
    SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(720, 486);
    const SKzCreateSurfaceDescription* given = nullptr;
    // An empty std::function tests false, so a row with null for change leaves given null and the
    // operation receives no description.
    if (c.change) {
        c.change(&description);
        given = &description;
    }
    // Preset to the marker, since a pointer that was already null could not show that a refusal
    // clears it.
    IKzSurface* surface = kSurfaceSentinel;
    EXPECT_EQ(c.create(m_engine.Get(), given, c.nullOut ? nullptr : &surface), c.expected);
    if (!c.nullOut) {
        EXPECT_EQ(surface, nullptr);
    }
}

// This and the following helpers adapt one create operation each to the signature stored in the
// case tables, so a single test body can drive operations with different parameter lists.
auto Create()
{
    return
        [](IKzQuorEngine* e, const SKzCreateSurfaceDescription* d, IKzSurface** s) { return e->CreateSurface(d, s); };
}
auto WithScanMode(ULONG mode)
{
    // The mode is captured by value because the lambda is stored in a table at namespace scope and
    // runs long after this function's parameter is gone.
    return [mode](IKzQuorEngine* e, const SKzCreateSurfaceDescription* d, IKzSurface** s) {
        return e->CreateSurfaceWithScanMode(d, mode, s);
    };
}
// The buffer size is fixed at 188 x 512 = 96256 bytes for all rows using this helper; only the
// scan mode varies.
auto WithBufferSize(ULONG mode)
{
    return [mode](IKzQuorEngine* e, const SKzCreateSurfaceDescription* d, IKzSurface** s) {
        return e->CreateSurfaceWithBufferSize(d, kTransportStreamBytes, mode, s);
    };
}
// The operation takes no description, so the lambda drops that argument. Rows using it in the
// refusal table can give null for change without causing a fault of their own.
auto Alias()
{
    return
        [](IKzQuorEngine* e, const SKzCreateSurfaceDescription*, IKzSurface** s) { return e->CreateSurfaceAlias(s); };
}
auto ForUserBuffer()
{
    return [](IKzQuorEngine* e, const SKzCreateSurfaceDescription*, IKzSurface** s) {
        return e->CreateSurfaceForUserBuffer(s);
    };
}
// Like the alias helper it ignores the description; the scan mode is the one input that can be
// wrong besides the output pointer.
auto ForUserBufferWithScanMode(ULONG mode)
{
    return [mode](IKzQuorEngine* e, const SKzCreateSurfaceDescription*, IKzSurface** s) {
        return e->CreateSurfaceForUserBufferWithScanMode(mode, s);
    };
}
auto ForOnBoardBuffer(ULONG mode)
{
    return [mode](IKzQuorEngine* e, const SKzCreateSurfaceDescription*, IKzSurface** s) {
        return e->CreateSurfaceForOnBoardBuffer(mode, s);
    };
}

// Does nothing, yet differs from null: with this function the operation gets the valid
// description, with null it gets none.
auto Unchanged()
{
    return [](SKzCreateSurfaceDescription*) {};
}
// Overwrites only dwSize, leaving the other fields valid, so the structure size is the fault under
// test.
auto Size(DWORD size)
{
    return [size](SKzCreateSurfaceDescription* d) { d->dwSize = size; };
}
auto Polarity(ULONG polarity)
{
    return [polarity](SKzCreateSurfaceDescription* d) { d->ulPolarity = polarity; };
}

// The modes and polarities 0 and 6 lie just outside the range 1 to 5, whose ends kSurfaceBuilds
// shows to be accepted. Sizes on either side of the valid one are refused as well, so a
// description that is too long does not pass as a newer version of the record.
const SSurfaceRefusal kSurfaceRefusals[] = {
    {"CreateNullDescription", Create(), nullptr, false, KZ_E_INVALID_PARAMETER},
    {"CreateNullOut", Create(), Unchanged(), true, KZ_E_INVALID_PARAMETER},
    {"CreateSize0", Create(), Size(0), false, KZ_E_INVALID_STRUCTURE_SIZE},
    {"CreateSize71", Create(), Size(71), false, KZ_E_INVALID_STRUCTURE_SIZE},
    {"CreateSize88", Create(), Size(88), false, KZ_E_INVALID_STRUCTURE_SIZE},
    {"CreatePolarity0", Create(), Polarity(0), false, KZ_E_INVALID_POLARITY},
    {"CreatePolarity6", Create(), Polarity(6), false, KZ_E_INVALID_POLARITY},
    {"ScanModeNullDescription", WithScanMode(1), nullptr, false, KZ_E_INVALID_PARAMETER},
    {"ScanModeNullOut", WithScanMode(1), Unchanged(), true, KZ_E_INVALID_PARAMETER},
    {"ScanMode0", WithScanMode(0), Unchanged(), false, KZ_E_INVALID_PARAMETER},
    {"ScanMode6", WithScanMode(6), Unchanged(), false, KZ_E_INVALID_PARAMETER},
    {"ScanModeSize73", WithScanMode(3), Size(73), false, KZ_E_INVALID_STRUCTURE_SIZE},
    {"ScanModePolarity6", WithScanMode(3), Polarity(6), false, KZ_E_INVALID_POLARITY},
    // The scan mode is checked before the description.
    {"ScanModeBeforeSize", WithScanMode(6), Size(0), false, KZ_E_INVALID_PARAMETER},
    {"BufferSizeNullDescription", WithBufferSize(1), nullptr, false, KZ_E_INVALID_PARAMETER},
    {"BufferSizeNullOut", WithBufferSize(1), Unchanged(), true, KZ_E_INVALID_PARAMETER},
    {"BufferSizeScanMode0", WithBufferSize(0), Unchanged(), false, KZ_E_INVALID_PARAMETER},
    {"BufferSizeScanMode6", WithBufferSize(6), Unchanged(), false, KZ_E_INVALID_PARAMETER},
    {"BufferSizeSize0", WithBufferSize(5), Size(0), false, KZ_E_INVALID_STRUCTURE_SIZE},
    {"BufferSizePolarity0", WithBufferSize(5), Polarity(0), false, KZ_E_INVALID_POLARITY},
    {"AliasNullOut", Alias(), nullptr, true, KZ_E_INVALID_PARAMETER},
    {"UserBufferNullOut", ForUserBuffer(), nullptr, true, KZ_E_INVALID_PARAMETER},
    {"UserBufferScanModeNullOut", ForUserBufferWithScanMode(1), nullptr, true, KZ_E_INVALID_PARAMETER},
    {"UserBufferScanMode0", ForUserBufferWithScanMode(0), nullptr, false, KZ_E_INVALID_PARAMETER},
    {"UserBufferScanMode6", ForUserBufferWithScanMode(6), nullptr, false, KZ_E_INVALID_PARAMETER},
    {"OnBoardNullOut", ForOnBoardBuffer(1), nullptr, true, KZ_E_INVALID_PARAMETER},
    {"OnBoardScanMode0", ForOnBoardBuffer(0), nullptr, false, KZ_E_INVALID_PARAMETER},
    {"OnBoardScanMode6", ForOnBoardBuffer(6), nullptr, false, KZ_E_INVALID_PARAMETER},
};

// The row names become test name suffixes, so a new row needs a name no other row has and no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(EngineRefusals, EngineSurfaceRefusalTest, testing::ValuesIn(kSurfaceRefusals),
                         [](const testing::TestParamInfo<SSurfaceRefusal>& info) { return info.param.name; });

// --- surfaces built ---

struct SSurfaceBuild
{
    const char* name;
    std::function<HRESULT(IKzQuorEngine*, const SKzCreateSurfaceDescription*, IKzSurface**)> create;
    // Must not be null here, unlike in SSurfaceRefusal: the test calls it unconditionally, and
    // calling an empty std::function throws. Operations that take no description use Unchanged().
    std::function<void(SKzCreateSurfaceDescription*)> change;
};

void PrintTo(const SSurfaceBuild& c, std::ostream* os)
{
    *os << c.name;
}

class EngineSurfaceBuildTest : public EngineContentsTest, public testing::WithParamInterface<SSurfaceBuild>
{
};

// Checks ownership by counting: creation gives one reference, QueryInterface adds one that is
// released at once, and the final Release must then answer 0. Any other answer would mean that the
// engine kept or leaked a reference.
TEST_P(EngineSurfaceBuildTest, HandsOutASurfaceWithTheCreationReference)
{
    SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(720, 486);
    GetParam().change(&description);
    IKzSurface* surface = nullptr;
    ASSERT_EQ(GetParam().create(m_engine.Get(), &description, &surface), S_OK);
    ASSERT_NE(surface, nullptr);
    IKzAVContent* content = nullptr;
    ASSERT_EQ(surface->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&content)), S_OK);
    // Must come before the final Release, or that call would still find this reference and not
    // answer 0.
    content->Release();
    EXPECT_EQ(surface->Release(), 0u);
}

// Sets the format the size-fixing create operation is tried with; the polarity, size and location
// stay those of the host description.
auto TransportStream()
{
    return [](SKzCreateSurfaceDescription* d) { d->ulSurfaceFormat = 55; };
}

// Polarities 1 and 5 are the ends of the accepted range.
const SSurfaceBuild kSurfaceBuilds[] = {
    {"Described", Create(), Unchanged()},
    {"DescribedPolarity1", Create(), Polarity(1)},
    {"DescribedPolarity5", Create(), Polarity(5)},
    {"ScanMode1", WithScanMode(1), Unchanged()},
    {"ScanMode5", WithScanMode(5), Unchanged()},
    {"BufferSize", WithBufferSize(3), TransportStream()},
    {"Alias", Alias(), Unchanged()},
    {"UserBuffer", ForUserBuffer(), Unchanged()},
    {"UserBufferScanMode5", ForUserBufferWithScanMode(5), Unchanged()},
    {"OnBoard", ForOnBoardBuffer(1), Unchanged()},
};

INSTANTIATE_TEST_SUITE_P(EngineBuilds, EngineSurfaceBuildTest, testing::ValuesIn(kSurfaceBuilds),
                         [](const testing::TestParamInfo<SSurfaceBuild>& info) { return info.param.name; });

// Asks a surface for its description and hands back both the record and the call's result. Callers
// check the result first, because after a failure the record holds nothing to rely on beyond the
// zeros and size set here.
SKzSurfaceDescription DescriptionOf(IKzSurface* surface, HRESULT* result)
{
    SKzSurfaceDescription description{};
    // The record carries its own size, which has to be in place before the call.
    description.dwSize = sizeof(description);
    *result = surface->GetSurfaceDescription(&description);
    return description;
}

// Tells the kinds apart by behaviour: which of them describe themselves at once, and which accept
// an alias reference. A described surface and one for a user buffer refuse the reference; the
// alias takes it and from then on describes the surface behind it.
TEST_F(EngineContentsTest, EachOperationMakesItsKindOfSurface)
{
    const SKzCreateSurfaceDescription create = KzqHostSurfaceDescription(720, 486);
    TKzSmartPtr<IKzSurface> described, other, alias, user, onBoard;
    ASSERT_EQ(m_engine->CreateSurface(&create, &described), S_OK);
    // A second described surface, so that the refused alias assignment below involves two distinct
    // and valid surfaces.
    ASSERT_EQ(m_engine->CreateSurface(&create, &other), S_OK);
    ASSERT_EQ(m_engine->CreateSurfaceAlias(&alias), S_OK);
    ASSERT_EQ(m_engine->CreateSurfaceForUserBuffer(&user), S_OK);
    ASSERT_EQ(m_engine->CreateSurfaceForOnBoardBuffer(3, &onBoard), S_OK);

    HRESULT hr = S_OK;
    SKzSurfaceDescription description = DescriptionOf(described, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(description.ulWidth, 720u);
    EXPECT_EQ(description.ulMemoryLocation, keKzMemoryHost);
    EXPECT_EQ(described->AssignAliasReference(other, keKzAliasReadWrite), KZ_E_NOT_SUPPORTED);

    // Without memory until a reference or a user buffer comes.
    DescriptionOf(alias, &hr);
    EXPECT_EQ(hr, KZ_E_REFERENCE_NOT_ASSIGNED);
    DescriptionOf(user, &hr);
    EXPECT_EQ(hr, KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(user->AssignAliasReference(described, keKzAliasReadWrite), KZ_E_NOT_SUPPORTED);
    // The reference that the user-buffer surface has just refused is accepted here, so that
    // refusal was due to the kind of surface and not to the arguments.
    ASSERT_EQ(alias->AssignAliasReference(described, keKzAliasReadWrite), S_OK);
    description = DescriptionOf(alias, &hr);
    EXPECT_EQ(hr, S_OK);
    // The alias was created without dimensions, so a width of 720 can only come from the surface
    // it now refers to.
    EXPECT_EQ(description.ulWidth, 720u);
    EXPECT_EQ(alias->Flush(), S_OK);

    // On-board memory waiting for a buffer that another component describes.
    description = DescriptionOf(onBoard, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(description.ulMemoryLocation, keKzMemoryOnBoard);
    // No description was given to this surface, so its location and format are values the create
    // operation sets itself.
    EXPECT_EQ(description.ulSurfaceFormat, 47u);
}

// The first line of a second-field surface holds the other field in scan mode 1 only.
TEST_F(EngineContentsTest, SurfacesTakeTheScanModeOfTheEngineUnlessGivenOne)
{
    SKzCreateSurfaceDescription create = KzqHostSurfaceDescription(720, 486);
    // With this polarity the answer depends on the scan mode, which makes the mode visible: the
    // engine's own mode gives bTopLine 0 and the explicit mode 5 gives 1 for the same description.
    create.ulPolarity = 2;
    TKzSmartPtr<IKzSurface> engineMode, givenMode;
    ASSERT_EQ(m_engine->CreateSurface(&create, &engineMode), S_OK);
    ASSERT_EQ(m_engine->CreateSurfaceWithScanMode(&create, 5, &givenMode), S_OK);
    HRESULT hr = S_OK;
    EXPECT_EQ(DescriptionOf(engineMode, &hr).bTopLine, 0);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(DescriptionOf(givenMode, &hr).bTopLine, 1);
    EXPECT_EQ(hr, S_OK);
}

TEST_F(EngineContentsTest, ASurfaceWhoseConstructionFailsIsDestroyedAndItsResultReturned)
{
    SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(720, 486);
    // Size and polarity stay valid, so the description passes the checks of the refusal table and
    // the failure comes from the memory location.
    description.ulMemoryLocation = 11;
    // The marker must be replaced by null, so a caller is never left with the address of the
    // destroyed surface.
    IKzSurface* surface = kSurfaceSentinel;
    EXPECT_EQ(m_engine->CreateSurface(&description, &surface), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(surface, nullptr);
}

// --- audio samples ---

struct SAudioCase
{
    const char* name;
    std::function<void(SKzCreateAudioSamplesDescription*)> change;  // null: no description
    // Passes null in place of the output, which ends the test right after the result is compared.
    bool nullOut;
    HRESULT expected;
};

void PrintTo(const SAudioCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineAudioCreateTest : public EngineContentsTest, public testing::WithParamInterface<SAudioCase>
{
};

// One body for accepted and refused descriptions: the row's expected code decides whether the
// output must be an object with a single reference or null.
TEST_P(EngineAudioCreateTest, ChecksTheDescription)
{
    const SAudioCase& c = GetParam();
    SKzCreateAudioSamplesDescription description = KzqHostAudioSamplesDescription();
    const SKzCreateAudioSamplesDescription* given = nullptr;
    if (c.change) {
        c.change(&description);
        given = &description;
    }
    IKzAudioSamples* samples = kAudioSentinel;
    EXPECT_EQ(m_engine->CreateAudioSamples(given, c.nullOut ? nullptr : &samples), c.expected);
    // Without this return the checks below would look at samples, which still holds the marker
    // because the engine never got its address.
    if (c.nullOut)
        return;
    if (SUCCEEDED(c.expected)) {
        ASSERT_NE(samples, nullptr);
        // An answer of 0 shows that the caller's reference was the only one, and it also frees the
        // samples, so nothing is left over for the fixture.
        EXPECT_EQ(samples->Release(), 0u);
    } else {
        EXPECT_EQ(samples, nullptr);
    }
}

// Keeps the description valid and present; a null change would mean that no description is passed
// at all.
auto AudioUnchanged()
{
    return [](SKzCreateAudioSamplesDescription*) {};
}
auto AudioSize(DWORD size)
{
    return [size](SKzCreateAudioSamplesDescription* d) { d->dwSize = size; };
}
// Data type 4 in the location, with the two attribute flags.
auto FixedCount(ULONG location, BYTE flag1, BYTE flag2)
{
    // Captures the parameters by value, since the lambda is kept in a static table and outlives
    // this call.
    return [=](SKzCreateAudioSamplesDescription* d) {
        d->sFormat.ulDataType = KZ_AUDIO_DATA_TYPE_FIXED_1024;
        d->ulMemoryLocation = location;
        d->bAttributeFlag1 = flag1;
        d->bAttributeFlag2 = flag2;
    };
}
// Sets the flags but leaves the data type alone, which lets the table show that the flags by
// themselves are no reason for refusal.
auto Flags(BYTE flag1, BYTE flag2)
{
    return [=](SKzCreateAudioSamplesDescription* d) {
        d->bAttributeFlag1 = flag1;
        d->bAttributeFlag2 = flag2;
    };
}

// FixedCountHost is the accepted counterpart of the refusals above it: FixedCountFlag1 differs
// from it only in the first flag and FixedCountOnBoard only in the location, so each of these
// alone is enough for KZ_E_NOT_SUPPORTED. Sizes 43 and 45 show that a size off by one is refused
// in both directions.
const SAudioCase kAudioCases[] = {
    {"Described", AudioUnchanged(), false, S_OK},
    {"NullDescription", nullptr, false, KZ_E_INVALID_PARAMETER},
    {"NullOut", AudioUnchanged(), true, KZ_E_INVALID_PARAMETER},
    {"Size0", AudioSize(0), false, KZ_E_INVALID_STRUCTURE_SIZE},
    {"Size43", AudioSize(43), false, KZ_E_INVALID_STRUCTURE_SIZE},
    {"Size45", AudioSize(45), false, KZ_E_INVALID_STRUCTURE_SIZE},
    {"FixedCountFlag1", FixedCount(keKzMemoryHost, 1, 0), false, KZ_E_NOT_SUPPORTED},
    {"FixedCountFlag2", FixedCount(keKzMemoryUser, 0, 1), false, KZ_E_NOT_SUPPORTED},
    {"FixedCountOnBoard", FixedCount(keKzMemoryOnBoard, 0, 0), false, KZ_E_NOT_SUPPORTED},
    {"FixedCountHost", FixedCount(keKzMemoryHost, 0, 0), false, S_OK},
    // The flags matter only for the fixed-count data type.
    {"PcmWithFlags", Flags(1, 1), false, S_OK},
};

INSTANTIATE_TEST_SUITE_P(EngineDescriptions, EngineAudioCreateTest, testing::ValuesIn(kAudioCases),
                         [](const testing::TestParamInfo<SAudioCase>& info) { return info.param.name; });

// As with surfaces, the kind is fixed at creation and decides which assignment is accepted. The
// two assignments that do not match the kind are tried first, then the one that does.
TEST_F(EngineContentsTest, AudioSamplesWithoutADescriptionAreOfTheirKind)
{
    EXPECT_EQ(m_engine->CreateAudioSamplesAlias(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_engine->CreateAudioSamplesForUserBuffer(nullptr), KZ_E_INVALID_PARAMETER);

    const SKzCreateAudioSamplesDescription description = KzqHostAudioSamplesDescription();
    TKzSmartPtr<IKzAudioSamples> described;
    TKzSmartPtr<IKzAudioSamples> alias;
    TKzSmartPtr<IKzAudioSamples> user;
    ASSERT_EQ(m_engine->CreateAudioSamples(&description, &described), S_OK);
    ASSERT_EQ(m_engine->CreateAudioSamplesAlias(&alias), S_OK);
    ASSERT_EQ(m_engine->CreateAudioSamplesForUserBuffer(&user), S_OK);

    // Only an alias takes a reference, only audio samples for a user buffer take one.
    BYTE buffer[1920 * 4] = {};
    // Zeroed first, so that any field not set below has a known value when the engine reads the
    // record.
    SKzUserAudioSamplesDescription userBuffer{};
    userBuffer.dwSize = sizeof(userBuffer);
    userBuffer.ui64BufferAddress = reinterpret_cast<ULONGLONG>(buffer);
    userBuffer.ulBufferSize = sizeof(buffer);
    userBuffer.ulPolarity = 4;
    // Takes the format from the description used for creation, so the buffer describes the same
    // kind of audio as the samples above.
    userBuffer.sFormat = description.sFormat;
    EXPECT_EQ(alias->AssignUserBuffer(&userBuffer), KZ_E_NOT_SUPPORTED);
    EXPECT_EQ(user->AssignAliasReference(described, keKzAliasReadWrite), KZ_E_NOT_SUPPORTED);
    // The record that the alias refused is accepted here unchanged, which proves that the refusal
    // concerned the kind of object and not the record.
    EXPECT_EQ(user->AssignUserBuffer(&userBuffer), S_OK);
}

TEST_F(EngineContentsTest, AudioSamplesWhoseConstructionFailsAreDestroyedAndTheirResultReturned)
{
    SKzCreateAudioSamplesDescription description = KzqHostAudioSamplesDescription();
    // Size, flags and data type remain as in the accepted description, so the location is what
    // makes the creation fail.
    description.ulMemoryLocation = 2;
    IKzAudioSamples* samples = kAudioSentinel;
    EXPECT_EQ(m_engine->CreateAudioSamples(&description, &samples), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(samples, nullptr);
}

// --- surface containers ---

TEST_F(EngineContentsTest, SurfaceContainersComeEmptyFromTheEnginePool)
{
    EXPECT_EQ(m_engine->GetSurfaceContainer(nullptr), KZ_E_INVALID_PARAMETER);

    // More containers than the pool was filled with: it grows.
    std::vector<IKzContainer*> containers;
    // All seven are held at the same time; releasing each one inside the loop would let the pool
    // hand out the same container again and never make it grow.
    for (int i = 0; i < 7; ++i) {
        IKzContainer* container = nullptr;
        ASSERT_EQ(m_engine->GetSurfaceContainer(&container), S_OK);
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->GetNumberOfObjects(), 0u);
        containers.push_back(container);
    }
    // Any surface will do as content; an alias needs no description.
    IKzSurface* surface = nullptr;
    ASSERT_EQ(m_engine->CreateSurfaceAlias(&surface), S_OK);
    EXPECT_EQ(containers[0]->AddObject(surface), S_OK);
    EXPECT_EQ(containers[0]->GetNumberOfObjects(), 1u);
    // Gives up the creation reference, so the test holds none of its own when the containers go
    // back.
    surface->Release();
    for (IKzContainer* container : containers)
        container->Release();

    // The one that held a surface comes back empty.
    for (int i = 0; i < 7; ++i) {
        // Seven are taken again because the order in which the pool returns containers is not
        // assumed: the one that was used should be among them, whichever position it comes back
        // in.
        IKzContainer* container = nullptr;
        ASSERT_EQ(m_engine->GetSurfaceContainer(&container), S_OK);
        EXPECT_EQ(container->GetNumberOfObjects(), 0u);
        // Overwrites a pointer that was released above, so the final loop releases exactly the
        // containers taken in this second round.
        containers[i] = container;
    }
    for (IKzContainer* container : containers)
        container->Release();
}

// Uses no fixture because the engine has to be destroyed in the middle of the test, which a
// fixture member cannot be.
TEST(EngineContainerLifeTest, AContainerOutOfThePoolOutlivesTheEngine)
{
    // Declared outside the block so that it survives the engine, whose destructor runs at the
    // closing brace.
    IKzContainer* container = nullptr;
    {
        CKzqTestEngine engine(keKzHardwareProfileReserved);
        ASSERT_EQ(engine.Result(), S_OK);
        ASSERT_EQ(engine->GetSurfaceContainer(&container), S_OK);
    }
    // The call and the Release after it reach the container when its engine is gone, so a
    // container may not depend on the engine for either.
    EXPECT_EQ(container->GetNumberOfObjects(), 0u);
    container->Release();
}

// The missing output is refused first. The manager built afterwards has no linked contents, and
// its Release answers 0, so the engine keeps no reference to it.
TEST_F(EngineContentsTest, PoolManagersAreBuiltForTheirCreator)
{
    EXPECT_EQ(m_engine->CreateAVContentPoolManager(18, nullptr, u"Pool", nullptr), KZ_E_INVALID_PARAMETER);
    IKzAVContentPoolManager* pool = nullptr;
    ASSERT_EQ(m_engine->CreateAVContentPoolManager(18, nullptr, u"Pool", &pool), S_OK);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->GetNumberOfLinkedAVContent(), 0u);
    EXPECT_EQ(pool->Release(), 0u);
}

// --- copy operations: carried out by the copy engine manager ---
// On the reserved profile the engine has no host buffer engine, audio-samples engine,
// 3D device or board drivers: each operation answers what its copy engine answers without
// them, after completing its contents.

// Contents of one operation: each source is being read, each destination being written.
class CopyContents
{
public:
    // Creates audio samples and a surface for every position, whichever kind the case uses. With 3
    // sources and 1 destination, indexes 0 to 2 become sources and index 3 the destination.
    CopyContents(IKzQuorEngine* engine, int sources, int destinations)
    {
        const SKzCreateAudioSamplesDescription audio = KzqHostAudioSamplesDescription();
        const SKzCreateSurfaceDescription video = KzqHostSurfaceDescription(720, 486);
        for (int i = 0; i < sources + destinations; ++i) {
            IKzAudioSamples* samples = nullptr;
            IKzSurface* surface = nullptr;
            // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
            // cannot be used in a constructor.
            EXPECT_EQ(engine->CreateAudioSamples(&audio, &samples), S_OK);
            EXPECT_EQ(engine->CreateSurface(&video, &surface), S_OK);
            if (i < sources) {
                // Puts the source in the state a caller leaves it in before a copy: one read
                // pending. The operation under test has to take this count back to 0.
                samples->IncrementReadCount();
                surface->IncrementReadCount();
                m_audioSources.push_back(samples);
                m_surfaceSources.push_back(surface);
            } else {
                // The destination has one write pending in the same way; someone waiting for it
                // would wait until the count is taken back.
                samples->IncrementWriteCount();
                surface->IncrementWriteCount();
                m_audioDestinations.push_back(samples);
                m_surfaceDestinations.push_back(surface);
            }
        }
    }
    // The lists own one creation reference per object. The object is a local of the test body, so
    // this runs before the fixture destroys the engine.
    ~CopyContents()
    {
        for (auto* list : {&m_audioSources, &m_audioDestinations})
            for (IKzAudioSamples* samples : *list)
                samples->Release();
        for (auto* list : {&m_surfaceSources, &m_surfaceDestinations})
            for (IKzSurface* surface : *list)
                surface->Release();
    }

    // Every source read, every destination written with the code as its last error.
    template <class T>
    static void ExpectCompleted(const std::vector<T*>& sources, const std::vector<T*>& destinations, HRESULT code)
    {
        for (T* source : sources) {
            // Starts at -1 so that a call which succeeds without writing the count cannot pass for
            // a completed read.
            LONG reads = -1;
            EXPECT_EQ(source->GetReadCount(&reads), S_OK);
            EXPECT_EQ(reads, 0);
        }
        for (T* destination : destinations) {
            LONG writes = -1;
            HRESULT error = S_OK;
            EXPECT_EQ(destination->GetWriteCount(&writes), S_OK);
            EXPECT_EQ(writes, 0);
            EXPECT_TRUE(destination->IsWriteCompleted());
            // Two results are involved: S_OK says that the query worked, while error receives the
            // code stored in the content, which must equal the one the operation returned.
            EXPECT_EQ(destination->GetLastError(&error), S_OK);
            EXPECT_EQ(error, code);
        }
    }

    // Vectors keep the pointers contiguous, so data() can be passed directly to the operations
    // that take an array of contents.
    std::vector<IKzAudioSamples*> m_audioSources, m_audioDestinations;
    std::vector<IKzSurface*> m_surfaceSources, m_surfaceDestinations;
};

struct SCopyCase
{
    const char* name;
    // Together with destinations this must cover the indexes that run uses, since the lists are
    // indexed without a bounds check.
    int sources;
    int destinations;
    // Chooses which pair of lists is checked. The contents of the other kind are not handed to the
    // operation, so their counts stay raised and are not looked at.
    bool audio;
    // Serves twice: as the return value of the operation and as the last error of each
    // destination.
    HRESULT expected;
    std::function<HRESULT(IKzQuorEngine*, CopyContents&)> run;
};

void PrintTo(const SCopyCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineCopyCompletionTest : public EngineContentsTest, public testing::WithParamInterface<SCopyCase>
{
};

// Prepares contents with pending reads and writes, runs the operation once, then checks the lists
// of the kind it used. Since every row expects a failure, it is the error path that must settle
// the counts.
TEST_P(EngineCopyCompletionTest, TheCopyEnginesAnswerAndCompleteEveryContent)
{
    const SCopyCase& c = GetParam();
    CopyContents contents(m_engine.Get(), c.sources, c.destinations);
    EXPECT_EQ(c.run(m_engine.Get(), contents), c.expected);
    if (c.audio)
        CopyContents::ExpectCompleted(contents.m_audioSources, contents.m_audioDestinations, c.expected);
    else
        CopyContents::ExpectCompleted(contents.m_surfaceSources, contents.m_surfaceDestinations, c.expected);
}

// The audio copies go to the engine's audio-samples engine and the host surface copies to
// its host buffer engine; the reserved profile's stand-ins of both answer
// KZ_E_NOT_IMPLEMENTED and complete the contents with it.
const SCopyCase kCopyCases[] = {
    {"ApplyVolume", 1, 1, true, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->ApplyVolume(c.m_audioSources[0], c.m_audioDestinations[0], nullptr, 0, 0);
     }},
    {"CopyAudioSamples", 1, 1, true, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->CopyAudioSamples(c.m_audioSources[0], c.m_audioDestinations[0], 0);
     }},
    {"MonoToStereo", 2, 1, true, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         // Both mono sources must be completed, not just the first; the row therefore asks for two
         // sources.
         return e->CopyAudioSamplesMonoToStereo(c.m_audioSources[0], c.m_audioSources[1], c.m_audioDestinations[0], 0);
     }},
    {"StereoToMono", 1, 2, true, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->CopyAudioSamplesStereoToMono(c.m_audioSources[0], c.m_audioDestinations[0], c.m_audioDestinations[1],
                                                0);
     }},
    {"MonoToMux", 3, 1, true, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         // The count passed, 3, equals the number of sources in the row, so the operation reads
         // the array to its end but not beyond.
         return e->CopyAudioSamplesMonoToMux(c.m_audioSources.data(), 3, c.m_audioDestinations[0], nullptr, 0, 0);
     }},
    {"StereoToMux", 2, 1, true, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->CopyAudioSamplesStereoToMux(c.m_audioSources.data(), 2, c.m_audioDestinations[0], nullptr, 0, 0);
     }},
    {"MuxToMono", 1, 3, true, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         // Here the array is on the destination side: each of the three destinations must carry
         // the error, which a completion of the first one alone would miss.
         return e->CopyAudioSamplesMuxToMono(c.m_audioSources[0], c.m_audioDestinations.data(), 3, nullptr, 0, 0);
     }},
    {"MuxToStereo", 1, 2, true, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->CopyAudioSamplesMuxToStereo(c.m_audioSources[0], c.m_audioDestinations.data(), 2, nullptr, 0, 0);
     }},
    {"DuplicateAudioSamples", 1, 1, true, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->DuplicateAudioSamples(c.m_audioSources[0], 0, c.m_audioDestinations[0], 0, 4, 0);
     }},
    {"ProcessAudioResampler", 1, 1, true, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->ProcessAudioResampler(c.m_audioSources[0], c.m_audioDestinations[0], 0, nullptr, 0);
     }},
    {"CopySurface", 1, 1, false, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->CopySurface(c.m_surfaceSources[0], nullptr, c.m_surfaceDestinations[0], nullptr, 0, 0);
     }},
    // 720 wide to 720 wide is no pair the upscale converts.
    {"UpscaleSurface", 1, 1, false, KZ_E_INCOMPATIBLE_WIDTH,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->UpscaleSurfaceDefault(c.m_surfaceSources[0], 2, c.m_surfaceDestinations[0], 0, nullptr);
     }},
    {"ScaleSurface", 1, 1, false, KZ_E_INVALID_POLARITY,
     [](IKzQuorEngine* e, CopyContents& c) {
         // Refused for the polarity, while the variant below, which is given a polarity argument,
         // gets past that point and answers KZ_E_DEVICE_NOT_PRESENT.
         return e->ScaleSurface(c.m_surfaceSources[0], nullptr, 0, c.m_surfaceDestinations[0], nullptr, 0, 0, nullptr,
                                0);
     }},
    {"ScaleSurfaceWithPolarity", 1, 1, false, KZ_E_DEVICE_NOT_PRESENT,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->ScaleSurfaceWithPolarity(c.m_surfaceSources[0], nullptr, c.m_surfaceDestinations[0], nullptr,
                                            nullptr, 0, 0, 0, 0);
     }},
    {"DeinterlaceSurface", 2, 1, false, KZ_E_INVALID_POINTER,
     [](IKzQuorEngine* e, CopyContents& c) {
         // The null context is what is refused here: the DeinterlaceWithAContext row repeats the
         // call with a context and gets a different code.
         return e->DeinterlaceSurface(c.m_surfaceSources[0], c.m_surfaceSources[1], 0, c.m_surfaceDestinations[0], 0,
                                      nullptr, 1, 0);
     }},
    {"CombineVideoAndKeySurfaces", 2, 1, false, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->CombineVideoAndKeySurfaces(c.m_surfaceSources[0], c.m_surfaceSources[1], c.m_surfaceDestinations[0],
                                              0, 1);
     }},
    {"CombineVideoAndKeySurfacesDefault", 2, 1, false, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->CombineVideoAndKeySurfacesDefault(c.m_surfaceSources[0], c.m_surfaceSources[1],
                                                     c.m_surfaceDestinations[0], 0);
     }},
    {"ExtractVideoAndKeySurfaces", 1, 2, false, KZ_E_NOT_IMPLEMENTED,
     [](IKzQuorEngine* e, CopyContents& c) {
         // One source and two destinations, both of which must end with the error.
         return e->ExtractVideoAndKeySurfaces(c.m_surfaceSources[0], c.m_surfaceDestinations[0],
                                              c.m_surfaceDestinations[1], 0);
     }},
    // An audio engine index past the engine's first priority list (one entry here) is
    // refused before the copy engines, its contents completed all the same.
    {"CopyAudioSamplesOfAnEngineBeyondTheList", 1, 1, true, KZ_E_INVALID_PARAMETER,
     [](IKzQuorEngine* e, CopyContents& c) {
         // Differs from the CopyAudioSamples row only in the last argument: index 0 reaches the
         // copy engine, and index 1 is already past a list of one entry.
         return e->CopyAudioSamples(c.m_audioSources[0], c.m_audioDestinations[0], 1);
     }},
    {"MonoToMuxOfAnEngineBeyondTheList", 3, 1, true, KZ_E_INVALID_PARAMETER,
     [](IKzQuorEngine* e, CopyContents& c) {
         // The array form has to complete its three sources and its destination on this early
         // refusal too, not just the single-content form.
         return e->CopyAudioSamplesMonoToMux(c.m_audioSources.data(), 3, c.m_audioDestinations[0], nullptr, 0, 4);
     }},
    {"MuxToStereoOfAnEngineBeyondTheList", 1, 2, true, KZ_E_INVALID_PARAMETER,
     [](IKzQuorEngine* e, CopyContents& c) {
         // The largest 32-bit index, which would look like -1 to a signed comparison and slip
         // under the upper bound.
         return e->CopyAudioSamplesMuxToStereo(c.m_audioSources[0], c.m_audioDestinations.data(), 2, nullptr, 0,
                                               0xFFFFFFFF);
     }},
    {"ProcessAudioResamplerOfAnEngineBeyondTheList", 1, 1, true, KZ_E_INVALID_PARAMETER,
     [](IKzQuorEngine* e, CopyContents& c) {
         return e->ProcessAudioResampler(c.m_audioSources[0], c.m_audioDestinations[0], 0, nullptr, 1);
     }},
    // The arguments reach the copy engines unchanged: these answers depend on them.
    {"CopySurfaceWithoutDestination", 1, 0, false, KZ_E_INVALID_POINTER,
     [](IKzQuorEngine* e, CopyContents& c) {
         // The row has no destinations, so after the refusal only the source is checked: its
         // pending read must be taken back although the copy never had a target.
         return e->CopySurface(c.m_surfaceSources[0], nullptr, nullptr, nullptr, 0, 0);
     }},
    {"DeinterlaceWithAContext", 2, 1, false, KZ_E_INVALID_POLARITY,
     [](IKzQuorEngine* e, CopyContents& c) {
         // The LQ scaler copy reads the polarity of the frames (4, not 3) before the context.
         return e->DeinterlaceSurface(c.m_surfaceSources[0], c.m_surfaceSources[1], 0, c.m_surfaceDestinations[0], 0,
                                      c.m_surfaceSources[1], 1, 0);
     }},
    {"DeinterlaceOfOneWithoutContext", 2, 1, false, KZ_E_INVALID_POINTER,
     [](IKzQuorEngine* e, CopyContents& c) {
         // Compared with the DeinterlaceSurface row only the second-last argument changes, from 1
         // to 0, and the null context is refused all the same.
         return e->DeinterlaceSurface(c.m_surfaceSources[0], c.m_surfaceSources[1], 0, c.m_surfaceDestinations[0], 0,
                                      nullptr, 0, 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(EngineCopies, EngineCopyCompletionTest, testing::ValuesIn(kCopyCases),
                         [](const testing::TestParamInfo<SCopyCase>& info) { return info.param.name; });

// With no contents to complete, only the answers matter. Null contents must be tolerated by the
// completion step as well as refused by the copy engine.
TEST_F(EngineContentsTest, OperationsWithoutContentsAnswerTheCopyEngineManager)
{
    EXPECT_EQ(m_engine->CopySurface(nullptr, nullptr, nullptr, nullptr, 0, 0), KZ_E_INVALID_POINTER);
    // The count says 4 while the array is null, so the array must not be walked on the strength of
    // the count.
    EXPECT_EQ(m_engine->CopyAudioSamplesMonoToMux(nullptr, 4, nullptr, nullptr, 0, 0), KZ_E_INVALID_POINTER);
    EXPECT_EQ(m_engine->SetConversionOptions(nullptr), KZ_E_INVALID_PARAMETER);
    // A size of 16 is refused, while 12 passes the size check below and gets as far as
    // KZ_E_NOT_IMPLEMENTED.
    const SKzConversionOptions wrong{16, 0};
    EXPECT_EQ(m_engine->SetConversionOptions(&wrong), KZ_E_INVALID_STRUCTURE_SIZE);
    const SKzConversionOptions options{12, 0};
    EXPECT_EQ(m_engine->SetConversionOptions(&options), KZ_E_NOT_IMPLEMENTED);
    // Not a real object, only a non-null start value that makes the clearing of the output
    // visible.
    IUnknown* resampler = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(m_engine->CreateAudioResampler(nullptr, nullptr, &resampler, 0), KZ_E_NOT_IMPLEMENTED);
    EXPECT_EQ(resampler, nullptr);
    // Set again because the call above cleared it; otherwise the last check would pass without the
    // second call doing anything.
    resampler = reinterpret_cast<IUnknown*>(0x1);
    // Index 1 is past the engine's list, as in the copy cases, and the output is cleared on this
    // early refusal too.
    EXPECT_EQ(m_engine->CreateAudioResampler(nullptr, nullptr, &resampler, 1), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(resampler, nullptr);
}

}  // namespace
