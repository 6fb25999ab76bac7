// The copy engine manager's audio operations: the choice of the CPU or the IO DMA copy by
// the memory locations, the host-side rule of the audio-samples engine's operations, the
// forwarding to that engine and the completion of the operations it cannot serve.
#include <functional>

#include <KzResultCodes.h>
#include <gtest/gtest.h>

#include "KzqCopyTestSupport.h"
#include "copyengines/KzqCopyEngineManager.h"

namespace {

// The manager starts without copy engines. A test picks the components through Build, or calls the
// manager before Build to see how it answers with no engines at all.
class CopyEngineAudioTest : public testing::Test
{
protected:
    void Build(ULONG components) { m_manager.CreateCopyEngines(m_f.Engine(components)); }

    // Members are destroyed in reverse order, so the fixture with its logs and devices outlives
    // the manager built from it. Keep it declared before the manager.
    CKzqCopyFixture m_f;
    CKzqCopyEngineManager m_manager;
};

// One row of the route table. The device is compared only when dma is true, so the CPU rows simply
// hold 0 there.
struct SAudioRoute
{
    const char* name;
    ULONG sourceLocation, destinationLocation;
    bool dma;
    ULONG device;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SAudioRoute. A failing row is then shown by its name instead of its raw bytes.
void PrintTo(const SAudioRoute& route, std::ostream* os)
{
    *os << route.name;
}

class CopyEngineAudioRouteTest : public CopyEngineAudioTest, public testing::WithParamInterface<SAudioRoute>
{
};

TEST_P(CopyEngineAudioRouteTest, TheMemoryLocationsChooseTheEngine)
{
    const SAudioRoute& r = GetParam();
    // Both the CPU and the DMA path are available in each row, so the outcome rests on the two
    // locations and not on a missing component.
    Build(keKzqHasAudioSamplesEngine | keKzqHasDriverManager);
    IKzAudioSamples* source = m_f.AudioSource(r.sourceLocation);
    IKzAudioSamples* destination = m_f.AudioDestination(r.destinationLocation);
    EXPECT_EQ(m_manager.CopyAudioSamples(source, destination, 3), S_OK);
    const auto calls = m_f.m_oAudioLog.Calls();
    const auto requests = m_f.m_pDriverManager->Requests();
    // Both counts are checked, so a copy that took both paths would fail as well. They are
    // assertions because the first element is read below.
    ASSERT_EQ(calls.size(), r.dma ? 0u : 1u);
    ASSERT_EQ(requests.size(), r.dma ? 1u : 0u);
    if (r.dma) {
        EXPECT_EQ(requests[0].ulDevice, r.device);
        EXPECT_EQ(requests[0].ulCode, 0x90072404u);
    } else {
        EXPECT_EQ(calls[0].oName, "CopyAudioSamples");
        EXPECT_EQ(calls[0].oContents, (std::vector<IUnknown*>{source, destination}));
        EXPECT_EQ(calls[0].oValues, (std::vector<ULONGLONG>{3}));
    }
}

// Only the two mixed pairs go by DMA, and the direction picks the device: 5 towards the board, 4
// towards the host. On-board to on-board stays with the CPU, just like host to host.
const SAudioRoute kAudioRoutes[] = {
    {"HostToHost", 1, 1, false, 0},
    {"HostToOnBoard", 1, 5, true, 5},
    {"OnBoardToHost", 5, 1, true, 4},
    {"OnBoardToOnBoard", 5, 5, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Routes, CopyEngineAudioRouteTest, testing::ValuesIn(kAudioRoutes),
                         [](const testing::TestParamInfo<SAudioRoute>& info) { return info.param.name; });

TEST_F(CopyEngineAudioTest, TheCPUCopyPassesTheAudioSamplesEnginesResult)
{
    Build(keKzqHasAudioSamplesEngine);
    m_f.m_oAudioLog.answer = KZ_E_OUT_OF_MEMORY;
    IKzAudioSamples* source = m_f.AudioSource(1);
    IKzAudioSamples* destination = m_f.AudioDestination(1);
    EXPECT_EQ(m_manager.CopyAudioSamples(source, destination, 0), KZ_E_OUT_OF_MEMORY);
    // The engine was given the contents, so the manager leaves both pending even though the call
    // failed. It completes contents itself only when the operation did not reach an engine.
    KzqExpectPending(source, destination);
}

TEST_F(CopyEngineAudioTest, AudioCopiesThatCannotStartCompleteBothSides)
{
    IKzAudioSamples* source = m_f.AudioSource(1);
    IKzAudioSamples* destination = m_f.AudioDestination(1);
    // Build has not run yet. The source only has its read ended, while the destination also
    // carries the failure code, so whoever waits on it learns why nothing was written.
    EXPECT_EQ(m_manager.CopyAudioSamples(source, destination, 0), KZ_E_DEVICE_NOT_PRESENT);  // no engines
    KzqExpectRead(source);
    KzqExpectWritten(destination, KZ_E_DEVICE_NOT_PRESENT);

    Build(keKzqHasAudioSamplesEngine);
    // A new source is needed because the pending read of the first one has already been completed
    // above.
    IKzAudioSamples* other = m_f.AudioSource(1);
    // An engine is present now, so the null destination alone causes the refusal. The one content
    // that was given still has to be completed, and the empty log shows the check comes before the
    // forwarding.
    EXPECT_EQ(m_manager.CopyAudioSamples(other, nullptr, 0), KZ_E_INVALID_POINTER);
    KzqExpectRead(other);
    EXPECT_TRUE(m_f.m_oAudioLog.Calls().empty());
}

// --- the audio-samples engine's operations ---

// Contents of one audio operation: three sources being read, three destinations being
// written, of the memory locations given.
struct SAudioContents
{
    IKzAudioSamples* sources[3];
    IKzAudioSamples* destinations[3];
};

// One row of the operation table: how many contents to make, the call to run on them, and what the
// recording engine must then have logged. The same row serves the forwarding, the missing engine
// and the location tests.
struct SAudioOperation
{
    const char* name;
    // The contents the operation takes.
    int sources, destinations;
    // When true, on-board audio ends in KZ_E_UNSUPPORTED_MEMORY_LOCATION and the engine is not
    // called. When false, the same contents are forwarded.
    bool readsLocations;  // the host-side rule applies
    // The manager's methods have different signatures; wrapping each call gives the tests one way
    // to run them all.
    std::function<HRESULT(CKzqCopyEngineManager&, SAudioContents&)> run;
    // What the audio-samples engine must have been given.
    std::vector<int> contents;  // indexes: 0-2 sources, 3-5 destinations, -1 none
    // These follow the order of the log, not of the call: ApplyVolume is called with the ramps, 2
    // and 7, and expects 2, 7 and then the ramps' address.
    std::vector<ULONGLONG> values;
};

void PrintTo(const SAudioOperation& o, std::ostream* os)
{
    *os << o.name;
}

// A made-up address that serves only as a recognisable value, 0x1230 in the log. Code run by these
// tests must not read through it.
const SKzaVolumeRamp* const kRamps = reinterpret_cast<const SKzaVolumeRamp*>(0x1230);

// The array forms log only their single content, and the array's length comes first among the
// values. MonoToMux with three sources thus expects content 3, the first destination, and the
// values 3, 2, 7 and 0x1230.
const SAudioOperation kAudioOperations[] = {
    {"ApplyVolume", 1, 1, true,
     [](CKzqCopyEngineManager& m, SAudioContents& c) {
         return m.ApplyVolume(c.sources[0], c.destinations[0], kRamps, 2, 7);
     },
     {0, 3}, {2, 7, 0x1230}},
    {"MonoToStereo", 2, 1, false,
     [](CKzqCopyEngineManager& m, SAudioContents& c) {
         return m.CopyAudioSamplesMonoToStereo(c.sources[0], c.sources[1], c.destinations[0], 7);
     },
     {0, 1, 3}, {7}},
    {"StereoToMono", 1, 2, false,
     [](CKzqCopyEngineManager& m, SAudioContents& c) {
         return m.CopyAudioSamplesStereoToMono(c.sources[0], c.destinations[0], c.destinations[1], 7);
     },
     {0, 3, 4}, {7}},
    {"MonoToMux", 3, 1, true,
     [](CKzqCopyEngineManager& m, SAudioContents& c) {
         return m.CopyAudioSamplesMonoToMux(c.sources, 3, c.destinations[0], kRamps, 2, 7);
     },
     {3}, {3, 2, 7, 0x1230}},
    {"StereoToMux", 2, 1, true,
     [](CKzqCopyEngineManager& m, SAudioContents& c) {
         return m.CopyAudioSamplesStereoToMux(c.sources, 2, c.destinations[0], kRamps, 2, 7);
     },
     {3}, {2, 2, 7, 0x1230}},
    {"MuxToMono", 1, 3, true,
     [](CKzqCopyEngineManager& m, SAudioContents& c) {
         return m.CopyAudioSamplesMuxToMono(c.sources[0], c.destinations, 3, kRamps, 2, 7);
     },
     {0}, {3, 2, 7, 0x1230}},
    {"MuxToStereo", 1, 2, true,
     [](CKzqCopyEngineManager& m, SAudioContents& c) {
         return m.CopyAudioSamplesMuxToStereo(c.sources[0], c.destinations, 2, kRamps, 2, 7);
     },
     {0}, {2, 2, 7, 0x1230}},
    {"Duplicate", 1, 1, false,
     [](CKzqCopyEngineManager& m, SAudioContents& c) {
         // The four numbers all differ, so two swapped arguments would show in the log.
         return m.DuplicateAudioSamples(c.sources[0], 16, c.destinations[0], 32, 64, 7);
     },
     {0, 3}, {16, 32, 64, 7}},
    {"ProcessResampler", 1, 1, false,
     [](CKzqCopyEngineManager& m, SAudioContents& c) {
         // The negative argument is expected sign-extended to 64 bits, as 0xFFFFFFFFFFFFFFFE. The
         // null pointer has no entry among the expected values.
         return m.ProcessAudioResampler(c.sources[0], c.destinations[0], -2, nullptr, 7);
     },
     {0, 3}, {static_cast<ULONGLONG>(-2), 7}},
};

class CopyEngineAudioOperationTest : public CopyEngineAudioTest, public testing::WithParamInterface<SAudioOperation>
{
protected:
    // Sources and destinations in host memory, but the first destination in the location given.
    SAudioContents Make(const SAudioOperation& o, ULONG firstDestinationLocation = 1)
    {
        // Value-initialised, so the slots that the operation does not use stay null.
        SAudioContents c{};
        for (int i = 0; i < o.sources; ++i)
            c.sources[i] = m_f.AudioSource(1);
        // Only index 0 gets the given location. With 5, MuxToMono has one on-board destination
        // followed by two in host memory, so a single misplaced content must be enough for the
        // refusal.
        for (int i = 0; i < o.destinations; ++i)
            c.destinations[i] = m_f.AudioDestination(i == 0 ? firstDestinationLocation : 1);
        return c;
    }
    void ExpectCompleted(const SAudioOperation& o, SAudioContents& c, HRESULT code)
    {
        for (int i = 0; i < o.sources; ++i)
            KzqExpectRead(c.sources[i]);
        for (int i = 0; i < o.destinations; ++i)
            KzqExpectWritten(c.destinations[i], code);
    }
};

TEST_P(CopyEngineAudioOperationTest, TheAudioSamplesEngineTakesTheArgumentsUnchanged)
{
    const SAudioOperation& o = GetParam();
    Build(keKzqHasAudioSamplesEngine);
    // A success code other than S_OK, which shows that the result is passed on as it is and not
    // reduced to plain success.
    m_f.m_oAudioLog.answer = static_cast<HRESULT>(0x00041234);
    SAudioContents c = Make(o);
    EXPECT_EQ(o.run(m_manager, c), static_cast<HRESULT>(0x00041234));
    const auto calls = m_f.m_oAudioLog.Calls();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<IUnknown*> expected;
    // Indexes from 3 on are destinations: StereoToMono's 0, 3, 4 become the first source and the
    // first and second destinations.
    for (int index : o.contents)
        expected.push_back(index < 3 ? static_cast<IUnknown*>(c.sources[index]) : c.destinations[index - 3]);
    EXPECT_EQ(calls[0].oContents, expected);
    EXPECT_EQ(calls[0].oValues, o.values);
    // The engine has the contents: the manager completes none of them.
    KzqExpectPending(c.sources[0], c.destinations[0]);
}

TEST_P(CopyEngineAudioOperationTest, WithoutAudioSamplesEngineEveryContentIsCompleted)
{
    const SAudioOperation& o = GetParam();
    // Copy engines are built here, but the one these operations need has no audio-samples engine
    // to forward to.
    Build(keKzqHasDriverManager);
    SAudioContents c = Make(o);
    EXPECT_EQ(o.run(m_manager, c), KZ_E_DEVICE_NOT_PRESENT);
    ExpectCompleted(o, c, KZ_E_DEVICE_NOT_PRESENT);
}

TEST_P(CopyEngineAudioOperationTest, OnBoardAudioIsRefusedByTheHostSideOperations)
{
    const SAudioOperation& o = GetParam();
    Build(keKzqHasAudioSamplesEngine);
    SAudioContents c = Make(o, 5);
    const HRESULT hr = o.run(m_manager, c);
    // The recorder's answer was left alone, so S_OK means that the operation was forwarded despite
    // the on-board destination. There is nothing completed to check in that case.
    if (!o.readsLocations) {
        EXPECT_EQ(hr, S_OK);
        return;
    }
    EXPECT_EQ(hr, KZ_E_UNSUPPORTED_MEMORY_LOCATION);
    ExpectCompleted(o, c, KZ_E_UNSUPPORTED_MEMORY_LOCATION);
    EXPECT_TRUE(m_f.m_oAudioLog.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Operations, CopyEngineAudioOperationTest, testing::ValuesIn(kAudioOperations),
                         [](const testing::TestParamInfo<SAudioOperation>& info) { return info.param.name; });

TEST_F(CopyEngineAudioTest, MonoToMuxWithoutEngineIsNotPresentWhateverTheLocations)
{
    Build(keKzqHasDriverManager);
    // The first source is on board, which would break the host-side rule. The expected answer
    // shows that this form looks for the engine before the locations.
    IKzAudioSamples* sources[2] = {m_f.AudioSource(5), m_f.AudioSource(1)};
    IKzAudioSamples* destination = m_f.AudioDestination(1);
    EXPECT_EQ(m_manager.CopyAudioSamplesMonoToMux(sources, 2, destination, nullptr, 0, 0), KZ_E_DEVICE_NOT_PRESENT);
    KzqExpectRead(sources[0]);
    KzqExpectRead(sources[1]);
    KzqExpectWritten(destination, KZ_E_DEVICE_NOT_PRESENT);
    // ApplyVolume reads the locations first.
    IKzAudioSamples* onBoard = m_f.AudioSource(5);
    EXPECT_EQ(m_manager.ApplyVolume(onBoard, m_f.AudioDestination(1), nullptr, 0, 0),
              KZ_E_UNSUPPORTED_MEMORY_LOCATION);
}

// Without an audio-samples engine the stereo form never reaches one: host audio is refused
// as not present, on-board audio by the location rule as in the other host-side forms,
// and a missing array as a bad pointer; every content it was given is completed.
TEST_F(CopyEngineAudioTest, StereoToMuxWithoutEngineAnswersAsTheOtherHostSideForms)
{
    Build(keKzqHasDriverManager);
    const struct
    {
        ULONG firstSourceLocation;
        HRESULT expected;
    } cases[] = {{1, KZ_E_DEVICE_NOT_PRESENT}, {5, KZ_E_UNSUPPORTED_MEMORY_LOCATION}};
    for (const auto& c : cases) {
        // The contents are made anew for each case, since the call completes them and they cannot
        // be pending a second time.
        IKzAudioSamples* sources[2] = {m_f.AudioSource(c.firstSourceLocation), m_f.AudioSource(1)};
        IKzAudioSamples* destination = m_f.AudioDestination(1);
        EXPECT_EQ(m_manager.CopyAudioSamplesStereoToMux(sources, 2, destination, kRamps, 2, 0), c.expected);
        KzqExpectRead(sources[0]);
        KzqExpectRead(sources[1]);
        KzqExpectWritten(destination, c.expected);
    }
    // The multichannel-to-stereo copy answers on-board audio the same way.
    IKzAudioSamples* muxDestinations[2] = {m_f.AudioDestination(1), m_f.AudioDestination(1)};
    EXPECT_EQ(m_manager.CopyAudioSamplesMuxToStereo(m_f.AudioSource(5), muxDestinations, 2, kRamps, 2, 0),
              KZ_E_UNSUPPORTED_MEMORY_LOCATION);

    IKzAudioSamples* lone = m_f.AudioDestination(1);
    // Without the array the manager cannot reach any source, whatever the count says, so only the
    // destination can be completed.
    EXPECT_EQ(m_manager.CopyAudioSamplesStereoToMux(nullptr, 2, lone, kRamps, 2, 0), KZ_E_INVALID_POINTER);
    KzqExpectWritten(lone, KZ_E_INVALID_POINTER);
}

TEST_F(CopyEngineAudioTest, ArrayFormsWithoutArraysAreRefusedSafely)
{
    Build(keKzqHasAudioSamplesEngine);
    IKzAudioSamples* destination = m_f.AudioDestination(1);
    EXPECT_EQ(m_manager.CopyAudioSamplesStereoToMux(nullptr, 4, destination, nullptr, 0, 0), KZ_E_INVALID_POINTER);
    KzqExpectWritten(destination, KZ_E_INVALID_POINTER);
    IKzAudioSamples* source = m_f.AudioSource(1);
    // A count of 0 does not excuse the null array: the call is still refused and the source's read
    // is ended.
    EXPECT_EQ(m_manager.CopyAudioSamplesMuxToMono(source, nullptr, 0, nullptr, 0, 0), KZ_E_INVALID_POINTER);
    KzqExpectRead(source);
    EXPECT_TRUE(m_f.m_oAudioLog.Calls().empty());
}

TEST_F(CopyEngineAudioTest, ResamplersComeFromTheAudioSamplesEngine)
{
    SKzAudioSamplesFormat from{24, 2, 1, 48000, 16, 16};
    SKzAudioSamplesFormat to{24, 2, 1, 44100, 16, 16};
    // A non-null marker that must not be used as an object. It proves that the failing call
    // overwrites the output with null instead of leaving the caller's old value.
    IUnknown* resampler = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(m_manager.CreateAudioResampler(&from, &to, &resampler, 2), KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_EQ(resampler, nullptr);
    Build(keKzqHasAudioSamplesEngine);
    m_f.m_oAudioLog.answer = KZ_E_NOT_SUPPORTED;
    EXPECT_EQ(m_manager.CreateAudioResampler(&from, &to, &resampler, 2), KZ_E_NOT_SUPPORTED);
    const auto calls = m_f.m_oAudioLog.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The log holds the addresses of the two formats, so the engine received the caller's own
    // structures and not copies. The output pointer is handed through in the same way.
    EXPECT_EQ(calls[0].oValues, (std::vector<ULONGLONG>{reinterpret_cast<ULONGLONG>(&from),
                                                        reinterpret_cast<ULONGLONG>(&to), 2}));
    EXPECT_EQ(calls[0].pPointer, &resampler);
}

}  // namespace
