// The engine creator's profile list on machines of test boards, the enumeration of the
// manager and of its shells, the break-out-box rule, engine creation by every form, the
// one manager per process, and developer mode from the user's settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <kzwin/strings.h>
#include <winreg.h>

#include <IKzQuorEngine.h>
#include <KzResultCodes.h>

#include "KzTestProcess.h"
#include "KzqCreatorTestBoards.h"
#include "KzqStandInComponents.h"
#include "creator/KzqHardwareProfileManagerShell.h"

namespace {

// A manager of its own on a machine of test boards, released at the end.
class CManagerHolder
{
public:
    // The manager is heap-made and counted: it starts with the one reference that the holder gives
    // back at the end.
    CManagerHolder(SKzqTestMachine machine, bool developerMode)
        : m_pManager(new CHardwareProfileManager(std::make_unique<CKzqTestBoardSource>(std::move(machine)),
                                                 developerMode))
    {
    }
    // Release rather than delete, because shells and engines hold references too; the manager goes
    // with the last of them.
    ~CManagerHolder() { m_pManager->Release(); }
    // A copy would release the same single reference a second time.
    CManagerHolder(const CManagerHolder&) = delete;
    CManagerHolder& operator=(const CManagerHolder&) = delete;

    CHardwareProfileManager* operator->() const { return m_pManager; }
    CHardwareProfileManager* Get() const { return m_pManager; }

    // A shell on this manager, with one reference for the caller.
    IKzHardwareProfileEnumerator* NewShell() const
    {
        // This reference is for the shell, which shares the manager with the holder; the holder
        // keeps its own.
        m_pManager->AddRef();
        CHardwareProfileManagerShell* shell = new CHardwareProfileManagerShell(nullptr, m_pManager);
        // A new shell counts no reference yet, so this one belongs to the caller, who gives it
        // back with Release.
        shell->NonDelegatingAddRef();
        return static_cast<IKzHardwareProfileEnumerator*>(shell);
    }

private:
    CHardwareProfileManager* m_pManager;
};

// Every description an enumerator gives from its start, one at a time.
std::vector<SKzHardwareProfileDescription> All(IKzHardwareProfileEnumerator* enumerator)
{
    std::vector<SKzHardwareProfileDescription> all;
    // The cursor may stand anywhere after earlier calls, so the walk starts with a rewind.
    EXPECT_EQ(enumerator->Reset(), S_OK);
    for (;;) {
        SKzHardwareProfileDescription description{};
        // Next refuses a description whose dwSize is wrong, so the size is set anew for each
        // zeroed element.
        description.dwSize = sizeof description;
        ULONG fetched = 0;
        // One at a time is what makes the loop end for both kinds of enumerator: asked for four at
        // the end of the list, the manager answers S_OK with nothing fetched, while for one it
        // answers KZ_E_END_OF_ENUM. Any other failure also stops the walk and shows up as a
        // shorter list.
        if (enumerator->Next(1, &description, &fetched) != S_OK)
            break;
        all.push_back(description);
    }
    return all;
}

// Keeps order and duplicates, so comparing the result checks the sequence of the list and not just
// its members.
std::vector<std::pair<ULONG, ULONG>> TypesAndBoards(const std::vector<SKzHardwareProfileDescription>& all)
{
    std::vector<std::pair<ULONG, ULONG>> result;
    for (const SKzHardwareProfileDescription& d : all)
        result.emplace_back(d.sHeader.ulProfileType, d.sHeader.ulBoardIndex);
    return result;
}

// The defaults describe a device that reports neither a product code nor input names.
SKzqTestBoardDevice Device(const char* name, ULONG productCode = 0, const char* firstInput = "",
                      const char* secondInput = "")
{
    return SKzqTestBoardDevice{name, productCode, firstInput, secondInput};
}

// The list a machine gives: its profiles (type, board) in enumeration order.
struct SListCase
{
    const char* pszName;
    SKzqTestMachine oMachine;
    bool bDeveloperMode;
    std::vector<std::pair<ULONG, ULONG>> aExpected;
};

// googletest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the structure.
void PrintTo(const SListCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class KzqProfileList : public testing::TestWithParam<SListCase>
{
};

TEST_P(KzqProfileList, FollowsTheBoardsPairsAndFixedProfiles)
{
    const SListCase& c = GetParam();
    CManagerHolder manager(c.oMachine, c.bDeveloperMode);
    EXPECT_EQ(TypesAndBoards(All(manager.Get())), c.aExpected);
}

// The keys of devices and the entries of failing are (profile type, board index), so a pair
// profile such as 24 can be described or made to fail apart from its two partners.
SKzqTestMachine Machine(std::map<ULONG, std::vector<ULONG>> boards, bool gpu,
                        std::map<std::pair<ULONG, ULONG>, std::vector<SKzqTestBoardDevice>> devices = {},
                        std::vector<std::pair<ULONG, ULONG>> failing = {})
{
    SKzqTestMachine machine;
    machine.aBoards = std::move(boards);
    machine.bGpu = gpu;
    machine.aDevices = std::move(devices);
    machine.aFailing = std::move(failing);
    return machine;
}

// A pair needs both partners on one board number: 3 and 4 on board 0 give 2, but with 4 on board 1
// there is no 2. The GPU counts as board 0, so 3 on board 1 gets no 8. Profile 25 needs "DVI
// Input" on either input. Outside developer mode a type-22 board removes both itself and profile
// 1; developer mode keeps them and adds 34 at the end. An entry whose information fails drops out
// alone, except profile 1, which stays listed.
INSTANTIATE_TEST_SUITE_P(
    Machines, KzqProfileList,
    testing::Values(
        SListCase{"NoBoard", Machine({}, true), false, {{1, 0}}},
        SListCase{"NoBoardDeveloper", Machine({}, true), true, {{1, 0}, {34, 0}}},
        SListCase{"IoWithEffectsAndGpu", Machine({{3, {0}}, {4, {0}}}, true), false,
                  {{3, 0}, {4, 0}, {2, 0}, {8, 0}, {11, 0}, {1, 0}}},
        SListCase{"EffectsOfAnotherBoard", Machine({{3, {0}}, {4, {1}}}, true), false,
                  {{3, 0}, {4, 1}, {8, 0}, {11, 0}, {1, 0}}},
        SListCase{"IoOnBoardOneBesideTheGpu", Machine({{3, {1}}}, true), false, {{3, 1}, {1, 0}}},
        SListCase{"SarnHidesSoftwareOnly", Machine({{22, {0}}, {10, {0}}}, true), false,
                  {{10, 0}, {12, 0}, {11, 0}}},
        SListCase{"SarnDeveloper", Machine({{22, {0}}}, true), true, {{22, 0}, {23, 0}, {11, 0}, {1, 0}, {34, 0}}},
        SListCase{"ExternalBoxWithGpu", Machine({{20, {0}}}, true), false, {{20, 0}, {21, 0}, {11, 0}, {26, 0}, {1, 0}}},
        SListCase{"BelmoWithDviInput", Machine({{5, {0}}}, true, {{{25, 0}, {Device("Belmo", 0, "DVI Input")}}}), false,
                  {{5, 0}, {9, 0}, {11, 0}, {25, 0}, {1, 0}}},
        SListCase{"BelmoWithDviOnTheSecondInput",
                  Machine({{5, {0}}}, true, {{{25, 0}, {Device("Belmo", 0, "SDI Input", "DVI Input")}}}), false,
                  {{5, 0}, {9, 0}, {11, 0}, {25, 0}, {1, 0}}},
        SListCase{"BelmoWithoutDviInput", Machine({{5, {0}}}, true, {{{25, 0}, {Device("Belmo", 0, "SDI Input")}}}),
                  false, {{5, 0}, {9, 0}, {11, 0}, {1, 0}}},
        SListCase{"BoardWhoseInformationFails", Machine({{3, {0, 1}}}, false, {}, {{3, 0}}), false, {{3, 1}, {1, 0}}},
        SListCase{"PairWhoseInformationFails", Machine({{10, {0}}, {4, {0}}}, false, {}, {{24, 0}}), false,
                  {{10, 0}, {4, 0}, {1, 0}}},
        SListCase{"SoftwareOnlyWhoseInformationFails", Machine({}, false, {}, {{1, 0}}), false, {{1, 0}}}));

// Box indices are positions in the board's device list, counted from 0 with every device included.
// Board 1 of type 3 has Io, DrumaHD, DrumaSD, DrumaHD: the SD box is 2, and the HD box is 3 and
// not 1, because the last match wins.
TEST(KzqProfileDescriptions, CarryNamesBoxesProductCodesAndAvailability)
{
    // The pair (2, 0) gets a device of its own with code 0x99, which must not appear: its
    // description is expected to carry 0x51 from board 0 of type 3.
    CManagerHolder manager(
        Machine({{3, {0, 1}}, {4, {0}}, {36, {2}}}, false,
                {{{3, 0}, {Device("Io", 0x51), Device("Audio"), Device("DrumaSD")}},
                 {{3, 1}, {Device("Io", 0x52), Device("DrumaHD"), Device("DrumaSD"), Device("DrumaHD")}},
                 {{2, 0}, {Device("Other", 0x99)}}}),
        false);
    const std::vector<SKzHardwareProfileDescription> all = All(manager.Get());
    // An assertion and not an expectation, because the loop below indexes the expected rows by
    // position in this list.
    ASSERT_EQ(TypesAndBoards(all),
              (std::vector<std::pair<ULONG, ULONG>>{{3, 0}, {3, 1}, {4, 0}, {36, 2}, {2, 0}, {1, 0}}));
    struct SExpected
    {
        const char* pszName;
        // -1 stands for no such box among the devices.
        LONG lSD, lHD;
        ULONG ulProductCode, ulAvailable;
    };
    // One row for each listed profile, in the order asserted above.
    const SExpected expected[] = {
        {"Pemba IO", 2, -1, 0x51, 1},
        {"Pemba IO", 2, 3, 0x52, 1},
        {"Pemba FX", -1, -1, 0, 1},
        {"Reserved24", -1, -1, 63, 1},
        // A pair keeps its base's boxes and product code.
        {"Pemba Ostrel", 2, -1, 0x51, 1},
        {"Software only", -1, -1, 0, 1},
    };
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        // The 544 bytes are the 524-byte header and five 4-byte values: the size itself, the two
        // box indices, the product code and the availability. Callers pass this size in, so a
        // change of layout would break them.
        EXPECT_EQ(all[i].dwSize, 544u);
        // The helper sets just the outer size; this one is filled in by the enumerator.
        EXPECT_EQ(all[i].sHeader.dwSize, 524u);
        EXPECT_EQ(KzUtf16ToUtf8(all[i].sHeader.szName), expected[i].pszName);
        EXPECT_EQ(all[i].lSDBoxIndex, expected[i].lSD);
        EXPECT_EQ(all[i].lHDBoxIndex, expected[i].lHD);
        EXPECT_EQ(all[i].ulProductCode, expected[i].ulProductCode);
        EXPECT_EQ(all[i].ulAvailable, expected[i].ulAvailable);
    }
}

TEST(KzqProfileDescriptions, ABoardWithoutBreakOutBoxAndABoxInUseAreUnavailable)
{
    // The type-3 board has no devices and so no break-out box; the two type-20 boards allow a box
    // in use to be compared with a free one.
    CManagerHolder manager(Machine({{3, {0}}, {20, {0, 1}}}, true), false);
    // The engine list belongs to the process and not to this manager, so a registration made here
    // reaches the manager without any call on it.
    TKzSmartPtr<CKzqEngineListManager> list = CKzqEngineListManager::GetInstance();
    ASSERT_TRUE(list != nullptr);
    // Zeroing leaves the board index at 0, so the first of the two boxes becomes the one in use.
    SKzQuorEngineCreationDescription box{};
    box.dwSize = sizeof box;
    box.ulProfileType = 20;
    SKzHardwareProfileInformation information{};
    ULONG id = 0;
    // Registering is enough to mark the box as taken; no engine is created. The id is needed later
    // to take the registration back.
    ASSERT_EQ(list->RegisterEngine(&box, &information, &id), S_OK);

    IKzHardwareProfileEnumerator* shell = manager.NewShell();
    for (IKzHardwareProfileEnumerator* enumerator : {static_cast<IKzHardwareProfileEnumerator*>(manager.Get()), shell}) {
        for (const SKzHardwareProfileDescription& d : All(enumerator)) {
            const ULONG type = d.sHeader.ulProfileType;
            // Types 20, 21 and 26 on board 0 all rest on the registered box, so one registration
            // makes all three unavailable, while board 1 stays available.
            const bool inUse = (type == 20 || type == 21 || type == 26) && d.sHeader.ulBoardIndex == 0;
            // An unavailable profile is still listed; only its flag changes.
            EXPECT_EQ(d.ulAvailable, (type == 3 || inUse) ? 0u : 1u) << type << "/" << d.sHeader.ulBoardIndex;
        }
    }
    // The box is free again: the same descriptions come back available.
    list->UnregisterEngine(20, 0, id);
    for (const SKzHardwareProfileDescription& d : All(shell))
        EXPECT_EQ(d.ulAvailable, d.sHeader.ulProfileType == 3 ? 0u : 1u);
    shell->Release();
}

// Four shells and one engine request compete for the first use of the same manager. The list must
// be built once, and each caller must see it complete.
TEST(KzqProfileListBuild, RunsOnceForCallersOnSeveralThreads)
{
    // Atomic because the build may run on whichever thread comes first. Declared before the
    // manager, which keeps a pointer to it and so must go first.
    std::atomic<ULONG> walks{0};
    SKzqTestMachine machine = Machine({{3, {0}}, {4, {0}}}, true);
    machine.pGpuWalks = &walks;
    CManagerHolder manager(std::move(machine), false);
    // Each thread gets its own shell and with it its own cursor; on a shared one the threads would
    // take entries from each other.
    std::vector<IKzHardwareProfileEnumerator*> shells;
    for (int i = 0; i < 4; ++i)
        shells.push_back(manager.NewShell());
    // Sized before the threads start, so each writes its own element and nothing is reallocated
    // under them.
    std::vector<std::vector<SKzHardwareProfileDescription>> seen(shells.size());
    std::vector<std::thread> threads;
    // The index is captured by value; by reference, a thread could read it after the loop has
    // moved on.
    for (size_t i = 0; i < shells.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = All(shells[i]); });
    SKzResolutionDescription resolution{sizeof(SKzResolutionDescription), 1920, 1080, 8, 2, 3, 2};
    IKzQuorEngine* engine = nullptr;
    // The break-out-box rule builds the list too.
    EXPECT_EQ(manager->CreateEngine(3, 0, &resolution, 15, &engine), KZ_E_HD_BOB_NOT_PRESENT);
    // Joining comes before the counter and the lists are read, so both are final and free of
    // races.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(walks.load(), 1u);
    for (const std::vector<SKzHardwareProfileDescription>& list : seen)
        EXPECT_EQ(TypesAndBoards(list), (std::vector<std::pair<ULONG, ULONG>>{{3, 0}, {4, 0}, {2, 0}, {8, 0}, {11, 0}, {1, 0}}));
    for (IKzHardwareProfileEnumerator* shell : shells)
        shell->Release();
}

// An empty list does not count as built. Next, Reset and Skip each try again, which gives three
// GPU walks for three calls.
TEST(KzqProfileListBuild, AnEmptyListIsBuiltAgainAtTheNextUse)
{
    // A type-22 board whose entry cannot be filled: outside developer mode nothing is listed.
    std::atomic<ULONG> walks{0};
    // The type-22 board suppresses profile 1 and then fails itself, which leaves no entry at all.
    SKzqTestMachine machine = Machine({{22, {0}}}, false, {}, {{22, 0}});
    machine.pGpuWalks = &walks;
    CManagerHolder manager(std::move(machine), false);
    SKzHardwareProfileDescription d{};
    d.dwSize = sizeof d;
    // A non-zero start shows that Next writes the count even when it returns the end code.
    ULONG fetched = 7;
    EXPECT_EQ(manager->Next(1, &d, &fetched), KZ_E_END_OF_ENUM);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(manager->Reset(), S_OK);
    // Skipping succeeds even with nothing to skip.
    EXPECT_EQ(manager->Skip(1), S_OK);
    EXPECT_EQ(walks.load(), 3u);
}

// Next, Reset and Skip on a list of two profiles ("Software only", "Reserved"), by the
// manager and by a shell.
enum class EOp
{
    Next,
    // Next with a dwSize of 0 in the descriptions.
    NextBadSize,
    Reset,
    Skip
};

struct SStep
{
    EOp eOp;
    ULONG ulCount;
    HRESULT hrExpected;
    // Compared only where S_OK is expected; in failing steps the 0 is just a filler.
    ULONG ulFetched;  // Next: the descriptions fetched
    ULONG ulFirstType;  // Next with one fetched or more: the first one's type
};

struct SCursorCase
{
    const char* pszName;
    bool bShell;
    std::vector<SStep> aSteps;
};

void PrintTo(const SCursorCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class KzqProfileCursor : public testing::TestWithParam<SCursorCase>
{
};

TEST_P(KzqProfileCursor, MovesAsTheEnumeratorSays)
{
    const SCursorCase& c = GetParam();
    // No boards and developer mode give exactly two entries, 1 and then 34, on which the step
    // counts rely.
    CManagerHolder manager(Machine({}, false), true);
    // A shell comes with a reference to give back at the end; the manager's pointer is borrowed
    // from the holder.
    IKzHardwareProfileEnumerator* enumerator =
        c.bShell ? manager.NewShell() : static_cast<IKzHardwareProfileEnumerator*>(manager.Get());
    for (size_t i = 0; i < c.aSteps.size(); ++i) {
        SCOPED_TRACE(i);
        const SStep& step = c.aSteps[i];
        // Four is the largest count that a step asks for; a step with a larger one would let Next
        // write past this array.
        SKzHardwareProfileDescription descriptions[4]{};
        for (SKzHardwareProfileDescription& d : descriptions)
            d.dwSize = step.eOp == EOp::NextBadSize ? 0 : sizeof d;
        // A value that no step expects, so a count that Next leaves unwritten fails the
        // comparison.
        ULONG fetched = 0xFFFF;
        HRESULT hr = S_OK;
        switch (step.eOp) {
        case EOp::Next:
        case EOp::NextBadSize:
            hr = enumerator->Next(step.ulCount, descriptions, &fetched);
            if (step.hrExpected == S_OK) {
                EXPECT_EQ(fetched, step.ulFetched);
                if (step.ulFetched > 0) {
                    EXPECT_EQ(descriptions[0].sHeader.ulProfileType, step.ulFirstType);
                }
            }
            if (step.eOp == EOp::NextBadSize) {
                // The header is still zeroed, which shows that the refusal came before anything
                // was written.
                EXPECT_EQ(descriptions[0].sHeader.dwSize, 0u);
            }
            break;
        case EOp::Reset:
            hr = enumerator->Reset();
            break;
        case EOp::Skip:
            hr = enumerator->Skip(step.ulCount);
            break;
        }
        EXPECT_EQ(hr, step.hrExpected);
    }
    if (c.bShell)
        enumerator->Release();
}

constexpr ULONG kSoftware = 1;
constexpr ULONG kReserved = 34;

// The two enumerators differ at the end of the list. The manager gives KZ_E_END_OF_ENUM only when
// asked for one and otherwise S_OK with 0 fetched; the shell gives the end code for 2 or 4 as
// well. Both return S_OK for a partial result, such as 2 of 4, and for a count of 0, which does
// not move the cursor. Skipping past the end succeeds, and Reset brings both entries back.
INSTANTIATE_TEST_SUITE_P(
    Steps, KzqProfileCursor,
    testing::Values(
        SCursorCase{"ManagerEndWithOne", false,
                    {{EOp::Next, 1, S_OK, 1, kSoftware}, {EOp::Next, 1, S_OK, 1, kReserved},
                     {EOp::Next, 1, KZ_E_END_OF_ENUM, 0, 0}}},
        SCursorCase{"ShellEndWithOne", true,
                    {{EOp::Next, 1, S_OK, 1, kSoftware}, {EOp::Next, 1, S_OK, 1, kReserved},
                     {EOp::Next, 1, KZ_E_END_OF_ENUM, 0, 0}}},
        SCursorCase{"ManagerEndWithFour", false, {{EOp::Next, 4, S_OK, 2, kSoftware}, {EOp::Next, 4, S_OK, 0, 0}}},
        SCursorCase{"ShellEndWithFour", true,
                    {{EOp::Next, 4, S_OK, 2, kSoftware}, {EOp::Next, 4, KZ_E_END_OF_ENUM, 0, 0}}},
        SCursorCase{"ManagerBadSizeKeepsTheCursor", false,
                    {{EOp::NextBadSize, 1, KZ_E_INVALID_STRUCTURE_SIZE, 0, 0}, {EOp::Next, 1, S_OK, 1, kSoftware}}},
        SCursorCase{"ShellBadSizeKeepsTheCursor", true,
                    {{EOp::NextBadSize, 4, KZ_E_INVALID_STRUCTURE_SIZE, 0, 0}, {EOp::Next, 1, S_OK, 1, kSoftware}}},
        SCursorCase{"ManagerSkipPastTheEndThenReset", false,
                    {{EOp::Skip, 5, S_OK, 0, 0}, {EOp::Next, 1, KZ_E_END_OF_ENUM, 0, 0},
                     {EOp::Next, 2, S_OK, 0, 0}, {EOp::Reset, 0, S_OK, 0, 0}, {EOp::Next, 4, S_OK, 2, kSoftware}}},
        SCursorCase{"ShellSkipPastTheEndThenReset", true,
                    {{EOp::Skip, 0xFFFFFFFF, S_OK, 0, 0}, {EOp::Skip, 3, S_OK, 0, 0},
                     {EOp::Next, 2, KZ_E_END_OF_ENUM, 0, 0}, {EOp::Reset, 0, S_OK, 0, 0},
                     {EOp::Next, 4, S_OK, 2, kSoftware}}},
        SCursorCase{"ShellSkipOne", true, {{EOp::Skip, 1, S_OK, 0, 0}, {EOp::Next, 4, S_OK, 1, kReserved}}},
        SCursorCase{"ManagerNothingAsked", false, {{EOp::Next, 0, S_OK, 0, 0}, {EOp::Next, 1, S_OK, 1, kSoftware}}},
        SCursorCase{"ShellNothingAsked", true, {{EOp::Next, 0, S_OK, 0, 0}, {EOp::Next, 1, S_OK, 1, kSoftware}}}));

// With a shared cursor the second shell would start at type 10; instead both start at type 3, and
// the first then goes on to 10 undisturbed.
TEST(KzqProfileCursor, ShellsEnumerateIndependently)
{
    CManagerHolder manager(Machine({{3, {0}}, {10, {0}}}, false), false);
    IKzHardwareProfileEnumerator* first = manager.NewShell();
    IKzHardwareProfileEnumerator* second = manager.NewShell();
    SKzHardwareProfileDescription d{};
    d.dwSize = sizeof d;
    ULONG fetched = 0;
    ASSERT_EQ(first->Next(1, &d, &fetched), S_OK);
    EXPECT_EQ(d.sHeader.ulProfileType, 3u);
    ASSERT_EQ(second->Next(1, &d, &fetched), S_OK);
    EXPECT_EQ(d.sHeader.ulProfileType, 3u);
    ASSERT_EQ(first->Next(1, &d, &fetched), S_OK);
    EXPECT_EQ(d.sHeader.ulProfileType, 10u);
    first->Release();
    second->Release();
}

// Both pointers are required even for a single element, by the manager and the shell alike.
TEST(KzqProfileCursor, NullArgumentsAreRefused)
{
    CManagerHolder manager(Machine({}, false), false);
    IKzHardwareProfileEnumerator* shell = manager.NewShell();
    SKzHardwareProfileDescription d{};
    d.dwSize = sizeof d;
    ULONG fetched = 0;
    for (IKzHardwareProfileEnumerator* e : {static_cast<IKzHardwareProfileEnumerator*>(manager.Get()), shell}) {
        EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
        EXPECT_EQ(e->Next(1, &d, nullptr), E_POINTER);
    }
    shell->Release();
}

// Engine creation by every form on a machine without boards: the request checks, the
// break-out-box rule and what the engine object gives.
enum class EForm
{
    // The whole request travels in one sized description; the other two forms pass it as separate
    // arguments.
    Basic,
    Priority,
    Threads
};

struct SCreateCase
{
    const char* pszName;
    EForm eForm;
    ULONG ulProfile;
    ULONG ulWidth;
    // Goes into the resolution's own size field, so a case can present a wrong size.
    DWORD dwResolutionSize;
    bool bDeveloperMode;
    HRESULT hrExpected;
    bool bOutTouched;  // false: the out pointer keeps what the caller put there
};

void PrintTo(const SCreateCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class KzqCreateEngine : public testing::TestWithParam<SCreateCase>
{
};

// A marker that is compared and never dereferenced. It tells an out pointer left alone from one
// set to null.
IKzQuorEngine* const kUntouchedEngine = reinterpret_cast<IKzQuorEngine*>(0x5A5A5A5A);

HRESULT Create(IKzQuorEngineCreator* creator, EForm form, ULONG profile, ULONG width, DWORD resolutionSize,
               IKzQuorEngine** engine)
{
    // Width 720 goes with 576 lines and every other width with 1080, including 1280.
    SKzResolutionDescription resolution{resolutionSize, width, width == 720 ? 576u : 1080u, 8, 2, 3, 2};
    // The descriptions point at this array, so it has to live until CreateEngine returns.
    ULONG priorities[1] = {15};
    switch (form) {
    case EForm::Basic: {
        SKzQuorEngineBasicCreationDescription description{};
        description.dwSize = sizeof description;
        description.ulProfileType = profile;
        description.sResolution = resolution;
        // Each list gets the single priority 15, the same value that the other forms pass
        // directly.
        for (SKzThreadPriorityList& list : description.asPriorityLists)
            list = {1, priorities};
        return creator->CreateEngine(&description, engine);
    }
    case EForm::Priority:
        return creator->CreateEngine(profile, 0, &resolution, 15, engine);
    case EForm::Threads:
        return creator->CreateEngine(profile, 0, &resolution, 15, 2, 0x3, engine);
    }
    // Reached only by a value outside the enumeration.
    return E_FAIL;
}

// Three outcomes are told apart: the out pointer untouched, set to an engine that reports the
// requested profile and width, or set to null on a refusal.
TEST_P(KzqCreateEngine, AnswersEachRequest)
{
    const SCreateCase& c = GetParam();
    // The reserved profile's required components.
    CKzqStandInRegistry standIns;
    CManagerHolder manager(Machine({}, false), c.bDeveloperMode);
    IKzQuorEngine* engine = kUntouchedEngine;
    const HRESULT hr = Create(manager.Get(), c.eForm, c.ulProfile, c.ulWidth, c.dwResolutionSize, &engine);
    EXPECT_EQ(hr, c.hrExpected);
    if (!c.bOutTouched) {
        EXPECT_EQ(engine, kUntouchedEngine);
    } else if (SUCCEEDED(hr)) {
        ASSERT_NE(engine, nullptr);
        SKzHardwareProfileInformation information{};
        information.dwSize = sizeof information;
        EXPECT_EQ(engine->GetProfileInfo(&information), S_OK);
        EXPECT_EQ(information.sHeader.ulProfileType, c.ulProfile);
        EXPECT_EQ(information.sResolution.ulWidth, c.ulWidth);
        engine->Release();
    } else {
        EXPECT_EQ(engine, nullptr);
    }
}

constexpr DWORD kResolution = sizeof(SKzResolutionDescription);

// The codes show how far a request gets. Type 20 stops at the missing device, but in developer
// mode it goes on to the missing kernel driver. Types 3 and 2 at widths 1920 and 1280 stop at the
// box rule, while 3 at 720 passes it and reaches the driver. On a box refusal the priority form
// nulls the out pointer and the basic form leaves it alone. Only 34 yields an engine here.
INSTANTIATE_TEST_SUITE_P(
    Requests, KzqCreateEngine,
    testing::Values(
        SCreateCase{"BasicBelmo", EForm::Basic, 5, 1920, kResolution, false, KZ_E_NOT_SUPPORTED, false},
        SCreateCase{"BasicBelmoFx", EForm::Basic, 6, 1920, kResolution, true, KZ_E_NOT_SUPPORTED, false},
        SCreateCase{"BasicKavu", EForm::Basic, 20, 1920, kResolution, false, KZ_E_QUOR3D_DEVICE_NOT_PRESENT, false},
        SCreateCase{"BasicJessa", EForm::Basic, 16, 1920, kResolution, false, KZ_E_QUOR3D_DEVICE_NOT_PRESENT, false},
        SCreateCase{"BasicKavuDeveloper", EForm::Basic, 20, 1920, kResolution, true, KZ_E_KERNEL_DRIVER_NOT_PRESENT,
                    true},
        SCreateCase{"PriorityShortResolution", EForm::Priority, 34, 1920, 24, false, KZ_E_INVALID_STRUCTURE_SIZE,
                    false},
        SCreateCase{"ThreadsNoResolutionSize", EForm::Threads, 34, 1920, 0, false, KZ_E_INVALID_STRUCTURE_SIZE,
                    false},
        SCreateCase{"PriorityIoHdWithoutBoard", EForm::Priority, 3, 1920, kResolution, false, KZ_E_HD_BOB_NOT_PRESENT,
                    true},
        SCreateCase{"BasicOstrelHdWithoutBoard", EForm::Basic, 2, 1280, kResolution, false, KZ_E_HD_BOB_NOT_PRESENT,
                    false},
        SCreateCase{"PriorityIoSd", EForm::Priority, 3, 720, kResolution, false, KZ_E_KERNEL_DRIVER_NOT_PRESENT,
                    true},
        SCreateCase{"PrioritySoftwareOnly", EForm::Priority, 1, 1920, kResolution, false,
                    KZ_E_KERNEL_DRIVER_NOT_PRESENT, true},
        SCreateCase{"BasicReserved", EForm::Basic, 34, 1920, kResolution, false, S_OK, true},
        SCreateCase{"PriorityReserved", EForm::Priority, 34, 1920, kResolution, false, S_OK, true},
        SCreateCase{"ThreadsReserved", EForm::Threads, 34, 720, kResolution, false, S_OK, true}));

// No kernel driver is present, so KZ_E_KERNEL_DRIVER_NOT_PRESENT is the sign that a request got
// past the box rule.
TEST(KzqCreateEngineBoxRule, AnHdRequestNeedsAnHdBoxUntilTheRuleIsLifted)
{
    CManagerHolder manager(Machine({{3, {0}}}, false, {{{3, 0}, {Device("Io"), Device("DrumaSD")}}}), false);
    SKzResolutionDescription resolution{kResolution, 1920, 1080, 8, 2, 3, 2};
    IKzQuorEngine* engine = kUntouchedEngine;
    EXPECT_EQ(manager->CreateEngine(3, 0, &resolution, 15, &engine), KZ_E_HD_BOB_NOT_PRESENT);
    EXPECT_EQ(engine, nullptr);
    // Only the width changes and the height stays 1080, so it is the width that makes a request HD
    // for this rule.
    resolution.ulWidth = 720;
    EXPECT_EQ(manager->CreateEngine(3, 0, &resolution, 15, &engine), KZ_E_KERNEL_DRIVER_NOT_PRESENT);
    resolution.ulWidth = 1920;
    // Unlock lifts the rule for this manager: the request refused above now gets as far as the
    // driver.
    EXPECT_EQ(manager->Unlock(), S_OK);
    EXPECT_EQ(manager->CreateEngine(3, 0, &resolution, 15, &engine), KZ_E_KERNEL_DRIVER_NOT_PRESENT);
}

TEST(KzqCreateEngineBoxRule, AnHdBoxLetsTheRequestThrough)
{
    // Only board 1 is listed, with an HD box, so the rule must look at the requested board and not
    // at the type as a whole.
    CManagerHolder manager(Machine({{3, {1}}}, false, {{{3, 1}, {Device("Io"), Device("DrumaHD")}}}), false);
    SKzResolutionDescription resolution{kResolution, 1920, 1080, 8, 2, 3, 2};
    IKzQuorEngine* engine = nullptr;
    EXPECT_EQ(manager->CreateEngine(3, 1, &resolution, 15, &engine), KZ_E_KERNEL_DRIVER_NOT_PRESENT);
    // On the board without the box, the rule holds.
    EXPECT_EQ(manager->CreateEngine(3, 0, &resolution, 15, &engine), KZ_E_HD_BOB_NOT_PRESENT);
}

// Follows the process's manager through its life: made with the first shell, shared by the second,
// kept by an engine after both shells are gone, and made anew for a third shell.
TEST(KzqCreatorProcess, ShellsShareOneManagerThatGoesWithTheLastReference)
{
    HRESULT hr = E_FAIL;
    INonDelegatingUnknown* first = CHardwareProfileManagerShell::CreateInstance(nullptr, &hr);
    ASSERT_NE(first, nullptr);
    // CreateInstance returns the shell without a counted reference, so the caller takes one before
    // using it.
    first->NonDelegatingAddRef();
    // Instance only looks the manager up. The test never releases this pointer, and it must not be
    // used once the manager is gone.
    CHardwareProfileManager* manager = CHardwareProfileManager::Instance();
    ASSERT_NE(manager, nullptr);
    INonDelegatingUnknown* second = CHardwareProfileManagerShell::CreateInstance(nullptr, &hr);
    ASSERT_NE(second, nullptr);
    second->NonDelegatingAddRef();
    EXPECT_EQ(CHardwareProfileManager::Instance(), manager);

    // An engine keeps the manager too; its required components come from the stand-ins.
    CKzqStandInRegistry standIns;
    IKzQuorEngineCreator* creator = nullptr;
    // The query adds a reference to the shell, which has to be released below or the shell would
    // keep the manager alive.
    ASSERT_EQ(second->NonDelegatingQueryInterface(IID_IKzQuorEngineCreator, reinterpret_cast<void**>(&creator)),
              S_OK);
    IKzQuorEngine* engine = nullptr;
    SKzResolutionDescription resolution{kResolution, 720, 576, 8, 1, 3, 2};
    ASSERT_EQ(creator->CreateEngine(kReserved, 0, &resolution, 15, &engine), S_OK);
    creator->Release();
    // With both shells released, the engine holds the last reference, which the next check relies
    // on.
    first->NonDelegatingRelease();
    second->NonDelegatingRelease();
    EXPECT_EQ(CHardwareProfileManager::Instance(), manager);
    // Ends the manager as well, so the lookup then gives null.
    engine->Release();
    EXPECT_EQ(CHardwareProfileManager::Instance(), nullptr);

    INonDelegatingUnknown* third = CHardwareProfileManagerShell::CreateInstance(nullptr, &hr);
    ASSERT_NE(third, nullptr);
    third->NonDelegatingAddRef();
    // Not compared with the old pointer, since a new manager may get the same address.
    EXPECT_NE(CHardwareProfileManager::Instance(), nullptr);
    third->NonDelegatingRelease();
    EXPECT_EQ(CHardwareProfileManager::Instance(), nullptr);
}

// Developer mode: the user's "quillbarrow" value and DNS domain.
struct SDeveloperCase
{
    const char* pszName;
    // Any non-zero number turns the setting on, as the case with 7 shows.
    int iValue;  // -1: no value
    DWORD dwType;
    const char* pszDomain;  // null: not set
    bool bExpected;
};

void PrintTo(const SDeveloperCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class KzqDeveloperMode : public testing::TestWithParam<SDeveloperCase>
{
};

TEST_P(KzqDeveloperMode, NeedsTheValueAndTheDomain)
{
    const SDeveloperCase& c = GetParam();
    CKzTestTempDir folder;
    // A child process takes the changed environment and registry with it, so neither reaches the
    // other tests.
    const SKzChildResult child = KzRunInChild(folder.File("registry.db"), [&c] {
        if (c.pszDomain)
            setenv("USERDNSDOMAIN", c.pszDomain, 1);
        else
            unsetenv("USERDNSDOMAIN");
        // With -1 the key is not even created, which covers a user without the settings.
        if (c.iValue >= 0) {
            HKEY key = nullptr;
            EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orlune\\Video\\Settings\\Quor", 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            const DWORD value = static_cast<DWORD>(c.iValue);
            // The same four bytes are written whatever the type, so the REG_BINARY case fails on
            // the type alone.
            EXPECT_EQ(RegSetValueExW(key, u"quillbarrow", 0, c.dwType, reinterpret_cast<const BYTE*>(&value),
                                     sizeof value),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        EXPECT_EQ(CHardwareProfileManager::ReadDeveloperMode(), c.bExpected);
        // Failed expectations in the child do not reach the parent's test result, so they travel
        // back as the exit code checked below.
        return KzChildFailures();
    });
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0);
}

// Value and domain are both needed. The domain is compared as a whole and without regard to letter
// case, so a longer name that ends in the expected one does not count.
INSTANTIATE_TEST_SUITE_P(
    Settings, KzqDeveloperMode,
    testing::Values(SDeveloperCase{"ValueAndDomain", 1, REG_DWORD, KZQ_DEVELOPER_DNS_DOMAIN, true},
                    SDeveloperCase{"DomainInOtherCase", 7, REG_DWORD, "DEV.Orlune.LOCAL", true},
                    SDeveloperCase{"ValueZero", 0, REG_DWORD, KZQ_DEVELOPER_DNS_DOMAIN, false},
                    SDeveloperCase{"NoValue", -1, REG_DWORD, KZQ_DEVELOPER_DNS_DOMAIN, false},
                    SDeveloperCase{"ValueNotANumber", 1, REG_BINARY, KZQ_DEVELOPER_DNS_DOMAIN, false},
                    SDeveloperCase{"OtherDomain", 1, REG_DWORD, "corp.example", false},
                    SDeveloperCase{"DomainOfWhichOursIsAPart", 1, REG_DWORD, "x.dev.orlune.local", false},
                    SDeveloperCase{"NoDomain", 1, REG_DWORD, nullptr, false}));

}  // namespace
