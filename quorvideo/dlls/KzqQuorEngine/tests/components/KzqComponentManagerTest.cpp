// The component manager on a stub engine of a chosen profile, in a private registry where
// the stand-in components and the hardware information are registered (some classes taken
// out again, some made to fail by the stand-ins' switch). The stand-ins record when each
// component is made and let go, so a test sees the order of creation and of release.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <IKzAudioMixer.h>
#include <IKzCompositor.h>
#include <IKzDVAudio.h>
#include <IKzHardwareInformation.h>
#include <IKzHostBufferEngineAbstractorFactory.h>
#include <IKzQuor1394ControlFactory.h>
#include <IKzSharedThreadPool.h>
#include <IKzSlowMotion.h>
#include <IKzVancPacketExtractor.h>
#include <IKzVancPacketInserter.h>
#include <IKzVancRadudirer.h>
#include <IKzqAudioSamplesEngineFactory.h>
#include <KzExampleComponentsControl.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzTestLog.h>
#include <KzqRecordBuilders.h>

#include "KzqStandInComponents.h"
#include "KzqStubEngine.h"
#include "components/KzqQuorComponentManager.h"
#include "engine/KzqQuorEngine.h"

namespace {

// The engine's priority lists: list 1 with list 2 after it, and list 3.
struct SPriorityLists
{
    // The list structs below point into these arrays, so a copied SPriorityLists would still refer
    // to the arrays of the object it was copied from. The fixture therefore keeps one as a member
    // and passes pointers into it, and it has to outlive the use made of them.
    ULONG aulFirst[4] = {10, 11, 12, 13};
    ULONG aulSecond[4] = {20, 21, 22, 23};
    ULONG aulThird[4] = {30, 31, 32, 33};
    // Tests hand over only a pointer to the first element, so the second list can be reached only
    // as its neighbour in this array.
    SKzThreadPriorityList asLists[2] = {{2, aulFirst}, {1, aulSecond}};
    SKzThreadPriorityList sThird = {3, aulThird};
};

// A process environment variable for the time of a test.
class CEnvironmentScope
{
public:
    // Only the pointer to the name is kept, so the name must outlive the scope. The callers pass
    // macro constants. The value may be a temporary, because setenv makes its own copy.
    CEnvironmentScope(const char* name, const std::string& value)
        : m_pszName(name)
    {
        // The last argument makes setenv replace a value that is already there.
        setenv(name, value.c_str(), 1);
    }
    // The variable is removed, not put back to an earlier value. A second scope for the same name
    // inside a first would leave the variable unset for the rest of the outer one.
    ~CEnvironmentScope() { unsetenv(m_pszName); }
    // A copy would unset the variable at its own end while the original scope still counts on it.
    CEnvironmentScope(const CEnvironmentScope&) = delete;
    CEnvironmentScope& operator=(const CEnvironmentScope&) = delete;

private:
    const char* m_pszName;
};

// Splits a text at its newlines. "a\nb\n" gives two entries and no empty third one, and an empty
// text gives an empty vector, which is what the rows that expect no component at all compare with.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The base class is a parameter so that the same set-up serves plain tests (testing::Test) and
// table-driven ones (testing::TestWithParam).
template <class TBase = testing::Test>
class CComponentManagerTest : public TBase
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a
        // half-filled registry.
        ASSERT_EQ(KzqRegisterStandInComponents(m_registry.Path()), S_OK);
        // The record lies in the test's own temporary folder, so the lines of one test cannot turn
        // up in another.
        m_record = m_folder.File("components.log");
        m_log = std::make_unique<CEnvironmentScope>(KZ_EXAMPLE_COMPONENTS_LOG, m_record);
    }
    // The capture goes first, while the registry it was built on still exists, and then the record
    // variable is unset. A derived fixture must drop its manager and engine before it calls this,
    // or their release lines would come after the variable is gone.
    void TearDown() override
    {
        m_capture.reset();
        m_log.reset();
    }
    // Takes the registry and starts capturing, once the test has taken out what it wants.
    void Start() { m_capture = std::make_unique<CKzTestLogCapture>(m_registry); }

    // Reads the file again on every call, so the answer is the state at that moment. A test can
    // subtract an earlier call from a later one to see what a step added.
    std::vector<std::string> Recorded() const { return Lines(KzReadFile(m_record)); }
    // Keeps the texts of the records whose source file is the component manager, in the order
    // captured. Lines logged by other sources are dropped.
    std::vector<std::string> Traces() const
    {
        std::vector<std::string> texts;
        // Needs Start to have been called, because m_capture is null until then.
        for (const SKzTestLogRecord& record : m_capture->Records())
            if (record.sourceFile == "CKzqQuorComponentManager")
                texts.push_back(record.text);
        return texts;
    }

    // Members are destroyed from last to first, so the capture goes before the registry and the
    // environment scope before the folder that holds the record file, also when TearDown has not
    // reset them.
    CKzTestTempDir m_folder;
    CKzTestLogRegistry m_registry;
    std::string m_record;
    std::unique_ptr<CEnvironmentScope> m_log;
    std::unique_ptr<CKzTestLogCapture> m_capture;
    SPriorityLists m_lists;
};

// ---- creation and release for each profile and set of classes ----

struct SCreationCase
{
    // Becomes the last part of the gtest name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    ULONG profileType;
    // Classes taken out of the registry.
    std::vector<const CLSID*> removed;
    // The stand-ins' failure switch (KzExampleComponentsControl.h).
    std::string failing;
    // The result of SetEngine.
    HRESULT expected;
    // The stand-ins' record, from the creation to the manager's end.
    std::vector<std::string> recorded;
    // The answer of the VANC extractor's getter (an optional component) after creation.
    HRESULT extractor;
    // Whether the engine's components include processor serializers.
    bool serializers = false;
};

// gtest finds this function by argument-dependent lookup and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const SCreationCase& c, std::ostream* os)
{
    *os << c.name;
}

class ComponentManagerCreationTest : public CComponentManagerTest<testing::TestWithParam<SCreationCase>>
{
};

// Runs one row: remove classes, set the failure switch, start the capture, create through
// SetEngine, ask for the extractor, then let the manager go and compare the record. The record is
// read last so that it also holds the release lines.
TEST_P(ComponentManagerCreationTest, CreatesInOrderStopsAtARequiredComponentAndReleasesInReverse)
{
    const SCreationCase& c = GetParam();
    for (const CLSID* clsid : c.removed)
        ASSERT_EQ(m_registry.RemoveClass(*clsid), S_OK);
    CEnvironmentScope failing(KZ_EXAMPLE_COMPONENTS_FAIL, c.failing);
    Start();
    CKzqProfileStubEngine* engine = new CKzqProfileStubEngine(c.profileType, 0);
    {
        // The inner block ends the manager's life before the engine is released and before the
        // record is read.
        CKzqQuorComponentManager manager;
        // A failing result does not by itself undo the components already made. In
        // AFailingAudioSamplesEngine seven are created, SetEngine fails, and their release lines
        // come only when the manager goes.
        EXPECT_EQ(manager.SetEngine(engine, c.serializers, m_lists.asLists, &m_lists.sThird, false), c.expected);
        // Declared after the manager and so destroyed before it. A reference that lived longer
        // would hold the extractor back, and its release line would move out of the expected
        // order.
        TKzSmartPtr<IKzVancPacketExtractor> extractor;
        // Asked after a failed SetEngine too. The answer depends on how far the creation came:
        // S_OK when the extractor was made before the stop, KZ_E_DEVICE_NOT_PRESENT when the stop
        // came earlier or the extractor itself was missing or failed.
        EXPECT_EQ(manager.GetVancPacketExtractor(&extractor), c.extractor);
        // The pointer must be empty exactly when the result is not S_OK.
        EXPECT_EQ(!extractor, c.extractor != S_OK);
    }
    engine->Release();
    // The whole sequence is compared, so an additional, missing or swapped line fails the row.
    EXPECT_EQ(Recorded(), c.recorded);
}

// The reserved profile's components in their order, and their release from the last
// declared member to the first.
const std::vector<std::string> kEveryComponent = {
    "create AudioMixer",
    "create HostBufferEngine",
    "create SlowMotion",
    "create VancPacketExtractor",
    "create VancPacketInserter",
    "create VancRadudirer",
    "create DVAudio",
    "create AudioSamplesEngine",
    "create Compositor",
    "create Quor1394ControlFactory",
    "release Quor1394ControlFactory",
    "release AudioMixer",
    "release Compositor",
    "release AudioSamplesEngine",
    "release DVAudio",
    "release VancRadudirer",
    "release VancPacketInserter",
    "release VancPacketExtractor",
    "release SlowMotion",
    "release HostBufferEngine",
};

const SCreationCase kCreationCases[] = {
    {"EveryClassOfTheReservedProfile", 34, {}, "", S_OK, kEveryComponent, S_OK},
    // The serializers come first; a missing factory class ends the creation with the
    // creation's own result.
    {"SerializersWithoutTheirFactoryClass", 34, {}, "", REGDB_E_CLASSNOTREG, {}, KZ_E_DEVICE_NOT_PRESENT, true},
    {"AFailingAudioMixerStopsBeforeAnyOther", 34, {}, "AudioMixer", KZ_E_AUDIO_MIXER_NOT_PRESENT, {},
     KZ_E_DEVICE_NOT_PRESENT},
    {"AHostBufferEngineHandedOutWithAFailureIsLetGoAtOnce",
     34,
     {},
     "HostBufferEngine!",
     KZ_E_BUFFER_ENGINE_NOT_PRESENT,
     {"create AudioMixer", "create HostBufferEngine", "release HostBufferEngine", "release AudioMixer"},
     KZ_E_DEVICE_NOT_PRESENT},
    {"WithoutTheHardwareInformationTheComponentsMadeGoWithTheManager",
     34,
     {&CLSID_KzHardwareInformation},
     "",
     KZ_E_HARDWARE_INFO_NOT_PRESENT,
     {"create AudioMixer", "create HostBufferEngine", "release AudioMixer", "release HostBufferEngine"},
     KZ_E_DEVICE_NOT_PRESENT},
    {"WithoutTheSlowMotionClass",
     34,
     {&CLSID_KzqSlowMotionAbstractorFactory},
     "",
     KZ_E_SLOW_MOTION_NOT_PRESENT,
     {"create AudioMixer", "create HostBufferEngine", "release AudioMixer", "release HostBufferEngine"},
     KZ_E_DEVICE_NOT_PRESENT},
    {"ADVAudioFactoryThatHandsOutNothing",
     34,
     {},
     "DVAudio?",
     KZ_E_DV_AUDIO_ABSTRACTOR_NOT_PRESENT,
     {"create AudioMixer", "create HostBufferEngine", "create SlowMotion", "create VancPacketExtractor",
      "create VancPacketInserter", "create VancRadudirer", "release AudioMixer", "release VancRadudirer",
      "release VancPacketInserter", "release VancPacketExtractor", "release SlowMotion", "release HostBufferEngine"},
     S_OK},
    {"AFailingAudioSamplesEngine",
     34,
     {},
     "AudioSamplesEngine",
     KZ_E_AUDIO_SAMPLES_ENGINE_NOT_PRESENT,
     {"create AudioMixer", "create HostBufferEngine", "create SlowMotion", "create VancPacketExtractor",
      "create VancPacketInserter", "create VancRadudirer", "create DVAudio", "release AudioMixer", "release DVAudio",
      "release VancRadudirer", "release VancPacketInserter", "release VancPacketExtractor", "release SlowMotion",
      "release HostBufferEngine"},
     S_OK},
    {"MissingVancClassesAreOptional",
     34,
     {&CLSID_KzqVancPacketExtractorAbstractorFactory, &CLSID_KzqVancPacketInserterAbstractorFactory,
      &CLSID_KzqVancRadudirerAbstractorFactory},
     "",
     S_OK,
     {"create AudioMixer", "create HostBufferEngine", "create SlowMotion", "create DVAudio",
      "create AudioSamplesEngine", "create Compositor", "create Quor1394ControlFactory",
      "release Quor1394ControlFactory", "release AudioMixer", "release Compositor", "release AudioSamplesEngine",
      "release DVAudio", "release SlowMotion", "release HostBufferEngine"},
     KZ_E_DEVICE_NOT_PRESENT},
    {"AVancExtractorHandedOutWithAFailureIsLetGoAndTheCreationGoesOn",
     34,
     {},
     "VancPacketExtractor!",
     S_OK,
     {"create AudioMixer", "create HostBufferEngine", "create SlowMotion", "create VancPacketExtractor",
      "release VancPacketExtractor", "create VancPacketInserter", "create VancRadudirer", "create DVAudio",
      "create AudioSamplesEngine", "create Compositor", "create Quor1394ControlFactory",
      "release Quor1394ControlFactory", "release AudioMixer", "release Compositor", "release AudioSamplesEngine",
      "release DVAudio", "release VancRadudirer", "release VancPacketInserter", "release SlowMotion",
      "release HostBufferEngine"},
     KZ_E_DEVICE_NOT_PRESENT},
    // Without a GPU a compositor that could not make its GPU renderer is kept.
    {"ACompositorWithoutItsGpuRendererOnAProfileWithoutGpu", 34, {}, "Compositor!", S_OK, kEveryComponent, S_OK},
    {"ACompositorWithoutItsGpuRendererOnTheGpuProfile",
     keKzHardwareProfileGPU,
     {},
     "Compositor!",
     KZ_E_COMPOSITOR_NOT_PRESENT,
     {"create AudioMixer", "create HostBufferEngine", "create SlowMotion", "create VancPacketExtractor",
      "create VancPacketInserter", "create VancRadudirer", "create DVAudio", "create AudioSamplesEngine",
      "create Compositor", "release Compositor", "release AudioMixer", "release AudioSamplesEngine",
      "release DVAudio", "release VancRadudirer", "release VancPacketInserter", "release VancPacketExtractor",
      "release SlowMotion", "release HostBufferEngine"},
     S_OK},
    // The IEEE 1394 factory's own result is passed on.
    {"WithoutTheIeee1394ControlFactoryClass",
     34,
     {&CLSID_KzQuor1394ControlFactory},
     "",
     REGDB_E_CLASSNOTREG,
     {"create AudioMixer", "create HostBufferEngine", "create SlowMotion", "create VancPacketExtractor",
      "create VancPacketInserter", "create VancRadudirer", "create DVAudio", "create AudioSamplesEngine",
      "create Compositor", "release AudioMixer", "release Compositor", "release AudioSamplesEngine",
      "release DVAudio", "release VancRadudirer", "release VancPacketInserter", "release VancPacketExtractor",
      "release SlowMotion", "release HostBufferEngine"},
     S_OK},
    // The external box control is required on the profiles with an external box only.
    {"TheUsbProfileWithoutItsExternalBoxControl",
     20,
     {},
     "",
     KZ_E_DEVICE_NOT_PRESENT,
     {"create AudioMixer", "create HostBufferEngine", "create SlowMotion", "create VancPacketExtractor",
      "create VancPacketInserter", "create VancRadudirer", "create DVAudio", "release AudioMixer", "release DVAudio",
      "release VancRadudirer", "release VancPacketInserter", "release VancPacketExtractor", "release SlowMotion",
      "release HostBufferEngine"},
     S_OK},
    // A board profile goes on to its input/output object, which this registry lacks.
    {"ABoardProfileWithoutItsInputOutputClass",
     3,
     {},
     "",
     KZ_E_INPUT_OUTPUT_NOT_PRESENT,
     {"create AudioMixer", "create HostBufferEngine", "create SlowMotion", "create VancPacketExtractor",
      "create VancPacketInserter", "create VancRadudirer", "create DVAudio", "create AudioSamplesEngine",
      "create Compositor", "release AudioMixer", "release Compositor", "release AudioSamplesEngine",
      "release DVAudio", "release VancRadudirer", "release VancPacketInserter", "release VancPacketExtractor",
      "release SlowMotion", "release HostBufferEngine"},
     S_OK},
};

// The lambda names each instance after its row, so a failure report shows the row's name and not
// its index.
INSTANTIATE_TEST_SUITE_P(Profiles, ComponentManagerCreationTest, testing::ValuesIn(kCreationCases),
                         [](const testing::TestParamInfo<SCreationCase>& info) { return info.param.name; });

// ---- one manager on the reserved profile ----

class ComponentManagerTest : public CComponentManagerTest<>
{
protected:
    // Brings up a complete manager for each test: nothing is taken out of the registry, the
    // capture runs before the first component is made, and no test body starts unless SetEngine
    // gave S_OK.
    void SetUp() override
    {
        CComponentManagerTest::SetUp();
        // Comes before SetEngine, because the trace test expects the lines written during
        // creation.
        Start();
        m_pEngine = new CKzqProfileStubEngine(34, 0);
        m_manager = std::make_unique<CKzqQuorComponentManager>();
        ASSERT_EQ(m_manager->SetEngine(m_pEngine, false, m_lists.asLists, &m_lists.sThird, false), S_OK);
    }
    // Manager first, then the engine it was given, then the base. The components are thus released
    // while the record variable and the registry are still there.
    void TearDown() override
    {
        m_manager.reset();
        if (m_pEngine)
            m_pEngine->Release();
        CComponentManagerTest::TearDown();
    }

    // Holds the reference that comes with new. TearDown gives it up once the manager is gone.
    CKzqProfileStubEngine* m_pEngine = nullptr;
    std::unique_ptr<CKzqQuorComponentManager> m_manager;
};

// SetEngine in SetUp made ten components, yet only five of them leave a trace line. The other five
// are created silently, so the trace is no count of the components.
TEST_F(ComponentManagerTest, TracesTheAbstractorsAndTheCompositor)
{
    EXPECT_EQ(Traces(), (std::vector<std::string>{
                            "KzqQuorEngine - After CreateHostBufferEngineAbstractor.",
                            "KzqQuorEngine - After CreateSlowMotionAbstractor.",
                            "KzqQuorEngine - After CreateVancPacketExtractorAbstractor.",
                            "KzqQuorEngine - After CreateVancPacketInserterAbstractor.",
                            "KzqQuorEngine - After CreateCompositorRenderer.",
                        }));
}

// Covers a present component, a null out pointer and three kinds of absence. The getters do not
// share one code for "not there": the board configuration gives KZ_E_NOT_SUPPORTED, the serializer
// KZ_E_DEVICE_NOT_PRESENT and the sync buffer engine KZ_E_FAIL.
TEST_F(ComponentManagerTest, GettersHandOutAReferenceOrAnswerForTheAbsentComponent)
{
    TKzSmartPtr<IKzDVAudio> dvAudio;
    TKzSmartPtr<IKzFrameProperties> frameProperties;
    ASSERT_EQ(m_manager->GetDVAudio(&dvAudio), S_OK);
    ASSERT_EQ(m_manager->GetFrameProperties(&frameProperties), S_OK);
    // Two faces of one stand-in object.
    TKzSmartPtr<IUnknown> first;
    TKzSmartPtr<IUnknown> second;
    // Interface pointers to one COM object may differ, but a query for IID_IUnknown has to give
    // the same pointer each time, so identity is compared through it.
    ASSERT_EQ(dvAudio->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(frameProperties->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(first), static_cast<IUnknown*>(second));

    EXPECT_EQ(m_manager->GetAudioMixer(nullptr), KZ_E_INVALID_PARAMETER);
    // A made-up non-null value that is never dereferenced. It shows that the getter itself writes
    // null on failure; with a null start the check below would prove nothing.
    IKzBoardConfiguration* configuration = reinterpret_cast<IKzBoardConfiguration*>(0x1);
    EXPECT_EQ(m_manager->GetBoardConfiguration(&configuration), KZ_E_NOT_SUPPORTED);
    EXPECT_EQ(configuration, nullptr);
    IKzProcessorSerializer* serializer = reinterpret_cast<IKzProcessorSerializer*>(0x1);
    EXPECT_EQ(m_manager->GetProcessorSerializer(&serializer), KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_EQ(serializer, nullptr);
    IUnknown* syncEngine = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(m_manager->GetSyncBufferEngine(&syncEngine, 0), KZ_E_FAIL);
    EXPECT_EQ(syncEngine, nullptr);
}

// Each of the two calls replaces the compositor: ReleaseGpuComponents adds a release and a create
// line, and RecreateGpuComponents adds the same pair again, four lines in all.
TEST_F(ComponentManagerTest, GivingTheGpuUpMakesTheCompositorAgainAndTakingItBackToo)
{
    // SetUp has already left its create lines, so only what follows this count belongs to the
    // test.
    const size_t before = Recorded().size();
    EXPECT_EQ(m_manager->ReleaseGpuComponents(&m_lists.sThird), S_OK);
    // Without a 3D device creator the 3D device stays absent; the compositor is made again.
    EXPECT_EQ(m_manager->RecreateGpuComponents(false, &m_lists.asLists[0], &m_lists.sThird), S_OK);
    const std::vector<std::string> recorded = Recorded();
    // An ASSERT, because the iterator range below is valid only if the record is at least as long
    // as before.
    ASSERT_EQ(recorded.size(), before + 4);
    EXPECT_EQ(std::vector<std::string>(recorded.begin() + before, recorded.end()),
              (std::vector<std::string>{"release Compositor", "create Compositor", "release Compositor",
                                        "create Compositor"}));
    TKzSmartPtr<IKzQuor3DDevice> device;
    EXPECT_EQ(m_manager->GetQuor3DDevice(&device), KZ_E_DEVICE_NOT_PRESENT);
}

// Readers of the compositor while another thread replaces it get a live compositor or
// none, never one being let go (the sanitizers watch the references).
TEST_F(ComponentManagerTest, TheCompositorCanBeReadWhileTheGpuComponentsChange)
{
    // Tells the readers to stop. It is atomic because this thread writes it while they poll it.
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!done) {
                IKzCompositor* compositor = nullptr;
                const HRESULT hr = m_manager->GetCompositor(&compositor);
                if (compositor) {
                    // The additional AddRef and Release touch the object, so that a compositor
                    // already freed shows up under a sanitizer. The second Release gives back the
                    // reference the getter handed out.
                    compositor->AddRef();
                    compositor->Release();
                    compositor->Release();
                }
                // Another result is not counted and does not fail the test here. The check after
                // the join only proves that the readers got acceptable answers at all.
                if (hr == S_OK || hr == KZ_E_DEVICE_NOT_PRESENT)
                    ++answered;
            }
        });
    // Each round lets the compositor go and makes a new one, so the readers meet 200 replacements.
    // EXPECT keeps the loop going on a failure; an ASSERT would return with threads still
    // joinable, which ends the process.
    for (int round = 0; round < 200; ++round)
        EXPECT_EQ(m_manager->ReleaseGpuComponents(&m_lists.sThird), S_OK);
    done = true;
    // The readers use the locals by reference and must be joined before those go out of scope.
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_GT(answered.load(), 0);
    TKzSmartPtr<IKzCompositor> compositor;
    // The last round also ended with a new compositor in place.
    EXPECT_EQ(m_manager->GetCompositor(&compositor), S_OK);
}

// The first request for a priority makes its pool and a later one gets the same object, so two
// requests for 2 match and the one for 5 differs.
TEST_F(ComponentManagerTest, ThePoolOfAPriorityIsMadeOnceAndEachPriorityHasItsOwn)
{
    TKzSmartPtr<IKzSharedThreadPool> first;
    TKzSmartPtr<IKzSharedThreadPool> again;
    TKzSmartPtr<IKzSharedThreadPool> other;
    ASSERT_EQ(m_manager->GetSharedThreadPool(&first, 2), S_OK);
    ASSERT_EQ(m_manager->GetSharedThreadPool(&again, 2), S_OK);
    ASSERT_EQ(m_manager->GetSharedThreadPool(&other, 5), S_OK);
    // The casts take the raw pointers out, so the objects' addresses are compared.
    EXPECT_EQ(static_cast<IKzSharedThreadPool*>(first), static_cast<IKzSharedThreadPool*>(again));
    EXPECT_NE(static_cast<IKzSharedThreadPool*>(first), static_cast<IKzSharedThreadPool*>(other));
    EXPECT_EQ(first->GetPriority(), 2u);
    EXPECT_EQ(other->GetPriority(), 5u);
    EXPECT_EQ(m_manager->GetSharedThreadPool(nullptr, 2), KZ_E_INVALID_PARAMETER);

    // Counts the trace lines of requests for priority 2. There were three such calls, but the one
    // with the null pointer leaves no line, so two are expected; the request for 5 has a different
    // text. The compared text includes its trailing newline.
    size_t asked = 0;
    for (const SKzTestLogRecord& record : m_capture->Records())
        if (record.text == "CKzqQuorComponentManager::GetSharedThreadPool -> Shared thread pool to get : 2\n")
            ++asked;
    EXPECT_EQ(asked, 2u);
}

// Threads asking at once for a priority nobody asked for yet share one pool.
TEST_F(ComponentManagerTest, FirstRequestsFromManyThreadsShareOnePool)
{
    constexpr int kThreads = 8;
    // Sized before the threads start and not changed afterwards. Each thread writes only its own
    // slot, so the vector needs no lock.
    std::vector<IKzSharedThreadPool*> pools(kThreads, nullptr);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // A start barrier: each thread counts itself down from 8 and then yields until the
            // counter is 0. The requests then fall close together, which is when two threads might
            // both find no pool for priority 7.
            --waiting;
            while (waiting > 0)
                std::this_thread::yield();
            EXPECT_EQ(m_manager->GetSharedThreadPool(&pools[i], 7), S_OK);
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(pools[0], nullptr);
    // Every successful call handed out a reference of its own, so the same pool is released once
    // per slot, eight times in all.
    for (IKzSharedThreadPool* pool : pools) {
        EXPECT_EQ(pool, pools[0]);
        if (pool)
            pool->Release();
    }
}

// ---- the engine on the reserved profile ----

struct SEngineCase
{
    const char* name;
    std::string failing;
    // What the engine's constructor writes through its result pointer.
    HRESULT expected;
    std::vector<std::string> recorded;
};

void PrintTo(const SEngineCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineComponentsTest : public CComponentManagerTest<testing::TestWithParam<SEngineCase>>
{
};

// The engine's construction ends with the manager's result; whatever was made goes with
// the engine, in the manager's order.
TEST_P(EngineComponentsTest, TheEngineIsMadeWithItsComponentsOrFailsWithTheMissingOne)
{
    const SEngineCase& c = GetParam();
    CEnvironmentScope failing(KZ_EXAMPLE_COMPONENTS_FAIL, c.failing);
    Start();
    const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(keKzHardwareProfileReserved);
    // Starts as a failure, so an S_OK seen afterwards was written by the constructor.
    HRESULT hr = KZ_E_FAIL;
    // The constructor reports through hr, so an engine object exists even when creation failed. It
    // must be released in both cases, but its methods are used only after success.
    IKzQuorEngine* engine = new CKzqQuorEngine(&description, nullptr, false, &hr);
    EXPECT_EQ(hr, c.expected);
    if (SUCCEEDED(hr)) {
        // This reference ends with the block, before the engine is released. Held longer, it would
        // delay the mixer's release line and change the record.
        TKzSmartPtr<IKzAudioMixer> mixer;
        EXPECT_EQ(engine->GetAudioMixer(&mixer), S_OK);
        // The engine's query for the IEEE 1394 control object reaches the factory, whose
        // stand-in has none to give.
        IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
        // The out pointer starts non-null, so the null check below proves that the failing query
        // cleared it.
        EXPECT_EQ(engine->QueryInterface(IID_IKzQuor1394ControlObject, reinterpret_cast<void**>(&object)),
                  KZ_E_NOT_IMPLEMENTED);
        EXPECT_EQ(object, nullptr);
    }
    engine->Release();
    EXPECT_EQ(Recorded(), c.recorded);
}

// The first row reuses the manager's full list, as the engine adds no component lines of its own.
// The second has the same result and record as the manager's row without the slow motion class:
// two components made, then released.
const SEngineCase kEngineCases[] = {
    {"EveryComponent", "", S_OK, kEveryComponent},
    {"AFailingSlowMotion",
     "SlowMotion",
     KZ_E_SLOW_MOTION_NOT_PRESENT,
     {"create AudioMixer", "create HostBufferEngine", "release AudioMixer", "release HostBufferEngine"}},
};

INSTANTIATE_TEST_SUITE_P(ReservedProfile, EngineComponentsTest, testing::ValuesIn(kEngineCases),
                         [](const testing::TestParamInfo<SEngineCase>& info) { return info.param.name; });

}  // namespace
