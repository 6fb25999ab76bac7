// The copy engine manager's surface operations: the engine chosen by the destination's
// transfer method, the clipping of rectangles, the completion of operations that cannot
// start, the change notice, the graphic device hand-over and the conversion options.
#include <functional>

#include <KzResultCodes.h>
#include <gtest/gtest.h>

#include "KzqCopyTestSupport.h"
#include "copyengines/KzqCopyEngineManager.h"

namespace {

// Each test builds only the components it needs. Source and Destination give contents that are
// already being read or written, and the checks then tell whether the manager completed them or
// left them pending.
class CopyEngineManagerTest : public testing::Test
{
protected:
    void Build(ULONG components) { m_manager.CreateCopyEngines(m_f.Engine(components)); }

    // As the first member it is destroyed last, so the recorders are still there while the manager
    // gives up its engines.
    CKzqCopyFixture m_f;
    CKzqCopyEngineManager m_manager;
};

// --- the engine of each transfer method ---

enum class EPath
{
    // Each path leaves its trace in a different place: the host log, the driver manager's requests
    // or the device log.
    HostBufferEngine,
    Driver,
    GraphicDevice,
};

struct SRoute
{
    const char* name;
    ULONG sourceLocation, sourceFormat, destinationLocation, destinationFormat;
    // What the destination must answer for this source. The test asks it before copying, so a
    // wrong expectation about the surfaces is told apart from a wrong choice by the manager.
    ULONG transferMethod;
    EPath path;
    // Zero in the rows of the other paths, where they are not compared.
    ULONG device, code;  // of the driver path
};

void PrintTo(const SRoute& route, std::ostream* os)
{
    *os << route.name;
}

class CopyEngineRouteTest : public CopyEngineManagerTest, public testing::WithParamInterface<SRoute>
{
};

TEST_P(CopyEngineRouteTest, TheDestinationsTransferMethodChoosesTheEngine)
{
    const SRoute& r = GetParam();
    // All three paths are open in each row, so the test can also prove that the two others were
    // not used.
    Build(keKzqHasHostBufferEngine | keKzqHas3DDevice | keKzqHasDriverManager);
    IKzSurface* source = m_f.Source(r.sourceLocation, r.sourceFormat);
    IKzSurface* destination = m_f.Destination(r.destinationLocation, r.destinationFormat);
    // No row expects 99, so a method left unwritten by the call would fail the check below.
    ULONG method = 99;
    ASSERT_EQ(destination->GetTransferMethod(source, &method), S_OK);
    ASSERT_EQ(method, r.transferMethod);

    EXPECT_EQ(m_manager.CopySurface(source, nullptr, destination, nullptr, 7, 9), S_OK);

    const auto host = m_f.m_oHostLog.Calls();
    const auto device = m_f.m_oDeviceLog.Calls();
    const auto requests = m_f.m_pDriverManager->Requests();
    // These are expectations, so all three counts are reported together when the wrong path was
    // taken. The size checks below then keep the element access in range.
    EXPECT_EQ(host.size(), r.path == EPath::HostBufferEngine ? 1u : 0u);
    EXPECT_EQ(device.size(), r.path == EPath::GraphicDevice ? 1u : 0u);
    EXPECT_EQ(requests.size(), r.path == EPath::Driver ? 1u : 0u);
    const std::vector<IUnknown*> contents{source, destination};
    if (r.path == EPath::HostBufferEngine && host.size() == 1) {
        EXPECT_EQ(host[0].oContents, contents);
        EXPECT_EQ(host[0].oValues, (std::vector<ULONGLONG>{7, 9}));
    }
    if (r.path == EPath::GraphicDevice && device.size() == 1) {
        EXPECT_EQ(device[0].oContents, contents);
        EXPECT_EQ(device[0].oValues, (std::vector<ULONGLONG>{7, 9}));
    }
    if (r.path == EPath::Driver && requests.size() == 1) {
        EXPECT_EQ(requests[0].ulDevice, r.device);
        EXPECT_EQ(requests[0].ulCode, r.code);
    }
}

// The rows cover methods 1 to 6. Method 4 serves both directions between host and board, and the
// device tells them apart: 5 towards the board, 4 towards the host. Methods 3 and 6 both end at
// the graphic device.
const SRoute kRoutes[] = {
    {"HostToHost", 1, 5, 1, 5, 1, EPath::HostBufferEngine, 0, 0},
    {"HostToGraphic", 1, 5, 2, 3, 2, EPath::Driver, 8, 0x90122407},
    {"GraphicToGraphic", 3, 3, 2, 3, 3, EPath::GraphicDevice, 0, 0},
    {"HostToOnBoard", 1, 5, 5, 5, 4, EPath::Driver, 5, 0x90072400},
    {"OnBoardToHost", 5, 5, 1, 5, 4, EPath::Driver, 4, 0x90072400},
    {"OnBoardToOnBoard", 5, 5, 5, 5, 5, EPath::Driver, 6, 0xA0002800},
    {"DirectXToDirectX", 9, 3, 8, 3, 6, EPath::GraphicDevice, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Routes, CopyEngineRouteTest, testing::ValuesIn(kRoutes),
                         [](const testing::TestParamInfo<SRoute>& info) { return info.param.name; });

// --- clipping ---

struct SClip
{
    const char* name;
    // When false, a null pointer is passed and the rectangle beside it is ignored.
    bool sourceGiven;
    SKzSurfaceRectangle source;
    bool destinationGiven;
    SKzSurfaceRectangle destination;
    SKzSurfaceRectangle clippedSource;  // of a 64 x 16 source
    SKzSurfaceRectangle clippedDestination;  // of a 32 x 8 destination
};

void PrintTo(const SClip& clip, std::ostream* os)
{
    *os << clip.name;
}

class CopyEngineClipTest : public CopyEngineManagerTest, public testing::WithParamInterface<SClip>
{
};

bool operator==(const SKzSurfaceRectangle& a, const SKzSurfaceRectangle& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_P(CopyEngineClipTest, RectanglesAreClippedToTheirSurfaces)
{
    const SClip& c = GetParam();
    Build(keKzqHasHostBufferEngine);
    // The two surfaces differ in size, so cutting a rectangle to the wrong surface would show: an
    // oversized right edge must become 64 for the source but 32 for the destination.
    IKzSurface* source = m_f.Source(1, 5, 3, 64, 16);
    IKzSurface* destination = m_f.Destination(1, 5, 3, 32, 8);
    EXPECT_EQ(m_manager.CopySurface(source, c.sourceGiven ? &c.source : nullptr, destination,
                                    c.destinationGiven ? &c.destination : nullptr, 0, 0),
              S_OK);
    const auto calls = m_f.m_oHostLog.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].oRectangles[0] == c.clippedSource);
    EXPECT_TRUE(calls[0].oRectangles[1] == c.clippedDestination);
}

// Each edge is clipped by itself, without moving or scaling the rest. The source {-5, -3, 10, 10}
// becomes {0, 0, 10, 10}, so it shrinks instead of shifting. The destination {2, 2, 33, 9} is one
// too far on both far edges and becomes {2, 2, 32, 8}.
const SClip kClips[] = {
    {"NullIsTheWholeSurface", false, {}, false, {}, {0, 0, 64, 16}, {0, 0, 32, 8}},
    {"InsideIsKept", true, {1, 2, 10, 12}, true, {3, 1, 30, 7}, {1, 2, 10, 12}, {3, 1, 30, 7}},
    {"NegativeOriginRaisedToZero", true, {-5, -3, 10, 10}, true, {-1, -20, 4, 4}, {0, 0, 10, 10}, {0, 0, 4, 4}},
    {"FarEdgesLoweredToTheSize", true, {10, 4, 100, 50}, true, {2, 2, 33, 9}, {10, 4, 64, 16}, {2, 2, 32, 8}},
    {"LargerThanTheSurface", true, {-1, -1, 1000, 1000}, true, {-100, -100, 0x7FFFFFFF, 0x7FFFFFFF},
     {0, 0, 64, 16}, {0, 0, 32, 8}},
};

INSTANTIATE_TEST_SUITE_P(Clipping, CopyEngineClipTest, testing::ValuesIn(kClips),
                         [](const testing::TestParamInfo<SClip>& info) { return info.param.name; });

// --- operations that cannot start ---

struct SStopped
{
    // The manager's answer together with the contents that the row really passed. An argument
    // passed as null has no entry, since there is nothing to complete.
    HRESULT result;
    std::vector<IKzAVContent*> sources;
    std::vector<IKzAVContent*> destinations;
};

struct SStopCase
{
    const char* name;
    // When false, Build is skipped and the manager is used as constructed.
    bool engines;
    HRESULT expected;
    // The row makes its own contents, because the location, the format and the missing argument
    // are what provoke the failure.
    std::function<SStopped(CKzqCopyFixture&, CKzqCopyEngineManager&)> run;
};

void PrintTo(const SStopCase& c, std::ostream* os)
{
    *os << c.name;
}

class CopyEngineStopTest : public CopyEngineManagerTest, public testing::WithParamInterface<SStopCase>
{
};

TEST_P(CopyEngineStopTest, CompletesEveryContentWithTheFailure)
{
    const SStopCase& c = GetParam();
    if (c.engines)
        Build(keKzqHasAll & ~keKzqHasSerializer);
    // The contents are checked only after the call has returned, so the completion has to happen
    // within the call itself.
    const SStopped stopped = c.run(m_f, m_manager);
    EXPECT_EQ(stopped.result, c.expected);
    for (IKzAVContent* source : stopped.sources)
        KzqExpectRead(source);
    for (IKzAVContent* destination : stopped.destinations)
        KzqExpectWritten(destination, c.expected);
    // The engines are recorders, so two empty logs and no driver request show that the operation
    // was stopped before any of them saw it.
    EXPECT_TRUE(m_f.m_oHostLog.Calls().empty());
    EXPECT_TRUE(m_f.m_oDeviceLog.Calls().empty());
    EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), 0u);
}

// The contents of one row: sources being read, destinations being written.
struct SRow
{
    IKzSurface* s1;
    IKzSurface* s2;
    IKzSurface* d1;
    IKzSurface* d2;
};

const SStopCase kStopCases[] = {
    {"CopyWithoutDestination", true, KZ_E_INVALID_POINTER,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         // Without a destination there is nothing to ask for a transfer method, yet the source
         // must not stay locked for reading.
         IKzSurface* s = f.Source(1);
         return SStopped{m.CopySurface(s, nullptr, nullptr, nullptr, 0, 0), {s}, {}};
     }},
    {"CopyWithoutSource", true, KZ_E_INVALID_POINTER,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* d = f.Destination(1);
         return SStopped{m.CopySurface(nullptr, nullptr, d, nullptr, 0, 0), {}, {d}};
     }},
    {"CopyIntoAnEmptyAlias", true, KZ_E_FAIL,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s = f.Source(1);
         IKzSurface* d = f.EmptyAlias();
         // The alias comes without a pending write, unlike the surfaces from Destination, so the
         // row adds the one that the manager has to complete.
         d->IncrementWriteCount();
         return SStopped{m.CopySurface(s, nullptr, d, nullptr, 0, 0), {s}, {d}};
     }},
    {"CopyIntoOnBoardFromGraphic", true, KZ_E_NOT_IMPLEMENTED,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         // The two directions between graphic and on-board memory fail with different codes:
         // KZ_E_NOT_IMPLEMENTED towards the board, KZ_E_NOT_SUPPORTED in the next row towards the
         // graphic memory.
         IKzSurface* s = f.Source(2, 3);
         IKzSurface* d = f.Destination(5);
         return SStopped{m.CopySurface(s, nullptr, d, nullptr, 0, 0), {s}, {d}};
     }},
    {"CopyIntoGraphicFromOnBoard", true, KZ_E_NOT_SUPPORTED,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s = f.Source(5);
         IKzSurface* d = f.Destination(2, 3);
         return SStopped{m.CopySurface(s, nullptr, d, nullptr, 0, 0), {s}, {d}};
     }},
    {"CopyWithoutEngines", false, KZ_E_DEVICE_NOT_PRESENT,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s = f.Source(1);
         IKzSurface* d = f.Destination(1);
         return SStopped{m.CopySurface(s, nullptr, d, nullptr, 0, 0), {s}, {d}};
     }},
    {"CombineWithoutKey", true, KZ_E_INVALID_POINTER,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* v = f.Source(1);
         IKzSurface* d = f.Destination(1);
         return SStopped{m.CombineVideoAndKeySurfaces(v, nullptr, d, 0, 1), {v}, {d}};
     }},
    {"CombineOfTwoTransferMethods", true, KZ_E_FAIL,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         // Host and on-board sources ask for different methods towards a host destination, 1 and 4
         // in the route table. One engine has to take both pairs, so the combination fails and all
         // three contents are completed.
         IKzSurface* v = f.Source(1);
         IKzSurface* k = f.Source(5);
         IKzSurface* d = f.Destination(1);
         return SStopped{m.CombineVideoAndKeySurfaces(v, k, d, 0, 1), {v, k}, {d}};
     }},
    {"CombineWithoutEngines", false, KZ_E_DEVICE_NOT_PRESENT,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* v = f.Source(1);
         IKzSurface* k = f.Source(1);
         IKzSurface* d = f.Destination(1);
         return SStopped{m.CombineVideoAndKeySurfaces(v, k, d, 0, 1), {v, k}, {d}};
     }},
    {"ExtractIntoAnEmptyAlias", true, KZ_E_FAIL,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s = f.Source(1);
         IKzSurface* v = f.Destination(1);
         // Only the key is unusable, but the video destination is part of the same operation and
         // gets the failure code too.
         IKzSurface* k = f.EmptyAlias();
         k->IncrementWriteCount();
         return SStopped{m.ExtractVideoAndKeySurfaces(s, v, k, 0), {s}, {v, k}};
     }},
    {"ExtractOfTwoTransferMethods", true, KZ_E_FAIL,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s = f.Source(1);
         // The mirror of the combination: one source with a host and an on-board destination gives
         // methods 1 and 4, so no single engine fits both.
         IKzSurface* v = f.Destination(1);
         IKzSurface* k = f.Destination(5);
         return SStopped{m.ExtractVideoAndKeySurfaces(s, v, k, 0), {s}, {v, k}};
     }},
    {"ScaleWithoutDestination", true, KZ_E_INVALID_POINTER,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s = f.Source(5);
         return SStopped{m.ScaleSurface(s, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, 0), {s}, {}};
     }},
    {"ScaleFromAnEmptyAlias", true, KZ_E_FAIL,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s = f.EmptyAlias();
         // The alias is the source this time, so it needs a pending read for the manager to end.
         s->IncrementReadCount();
         IKzSurface* d = f.Destination(5);
         return SStopped{m.ScaleSurface(s, nullptr, 0, d, nullptr, 0, 0, nullptr, 0), {s}, {d}};
     }},
    {"ScaleWithoutEngines", false, KZ_E_DEVICE_NOT_PRESENT,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s = f.Source(5);
         IKzSurface* d = f.Destination(5);
         return SStopped{m.ScaleSurface(s, nullptr, 0, d, nullptr, 0, 0, nullptr, 0), {s}, {d}};
     }},
    {"ScaleWithPolarityWithoutEngines", false, KZ_E_DEVICE_NOT_PRESENT,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s = f.Source(5);
         IKzSurface* d = f.Destination(5);
         return SStopped{m.ScaleSurfaceWithPolarity(s, nullptr, d, nullptr, nullptr, 0, 0, 0, 0), {s}, {d}};
     }},
    {"DeinterlaceOfTwoWithoutSecond", true, KZ_E_INVALID_POINTER,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s = f.Source(5);
         IKzSurface* d = f.Destination(5);
         // A context is given so that the missing second source is the only reason to refuse.
         // Being a local, it is gone once the lambda returns, before the results are checked.
         CKzqTestDeInterlacerContext context(S_OK, 0x40);
         return SStopped{m.DeinterlaceSurface(s, nullptr, 0, d, 0, &context, 1, 0), {s}, {d}};
     }},
    {"DeinterlaceWithoutContext", true, KZ_E_INVALID_POINTER,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s1 = f.Source(5);
         // Both sources are real here and the context is missing, so the manager has two reads to
         // end besides the destination's write.
         IKzSurface* s2 = f.Source(5);
         IKzSurface* d = f.Destination(5);
         return SStopped{m.DeinterlaceSurface(s1, s2, 0, d, 0, nullptr, 1, 0), {s1, s2}, {d}};
     }},
    {"DeinterlaceWithoutEngines", false, KZ_E_DEVICE_NOT_PRESENT,
     [](CKzqCopyFixture& f, CKzqCopyEngineManager& m) {
         IKzSurface* s1 = f.Source(5);
         IKzSurface* s2 = f.Source(5);
         IKzSurface* d = f.Destination(5);
         CKzqTestDeInterlacerContext context(S_OK, 0x40);
         return SStopped{m.DeinterlaceSurface(s1, s2, 0, d, 0, &context, 1, 0), {s1, s2}, {d}};
     }},
};

INSTANTIATE_TEST_SUITE_P(Stops, CopyEngineStopTest, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<SStopCase>& info) { return info.param.name; });

// --- results of the engines ---

TEST_F(CopyEngineManagerTest, AnEnginesFailureIsReturnedAndLeftToItsEngine)
{
    // Only this component is built, and both surfaces are in host memory, so the copy surely ends
    // at the recorder whose answer is set below.
    Build(keKzqHasHostBufferEngine);
    m_f.m_oHostLog.answer = KZ_E_OUT_OF_MEMORY;
    IKzSurface* source = m_f.Source(1);
    IKzSurface* destination = m_f.Destination(1);
    EXPECT_EQ(m_manager.CopySurface(source, nullptr, destination, nullptr, 0, 0), KZ_E_OUT_OF_MEMORY);
    // The host buffer engine had the contents: completing them is its own business.
    KzqExpectPending(source, destination);
}

TEST_F(CopyEngineManagerTest, ASuccessAnswersTheChangeNoticeOfTheDestination)
{
    Build(keKzqHasHostBufferEngine | keKzqHas3DDevice);
    // The notices are counted from this value, so any given while the fixture was set up do not
    // disturb the test.
    const ULONG before = m_f.m_oSurfaces.m_sDeviceCalls.notified;
    // An engine's own success code gives way to the answer of the destination's buffer.
    m_f.m_oDeviceLog.answer = S_FALSE;
    IKzSurface* graphic = m_f.Destination(2, 3);
    // The graphic pair is routed to the device, which answers S_FALSE. The S_OK expected here
    // therefore comes from the destination's change notice.
    EXPECT_EQ(m_manager.CopySurface(m_f.Source(3, 3), nullptr, graphic, nullptr, 0, 0), S_OK);
    EXPECT_EQ(m_f.m_oSurfaces.m_sDeviceCalls.notified, before + 1);

    // An extraction tells both destinations.
    IKzSurface* video = m_f.Destination(8, 5);
    IKzSurface* key = m_f.Destination(8, 5);
    EXPECT_EQ(m_manager.ExtractVideoAndKeySurfaces(m_f.Source(1), video, key, 4), S_OK);
    // One notice from the copy and one for each of the two extracted surfaces make three.
    EXPECT_EQ(m_f.m_oSurfaces.m_sDeviceCalls.notified, before + 3);
    const auto calls = m_f.m_oHostLog.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].oName, "ExtractVideoAndKeySurfaces");
    EXPECT_EQ(calls[0].oValues, (std::vector<ULONGLONG>{4}));
}

TEST_F(CopyEngineManagerTest, AFailedOperationGivesNoChangeNotice)
{
    Build(keKzqHas3DDevice);
    // With a failure the device's own code must come back, and since nothing new was written the
    // destination's counter must stand still.
    m_f.m_oDeviceLog.answer = KZ_E_FAIL;
    const ULONG before = m_f.m_oSurfaces.m_sDeviceCalls.notified;
    EXPECT_EQ(m_manager.CopySurface(m_f.Source(3, 3), nullptr, m_f.Destination(2, 3), nullptr, 0, 0), KZ_E_FAIL);
    EXPECT_EQ(m_f.m_oSurfaces.m_sDeviceCalls.notified, before);
}

TEST_F(CopyEngineManagerTest, CombinationGoesToTheEngineOfBothPairs)
{
    Build(keKzqHasHostBufferEngine);
    IKzSurface* video = m_f.Source(1);
    IKzSurface* key = m_f.Source(1);
    IKzSurface* destination = m_f.Destination(1);
    EXPECT_EQ(m_manager.CombineVideoAndKeySurfaces(video, key, destination, 6, 1), S_OK);
    const auto calls = m_f.m_oHostLog.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].oName, "CombineVideoAndKeySurfaces");
    // The order matters: video, key, destination. Swapping the first two would still copy without
    // an error but give a wrong picture.
    EXPECT_EQ(calls[0].oContents, (std::vector<IUnknown*>{video, key, destination}));
    EXPECT_EQ(calls[0].oValues, (std::vector<ULONGLONG>{6, 1}));
}

TEST_F(CopyEngineManagerTest, DeinterlacingOneSourceNeedsNoSecond)
{
    Build(keKzqHasDriverManager);
    CKzqTestDeInterlacerContext context(S_OK, 0x77);
    IKzSurface* destination = m_f.Destination(5);
    // The null second source is accepted here, while the row DeinterlaceOfTwoWithoutSecond is
    // refused: the other arguments decide whether a second one is needed. The request must reach
    // the driver, on device 10.
    EXPECT_EQ(m_manager.DeinterlaceSurface(m_f.Source(5), nullptr, 1, destination, 2, &context, 0, 3), S_OK);
    const auto requests = m_f.m_pDriverManager->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ulDevice, 10u);
    EXPECT_EQ(requests[0].ulCode, 0xA0002800u);
}

// --- the graphic device ---

TEST_F(CopyEngineManagerTest, GraphicCopiesFollowTheAttachedDevice)
{
    // No graphic device is offered yet. The graphic copies have their engines all the same, and
    // these answer that the device is not present and complete both contents.
    Build(keKzqHasDriverManager);
    IKzSurface* source = m_f.Source(3, 3);
    IKzSurface* destination = m_f.Destination(2, 3);
    EXPECT_EQ(m_manager.CopySurface(source, nullptr, destination, nullptr, 0, 0), KZ_E_DEVICE_NOT_PRESENT);
    KzqExpectRead(source);
    KzqExpectWritten(destination, KZ_E_DEVICE_NOT_PRESENT);

    // Taken as the base because the fixture holds references of its own; only the difference
    // belongs to the manager.
    const LONG references = m_f.m_p3DDevice->References();
    EXPECT_EQ(m_manager.AttachGraphicDevice(static_cast<IKzQuor3DDevicePrivate*>(m_f.m_p3DDevice)), S_OK);
    // Both graphic engine copies (codes 3 and 6) hold it.
    EXPECT_EQ(m_f.m_p3DDevice->References(), references + 2);
    // This pair takes method 3 and the next one method 6, so both engines that received the device
    // are put to use.
    EXPECT_EQ(m_manager.CopySurface(m_f.Source(3, 3), nullptr, m_f.Destination(2, 3), nullptr, 0, 0), S_OK);
    EXPECT_EQ(m_manager.CopySurface(m_f.Source(9, 3), nullptr, m_f.Destination(8, 3), nullptr, 0, 0), S_OK);
    EXPECT_EQ(m_f.m_oDeviceLog.Calls().size(), 2u);

    EXPECT_EQ(m_manager.DetachGraphicDevice(), S_OK);
    // Detaching has to give back both references. One left over would keep the device alive after
    // its owner let it go.
    EXPECT_EQ(m_f.m_p3DDevice->References(), references);
    EXPECT_EQ(m_manager.CopySurface(m_f.Source(3, 3), nullptr, m_f.Destination(2, 3), nullptr, 0, 0),
              KZ_E_DEVICE_NOT_PRESENT);
    // Still two calls: the copy after the detach did not reach the old device.
    EXPECT_EQ(m_f.m_oDeviceLog.Calls().size(), 2u);
}

TEST_F(CopyEngineManagerTest, ReattachingReplacesTheDevice)
{
    Build(keKzqHas3DDevice);
    CKzqCallLog otherLog;
    // The test owns the first reference, which it gives up at the end. The log is declared earlier
    // because the device keeps a pointer to it.
    auto* other = new CKzqRecording3DDevice(&otherLog);
    const LONG references = m_f.m_p3DDevice->References();
    m_manager.AttachGraphicDevice(static_cast<IKzQuor3DDevicePrivate*>(other));
    // Attaching over an existing device must release the old one in both engines, without a detach
    // in between.
    EXPECT_EQ(m_f.m_p3DDevice->References(), references - 2);
    EXPECT_EQ(m_manager.CopySurface(m_f.Source(3, 3), nullptr, m_f.Destination(2, 3), nullptr, 0, 0), S_OK);
    EXPECT_EQ(otherLog.Calls().size(), 1u);
    EXPECT_TRUE(m_f.m_oDeviceLog.Calls().empty());
    // The manager belongs to the fixture and outlives this test body, but the log is local. The
    // engines must therefore let go of the device here, leaving only the test's own reference.
    m_manager.DestroyCopyEngines();
    EXPECT_EQ(other->References(), 1);
    other->Release();
}

// --- conversion options ---

TEST_F(CopyEngineManagerTest, ConversionOptionsAreCheckedThenHandedToTheCPUCopy)
{
    // The first field is checked as the structure's size: 12 is accepted, while the 16 used
    // further down is refused with KZ_E_INVALID_STRUCTURE_SIZE.
    SKzConversionOptions options{12, 0x1234};
    EXPECT_EQ(m_manager.SetConversionOptions(&options), KZ_E_DEVICE_NOT_PRESENT);  // no engines yet
    Build(keKzqHasHostBufferEngine);
    EXPECT_EQ(m_manager.SetConversionOptions(nullptr), KZ_E_INVALID_PARAMETER);
    SKzConversionOptions wrong{16, 0};
    EXPECT_EQ(m_manager.SetConversionOptions(&wrong), KZ_E_INVALID_STRUCTURE_SIZE);
    // Neither the null pointer nor the wrong size may get as far as the host buffer engine.
    EXPECT_TRUE(m_f.m_oHostLog.Calls().empty());
    // A failure code as the answer proves that the manager returns the engine's result instead of
    // reporting success once its own checks have passed.
    m_f.m_oHostLog.answer = KZ_E_NOT_SUPPORTED;
    EXPECT_EQ(m_manager.SetConversionOptions(&options), KZ_E_NOT_SUPPORTED);
    const auto calls = m_f.m_oHostLog.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pPointer, &options);
}

TEST_F(CopyEngineManagerTest, TheCPUCopyWithoutHostBufferEngineRefusesConversionOptions)
{
    // The engines exist in this test, but the CPU copy has no host buffer engine behind it. The
    // caller gets the same code as with no engines at all.
    Build(keKzqHasDriverManager);
    SKzConversionOptions options{12, 0};
    EXPECT_EQ(m_manager.SetConversionOptions(&options), KZ_E_DEVICE_NOT_PRESENT);
}

TEST_F(CopyEngineManagerTest, EveryCodeButZeroHasItsEngine)
{
    EXPECT_EQ(m_manager.GetCopyEngine(1), nullptr);
    // Even with no components each code gets its engine object. A missing device or driver shows
    // only when an operation runs.
    Build(0);
    EXPECT_EQ(m_manager.GetCopyEngine(0), nullptr);
    for (ULONG code = 1; code < KZQ_COPY_ENGINE_COUNT; ++code)
        EXPECT_NE(m_manager.GetCopyEngine(code), nullptr) << code;
    // The two graphic codes have separate objects, which is why attaching a device adds two
    // references.
    EXPECT_NE(m_manager.GetCopyEngine(3), m_manager.GetCopyEngine(6));
    // The count itself is one past the last valid code and must give null instead of reading
    // beyond the table.
    EXPECT_EQ(m_manager.GetCopyEngine(KZQ_COPY_ENGINE_COUNT), nullptr);
    m_manager.DestroyCopyEngines();
    // After the destruction the lookup has to give null again, so a caller cannot pick up an
    // engine that is gone.
    EXPECT_EQ(m_manager.GetCopyEngine(1), nullptr);
}

}  // namespace
