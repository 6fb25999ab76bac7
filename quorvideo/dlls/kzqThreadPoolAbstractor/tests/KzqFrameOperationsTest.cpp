// Every compression and decompression kind on the whole road: surfaces from the engine's
// pool, the operation taken from its pool, prepared with aliases and cued, the test codec
// run on the serializer's thread, the outputs complete and every surface home again. Then
// codec failures, the sets of outputs the group kinds accept and refuse, and the key.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <KzResultCodes.h>

#include "KzqOperationTestSupport.h"
#include "operations/KzqFrameCompressionOperations.h"
#include "operations/KzqFrameDecompressionOperations.h"

namespace {

// Fill writes kValue + i into input i, and the tests expect output i of a decompression to begin
// with kValue + i. Output 2, for example, must begin with 0x32, so swapped outputs show up as a
// wrong byte.
constexpr BYTE kValue = 0x30;

// Stand-ins the codec only receives.
class CKzqTestSettings : public CKzLightUnknown, public IKzEffectSettings
{
public:
    CKzqTestSettings() : CKzLightUnknown(u"CKzqTestSettings", nullptr) {}
    KZ_DECLARE_IUNKNOWN
};

class CKzqTestDescriptor : public CKzLightUnknown, public IKzGroupOfPicturesDescriptor
{
public:
    CKzqTestDescriptor() : CKzLightUnknown(u"CKzqTestDescriptor", nullptr) {}
    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP GetInfo(SKzGOPInfo*) override { return S_OK; }
};

// What one request gives: its inputs, its outputs (in the fill call's order, empty where
// the case leaves one out) and the objects that are only passed on.
struct SKzqRequest
{
    // In the order in which the cue functions pass them. They index both vectors without a check,
    // so in and out need as many entries as the kind has inputs and outputs.
    std::vector<IKzSurface*> in;
    std::vector<IKzSurface*> out;
    IKzcCodecFx* codec = nullptr;
    IKzAvContentPool* aliases = nullptr;
    IKzProcessorSerializer* serializer = nullptr;
    // Null except for the group kinds, where Fill takes a surface whose write is still pending.
    IKzSurface* openGroup = nullptr;
    IKzGroupOfPicturesDescriptor* descriptor = nullptr;
    IKzGroupOfPicturesDescriptor* openDescriptor = nullptr;
    IKzEffectSettings* settings[2] = {};
};

// Not zero, so that an index lost on its way to the codec differs from a default value.
constexpr INT kFrameIndex = 7;

// Makes a pool for this single request and takes the operation from it. The argument types are
// deduced, so the arguments must come in the order and with the pointer types that the operation's
// prepare call expects.
template <class TOperation, class... TArguments>
HRESULT Cue(const WCHAR* poolName, IKzProcessorSerializer* serializer, TArguments... arguments)
{
    IKzPoolManager* pool = CreateOperationPool<TOperation>(poolName, KZQ_OPERATION_POOL_COUNT);
    if (pool == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = KzqCueOperation<TOperation>(pool, serializer, arguments...);
    pool->Release(); // the pool lives on while its operation is out
    return hr;
}

// One row of the table that drives the tests: how many surfaces to make for a kind, how to cue it,
// and what the test codec must have recorded afterwards.
struct SKzqKind
{
    const char* name;
    // The number the test codec records for the method it was called through. It tells a kind that
    // reached the wrong codec method from one that reached its own.
    int slot;
    int inputs;
    // Also the number of aliases the codec must receive when no output is left out.
    int outputs;
    // Chooses the expected first byte of the outputs: the test codec's mark for a compression,
    // kValue + i for a decompression.
    bool compress;
    bool group;
    // How many of the two settings the kind passes on. The codec must record null for the others,
    // so 1 means a first pointer and a null second one.
    int settings;
    // Cues the request and returns the result of the cueing only. A codec failure does not come
    // back here; it is read from the outputs.
    std::function<HRESULT(SKzqRequest&)> cue;
    // The outputs (bit i: output i) that the kind writes as second fields: their pixels
    // begin one row into the surface.
    ULONG secondFields = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the bytes of the struct.
void PrintTo(const SKzqKind& kind, std::ostream* os)
{
    *os << kind.name;
}

// Expands to five arguments, the leading ones of every group kind after the serializer: the input,
// its descriptor, the open group, that group's descriptor and the frame index. The outputs follow
// it.
#define KZQ_G(r) r.in[0], r.descriptor, r.openGroup, r.openDescriptor, kFrameIndex

// The table is built on the first call and never changed afterwards, so references to its rows,
// such as those KindNamed returns, stay valid until the program ends.
const std::vector<SKzqKind>& Kinds()
{
    static const std::vector<SKzqKind> kinds = {
        {"CKzqCompressFrameOperation", 3, 1, 1, true, false, 0,
         [](SKzqRequest& r) {
             return Cue<CKzqCompressFrameOperation>(u"CKzqCodecAbstractor::CompressFrame", r.serializer, r.in[0],
                                                    r.out[0], r.codec, r.aliases);
         }},
        {"CKzqCompressFieldsOperation", 5, 2, 1, true, false, 0,
         [](SKzqRequest& r) {
             return Cue<CKzqCompressFieldsOperation>(u"CKzqCodecAbstractor::CompressFields", r.serializer, r.in[0],
                                                     r.in[1], r.out[0], r.codec, r.aliases);
         }},
        {"CKzqCompressFrameAndVbiOperation", 14, 2, 1, true, false, 0,
         [](SKzqRequest& r) {
             return Cue<CKzqCompressFrameAndVbiOperation>(u"CKzqCodecAbstractor::CompressFrameAndVbi", r.serializer,
                                                          r.in[0], r.in[1], r.out[0], r.codec, r.aliases);
         }},
        {"CKzqCompressFieldsAndVbiOperation", 16, 4, 1, true, false, 0,
         [](SKzqRequest& r) {
             return Cue<CKzqCompressFieldsAndVbiOperation>(u"CKzqCodecAbstractor::CompressFieldsAndVbi", r.serializer,
                                                           r.in[0], r.in[1], r.in[2], r.in[3], r.out[0], r.codec,
                                                           r.aliases);
         }},
        {"CKzqDecompressFrameOperation", 4, 1, 1, false, false, 0,
         [](SKzqRequest& r) {
             return Cue<CKzqDecompressFrameOperation>(u"CKzqCodecAbstractor::DecompressFrame", r.serializer, r.in[0],
                                                      r.out[0], r.codec, r.aliases);
         }},
        {"CKzqDecompressFieldsOperation", 6, 1, 2, false, false, 0,
         [](SKzqRequest& r) {
             return Cue<CKzqDecompressFieldsOperation>(u"CKzqCodecAbstractor::DecompressFields", r.serializer,
                                                       r.in[0], r.out[0], r.out[1], r.codec, r.aliases);
         }},
        {"CKzqDecompressFrameAndVbiOperation", 15, 1, 2, false, false, 0,
         [](SKzqRequest& r) {
             return Cue<CKzqDecompressFrameAndVbiOperation>(u"CKzqCodecAbstractor::DecompressFrameAndVbi",
                                                            r.serializer, r.in[0], r.out[0], r.out[1], r.codec,
                                                            r.aliases);
         }},
        {"CKzqDecompressFieldsAndVbiOperation", 17, 1, 4, false, false, 0,
         [](SKzqRequest& r) {
             // The trailing 0xC sets bits 2 and 3, so outputs 2 and 3 are the second-field ones
             // and their pixels are looked for in row 1, while outputs 0 and 1 are read from row
             // 0.
             return Cue<CKzqDecompressFieldsAndVbiOperation>(u"CKzqCodecAbstractor::DecompressFieldsAndVbi",
                                                             r.serializer, r.in[0], r.out[0], r.out[1], r.out[2],
                                                             r.out[3], r.codec, r.aliases);
         },
         0xC},
        {"CKzqDecompressFrameFxOperation", 20, 1, 1, false, false, 1,
         [](SKzqRequest& r) {
             // The Fx kinds take their settings between the outputs and the codec, one for each
             // output.
             return Cue<CKzqDecompressFrameFxOperation>(u"CKzqCodecAbstractor::DecompressFrameFx", r.serializer,
                                                        r.in[0], r.out[0], r.settings[0], r.codec, r.aliases);
         }},
        {"CKzqDecompressFieldsFxOperation", 21, 1, 2, false, false, 2,
         [](SKzqRequest& r) {
             return Cue<CKzqDecompressFieldsFxOperation>(u"CKzqCodecAbstractor::DecompressFieldsFx", r.serializer,
                                                         r.in[0], r.out[0], r.out[1], r.settings[0], r.settings[1],
                                                         r.codec, r.aliases);
         }},
        {"CKzqDecompressFrameFromGOPOperation", 12, 1, 1, false, true, 0,
         [](SKzqRequest& r) {
             return Cue<CKzqDecompressFrameFromGOPOperation>(u"CKzqCodecAbstractor::DecompressFrameFromGOP",
                                                             r.serializer, KZQ_G(r), r.out[0], r.codec, r.aliases);
         }},
        {"CKzqDecompressFieldsFromGOPOperation", 13, 1, 2, false, true, 0,
         [](SKzqRequest& r) {
             return Cue<CKzqDecompressFieldsFromGOPOperation>(u"CKzqCodecAbstractor::DecompressFieldsFromGOP",
                                                              r.serializer, KZQ_G(r), r.out[0], r.out[1], r.codec,
                                                              r.aliases);
         }},
        {"CKzqDecompressFrameAndVBIFromGOPOperation", 18, 1, 2, false, true, 0,
         [](SKzqRequest& r) {
             return Cue<CKzqDecompressFrameAndVBIFromGOPOperation>(u"CKzqCodecAbstractor::DecompressFrameAndVBIFromGOP",
                                                                   r.serializer, KZQ_G(r), r.out[0], r.out[1],
                                                                   r.codec, r.aliases);
         }},
        {"CKzqDecompressFieldsAndVBIFromGOPOperation", 19, 1, 4, false, true, 0,
         [](SKzqRequest& r) {
             // The outputs pair up differently here than in the kind without a group: 0 goes with
             // 2 and 1 with 3, as the accepted and refused sets below show. Keep this order when
             // editing either table of sets.
             return Cue<CKzqDecompressFieldsAndVBIFromGOPOperation>(
                 u"CKzqCodecAbstractor::DecompressFieldsAndVBIFromGOP", r.serializer, KZQ_G(r), r.out[0], r.out[1],
                 r.out[2], r.out[3], r.codec, r.aliases);
         }},
        {"CKzqDecompressFrameFXFromGOPOperation", 22, 1, 1, false, true, 1,
         [](SKzqRequest& r) {
             return Cue<CKzqDecompressFrameFXFromGOPOperation>(u"CKzqCodecAbstractor::DecompressFrameFXFromGOP",
                                                               r.serializer, KZQ_G(r), r.out[0], r.settings[0],
                                                               r.codec, r.aliases);
         }},
        {"CKzqDecompressFieldsFXFromGOPOperation", 23, 1, 2, false, true, 2,
         [](SKzqRequest& r) {
             return Cue<CKzqDecompressFieldsFXFromGOPOperation>(u"CKzqCodecAbstractor::DecompressFieldsFXFromGOP",
                                                                r.serializer, KZQ_G(r), r.out[0], r.out[1],
                                                                r.settings[0], r.settings[1], r.codec, r.aliases);
         }},
    };
    return kinds;
}

// Looks a row up by its exact name, for the tests whose parameters carry only the kind's name.
const SKzqKind& KindNamed(const std::string& name)
{
    for (const SKzqKind& kind : Kinds())
        if (name == kind.name)
            return kind;
    // There is no row to return a reference to, so a misspelled name in a parameter table ends the
    // test with a message that shows it.
    throw std::runtime_error("no kind " + name);
}

// Holds one request and the objects it points to. A test fills the request, may replace its
// serializer or alias pool, and cues it; TearDown then checks that its surfaces went back to their
// pool.
class FrameOperations : public CKzqOperationTest
{
protected:
    void SetUp() override
    {
        // Must come first: the codec, alias pool and serializer copied below are members of the
        // base class.
        CKzqOperationTest::SetUp();
        m_oRequest.codec = m_pCodec;
        m_oRequest.aliases = m_pAliases;
        // The default runs operations on a thread of its own. Tests that must show nothing was
        // cued put m_pSerializer here instead, whose Cued() they can read.
        m_oRequest.serializer = m_pProcessorSerializer;
        m_oRequest.descriptor = &m_oDescriptor;
        m_oRequest.openDescriptor = &m_oOpenDescriptor;
        m_oRequest.settings[0] = &m_aoSettings[0];
        m_oRequest.settings[1] = &m_aoSettings[1];
    }
    void TearDown() override
    {
        // The list can hold nulls: for outputs a case left out, and for the open group of a kind
        // that has none.
        std::vector<IKzSurface*> surfaces = m_oRequest.in;
        surfaces.insert(surfaces.end(), m_oRequest.out.begin(), m_oRequest.out.end());
        surfaces.push_back(m_oRequest.openGroup);
        // Without a surface pool there is nothing to check.
        if (m_pSurfaces != nullptr) {
            EXPECT_TRUE(AllHome(surfaces));
        }
        // Comes last, since the check above still works with the base class's surface pool.
        CKzqOperationTest::TearDown();
    }

    // Written inputs and fresh outputs for the kind; given[i] false leaves output i out.
    void Fill(const SKzqKind& kind, const std::vector<bool>& given = {})
    {
        // Each input gets a byte of its own: four inputs begin with 0x30, 0x31, 0x32 and 0x33.
        for (int i = 0; i < kind.inputs; ++i)
            m_oRequest.in.push_back(CompressedSurface(static_cast<BYTE>(kValue + i)));
        // A left-out output stays in the vector as null, so the index of the others still matches
        // their place in the cue call. An empty list means all outputs; any other list needs an
        // entry for each output of the kind. The outputs get the stamps 1000, 1001 and so on.
        for (int i = 0; i < kind.outputs; ++i)
            m_oRequest.out.push_back(given.empty() || given[i] ? TakeSurface(1000 + i) : nullptr);
        // Whoever fills a group kind must call SignalWriteCompletion on this surface before the
        // test ends, because its write is left pending here.
        if (kind.group)
            m_oRequest.openGroup = CompressedSurface(0x70, true); // still being written
    }

    // Keeps plain pointers, among them the addresses of the members below, which live as long as
    // the fixture.
    SKzqRequest m_oRequest;
    CKzqTestDescriptor m_oDescriptor;
    CKzqTestDescriptor m_oOpenDescriptor;
    CKzqTestSettings m_aoSettings[2];
};

class EveryKind : public FrameOperations, public testing::WithParamInterface<SKzqKind>
{
};

// S_OK from the cue only says that the operation was accepted. The outputs are therefore waited
// for first, and only then are their bytes and the codec's record read.
TEST_P(EveryKind, RunsOnTheSerializerThreadAndCompletesItsOutputs)
{
    const SKzqKind& kind = GetParam();
    Fill(kind);
    ASSERT_EQ(kind.cue(m_oRequest), S_OK);
    for (int i = 0; i < kind.outputs; ++i) {
        ASSERT_TRUE(WaitWritten(m_oRequest.out[i])) << "output " << i;
        EXPECT_EQ(LastError(m_oRequest.out[i]), S_OK);
        // The request raises a write on each output. A count of zero shows that it was taken down
        // again, and not just that the waiters were woken.
        EXPECT_EQ(WriteCount(m_oRequest.out[i]), 0);
        // With 0xC, output 2 gives 0xC & 4 = 4 and so row 1, while output 1 gives 0xC & 2 = 0 and
        // so row 0.
        const ULONG row = (kind.secondFields & (1u << i)) != 0 ? 1 : 0;
        EXPECT_EQ(FirstByte(m_oRequest.out[i], row), kind.compress ? kKzqTestMark[0] : kValue + i) << "output " << i;
    }
    const std::vector<SKzqCodecCall> calls = m_pCodec->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, kind.slot);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id()); // the serializer's executor
    // The codec is handed aliases made from the alias pool, one for each output.
    EXPECT_EQ(calls[0].aliases, static_cast<ULONG>(kind.outputs));
    if (kind.group) {
        EXPECT_EQ(calls[0].descriptor, &m_oDescriptor);
        // The open group is passed on as the surface itself, not as an alias.
        EXPECT_EQ(calls[0].openGroup, m_oRequest.openGroup);
        EXPECT_EQ(calls[0].openDescriptor, &m_oOpenDescriptor);
        EXPECT_EQ(calls[0].frameIndex, kFrameIndex);
    }
    EXPECT_EQ(calls[0].firstSettings, kind.settings >= 1 ? &m_aoSettings[0] : nullptr);
    EXPECT_EQ(calls[0].secondSettings, kind.settings >= 2 ? &m_aoSettings[1] : nullptr);
    // Signalled only now, after the outputs were seen complete: the operation must run while the
    // open group is still being written. An operation that waited for that surface would fail at
    // WaitWritten above.
    if (kind.group)
        m_oRequest.openGroup->SignalWriteCompletion();
}

TEST_P(EveryKind, ACodecFailureIsOnEachOutputWhenItCompletes)
{
    const SKzqKind& kind = GetParam();
    constexpr HRESULT kFailure = KZ_E_INVALID_PARAMETER;
    // Set before the cue, because the codec may run on the other thread as soon as the operation
    // is cued.
    m_pCodec->m_hrAnswer = kFailure;
    Fill(kind);
    // Still S_OK, as the codec's answer is not part of the cue's result.
    ASSERT_EQ(kind.cue(m_oRequest), S_OK);
    for (int i = 0; i < kind.outputs; ++i) {
        // A failed output must complete too, or whoever waits for it would never wake.
        ASSERT_TRUE(WaitWritten(m_oRequest.out[i])) << "output " << i;
        EXPECT_EQ(LastError(m_oRequest.out[i]), kFailure) << "output " << i;
        EXPECT_EQ(WriteCount(m_oRequest.out[i]), 0);
    }
    if (kind.group)
        m_oRequest.openGroup->SignalWriteCompletion();
}

// The kind names become part of the test names, so they must be unique and consist of characters
// GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(FrameCodec, EveryKind, testing::ValuesIn(Kinds()),
                         [](const testing::TestParamInfo<SKzqKind>& info) { return std::string(info.param.name); });

// The sets of outputs that a kind refuses: nothing is cued and no output is touched.
struct SKzqRefusal
{
    // Used as the test's name, so it must be unique within its suite and made of letters and
    // digits.
    const char* label;
    const char* kind;
    // One entry for each output of the kind, in the order of the cue call; false leaves that
    // output out.
    std::vector<bool> given;
};

void PrintTo(const SKzqRefusal& refusal, std::ostream* os)
{
    *os << refusal.label;
}

class RefusedOutputs : public FrameOperations, public testing::WithParamInterface<SKzqRefusal>
{
};

TEST_P(RefusedOutputs, AreRefusedBeforeAnyOutputIsTouched)
{
    const SKzqKind& kind = KindNamed(GetParam().kind);
    // Replaced before the cue, so that the count of cued operations can be read below.
    m_oRequest.serializer = m_pSerializer;
    Fill(kind, GetParam().given);
    EXPECT_EQ(kind.cue(m_oRequest), KZ_E_INVALID_POINTER);
    for (IKzSurface* output : m_oRequest.out)
        if (output != nullptr) {
            // Zero writes and no error show that the whole set was checked before the first output
            // was raised.
            EXPECT_EQ(WriteCount(output), 0);
            EXPECT_EQ(LastError(output), S_OK);
        }
    EXPECT_EQ(m_pSerializer->Cued(), 0u);
    EXPECT_EQ(m_pCodec->Calls().size(), 0u);
    if (kind.group)
        m_oRequest.openGroup->SignalWriteCompletion();
}

// The group kind with frame and VBI needs both outputs, and the one with fields needs at least
// one. Fields and VBI needs whole pairs, 0 with 2 or 1 with 3: {true, false, false, true} has two
// outputs but no pair, and three outputs leave one pair broken. The last three rows are kinds
// without a group, which refuse a missing output.
INSTANTIATE_TEST_SUITE_P(
    GroupKinds, RefusedOutputs,
    testing::Values(
        SKzqRefusal{"FieldsNeither", "CKzqDecompressFieldsFromGOPOperation", {false, false}},
        SKzqRefusal{"FrameWithoutVbi", "CKzqDecompressFrameAndVBIFromGOPOperation", {true, false}},
        SKzqRefusal{"VbiWithoutFrame", "CKzqDecompressFrameAndVBIFromGOPOperation", {false, true}},
        SKzqRefusal{"FieldsAndVbiNone", "CKzqDecompressFieldsAndVBIFromGOPOperation", {false, false, false, false}},
        SKzqRefusal{"FieldsAndVbiThreeOfFour", "CKzqDecompressFieldsAndVBIFromGOPOperation", {true, true, true, false}},
        SKzqRefusal{"FieldsAndVbiPairAndOne", "CKzqDecompressFieldsAndVBIFromGOPOperation", {false, true, true, true}},
        SKzqRefusal{"FieldsAndVbiBothFields", "CKzqDecompressFieldsAndVBIFromGOPOperation", {true, true, false, false}},
        SKzqRefusal{"FieldsAndVbiCrossedPair", "CKzqDecompressFieldsAndVBIFromGOPOperation", {true, false, false, true}},
        SKzqRefusal{"FrameWithoutOutput", "CKzqDecompressFrameOperation", {false}},
        SKzqRefusal{"FieldsWithOneField", "CKzqDecompressFieldsOperation", {true, false}},
        SKzqRefusal{"CompressWithoutOutput", "CKzqCompressFieldsAndVbiOperation", {false}}),
    [](const testing::TestParamInfo<SKzqRefusal>& info) { return std::string(info.param.label); });

// The sets a group kind accepts besides all of them: only the given outputs are taken,
// completed and passed as aliases.
class AcceptedOutputs : public FrameOperations, public testing::WithParamInterface<SKzqRefusal>
{
};

// The byte follows the output's place in the call and not its rank among the given ones: with only
// the second field given, output 1 must begin with 0x31.
TEST_P(AcceptedOutputs, CompleteOnlyTheGivenOutputs)
{
    const SKzqKind& kind = KindNamed(GetParam().kind);
    Fill(kind, GetParam().given);
    ASSERT_EQ(kind.cue(m_oRequest), S_OK);
    ULONG given = 0;
    for (int i = 0; i < kind.outputs; ++i)
        if (m_oRequest.out[i] != nullptr) {
            ++given;
            ASSERT_TRUE(WaitWritten(m_oRequest.out[i]));
            EXPECT_EQ(FirstByte(m_oRequest.out[i]), kValue + i);
            EXPECT_EQ(WriteCount(m_oRequest.out[i]), 0);
        }
    const std::vector<SKzqCodecCall> calls = m_pCodec->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].aliases, given);
    // Needs no test for a group, since each row of the table below names a group kind.
    m_oRequest.openGroup->SignalWriteCompletion();
}

INSTANTIATE_TEST_SUITE_P(
    GroupKinds, AcceptedOutputs,
    testing::Values(SKzqRefusal{"FirstFieldOnly", "CKzqDecompressFieldsFromGOPOperation", {true, false}},
                    SKzqRefusal{"SecondFieldOnly", "CKzqDecompressFieldsFromGOPOperation", {false, true}},
                    SKzqRefusal{"FirstPair", "CKzqDecompressFieldsAndVBIFromGOPOperation", {true, false, true, false}},
                    SKzqRefusal{"SecondPair", "CKzqDecompressFieldsAndVBIFromGOPOperation",
                                {false, true, false, true}}),
    [](const testing::TestParamInfo<SKzqRefusal>& info) { return std::string(info.param.label); });

// Calls KzqCueOperation directly instead of Cue, because the pool must still be at hand afterwards
// to count its operations.
TEST_F(FrameOperations, RequestsMissingAnInputOrTheCodecAreRefused)
{
    IKzPoolManager* pool = CreateOperationPool<CKzqDecompressFrameOperation>(u"Refusals", 1);
    ASSERT_NE(pool, nullptr);
    IKzSurface* input = CompressedSurface(kValue);
    IKzSurface* output = TakeSurface();
    m_oRequest.in = {input};
    m_oRequest.out = {output};
    // The argument types are deduced, so a null has to be cast to the interface it stands for; a
    // bare nullptr would be deduced as std::nullptr_t.
    EXPECT_EQ(KzqCueOperation<CKzqDecompressFrameOperation>(pool, m_pSerializer, static_cast<IKzSurface*>(nullptr),
                                                            output, m_pCodec, m_pAliases),
              KZ_E_INVALID_POINTER);
    EXPECT_EQ(KzqCueOperation<CKzqDecompressFrameOperation>(pool, m_pSerializer, input, output,
                                                            static_cast<IKzcCodecFx*>(nullptr), m_pAliases),
              KZ_E_INVALID_POINTER);
    EXPECT_EQ(KzqCueOperation<CKzqDecompressFrameOperation>(pool, m_pSerializer, input, output, m_pCodec,
                                                            static_cast<IKzAvContentPool*>(nullptr)),
              KZ_E_INVALID_POINTER);
    EXPECT_EQ(WriteCount(output), 0);
    IKzPoolManager2* counts = nullptr;
    ASSERT_EQ(pool->QueryInterface(IID_IKzPoolManager2, reinterpret_cast<void**>(&counts)), S_OK);
    // None in use after three refusals: each refused request has given its operation back to the
    // pool.
    EXPECT_EQ(counts->GetNumberOfElementsInUse(), 0u);
    // QueryInterface added a reference of its own, so both pointers are released.
    counts->Release();
    pool->Release();
}

// An alias pool that cannot make aliases: the request fails with its code and nothing is
// cued; the output the operation had raised is given back complete with that code, and the
// output it had not reached yet is untouched.
TEST_F(FrameOperations, AnAliasPoolFailureFailsTheRequestAndGivesTheOutputBack)
{
    // Built around no content pool, which is what makes its alias calls fail with
    // KZ_E_NOT_INITIALIZED. The test owns this reference and releases it at the end.
    CKzqAvContentPoolSurfaceAlias* broken = new CKzqAvContentPoolSurfaceAlias(nullptr);
    m_oRequest.aliases = broken;
    m_oRequest.serializer = m_pSerializer;
    const SKzqKind& kind = KindNamed("CKzqDecompressFieldsOperation");
    Fill(kind);
    EXPECT_EQ(kind.cue(m_oRequest), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(WriteCount(m_oRequest.out[0]), 0);
    // Both write counts are zero, so this flag tells the two outputs apart: output 0 was raised
    // and taken down again, which completes it, while output 1 was never raised and stays
    // incomplete.
    EXPECT_TRUE(m_oRequest.out[0]->IsWriteCompleted());
    EXPECT_EQ(LastError(m_oRequest.out[0]), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(WriteCount(m_oRequest.out[1]), 0);
    EXPECT_FALSE(m_oRequest.out[1]->IsWriteCompleted());
    EXPECT_EQ(LastError(m_oRequest.out[1]), S_OK);
    EXPECT_EQ(m_pSerializer->Cued(), 0u);
    EXPECT_EQ(m_pCodec->Calls().size(), 0u);
    broken->Release();
}

// The key of several outputs is the smallest of their aliases' stamps, unsigned; the
// second field's aliases of the fields-and-VBI kind are second-field surfaces.
TEST_F(FrameOperations, SeveralOutputsTakeTheSmallestUnsignedStampAsKey)
{
    // Takes the operation without a serializer, so the test itself prepares it, reads its key and
    // executes it on its own thread.
    CKzqTakenOperation<CKzqDecompressFieldsAndVbiOperation> operation;
    IKzSerializedOperation* serialized = operation.Serialized();
    ASSERT_NE(serialized, nullptr);

    m_oRequest.in = {CompressedSurface(kValue)};
    // The stamps are chosen to catch a wrong comparison. Read as signed, 0x8000000000000000 would
    // be the smallest and 0xFFFFFFFFFFFFFFFF would be -1; unsigned, 42 is the smallest. It belongs
    // to output 2, so taking the first or the last stamp fails as well.
    m_oRequest.out = {TakeSurface(0x8000000000000000ull), TakeSurface(0x8000000000000001ull), TakeSurface(42),
                      TakeSurface(0xFFFFFFFFFFFFFFFFull)};
    ASSERT_EQ(operation->PrepareOperation(m_oRequest.in[0], m_oRequest.out[0], m_oRequest.out[1], m_oRequest.out[2],
                                          m_oRequest.out[3], m_pCodec, m_pAliases),
              S_OK);
    EXPECT_EQ(serialized->GetKey(), 42u);
    // The operation offers no handle to wait on, so it can be executed at once.
    EXPECT_EQ(serialized->GetWaitHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(serialized->Execute(), S_OK);
    const std::vector<SKzqCodecCall> calls = m_pCodec->Calls();
    ASSERT_EQ(calls.size(), 1u);
    // Codec order: first field, first VBI, second field, second VBI.
    EXPECT_EQ(calls[0].polarities, (std::vector<ULONG>{4, 4, 2, 2}));
    // Execute returns with the outputs complete, so no waiting is needed here.
    for (IKzSurface* output : m_oRequest.out)
        EXPECT_TRUE(output->IsWriteCompleted());
    EXPECT_EQ(serialized->GetKey(), 42u); // kept after Execute
}

} // namespace
