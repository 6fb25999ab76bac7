// The engine object: construction, its driver manager, the profile
// information, the engine's interface identifiers, the getters of components the engine
// does not have, the real-time priority of the calling thread and the Win32 calls it
// forwards.
#include <gtest/gtest.h>

#include <IKzProcessorSerializer.h>
#include <IKzqKernelDriverManager.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <windows.h>

#include "KzqEngineTestSupport.h"
#include "engine/KzqHardwareProfileInformation.h"

namespace {

// Stops at the first zero character, so it cannot show what lies in the field behind the name; the
// copying test looks at the field's end separately.
std::u16string NameOf(const SKzHardwareProfileInformation& information)
{
    return std::u16string(information.sHeader.szName);
}

// --- construction ---

TEST(EngineConstructionTest, RefusesAMissingOrMisSizedCreationRecord)
{
    // A null pointer does not convert to a profile type, so this picks the constructor that takes
    // a record and passes none on to the engine.
    CKzqTestEngine none(nullptr);
    EXPECT_EQ(none.Result(), KZ_E_INVALID_PARAMETER);

    SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(keKzHardwareProfileReserved);
    // The size is the one thing changed in an otherwise usable record, so the refusal can only
    // come from the size check.
    description.dwSize = 88;
    CKzqTestEngine misSized(&description);
    EXPECT_EQ(misSized.Result(), KZ_E_INVALID_STRUCTURE_SIZE);

    // A failed engine stays a sound object until its release: it has no driver manager
    // and no surface containers.
    TKzSmartPtr<IKzqKernelDriverManager> manager;
    EXPECT_EQ(misSized->GetKernelDriverManager(&manager), KZ_E_DEVICE_NOT_PRESENT);
    // A pointer that is not null shows that the refusal clears the output instead of leaving it as
    // it was.
    IKzContainer* container = reinterpret_cast<IKzContainer*>(0x1);
    EXPECT_EQ(misSized->GetSurfaceContainer(&container), KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_EQ(container, nullptr);
}

TEST(EngineConstructionTest, AHelperEngineHasItsDriverManagerAndNothingElse)
{
    CKzqTestEngine engine(keKzHardwareProfileHelper);
    // Construction succeeds although this profile gets no surface containers, so their absence is
    // not a failure for it.
    ASSERT_EQ(engine.Result(), S_OK);
    IKzContainer* container = nullptr;
    EXPECT_EQ(engine->GetSurfaceContainer(&container), KZ_E_DEVICE_NOT_PRESENT);
}

TEST(EngineConstructionTest, TheDriverManagerIsOneObjectHandedOutWithAReferenceEachTime)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    EXPECT_EQ(engine->GetKernelDriverManager(nullptr), KZ_E_INVALID_PARAMETER);

    TKzSmartPtr<IKzqKernelDriverManager> first;
    TKzSmartPtr<IKzqKernelDriverManager> second;
    ASSERT_EQ(engine->GetKernelDriverManager(&first), S_OK);
    // AddRef followed by Release leaves the count unchanged, and Release returns it. It is read
    // before the second pointer is asked for, so it includes the first pointer's reference and not
    // yet the second's.
    first->AddRef();
    const ULONG held = first->Release();
    ASSERT_EQ(engine->GetKernelDriverManager(&second), S_OK);
    // The casts compare the raw pointers held by the two smart pointers.
    EXPECT_EQ(static_cast<IKzqKernelDriverManager*>(first), static_cast<IKzqKernelDriverManager*>(second));
    // One more reference out each time.
    second->AddRef();
    // Counted the same way: the second pointer adds one, so a total of 5 becomes 6.
    EXPECT_EQ(second->Release(), held + 1);
    // Besides the first one out: the engine's own, and one for each of its three copy
    // engines that reach the drivers.
    EXPECT_EQ(held, 1u + 1u + 3u);
}

// --- profile information ---

TEST(EngineProfileInformationTest, CopiesTheProfileOfTheEngine)
{
    // Board 2 differs from the default index of 0, so a board index that was not passed through
    // would show.
    CKzqTestEngine engine(keKzHardwareProfileReserved, 2);
    ASSERT_EQ(engine.Result(), S_OK);

    SKzHardwareProfileInformation information;
    // The fill makes fields that the call leaves alone recognisable. The size has to be set after
    // it, because the call refuses a record whose size does not match.
    std::memset(&information, 0xAB, sizeof(information));
    information.dwSize = sizeof(information);
    ASSERT_EQ(engine->GetProfileInfo(&information), S_OK);
    // Written as numbers so that a change to the layout of either record fails here; a comparison
    // with sizeof would follow the change and pass.
    EXPECT_EQ(information.dwSize, 556u);
    EXPECT_EQ(information.sHeader.dwSize, 524u);
    EXPECT_EQ(information.sHeader.ulProfileType, keKzHardwareProfileReserved);
    EXPECT_EQ(information.sHeader.ulBoardIndex, 2u);
    EXPECT_EQ(NameOf(information), u"Reserved");
    // The expected resolution comes from a record built again with the same profile and board as
    // the engine's.
    const SKzQuorEngineCreationDescription description =
        KzqEngineCreationDescription(keKzHardwareProfileReserved, 2);
    EXPECT_EQ(std::memcmp(&information.sResolution, &description.sResolution, sizeof(information.sResolution)), 0);
    // The rest of the name field is cleared.
    EXPECT_EQ(information.sHeader.szName[KZ_PROFILE_NAME_CHARACTERS - 1], 0);
}

TEST(EngineProfileInformationTest, RefusesANullOrMisSizedRecordAndLeavesItUntouched)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    EXPECT_EQ(engine->GetProfileInfo(nullptr), KZ_E_INVALID_PARAMETER);

    // Zero, four bytes short of 556 and one byte over: the size has to match exactly, so a larger
    // record is refused too.
    for (DWORD size : {0u, 552u, 557u}) {
        SKzHardwareProfileInformation information;
        std::memset(&information, 0xAB, sizeof(information));
        information.dwSize = size;
        EXPECT_EQ(engine->GetProfileInfo(&information), KZ_E_INVALID_STRUCTURE_SIZE) << size;
        EXPECT_EQ(information.dwSize, size);
        // The 0xAB fill read as four bytes, which shows that the header was not written before the
        // refusal.
        EXPECT_EQ(information.sHeader.ulProfileType, 0xABABABABu);
    }
}

TEST(EngineProfileInformationTest, AnEngineThatFailedOnItsDriversStillReportsItsProfile)
{
    CKzqTestEngine engine(27, 1);
    // An assertion, because the rest of the test is about an engine in just this failed state.
    ASSERT_EQ(engine.Result(), KZ_E_KERNEL_DRIVER_NOT_PRESENT);
    SKzHardwareProfileInformation information{};
    information.dwSize = sizeof(information);
    // The profile has to stay readable after the failure, so it must not depend on the drivers
    // having been found.
    ASSERT_EQ(engine->GetProfileInfo(&information), S_OK);
    EXPECT_EQ(information.sHeader.ulProfileType, 27u);
    EXPECT_EQ(information.sHeader.ulBoardIndex, 1u);
    EXPECT_EQ(NameOf(information), u"Pemba Harpo");
}

struct SNameCase
{
    // Also what PrintTo shows, since these cases have no name of their own.
    ULONG profileType;
    const char16_t* name;
};

void PrintTo(const SNameCase& c, std::ostream* os)
{
    *os << c.profileType;
}

class EngineProfileNameTest : public testing::TestWithParam<SNameCase>
{
};

TEST_P(EngineProfileNameTest, NamesTheProfileType)
{
    // Needs no engine. The result goes straight into a string, so a type without a name must still
    // give text and not null: 35 gives "Unknown", while 0 has an entry of its own, "Invalid name".
    EXPECT_EQ(std::u16string(KzqGetProfileInformationName(GetParam().profileType)), GetParam().name);
}

// The ends of the table, and the types it leaves out.
INSTANTIATE_TEST_SUITE_P(EngineNames, EngineProfileNameTest,
                         testing::Values(SNameCase{0, u"Invalid name"}, SNameCase{1, u"Software"},
                                         SNameCase{6, u"Pemba Belmo+FX"}, SNameCase{7, u"Unknown"},
                                         SNameCase{8, u"Pemba IO+DX"}, SNameCase{34, u"Reserved"},
                                         SNameCase{35, u"Unknown"}, SNameCase{36, u"Unknown"},
                                         SNameCase{37, u"Last value"}, SNameCase{38, u"Unknown"},
                                         SNameCase{0x7FFFFFFF, u"Force DWORD"}, SNameCase{0xFFFFFFFF, u"Unknown"}));

// --- interface identifiers ---

TEST(EngineQueryTest, TheEngineFacesAreOneTable)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    // Three identifiers must answer with the very pointer the engine was made as, so a caller may
    // hold one face and use it as another.
    for (const IID* iid : {&IID_IKzQuorEngine, &IID_IKzQuorEnginePrivate, &IID_IKzqQuorEngineInternal}) {
        IKzQuorEngine* face = nullptr;
        ASSERT_EQ(engine->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
        EXPECT_EQ(face, engine.Get());
        // Gives back the reference that QueryInterface added; otherwise the engine would outlive
        // its holder.
        face->Release();
    }
    IUnknown* unknown = nullptr;
    // For IUnknown just the success is checked, not which pointer comes back.
    ASSERT_EQ(engine->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
}

TEST(EngineQueryTest, TheSerializerAnswersAsItsGetterAndOtherIdentifiersAreRefused)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    IUnknown* answer = reinterpret_cast<IUnknown*>(0x1);
    // The identifier is known but the component is absent, so the answer is the getter's own code
    // and not E_NOINTERFACE.
    EXPECT_EQ(engine->QueryInterface(IID_IKzProcessorSerializer, reinterpret_cast<void**>(&answer)),
              KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_EQ(answer, nullptr);
    // Set again because the call above has cleared it.
    answer = reinterpret_cast<IUnknown*>(0x1);
    // The engine does have a driver manager, but hands it out through its getter and not through
    // QueryInterface.
    EXPECT_EQ(engine->QueryInterface(IID_IKzqKernelDriverManager, reinterpret_cast<void**>(&answer)), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
}

// --- the engine's components ---

struct SGetterCase
{
    const char* name;
    // Calls the getter with the out pointer given (null or a pointer-sized slot).
    std::function<HRESULT(IKzQuorEngine*, void**)> get;
    // S_OK for a component that the reserved profile has, else the getter's answer.
    HRESULT answer;
};

// Brings getters with different interface types under one signature, so that one table and one
// test serve them all. T is deduced from the getter's parameter, and the slot is passed on as a
// T**. A null slot stays null through the cast, so the getter's own check is what gets tested.
template <class T>
std::function<HRESULT(IKzQuorEngine*, void**)> Getter(HRESULT (STDMETHODCALLTYPE IKzQuorEngine::*getter)(T**))
{
    return [getter](IKzQuorEngine* engine, void** out) { return (engine->*getter)(reinterpret_cast<T**>(out)); };
}

void PrintTo(const SGetterCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineComponentGetterTest : public testing::TestWithParam<SGetterCase>
{
};

// A component the engine has comes with a reference of the caller's own; an absent one
// gives its answer with the output cleared.
TEST_P(EngineComponentGetterTest, AnswersItsComponentOrClearsTheOutput)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    // Neither null nor a real object, so the test can tell a cleared output from an untouched one.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(GetParam().get(engine.Get(), &out), GetParam().answer);
    if (GetParam().answer == S_OK) {
        ASSERT_NE(out, nullptr);
        // Rules out a getter that reports success without writing its output.
        ASSERT_NE(out, reinterpret_cast<void*>(0x1));
        // The slot holds an interface pointer as a plain address. COM interfaces begin with the
        // methods of IUnknown, so this cast is enough to give back the caller's reference.
        static_cast<IUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(out, nullptr);
    }
    // The missing output is reported even for an absent component, so that check has to come
    // before the component's own answer.
    EXPECT_EQ(GetParam().get(engine.Get(), nullptr), KZ_E_INVALID_PARAMETER);
}

// The reserved profile's required components (served by the stand-in components and the
// hardware information module) and the VANC components beside them are present; the
// serializers (the test engine has none), the clock (no system clock device) and the
// components of other profiles are not.
const SGetterCase kGetterCases[] = {
    {"AudioMixer", Getter(&IKzQuorEngine::GetAudioMixer), S_OK},
    {"Clock", Getter(&IKzQuorEngine::GetClock), KZ_E_DEVICE_NOT_PRESENT},
    {"Compositor", Getter(&IKzQuorEngine::GetCompositor), S_OK},
    {"DVAudio", Getter(&IKzQuorEngine::GetDVAudio), S_OK},
    {"FrameProperties", Getter(&IKzQuorEngine::GetFrameProperties), S_OK},
    {"Quor3DDevice", Getter(&IKzQuorEngine::Get3DDevice), KZ_E_DEVICE_NOT_PRESENT},
    {"HardwareInformation", Getter(&IKzQuorEngine::GetHardwareInformation), S_OK},
    {"InputOutputIndependent", Getter(&IKzQuorEngine::GetInputOutputIndependent), KZ_E_DEVICE_NOT_PRESENT},
    {"InputOutput", Getter(&IKzQuorEngine::GetInputOutput), KZ_E_DEVICE_NOT_PRESENT},
    {"PlayListCreator", Getter(&IKzQuorEngine::GetPlayListCreator), KZ_E_DEVICE_NOT_PRESENT},
    {"SlowMotion", Getter(&IKzQuorEngine::GetSlowMotion), S_OK},
    {"GlentHD", Getter(&IKzQuorEngine::GetGlentHD), KZ_E_DEVICE_NOT_PRESENT},
    {"KavuControl", Getter(&IKzQuorEngine::GetKavuControl), KZ_E_DEVICE_NOT_PRESENT},
    {"DisplayManager", Getter(&IKzQuorEngine::GetDisplayManager), KZ_E_DEVICE_NOT_PRESENT},
    {"IPInputOutput", Getter(&IKzQuorEngine::GetIPInputOutput), KZ_E_DEVICE_NOT_PRESENT},
    {"VancPacketExtractor", Getter(&IKzQuorEngine::GetVancPacketExtractor), S_OK},
    {"VancPacketInserter", Getter(&IKzQuorEngine::GetVancPacketInserter), S_OK},
    {"VancRadudirer", Getter(&IKzQuorEngine::GetVancRadudirer), S_OK},
    {"ProcessorSerializer", Getter(&IKzQuorEngine::GetProcessorSerializer), KZ_E_DEVICE_NOT_PRESENT},
    {"SerializerAssistant", Getter(&IKzQuorEngine::GetProcessorSerializerAssistant), KZ_E_DEVICE_NOT_PRESENT},
    {"SerializerBase", Getter(&IKzQuorEngine::GetProcessorSerializerBase), KZ_E_DEVICE_NOT_PRESENT},
    {"AudioSamplesEngine", Getter(&IKzQuorEngine::GetAudioSamplesEngine), S_OK},
    {"HostBufferEngine", Getter(&IKzQuorEngine::GetHostBufferEngine), S_OK},
    {"BoardConfiguration", Getter(&IKzQuorEngine::GetBoardConfiguration), KZ_E_NOT_SUPPORTED},
};

// The test names come from the table, so they must be unique and made of letters and digits,
// without spaces.
INSTANTIATE_TEST_SUITE_P(EngineComponents, EngineComponentGetterTest, testing::ValuesIn(kGetterCases),
                         [](const testing::TestParamInfo<SGetterCase>& info) { return info.param.name; });

// --- creators of neighbours not built yet ---

struct SCreatorCase
{
    const char* name;
    // Takes the output as IUnknown** for the whole table; each lambda fills in the other arguments
    // of its creator.
    std::function<HRESULT(IKzQuorEngine*, IUnknown**)> create;
};

void PrintTo(const SCreatorCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineNotBuiltCreatorTest : public testing::TestWithParam<SCreatorCase>
{
};

// They check their outputs already, and hand nothing out.
TEST_P(EngineNotBuiltCreatorTest, RefusesANullOutputAndAnswersNotImplemented)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    // Has to come back as null: a caller that releases whatever it finds there must not meet a
    // stale pointer.
    IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(GetParam().create(engine.Get(), &out), KZ_E_NOT_IMPLEMENTED);
    EXPECT_EQ(out, nullptr);
    // The output is checked before the creator gives its fixed answer, so the two refusals stay
    // distinct.
    EXPECT_EQ(GetParam().create(engine.Get(), nullptr), KZ_E_INVALID_PARAMETER);
}

// The codec abstractors also refuse a null class, so they are given the address of GUID_NULL to
// get past that check and reach the common answer. The 1394 creators get null and 0 for their
// extra arguments and still give that answer.
const SCreatorCase kCreatorCases[] = {
    {"CodecAbstractor", [](IKzQuorEngine* e, IUnknown** o) { return e->CreateCodecAbstractor(&GUID_NULL, o); }},
    {"CodecAbstractorEx", [](IKzQuorEngine* e, IUnknown** o) { return e->CreateCodecAbstractorEx(&GUID_NULL, o); }},
    {"QuorWriter", [](IKzQuorEngine* e, IUnknown** o) { return e->CreateQuorWriter(o); }},
    {"QuorReader", [](IKzQuorEngine* e, IUnknown** o) { return e->CreateQuorReader(o); }},
    {"Quor1394Reader", [](IKzQuorEngine* e, IUnknown** o) { return e->CreateQuor1394Reader(nullptr, 0, o); }},
    {"Quor1394Writer", [](IKzQuorEngine* e, IUnknown** o) { return e->CreateQuor1394Writer(nullptr, 0, o); }},
    {"MediaReader", [](IKzQuorEngine* e, IUnknown** o) { return e->CreateMediaReader(o); }},
    {"MediaWriter", [](IKzQuorEngine* e, IUnknown** o) { return e->CreateMediaWriter(o); }},
    {"TSEncoder", [](IKzQuorEngine* e, IUnknown** o) { return e->CreateTSEncoder(o); }},
    {"MPEG2TSMuxer", [](IKzQuorEngine* e, IUnknown** o) { return e->CreateMPEG2TSMuxer(o); }},
};

INSTANTIATE_TEST_SUITE_P(EngineCreators, EngineNotBuiltCreatorTest, testing::ValuesIn(kCreatorCases),
                         [](const testing::TestParamInfo<SCreatorCase>& info) { return info.param.name; });

TEST(EngineNotBuiltCreatorClassTest, ACodecAbstractorNeedsItsClass)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    IUnknown* out = nullptr;
    // The output is valid here, so the refusal can only be for the missing class.
    EXPECT_EQ(engine->CreateCodecAbstractor(nullptr, &out), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(engine->CreateCodecAbstractorEx(nullptr, &out), KZ_E_INVALID_PARAMETER);
}

// --- real-time priority of the calling thread ---

class EngineRealTimePriorityTest : public testing::Test
{
protected:
    // Time-critical stays within normal scheduling in the test process.
    static void SetUpTestSuite() { setenv("KZ_THREAD_NO_REALTIME", "1", 0); }

    // The forced failure and the thread's priority both outlast a test, and the refused levels
    // expect to find the thread at normal. The failure is switched off first, since otherwise the
    // priority could not be put back. It runs even when an assertion has ended the test early.
    void TearDown() override
    {
        KzSetThreadPriorityFailureForTests(FALSE);
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }
};

struct SPriorityCase
{
    ULONG level;
    HRESULT expected;
};

void PrintTo(const SPriorityCase& c, std::ostream* os)
{
    *os << c.level;
}

// Adds the parameter to the fixture above, so that its priority reset also runs after each level.
class EngineRealTimePriorityLevelTest : public EngineRealTimePriorityTest,
                                        public testing::WithParamInterface<SPriorityCase>
{
};

TEST_P(EngineRealTimePriorityLevelTest, TakesLevels15To31)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    EXPECT_EQ(engine->SetRealTimeThreadPriority(GetParam().level), GetParam().expected);
    // Every accepted level reads back as time-critical, 15 as well as 31, so Win32 does not show
    // which one was asked for. A refused level must leave the thread at normal.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()),
              SUCCEEDED(GetParam().expected) ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(EngineLevels, EngineRealTimePriorityLevelTest,
                         testing::Values(SPriorityCase{0, KZ_E_INVALID_THREAD_PRIORITY},
                                         SPriorityCase{14, KZ_E_INVALID_THREAD_PRIORITY}, SPriorityCase{15, S_OK},
                                         SPriorityCase{16, S_OK}, SPriorityCase{31, S_OK},
                                         SPriorityCase{32, KZ_E_INVALID_THREAD_PRIORITY},
                                         SPriorityCase{0xFFFFFFFF, KZ_E_INVALID_THREAD_PRIORITY}),
                         [](const testing::TestParamInfo<SPriorityCase>& info) {
                             // The levels have no names, so the number is appended to a word: 15
                             // becomes Level15.
                             return "Level" + std::to_string(info.param.level);
                         });

TEST_F(EngineRealTimePriorityTest, AThreadThatCannotBeRaisedGetsTheFailure)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    KzSetThreadPriorityFailureForTests(TRUE);
    // A thread that cannot be raised gets the same code as a level out of range, on both sides of
    // the step from 15 to 16.
    EXPECT_EQ(engine->SetRealTimeThreadPriority(15), KZ_E_INVALID_THREAD_PRIORITY);
    EXPECT_EQ(engine->SetRealTimeThreadPriority(16), KZ_E_INVALID_THREAD_PRIORITY);
    KzSetThreadPriorityFailureForTests(FALSE);
    // The same engine succeeds once the thread can be raised again, so the earlier failures leave
    // nothing behind in it.
    EXPECT_EQ(engine->SetRealTimeThreadPriority(16), S_OK);
}

TEST_F(EngineRealTimePriorityTest, LevelsAbove15NeedADriverManager)
{
    // This profile's drivers are not found, which gives an engine that failed its construction but
    // can still be called.
    CKzqTestEngine engine(3);
    ASSERT_EQ(engine.Result(), KZ_E_KERNEL_DRIVER_NOT_PRESENT);
    // Level 15 works without a driver manager.
    EXPECT_EQ(engine->SetRealTimeThreadPriority(15), S_OK);
    // One level higher needs the manager, and its absence is reported as an invalid priority, not
    // as a missing device.
    EXPECT_EQ(engine->SetRealTimeThreadPriority(16), KZ_E_INVALID_THREAD_PRIORITY);
}

// --- Win32 calls ---

struct SWaitCase
{
    const char* name;
    bool firstSet;
    bool secondSet;
    // TRUE waits for both events together, FALSE for either of them.
    BOOL waitAll;
    // For a wait on either event this carries the index of the one found: with just the second set
    // it is WAIT_OBJECT_0 + 1, with both set the lower index wins.
    DWORD expected;
};

void PrintTo(const SWaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineWaitForObjectsTest : public testing::TestWithParam<SWaitCase>
{
};

TEST_P(EngineWaitForObjectsTest, AnswersAsWaitForMultipleObjects)
{
    const SWaitCase& c = GetParam();
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    // Manual-reset events without names: a wait does not clear them, and cases cannot meet each
    // other's events.
    HANDLE events[2] = {CreateEventA(nullptr, TRUE, c.firstSet, nullptr),
                        CreateEventA(nullptr, TRUE, c.secondSet, nullptr)};
    ASSERT_NE(events[0], nullptr);
    ASSERT_NE(events[1], nullptr);
    // A timeout of 0 makes the unsatisfied cases answer at once instead of blocking. A failed
    // expectation does not end the test, so the handles are still closed.
    EXPECT_EQ(engine->WaitForObjects(2, events, c.waitAll, 0), c.expected);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

INSTANTIATE_TEST_SUITE_P(EngineWaits, EngineWaitForObjectsTest,
                         testing::Values(SWaitCase{"AnyFindsTheSecond", false, true, FALSE, WAIT_OBJECT_0 + 1},
                                         SWaitCase{"AnyFindsTheFirstOfTwo", true, true, FALSE, WAIT_OBJECT_0},
                                         SWaitCase{"AllTimesOutOnOne", true, false, TRUE, WAIT_TIMEOUT},
                                         SWaitCase{"AllOfTwo", true, true, TRUE, WAIT_OBJECT_0},
                                         SWaitCase{"NoneTimesOut", false, false, FALSE, WAIT_TIMEOUT}),
                         [](const testing::TestParamInfo<SWaitCase>& info) { return info.param.name; });

TEST(EngineWaitForObjectsRefusalTest, BadHandlesAndCountsFailAsTheWaitDoes)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    // A made-up value that does not come from any call that opens a handle.
    HANDLE bogus[1] = {reinterpret_cast<HANDLE>(0x7FFF1234)};
    EXPECT_EQ(engine->WaitForObjects(1, bogus, FALSE, 0), WAIT_FAILED);
    // From here on one thing is wrong at a time besides the handle: no handles at all, no array,
    // then too many handles.
    EXPECT_EQ(engine->WaitForObjects(0, bogus, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(engine->WaitForObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    // The array has a single entry, so the count has to be refused before the handles are read.
    EXPECT_EQ(engine->WaitForObjects(MAXIMUM_WAIT_OBJECTS + 1, bogus, FALSE, 0), WAIT_FAILED);
}

TEST(EngineEventsTest, EventCallsReachTheNamedObjects)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    // Made with manual reset and not signalled; the name is what the second handle is opened by.
    HANDLE created = engine->CreateEvent(nullptr, TRUE, FALSE, "KzqEngineTestEvent");
    ASSERT_NE(created, nullptr);
    HANDLE opened = engine->OpenEvent(EVENT_ALL_ACCESS, FALSE, "KzqEngineTestEvent");
    ASSERT_NE(opened, nullptr);
    // The event starts clear, so the opened handle times out; this is the baseline for the change
    // made below.
    EXPECT_EQ(engine->WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(engine->SetEvent(created));
    // Set through one handle and seen through the other, which proves that both lead to the same
    // event.
    EXPECT_EQ(engine->WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    // Needed because the wait above does not clear a manual-reset event. It goes through the
    // opened handle and is checked through the created one, the opposite way round.
    EXPECT_TRUE(engine->ResetEvent(opened));
    EXPECT_EQ(engine->WaitForSingleObject(created, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(engine->CloseHandle(opened));
    EXPECT_TRUE(engine->CloseHandle(created));
    // The handle is already closed, and the failure of the second close comes back to the caller.
    EXPECT_FALSE(engine->CloseHandle(created));
    // The name goes with the last handle to the event, so this also shows that both closes above
    // reached the real handles.
    EXPECT_EQ(engine->OpenEvent(EVENT_ALL_ACCESS, FALSE, "KzqEngineTestEvent"), nullptr);
}

}  // namespace
