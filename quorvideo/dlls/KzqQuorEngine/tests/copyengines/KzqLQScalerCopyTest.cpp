// The LQ scaler copy: the records of its copy, scaling and de-interlacing requests, the
// polarity rules and the de-interlacer context.
#include <cstring>

#include <KzResultCodes.h>
#include <gtest/gtest.h>

#include "KzqCopyTestSupport.h"
#include "copyengines/KzqLQScalerCopy.h"

namespace {

// Each test calls m_copy with surfaces made by m_f and then reads back the request that
// m_f.m_pDriverManager recorded, so records are checked field by field without a real driver.
// Where a call is refused, the tests look instead at the request count and at how the source and
// destination contents were completed. The parameterized suites below derive from this class to
// reuse the same setup.
class LQScalerCopyTest : public testing::Test
{
protected:
    LQScalerCopyTest() : m_copy(m_f.Engine(keKzqHasDriverManager)) {}

    // Must stay declared before m_copy: members are built in declaration order, and the
    // constructor of m_copy is given an engine that comes from m_f.
    CKzqCopyFixture m_f;
    CKzqLQScalerCopy m_copy;
};

// Used for reserved bytes and for whole structures that should be left empty. A size of zero
// counts as all zero.
bool AllZero(const void* bytes, size_t size)
{
    const auto* p = static_cast<const BYTE*>(bytes);
    for (size_t i = 0; i < size; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

TEST_F(LQScalerCopyTest, TheCopyRecordHoldsTheDescriptionsAndTheReorderedRectangles)
{
    IKzSurface* source = m_f.Source(5);
    IKzSurface* destination = m_f.Destination(5);
    // The eight coordinates of the two rectangles all differ, so any swapped pair of fields shows
    // up. The caller's order is left, top, right, bottom: {1, 2, 30, 14} has to arrive as top 2,
    // bottom 14, left 1, right 30.
    const SKzSurfaceRectangle from{1, 2, 30, 14};
    const SKzSurfaceRectangle to{4, 3, 60, 12};
    EXPECT_EQ(m_copy.CopySurface(source, &from, destination, &to, 8, 9), S_OK);
    ULONG device = 0;
    ULONG code = 0;
    const SKzqLQScalerCopyRecord r = m_f.m_pDriverManager->Only<SKzqLQScalerCopyRecord>(&device, &code);
    EXPECT_EQ(device, 6u);
    EXPECT_EQ(code, 0xA0002800u);
    // Pins the size the record reports about itself, so a field added to or dropped from the
    // structure is noticed here.
    EXPECT_EQ(r.dwSize, 352u);
    EXPECT_TRUE(KzqSameBytes(r.sSource, KzqBufferDescriptionOf(source)));
    EXPECT_TRUE(KzqSameBytes(r.sDestination, KzqBufferDescriptionOf(destination)));
    EXPECT_EQ(r.dwZero1, 0u);
    EXPECT_EQ(r.dwZero2, 0u);
    EXPECT_EQ(r.sSourceRectangle.top, 2);
    EXPECT_EQ(r.sSourceRectangle.bottom, 14);
    EXPECT_EQ(r.sSourceRectangle.left, 1);
    EXPECT_EQ(r.sSourceRectangle.right, 30);
    EXPECT_EQ(r.sDestinationRectangle.top, 3);
    EXPECT_EQ(r.sDestinationRectangle.bottom, 12);
    EXPECT_EQ(r.sDestinationRectangle.left, 4);
    EXPECT_EQ(r.sDestinationRectangle.right, 60);
    // A request that was sent leaves both contents pending; the tests of refused calls expect them
    // completed instead.
    KzqExpectPending(source, destination);
}

TEST_F(LQScalerCopyTest, ScalingSendsModeOneWithTheCallersParameters)
{
    // The third argument is the polarity. 3 to 1 is neither a match nor a pair of a field with
    // polarity 4, yet ScaleSurface accepts it, so the rule tested for ScaleSurfaceWithPolarity is
    // not applied here.
    IKzSurface* source = m_f.Source(5, 5, 3);
    IKzSurface* destination = m_f.Destination(5, 5, 1);
    const ULONG values[5] = {11, 12, 13, 14, 15};
    const SKzSurfaceRectangle whole{0, 0, 64, 16};
    EXPECT_EQ(m_copy.ScaleSurface(source, &whole, 21, destination, &whole, 22, 23, values, 99), S_OK);
    ULONG code = 0;
    const SKzqLQScalerProcessRecord r = m_f.m_pDriverManager->Only<SKzqLQScalerProcessRecord>(nullptr, &code);
    EXPECT_EQ(code, 0xA0002808u);
    EXPECT_EQ(r.dwSize, 400u);
    EXPECT_EQ(r.bMode, 1);
    EXPECT_TRUE(AllZero(r.abZero1, sizeof(r.abZero1)));
    EXPECT_TRUE(KzqSameBytes(r.sSource, KzqBufferDescriptionOf(source)));
    EXPECT_TRUE(KzqSameBytes(r.sDestination, KzqBufferDescriptionOf(destination)));
    EXPECT_EQ(r.sSourceRectangle.bottom, 16);
    EXPECT_EQ(r.sSourceRectangle.right, 64);
    // The three values come from separate places in the call: 21 follows the source rectangle, 22
    // and 23 follow the destination rectangle.
    EXPECT_EQ(r.aulP[0], 21u);
    EXPECT_EQ(r.aulP[1], 22u);
    EXPECT_EQ(r.aulP[2], 23u);
    // The flag tells that the caller passed an array. With a null array, as in the next test, the
    // flag is 0 and the values are zeros.
    EXPECT_EQ(r.bExtraValues, 1);
    EXPECT_EQ(std::memcmp(r.aulExtraValues, values, sizeof(values)), 0);
    // The caller has no say in these in mode one: ScaleSurface takes no such arguments, and the
    // record still carries 1, 1, 0.
    EXPECT_EQ(r.aulQ[0], 1u);
    EXPECT_EQ(r.aulQ[1], 1u);
    EXPECT_EQ(r.aulQ[2], 0u);
}

TEST_F(LQScalerCopyTest, ScalingWithPolaritySendsModeZeroWithTheCallersQ)
{
    EXPECT_EQ(m_copy.ScaleSurfaceWithPolarity(m_f.Source(5, 5, 1), nullptr, m_f.Destination(5, 5, 4), nullptr,
                                              nullptr, 31, 32, 33, 99),
              S_OK);
    const SKzqLQScalerProcessRecord r = m_f.m_pDriverManager->Only<SKzqLQScalerProcessRecord>();
    EXPECT_EQ(r.bMode, 0);
    // This entry point has no arguments for aulP, so the fields must be zero and not left over
    // from anything else.
    EXPECT_EQ(r.aulP[0], 0u);
    EXPECT_EQ(r.aulP[1], 0u);
    EXPECT_EQ(r.aulP[2], 0u);
    EXPECT_EQ(r.bExtraValues, 0);
    EXPECT_TRUE(AllZero(r.aulExtraValues, sizeof(r.aulExtraValues)));
    EXPECT_EQ(r.aulQ[0], 31u);
    EXPECT_EQ(r.aulQ[1], 32u);
    EXPECT_EQ(r.aulQ[2], 33u);
    // A null rectangle is the whole surface.
    EXPECT_EQ(r.sSourceRectangle.bottom, 16);
    EXPECT_EQ(r.sDestinationRectangle.right, 64);
}

// One source and destination polarity, with the verdict expected from ScaleSurfaceWithPolarity.
struct SPolarityPair
{
    ULONG source, destination;
    bool accepted;
};

class LQScalerPolarityTest : public LQScalerCopyTest, public testing::WithParamInterface<SPolarityPair>
{
};

TEST_P(LQScalerPolarityTest, PolaritiesMustMatchOrGoBetweenAFieldAndPolarityFour)
{
    const SPolarityPair& p = GetParam();
    IKzSurface* source = m_f.Source(5, 5, p.source);
    IKzSurface* destination = m_f.Destination(5, 5, p.destination);
    const HRESULT hr = m_copy.ScaleSurfaceWithPolarity(source, nullptr, destination, nullptr, nullptr, 0, 0, 0, 0);
    // An accepted pair needs no look at the contents; it is enough that exactly one request went
    // out.
    if (p.accepted) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), 1u);
        return;
    }
    EXPECT_EQ(hr, KZ_E_INVALID_POLARITY);
    EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), 0u);
    // No request was sent, so no driver will finish these contents. The refusal has to complete
    // them itself, with the error recorded on the destination.
    KzqExpectRead(source);
    KzqExpectWritten(destination, KZ_E_INVALID_POLARITY);
}

// Polarities 1 and 2 are the fields. 1 to 4 and 4 to 2 cover both directions of the exception, and
// 5 to 5 shows that equal values pass. 3 to 4 fails because 3 is not a field, and 1 to 2 because
// two different fields don't match.
INSTANTIATE_TEST_SUITE_P(Pairs, LQScalerPolarityTest,
                         testing::Values(SPolarityPair{3, 3, true}, SPolarityPair{1, 4, true},
                                         SPolarityPair{4, 2, true}, SPolarityPair{5, 5, true},
                                         SPolarityPair{1, 2, false}, SPolarityPair{3, 4, false},
                                         SPolarityPair{2, 5, false}),
                         [](const testing::TestParamInfo<SPolarityPair>& info) {
                             // Test names must be unique and hold no punctuation, hence names such
                             // as From1To4. A pair listed twice would clash.
                             return "From" + std::to_string(info.param.source) + "To" +
                                    std::to_string(info.param.destination);
                         });

// --- de-interlacing ---

TEST_F(LQScalerCopyTest, DeinterlacingOneSourceDescribesNoSecond)
{
    // The second argument is the work value the context hands out; it has to turn up unchanged in
    // ulWorkValue.
    CKzqTestDeInterlacerContext context(S_OK, 0x5A5A0000);
    IKzSurface* source = m_f.Source(5, 5, 3);
    IKzSurface* destination = m_f.Destination(5, 5, 1);
    EXPECT_EQ(m_copy.DeinterlaceSurface(source, nullptr, 41, destination, 42, &context, 0, 99), S_OK);
    ULONG device = 0;
    ULONG code = 0;
    const SKzqDeinterlaceRecord r = m_f.m_pDriverManager->Only<SKzqDeinterlaceRecord>(&device, &code);
    // The code equals that of the plain copy, which goes to device 6. The device number is what
    // tells the two requests apart.
    EXPECT_EQ(device, 10u);
    EXPECT_EQ(code, 0xA0002800u);
    EXPECT_EQ(r.dwSize, 488u);
    EXPECT_TRUE(KzqSameBytes(r.sFirstSource, KzqBufferDescriptionOf(source)));
    EXPECT_TRUE(AllZero(&r.sSecondSource, sizeof(r.sSecondSource)));
    EXPECT_TRUE(KzqSameBytes(r.sDestination, KzqBufferDescriptionOf(destination)));
    // The one argument 41 fills two fields of the record, while 42 fills a single one.
    EXPECT_EQ(r.ulParameterA, 41u);
    EXPECT_EQ(r.ulParameterARepeated, 41u);
    EXPECT_EQ(r.ulParameterB, 42u);
    EXPECT_EQ(r.ulWorkValue, 0x5A5A0000u);
    EXPECT_EQ(r.ulMode, 0u);
    EXPECT_EQ(r.dwZero, 0u);
}

TEST_F(LQScalerCopyTest, DeinterlacingTwoSourcesDescribesBoth)
{
    CKzqTestDeInterlacerContext context(S_OK, 7);
    IKzSurface* second = m_f.Source(5, 5, 3);
    EXPECT_EQ(m_copy.DeinterlaceSurface(m_f.Source(5, 5, 3), second, 0, m_f.Destination(5), 0, &context, 1, 0),
              S_OK);
    const SKzqDeinterlaceRecord r = m_f.m_pDriverManager->Only<SKzqDeinterlaceRecord>();
    EXPECT_TRUE(KzqSameBytes(r.sSecondSource, KzqBufferDescriptionOf(second)));
    EXPECT_EQ(r.ulMode, 1u);
}

// A de-interlacing call that must stop before the driver is asked. The expected code is both the
// return value and the error left on the destination.
struct SDeinterlaceStop
{
    const char* name;
    ULONG firstPolarity, secondPolarity;
    ULONG mode;
    bool engineContext;  // otherwise a surface stands as the context
    // What the test context answers when engineContext is true. Otherwise that context is built
    // but not passed, and this value has no effect.
    HRESULT contextAnswer;
    HRESULT expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Failures then show the case name instead of a dump of bytes.
void PrintTo(const SDeinterlaceStop& c, std::ostream* os)
{
    *os << c.name;
}

class LQScalerDeinterlaceStopTest : public LQScalerCopyTest, public testing::WithParamInterface<SDeinterlaceStop>
{
};

TEST_P(LQScalerDeinterlaceStopTest, CompletesTheThreeContentsWithTheFailure)
{
    const SDeinterlaceStop& c = GetParam();
    CKzqTestDeInterlacerContext own(c.contextAnswer, 1);
    IKzSurface* first = m_f.Source(5, 5, c.firstPolarity);
    IKzSurface* second = m_f.Source(5, 5, c.secondPolarity);
    IKzSurface* destination = m_f.Destination(5);
    // Both branches need the same pointer type, and the inner cast settles through which interface
    // the context's IUnknown is reached.
    IUnknown* context = c.engineContext ? static_cast<IUnknown*>(static_cast<IKzqDeInterlacerContextPrivate*>(&own))
                                        : static_cast<IUnknown*>(m_f.Surface(1));
    EXPECT_EQ(m_copy.DeinterlaceSurface(first, second, 0, destination, 0, context, c.mode, 0), c.expected);
    EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), 0u);
    KzqExpectRead(first);
    KzqExpectRead(second);
    KzqExpectWritten(destination, c.expected);
}

// The first three rows start from a call that works (both polarities 3, mode 1, a good context)
// and spoil one thing each. The last row uses mode 0, which shows that the context is checked in
// that mode too.
const SDeinterlaceStop kDeinterlaceStops[] = {
    {"FirstSourceAField", 1, 3, 1, true, S_OK, KZ_E_INVALID_POLARITY},
    {"SecondSourceAFieldInModeOne", 3, 2, 1, true, S_OK, KZ_E_INVALID_POLARITY},
    {"ContextWithoutWorkBuffer", 3, 3, 1, true, KZ_E_OUT_OF_MEMORY, KZ_E_OUT_OF_MEMORY},
    {"ContextNotTheEngines", 3, 3, 0, false, S_OK, KZ_E_INVALID_PARAMETER},
};

INSTANTIATE_TEST_SUITE_P(Stops, LQScalerDeinterlaceStopTest, testing::ValuesIn(kDeinterlaceStops),
                         [](const testing::TestParamInfo<SDeinterlaceStop>& info) { return info.param.name; });

TEST_F(LQScalerCopyTest, ASecondSourceWithoutMemoryStopsModeOneOnly)
{
    CKzqTestDeInterlacerContext context(S_OK, 1);
    IKzSurface* first = m_f.Source(5);
    IKzSurface* alias = m_f.EmptyAlias();
    // KzqExpectRead below looks for a finished read, so the alias needs a pending one first. The
    // alias used for mode 0 is not checked that way and goes without.
    alias->IncrementReadCount();
    IKzSurface* destination = m_f.Destination(5);
    EXPECT_EQ(m_copy.DeinterlaceSurface(first, alias, 0, destination, 0, &context, 1, 0), KZ_E_FAIL);
    KzqExpectRead(first);
    KzqExpectRead(alias);
    KzqExpectWritten(destination, KZ_E_FAIL);
    // In mode 0 it is described as zeros.
    IKzSurface* other = m_f.EmptyAlias();
    EXPECT_EQ(m_copy.DeinterlaceSurface(m_f.Source(5), other, 0, m_f.Destination(5), 0, &context, 0, 0), S_OK);
    const SKzqDeinterlaceRecord r = m_f.m_pDriverManager->Only<SKzqDeinterlaceRecord>();
    EXPECT_TRUE(AllZero(&r.sSecondSource, sizeof(r.sSecondSource)));
}

TEST_F(LQScalerCopyTest, ARefusedDeinterlaceCompletesEveryContent)
{
    // The refusal comes from the driver after the engine's own checks have passed. Its code must
    // reach the caller unchanged, and both sources and the destination must be completed just as
    // in the earlier stops.
    m_f.m_pDriverManager->Refuse(0xA0002800, KZ_E_DEVICE_NOT_PRESENT);
    CKzqTestDeInterlacerContext context(S_OK, 1);
    IKzSurface* first = m_f.Source(5);
    IKzSurface* second = m_f.Source(5);
    IKzSurface* destination = m_f.Destination(5);
    EXPECT_EQ(m_copy.DeinterlaceSurface(first, second, 0, destination, 0, &context, 1, 0), KZ_E_DEVICE_NOT_PRESENT);
    KzqExpectRead(first);
    KzqExpectRead(second);
    KzqExpectWritten(destination, KZ_E_DEVICE_NOT_PRESENT);
}

}  // namespace
