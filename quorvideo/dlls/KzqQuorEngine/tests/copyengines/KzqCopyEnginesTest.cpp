// The CPU and graphic-engine copies, and the completion of a copy that fails before any
// driver or component took its contents, over every engine.
#include <cstring>
#include <functional>

#include <KzResultCodes.h>
#include <gtest/gtest.h>

#include "KzqCopyTestSupport.h"
#include "KzqFakeSurface.h"
#include "copyengines/KzqCPUCopy.h"
#include "copyengines/KzqFXDMACopy.h"
#include "copyengines/KzqGraphicEngineCopy.h"
#include "copyengines/KzqIODMACopy.h"
#include "copyengines/KzqLQScalerCopy.h"

namespace {

// gtest builds a new object for each test, so no log, count or surface carries over from one test
// to the next. Surfaces, samples and engines obtained from m_f are borrowed: the fixture releases
// them when it goes, and a test must not.
class CopyEnginesTest : public testing::Test
{
protected:
    // Outlives the copy engines that the tests create as locals, so the engine a copy was made
    // with is still there when the copy is destroyed.
    CKzqCopyFixture m_f;
};

SKzSurfaceClientRecord ClientRecord(BYTE tag)
{
    // Start from zero and fill the payload with one byte, so that records with different tags
    // differ in every payload byte and a memcmp shows which record arrived.
    SKzSurfaceClientRecord record{};
    record.dwSize = sizeof(record);
    std::memset(record.abData, tag, sizeof(record.abData));
    return record;
}

// --- the CPU copy ---

TEST_F(CopyEnginesTest, TheCPUCopyHandsSurfacesToTheHostBufferEngineUnchanged)
{
    CKzqCPUCopy copy(m_f.Engine(keKzqHasHostBufferEngine));
    IKzSurface* source = m_f.Source(1);
    IKzSurface* destination = m_f.Destination(1);
    const SKzSurfaceRectangle from{1, 2, 3, 4};
    const SKzSurfaceRectangle to{5, 6, 7, 8};
    // A failing answer shows two things at once: the copy returns the component's own code, and it
    // does not complete the contents itself because of that failure. Both counts must still be 1
    // at the end.
    m_f.m_oHostLog.answer = KZ_E_FORMAT_NOT_SUPPORTED;
    EXPECT_EQ(copy.CopySurface(source, &from, destination, &to, 11, 12), KZ_E_FORMAT_NOT_SUPPORTED);
    const auto calls = m_f.m_oHostLog.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].oContents, (std::vector<IUnknown*>{source, destination}));
    // Index 0 is the source rectangle and index 1 the destination's. The eight coordinates are all
    // different, so a swapped rectangle or field would show.
    EXPECT_EQ(calls[0].oRectangles[0].left, 1);
    EXPECT_EQ(calls[0].oRectangles[1].bottom, 8);
    EXPECT_EQ(calls[0].oValues, (std::vector<ULONGLONG>{11, 12}));
    // The host buffer engine completes the contents it was given.
    KzqExpectPending(source, destination);
}

TEST_F(CopyEnginesTest, TheCPUCopyMovesTheBytesThroughTheHostBufferEngine)
{
    CKzqCPUCopy copy(m_f.Engine(keKzqHasHostBufferEngine));
    IKzSurface* source = m_f.Source(1);
    IKzSurface* destination = m_f.Destination(1);
    const SKzSurfaceBufferInfo from = KzqBufferInfoOf(source);
    // The pattern repeats only after 256 bytes because 7 is odd: byte 36 is 252, byte 37 is 259 -
    // 256 = 3. A shifted or partial copy therefore does not compare equal by chance.
    for (ULONG i = 0; i < from.ulImageSize; ++i)
        reinterpret_cast<BYTE*>(from.ui64Address)[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(copy.CopySurface(source, nullptr, destination, nullptr, 0, 0), S_OK);
    const SKzSurfaceBufferInfo to = KzqBufferInfoOf(destination);
    // An assertion rather than an expectation, because the comparison below reads the source's
    // size from both buffers.
    ASSERT_EQ(to.ulImageSize, from.ulImageSize);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(to.ui64Address),
                          reinterpret_cast<const void*>(from.ui64Address), from.ulImageSize),
              0);
}

// The parameter is the client data length, which is also the number of client records the copy has
// to carry over.
class CPUCopyClientDataTest : public CopyEnginesTest, public testing::WithParamInterface<ULONG>
{
};

TEST_P(CPUCopyClientDataTest, TheClientDataAndItsFirstRecordsGoToTheDestination)
{
    const ULONG length = GetParam();
    CKzqCPUCopy copy(m_f.Engine(keKzqHasHostBufferEngine));
    IKzSurface* source = m_f.Source(1);
    IKzSurface* destination = m_f.Destination(1);
    std::vector<SKzSurfaceClientRecord> records;
    // Tags run 1, 2, 3 and wrap at a byte, so i = 255 gives 0 and i = 256 gives 1 again.
    // Neighbouring records still differ, which is enough to reveal a shift by one.
    for (ULONG i = 0; i < KZ_MAX_SURFACE_CLIENT_RECORDS; ++i)
        records.push_back(ClientRecord(static_cast<BYTE>(i + 1)));
    // The source holds the full set whatever the parameter is, so the number of records copied can
    // only follow from the client data length.
    ASSERT_EQ(source->SetClientRecords(records.data(), KZ_MAX_SURFACE_CLIENT_RECORDS), S_OK);
    ASSERT_EQ(source->SetClientData(0xABCDEF0123ull, length), S_OK);
    // The destination's own data, which a copy without client data leaves alone.
    const SKzSurfaceClientRecord own = ClientRecord(0xEE);
    ASSERT_EQ(destination->SetClientRecords(&own, 1), S_OK);
    ASSERT_EQ(destination->SetClientData(0x55, 1), S_OK);

    ASSERT_EQ(copy.CopySurface(source, nullptr, destination, nullptr, 0, 0), S_OK);

    ULONGLONG value = 0;
    ULONG copiedLength = 0;
    ASSERT_EQ(destination->GetClientData(&value, &copiedLength), S_OK);
    // Length 0 means that the source has no client data to give. The destination must then keep
    // its own value 0x55 and length 1 instead of being reset to zero.
    if (length == 0) {
        EXPECT_EQ(value, 0x55u);
        EXPECT_EQ(copiedLength, 1u);
        return;
    }
    EXPECT_EQ(value, 0xABCDEF0123ull);
    EXPECT_EQ(copiedLength, length);
    std::vector<SKzSurfaceClientRecord> copied(length);
    ASSERT_EQ(destination->GetClientRecords(copied.data(), length), S_OK);
    EXPECT_EQ(std::memcmp(copied.data(), records.data(), length * sizeof(SKzSurfaceClientRecord)), 0);
    // One record more must be refused, which shows that no more than length records arrived
    // although the source holds the full set. With length 3, asking for 4 fails.
    EXPECT_EQ(destination->GetClientRecords(copied.data(), length + 1), KZ_E_PARAMETER_ARRAY_TOO_BIG);
}

// 0 takes the early return in the test; the other lengths go through the record comparison.
INSTANTIATE_TEST_SUITE_P(Lengths, CPUCopyClientDataTest, testing::Values(0u, 1u, 3u, 511u, 512u));

// A source that reports more client data than any surface holds.
class CKzqOversizedClientDataSurface : public CKzqFakeSurface
{
public:
    // Reports success with a length one above the limit, so the copy has to judge the length
    // itself and cannot rely on a failure code.
    STDMETHODIMP GetClientData(ULONGLONG* value, ULONG* length) override
    {
        *value = 1;
        *length = KZ_MAX_SURFACE_CLIENT_RECORDS + 1;
        return S_OK;
    }
    // Leaves the caller's array untouched and only counts the call. The count must stay 0, since a
    // length above the limit must stop the copy before it asks for records.
    STDMETHODIMP GetClientRecords(SKzSurfaceClientRecord*, ULONG) override
    {
        ++recordReads;
        return S_OK;
    }
    STDMETHODIMP GetSurfaceDescription(SKzSurfaceDescription* description) override
    {
        description->ulSurfaceFormat = 5;
        description->ulMemoryLocation = keKzMemoryHost;
        return S_OK;
    }

    int recordReads = 0;
};

TEST_F(CopyEnginesTest, ClientDataAboveTheLimitIsNotCopied)
{
    CKzqCPUCopy copy(m_f.Engine(keKzqHasHostBufferEngine));
    // Made here and not by the fixture, so this test owns the reference.
    auto* source = new CKzqOversizedClientDataSurface();
    IKzSurface* destination = m_f.Destination(1);
    ASSERT_EQ(destination->SetClientData(0x55, 1), S_OK);
    // Client data that is out of range is skipped without failing the copy: the result is S_OK and
    // the host buffer engine is still called once.
    EXPECT_EQ(copy.CopySurface(source, nullptr, destination, nullptr, 0, 0), S_OK);
    EXPECT_EQ(source->recordReads, 0);
    ULONGLONG value = 0;
    ULONG length = 0;
    ASSERT_EQ(destination->GetClientData(&value, &length), S_OK);
    EXPECT_EQ(value, 0x55u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(m_f.m_oHostLog.Calls().size(), 1u);
    // Comes last, because recordReads is read from this object above.
    source->Release();
}

TEST_F(CopyEnginesTest, ClientRecordsThatCannotBeReadAreNotHandedOn)
{
    CKzqCPUCopy copy(m_f.Engine(keKzqHasHostBufferEngine));
    IKzSurface* source = m_f.Source(1);
    IKzSurface* destination = m_f.Destination(1);
    const SKzSurfaceClientRecord records[2] = {ClientRecord(1), ClientRecord(2)};
    ASSERT_EQ(source->SetClientRecords(records, 2), S_OK);
    // The source holds two records but claims a length of five, so reading five records from it
    // fails while reading the client data itself succeeds.
    ASSERT_EQ(source->SetClientData(9, 5), S_OK);  // more than the source holds
    const SKzSurfaceClientRecord own = ClientRecord(0xEE);
    ASSERT_EQ(destination->SetClientRecords(&own, 1), S_OK);
    ASSERT_EQ(copy.CopySurface(source, nullptr, destination, nullptr, 0, 0), S_OK);
    ULONGLONG value = 0;
    ULONG length = 0;
    ASSERT_EQ(destination->GetClientData(&value, &length), S_OK);
    // The value and length still go over; only the records are held back.
    EXPECT_EQ(length, 5u);
    SKzSurfaceClientRecord kept{};
    ASSERT_EQ(destination->GetClientRecords(&kept, 1), S_OK);
    EXPECT_EQ(std::memcmp(&kept, &own, sizeof(own)), 0);
    // The destination still has its one record. If the source's two had been handed on, this read
    // would succeed.
    EXPECT_EQ(destination->GetClientRecords(&kept, 2), KZ_E_PARAMETER_ARRAY_TOO_BIG);
}

// One row: where the frame comes from and goes to, with the formats, and the buffer state expected
// on the destination after the copy.
struct SConversionMark
{
    const char* name;
    ULONG sourceLocation, sourceFormat, destinationLocation, destinationFormat;
    ULONG state;  // of the destination's buffer afterwards
};

// gtest finds this by argument lookup when it prints a parameter. Without it a failure message
// would show the bytes of the struct instead of the row's name.
void PrintTo(const SConversionMark& c, std::ostream* os)
{
    *os << c.name;
}

class CPUCopyConversionTest : public CopyEnginesTest, public testing::WithParamInterface<SConversionMark>
{
};

TEST_P(CPUCopyConversionTest, AHostFrameIntoADirectXSurfaceWaitsForItsConversion)
{
    const SConversionMark& c = GetParam();
    CKzqCPUCopy copy(m_f.Engine(keKzqHasHostBufferEngine));
    IKzSurface* destination = m_f.Destination(c.destinationLocation, c.destinationFormat);
    // A new destination has to start in state 1. Only then does a 1 afterwards mean that the copy
    // left the mark alone, and a 2 that the copy set it.
    ASSERT_EQ(KzqBufferStateOf(destination), 1u);
    EXPECT_EQ(copy.CopySurface(m_f.Source(c.sourceLocation, c.sourceFormat), nullptr, destination, nullptr, 0, 0),
              S_OK);
    EXPECT_EQ(KzqBufferStateOf(destination), c.state);
}

// Only the first row ends in state 2. Each other row changes a single value of it, in turn the
// destination location to 9, the destination format to 5, the source format to 6 and the
// destination location to 1, so each condition is tested alone.
const SConversionMark kConversionMarks[] = {
    {"HostFiveIntoDirectXThree", 1, 5, 8, 3, 2},
    {"HostFiveIntoSecondDirectX", 1, 5, 9, 3, 1},
    {"HostFiveIntoDirectXFive", 1, 5, 8, 5, 1},
    {"HostSixIntoDirectXThree", 1, 6, 8, 3, 1},
    {"HostFiveIntoHost", 1, 5, 1, 3, 1},
};

// The row's name becomes part of the test name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Marks, CPUCopyConversionTest, testing::ValuesIn(kConversionMarks),
                         [](const testing::TestParamInfo<SConversionMark>& info) { return info.param.name; });

TEST_F(CopyEnginesTest, TheCPUCopyForwardsCombinationExtractionAudioAndOptions)
{
    CKzqCPUCopy copy(m_f.Engine(keKzqHasHostBufferEngine | keKzqHasAudioSamplesEngine));
    // The two components answer with different success codes, so a returned value tells which of
    // them was called.
    m_f.m_oHostLog.answer = static_cast<HRESULT>(0x00045678);
    m_f.m_oAudioLog.answer = static_cast<HRESULT>(0x00045679);
    IKzSurface* a = m_f.Surface(1);
    IKzSurface* b = m_f.Surface(1);
    IKzSurface* c = m_f.Surface(1);
    EXPECT_EQ(copy.CombineVideoAndKeySurfaces(a, b, c, 3, 1), static_cast<HRESULT>(0x00045678));
    // The surfaces are passed in the opposite order to the combination above, so the recorded
    // lists show that the order is kept and the roles are not mixed.
    EXPECT_EQ(copy.ExtractVideoAndKeySurfaces(c, b, a, 4), static_cast<HRESULT>(0x00045678));
    SKzConversionOptions options{12, 7};
    EXPECT_EQ(copy.SetConversionOptions(&options), static_cast<HRESULT>(0x00045678));
    IKzAudioSamples* from = m_f.Audio(1);
    IKzAudioSamples* to = m_f.Audio(1);
    EXPECT_EQ(copy.CopyAudioSamples(from, to, 5), static_cast<HRESULT>(0x00045679));

    const auto host = m_f.m_oHostLog.Calls();
    ASSERT_EQ(host.size(), 3u);
    EXPECT_EQ(host[0].oContents, (std::vector<IUnknown*>{a, b, c}));
    EXPECT_EQ(host[0].oValues, (std::vector<ULONGLONG>{3, 1}));
    EXPECT_EQ(host[1].oContents, (std::vector<IUnknown*>{c, b, a}));
    EXPECT_EQ(host[1].oValues, (std::vector<ULONGLONG>{4}));
    // Compared by address: the options must reach the component as the caller's own pointer, not
    // as a copy.
    EXPECT_EQ(host[2].pPointer, &options);
    const auto audio = m_f.m_oAudioLog.Calls();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].oContents, (std::vector<IUnknown*>{from, to}));
    EXPECT_EQ(audio[0].oValues, (std::vector<ULONGLONG>{5}));
}

TEST_F(CopyEnginesTest, TheCPUCopyMovesAudioBytesThroughTheAudioSamplesEngine)
{
    CKzqCPUCopy copy(m_f.Engine(keKzqHasAudioSamplesEngine));
    IKzAudioSamples* source = m_f.AudioSource(1);
    IKzAudioSamples* destination = m_f.AudioDestination(1);
    BYTE* samples = nullptr;
    ULONG length = 0;
    ASSERT_EQ(source->GetBuffer(&samples, &length), S_OK);
    // Limits the copy to 100 bytes. The recording engine sets the destination's valid length from
    // the number of bytes it moved, which is how 100 comes back below.
    ASSERT_EQ(source->SetValidLength(100), S_OK);
    // Values run from 200 down to 101. None is zero, so an untouched zeroed buffer cannot pass for
    // a copied one.
    for (ULONG i = 0; i < 100; ++i)
        samples[i] = static_cast<BYTE>(200 - i);
    ASSERT_EQ(copy.CopyAudioSamples(source, destination, 0), S_OK);
    BYTE* copied = nullptr;
    ULONG copiedLength = 0;
    ASSERT_EQ(destination->GetBuffer(&copied, &copiedLength), S_OK);
    EXPECT_EQ(copiedLength, 100u);
    EXPECT_EQ(std::memcmp(copied, samples, 100), 0);
}

// --- the graphic engine copy ---

TEST_F(CopyEnginesTest, TheGraphicCopyTakesTheEnginesDeviceAndPassesItsResult)
{
    IKzQuorEngine* engine = m_f.Engine(keKzqHas3DDevice);
    // Read after the engine was built, because the engine takes a reference of its own. The
    // difference below is then the copy's reference alone.
    const LONG references = m_f.m_p3DDevice->References();
    CKzqGraphicEngineCopy copy(engine);
    EXPECT_EQ(m_f.m_p3DDevice->References(), references + 1);
    IKzSurface* source = m_f.Source(3, 3);
    IKzSurface* destination = m_f.Destination(2, 3);
    const SKzSurfaceRectangle from{0, 0, 5, 5};
    // As in the CPU test, a failure from the component must come back unchanged and must not lead
    // the copy to complete the contents.
    m_f.m_oDeviceLog.answer = KZ_E_OUT_OF_MEMORY_DX;
    EXPECT_EQ(copy.CopySurface(source, &from, destination, nullptr, 1, 2), KZ_E_OUT_OF_MEMORY_DX);
    const auto calls = m_f.m_oDeviceLog.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].oContents, (std::vector<IUnknown*>{source, destination}));
    EXPECT_EQ(calls[0].oRectangles[0].right, 5);
    EXPECT_EQ(calls[0].oRectangles[1].right, -1);  // null passed on as null
    EXPECT_EQ(calls[0].oValues, (std::vector<ULONGLONG>{1, 2}));
    // The device had the contents.
    KzqExpectPending(source, destination);
}

TEST_F(CopyEnginesTest, TheGraphicCopyCarriesTheConversionStateOver)
{
    CKzqGraphicEngineCopy copy(m_f.Engine(keKzqHas3DDevice));
    IKzSurface* waiting = m_f.Source(3, 3);
    IKzSurfaceMemoryBuffer* buffer = nullptr;
    ASSERT_EQ(waiting->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&buffer)), S_OK);
    // Puts the source by hand into the state that the CPU copy leaves on a surface waiting for its
    // conversion, so this test does not depend on that copy.
    buffer->SetBufferState(2);
    buffer->Release();
    IKzSurface* destination = m_f.Destination(2, 3);
    EXPECT_EQ(copy.CopySurface(waiting, nullptr, destination, nullptr, 0, 0), S_OK);
    EXPECT_EQ(KzqBufferStateOf(destination), 2u);
    // The counter-check: a source that was not marked leaves its destination in state 1, so the 2
    // above came from the source and is not set on every graphic copy.
    IKzSurface* other = m_f.Destination(2, 3);
    EXPECT_EQ(copy.CopySurface(m_f.Source(3, 3), nullptr, other, nullptr, 0, 0), S_OK);
    EXPECT_EQ(KzqBufferStateOf(other), 1u);
}

TEST_F(CopyEnginesTest, AttachingAndDetachingTheDeviceHoldsOneReference)
{
    // An engine without components, so the copy starts with no device and has only what
    // AttachGraphicDevice gives it.
    CKzqGraphicEngineCopy copy(m_f.Engine(0));
    auto* device = static_cast<IKzQuor3DDevicePrivate*>(m_f.m_p3DDevice);
    const LONG references = m_f.m_p3DDevice->References();
    EXPECT_EQ(copy.AttachGraphicDevice(device), S_OK);
    // Attaching the same device again must not add a second reference: the count is one above the
    // start, not two.
    EXPECT_EQ(copy.AttachGraphicDevice(device), S_OK);
    EXPECT_EQ(m_f.m_p3DDevice->References(), references + 1);
    EXPECT_EQ(copy.CopySurface(m_f.Source(3, 3), nullptr, m_f.Destination(2, 3), nullptr, 0, 0), S_OK);
    EXPECT_EQ(copy.DetachGraphicDevice(), S_OK);
    // A second detach finds nothing to let go and still succeeds. Were it to release again, the
    // count would end one below the start.
    EXPECT_EQ(copy.DetachGraphicDevice(), S_OK);
    EXPECT_EQ(m_f.m_p3DDevice->References(), references);
}

// --- failures before the start, over the engines ---

struct SEngineStop
{
    const char* name;
    // The component bits for CKzqCopyFixture::Engine. A component whose bit is not set is answered
    // with KZ_E_DEVICE_NOT_PRESENT.
    ULONG components;
    // Checked twice: as the result of the call and as the last error left on the destinations.
    HRESULT expected;
    // Runs the operation on an engine made over the test engine; gives the contents.
    std::function<HRESULT(CKzqCopyFixture&, IKzQuorEngine*, std::vector<IKzAVContent*>*,
                          std::vector<IKzAVContent*>*)>
        run;
};

void PrintTo(const SEngineStop& c, std::ostream* os)
{
    *os << c.name;
}

class CopyEngineStartFailureTest : public CopyEnginesTest, public testing::WithParamInterface<SEngineStop>
{
};

TEST_P(CopyEngineStartFailureTest, CompletesSourcesAndDestinationsWithTheFailure)
{
    const SEngineStop& c = GetParam();
    std::vector<IKzAVContent*> sources;
    std::vector<IKzAVContent*> destinations;
    // The copy engine lives only inside run, but the contents belong to the fixture and can still
    // be examined after it returns.
    EXPECT_EQ(c.run(m_f, m_f.Engine(c.components), &sources, &destinations), c.expected);
    // Guards against a row that does not fill its lists, for which the loops below would check
    // nothing and pass.
    ASSERT_FALSE(sources.empty());
    for (IKzAVContent* source : sources)
        KzqExpectRead(source);
    for (IKzAVContent* destination : destinations)
        KzqExpectWritten(destination, c.expected);
    // Together these show that the failure came before the work was handed on, so nobody but the
    // copy itself could have completed the contents.
    EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), 0u);
    EXPECT_TRUE(m_f.m_oHostLog.Calls().empty());
    EXPECT_TRUE(m_f.m_oDeviceLog.Calls().empty());
}

using SurfaceOperation = std::function<HRESULT(CKzqCopyEngine&, IKzSurface*, IKzSurface*)>;

// A surface copy on an engine between the two contents; the source and destination given
// by the row's builders.
template <class Engine>
std::function<HRESULT(CKzqCopyFixture&, IKzQuorEngine*, std::vector<IKzAVContent*>*, std::vector<IKzAVContent*>*)>
Surfaces(std::function<IKzSurface*(CKzqCopyFixture&)> source, std::function<IKzSurface*(CKzqCopyFixture&)> destination,
         SurfaceOperation operation)
{
    // Captures by value, because the returned function is kept in the table and runs long after
    // Surfaces has returned.
    return [=](CKzqCopyFixture& f, IKzQuorEngine* engine, std::vector<IKzAVContent*>* sources,
               std::vector<IKzAVContent*>* destinations) {
        Engine copy(engine);
        IKzSurface* s = source(f);
        IKzSurface* d = destination(f);
        sources->push_back(s);
        destinations->push_back(d);
        return operation(copy, s, d);
    };
}

// An audio copy on an engine from samples in one location into samples in another.
template <class Engine>
std::function<HRESULT(CKzqCopyFixture&, IKzQuorEngine*, std::vector<IKzAVContent*>*, std::vector<IKzAVContent*>*)>
AudioCopy(ULONG sourceLocation, ULONG destinationLocation)
{
    // Unlike Surfaces, this fixes the operation and takes only the two locations, since each audio
    // row makes the same plain copy.
    return [=](CKzqCopyFixture& f, IKzQuorEngine* engine, std::vector<IKzAVContent*>* sources,
               std::vector<IKzAVContent*>* destinations) {
        Engine copy(engine);
        IKzAudioSamples* in = f.AudioSource(sourceLocation);
        IKzAudioSamples* out = f.AudioDestination(destinationLocation);
        *sources = {in};
        *destinations = {out};
        return copy.CopyAudioSamples(in, out, 0);
    };
}

// An alias to which no surface was assigned, with its read count raised as Source would do. The
// failing copy has to bring that count back to 0.
IKzSurface* ReadAlias(CKzqCopyFixture& f)
{
    IKzSurface* alias = f.EmptyAlias();
    alias->IncrementReadCount();
    return alias;
}
// The counterpart for the destination side: here the write count is raised, and the failure must
// end up as the alias's last error.
IKzSurface* WrittenAlias(CKzqCopyFixture& f)
{
    IKzSurface* alias = f.EmptyAlias();
    alias->IncrementWriteCount();
    return alias;
}

// Takes the base class, so one operation serves every engine type. These objects are initialized
// at run time in the order they are written and are copied into kEngineStops, so they must stay
// above that table.
const SurfaceOperation kCopy = [](CKzqCopyEngine& e, IKzSurface* s, IKzSurface* d) {
    return e.CopySurface(s, nullptr, d, nullptr, 0, 0);
};
// The rectangle starts at column 1, so it cannot be the whole surface. The row that uses it
// expects KZ_E_INVALID_PARAMETER.
const SurfaceOperation kLeftOneCopy = [](CKzqCopyEngine& e, IKzSurface* s, IKzSurface* d) {
    const SKzSurfaceRectangle moved{1, 0, 64, 16};
    return e.CopySurface(s, &moved, d, nullptr, 0, 0);
};
// Null rectangles and zero options leave the two contents as the only thing that can decide the
// result.
const SurfaceOperation kScale = [](CKzqCopyEngine& e, IKzSurface* s, IKzSurface* d) {
    return e.ScaleSurface(s, nullptr, 0, d, nullptr, 0, 0, nullptr, 0);
};
const SurfaceOperation kScaleWithPolarity = [](CKzqCopyEngine& e, IKzSurface* s, IKzSurface* d) {
    return e.ScaleSurfaceWithPolarity(s, nullptr, d, nullptr, nullptr, 0, 0, 0, 0);
};

// These are functions and not surfaces because the table is built before any fixture exists. Each
// runs inside a test and makes its surface in that test's fixture, with the count already raised.
auto HostSource = [](CKzqCopyFixture& f) { return f.Source(1); };
auto HostDestination = [](CKzqCopyFixture& f) { return f.Destination(1); };
auto BoardSource = [](CKzqCopyFixture& f) { return f.Source(5); };
auto BoardDestination = [](CKzqCopyFixture& f) { return f.Destination(5); };
auto GraphicSource = [](CKzqCopyFixture& f) { return f.Source(3, 3); };
auto GraphicDestination = [](CKzqCopyFixture& f) { return f.Destination(2, 3); };

// Each row is stopped by one cause: a missing component, an alias with nothing assigned, a partial
// source rectangle, or an unsuitable polarity. The code for the same cause can differ by engine
// and side: an empty alias as source gives KZ_E_REFERENCE_NOT_ASSIGNED on the graphic copy but
// KZ_E_FAIL on the IO and LQ copies.
const SEngineStop kEngineStops[] = {
    {"CPUCopyWithoutHostBufferEngine", 0, KZ_E_DEVICE_NOT_PRESENT,
     Surfaces<CKzqCPUCopy>(HostSource, HostDestination, kCopy)},
    {"CPUConversionIntoAnEmptyAlias", keKzqHasHostBufferEngine, KZ_E_REFERENCE_NOT_ASSIGNED,
     Surfaces<CKzqCPUCopy>(HostSource, WrittenAlias, kCopy)},
    {"CPUCombineWithoutHostBufferEngine", 0, KZ_E_DEVICE_NOT_PRESENT,
     [](CKzqCopyFixture& f, IKzQuorEngine* engine, std::vector<IKzAVContent*>* s, std::vector<IKzAVContent*>* d) {
         // Written out because there are two sources: both read counts must drop to 0, not just
         // the first.
         CKzqCPUCopy copy(engine);
         IKzSurface* video = f.Source(1);
         IKzSurface* key = f.Source(1);
         IKzSurface* out = f.Destination(1);
         *s = {video, key};
         *d = {out};
         return copy.CombineVideoAndKeySurfaces(video, key, out, 0, 0);
     }},
    {"CPUExtractWithoutHostBufferEngine", 0, KZ_E_DEVICE_NOT_PRESENT,
     [](CKzqCopyFixture& f, IKzQuorEngine* engine, std::vector<IKzAVContent*>* s, std::vector<IKzAVContent*>* d) {
         // The reverse case with two destinations, each of which must be completed and carry the
         // error.
         CKzqCPUCopy copy(engine);
         IKzSurface* in = f.Source(1);
         IKzSurface* video = f.Destination(1);
         IKzSurface* key = f.Destination(1);
         *s = {in};
         *d = {video, key};
         return copy.ExtractVideoAndKeySurfaces(in, video, key, 0);
     }},
    {"CPUAudioWithoutAudioSamplesEngine", keKzqHasHostBufferEngine, KZ_E_DEVICE_NOT_PRESENT,
     AudioCopy<CKzqCPUCopy>(1, 1)},
    {"GraphicWithoutDevice", keKzqHasAll & ~keKzqHas3DDevice, KZ_E_DEVICE_NOT_PRESENT,
     Surfaces<CKzqGraphicEngineCopy>(GraphicSource, GraphicDestination, kCopy)},
    {"GraphicFromAnEmptyAlias", keKzqHas3DDevice, KZ_E_REFERENCE_NOT_ASSIGNED,
     Surfaces<CKzqGraphicEngineCopy>(ReadAlias, GraphicDestination, kCopy)},
    {"FXIntoAnEmptyAlias", keKzqHasDriverManager, KZ_E_REFERENCE_NOT_ASSIGNED,
     Surfaces<CKzqFXDMACopy>(HostSource, WrittenAlias, kCopy)},
    {"FXWithoutDriverManager", 0, KZ_E_DEVICE_NOT_PRESENT,
     Surfaces<CKzqFXDMACopy>(HostSource, GraphicDestination, kCopy)},
    {"IOIntoAnEmptyAlias", keKzqHasDriverManager, KZ_E_REFERENCE_NOT_ASSIGNED,
     Surfaces<CKzqIODMACopy>(HostSource, WrittenAlias, kCopy)},
    {"IOFromAnEmptyAlias", keKzqHasDriverManager, KZ_E_FAIL,
     Surfaces<CKzqIODMACopy>(ReadAlias, BoardDestination, kCopy)},
    {"IOWithAPartOfTheSource", keKzqHasDriverManager, KZ_E_INVALID_PARAMETER,
     Surfaces<CKzqIODMACopy>(HostSource, BoardDestination, kLeftOneCopy)},
    {"IOWithoutDriverManager", keKzqHasSerializer, KZ_E_DEVICE_NOT_PRESENT,
     Surfaces<CKzqIODMACopy>(HostSource, BoardDestination, kCopy)},
    {"IOAudioFromHostAudioWithoutDriverManager", 0, KZ_E_DEVICE_NOT_PRESENT, AudioCopy<CKzqIODMACopy>(1, 5)},
    {"LQCopyFromAnEmptyAlias", keKzqHasDriverManager, KZ_E_FAIL,
     Surfaces<CKzqLQScalerCopy>(ReadAlias, BoardDestination, kCopy)},
    {"LQCopyWithoutDriverManager", 0, KZ_E_DEVICE_NOT_PRESENT,
     Surfaces<CKzqLQScalerCopy>(BoardSource, BoardDestination, kCopy)},
    {"LQScaleOfAField", keKzqHasDriverManager, KZ_E_INVALID_POLARITY,
     Surfaces<CKzqLQScalerCopy>([](CKzqCopyFixture& f) { return f.Source(5, 5, 1); }, BoardDestination, kScale)},
    {"LQScaleWithPolarityFromFieldToField", keKzqHasDriverManager, KZ_E_INVALID_POLARITY,
     Surfaces<CKzqLQScalerCopy>([](CKzqCopyFixture& f) { return f.Source(5, 5, 1); },
                                [](CKzqCopyFixture& f) { return f.Destination(5, 5, 2); }, kScaleWithPolarity)},
};

INSTANTIATE_TEST_SUITE_P(Engines, CopyEngineStartFailureTest, testing::ValuesIn(kEngineStops),
                         [](const testing::TestParamInfo<SEngineStop>& info) { return info.param.name; });

TEST_F(CopyEnginesTest, TheBaseAnswersNotImplementedAndAcceptsTheDevice)
{
    // Made without an engine and called with null contents, so these answers must come without
    // using either.
    CKzqCopyEngine base(nullptr);
    EXPECT_EQ(base.CopySurface(nullptr, nullptr, nullptr, nullptr, 0, 0), KZ_E_NOT_IMPLEMENTED);
    EXPECT_EQ(base.CombineVideoAndKeySurfaces(nullptr, nullptr, nullptr, 0, 0), KZ_E_NOT_IMPLEMENTED);
    EXPECT_EQ(base.ExtractVideoAndKeySurfaces(nullptr, nullptr, nullptr, 0), KZ_E_NOT_IMPLEMENTED);
    EXPECT_EQ(base.CopyAudioSamples(nullptr, nullptr, 0), KZ_E_NOT_IMPLEMENTED);
    EXPECT_EQ(base.ScaleSurface(nullptr, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, 0), KZ_E_NOT_IMPLEMENTED);
    EXPECT_EQ(base.DeinterlaceSurface(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0), KZ_E_NOT_IMPLEMENTED);
    EXPECT_EQ(base.ScaleSurfaceWithPolarity(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0),
              KZ_E_NOT_IMPLEMENTED);
    EXPECT_EQ(base.SetConversionOptions(nullptr), KZ_E_NOT_IMPLEMENTED);
    // Succeeds although the base does nothing with the device, so a caller can attach and detach
    // on an engine that has no use for one without treating it as an error.
    EXPECT_EQ(base.AttachGraphicDevice(nullptr), S_OK);
    EXPECT_EQ(base.DetachGraphicDevice(), S_OK);
}

}  // namespace
