// The engine list in one process: what each profile registers, the ids, the external-box
// rule, a full list, the GPU-owner flag, the registration guard and a manager without a
// list. Each test starts from a new list: the memory goes with the last manager.
#include <gtest/gtest.h>

#include <vector>

#include <windows.h>

#include <KzResultCodes.h>
#include <KzqRecordBuilders.h>

#include "enginelist/KzqAutoEngineListManager.h"
#include "enginelist/KzqEngineListManager.h"

namespace {

// Preset in id outputs before a call. No test here registers nearly enough engines to reach it, so
// finding it afterwards means the output was not written, which 0 could not show because 0 is a
// real id.
constexpr ULONG kUntouched = 0x5A5A5A5A;

// The fields of a list entry that the tests compare. The defaulted comparison lets whole vectors
// be checked at once, their order included.
struct SEntry
{
    ULONG ulComponent;
    ULONG ulBoard;
    ULONG ulEngine;
    BYTE bGpu;
    bool operator==(const SEntry&) const = default;
};

// GoogleTest prints entries with this when a comparison fails. The flag goes through int because a
// BYTE would be printed as a character.
std::ostream& operator<<(std::ostream& out, const SEntry& e)
{
    return out << "{" << e.ulComponent << "," << e.ulBoard << ",id " << e.ulEngine << ",gpu " << int(e.bGpu) << "}";
}

// Takes a copy of the list in its current order. The buffer has room for every slot, so even a
// full list is read whole, and the copy can serve as the "before" picture of a later change.
std::vector<SEntry> Entries(CKzqEngineListManager* manager)
{
    SKzqEngineListEntry raw[KZQ_ENGINE_LIST_SLOTS]{};
    const ULONG count = manager->GetEntries(raw, KZQ_ENGINE_LIST_SLOTS);
    std::vector<SEntry> entries;
    for (ULONG i = 0; i < count; ++i)
        entries.push_back({raw[i].ulComponentType, raw[i].ulBoardIndex, raw[i].ulEngineId, raw[i].bGpuOwner});
    return entries;
}

class KzqEngineList : public testing::Test
{
protected:
    void SetUp() override
    {
        m_oManager = CKzqEngineListManager::GetInstance();
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the
        // manager and its list without checking again.
        ASSERT_TRUE(m_oManager != nullptr);
        ASSERT_TRUE(m_oManager->HasList());
    }

    // Drops the profile information; tests that check it call RegisterEngine themselves.
    HRESULT Register(ULONG profileType, ULONG boardIndex, ULONG* engineId)
    {
        const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(profileType, boardIndex);
        SKzHardwareProfileInformation information{};
        return m_oManager->RegisterEngine(&description, &information, engineId);
    }

    TKzSmartPtr<CKzqEngineListManager> m_oManager;
};

// What one registration on a new list writes, and that unregistering removes it again.
struct SRegistrationCase
{
    ULONG ulProfile;
    ULONG ulBoard;
    std::vector<SEntry> aExpected;  // engine id 0: the first of a new list
    ULONG ulExpectedId;  // kUntouched: the id output is left alone
};

class KzqEngineListRegistration : public KzqEngineList, public testing::WithParamInterface<SRegistrationCase>
{
};

TEST_P(KzqEngineListRegistration, WritesTheProfilesComponentsAndRemovesThemAgain)
{
    const SRegistrationCase& c = GetParam();
    ULONG engineId = kUntouched;
    SKzHardwareProfileInformation information{};
    const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(c.ulProfile, c.ulBoard);
    ASSERT_EQ(m_oManager->RegisterEngine(&description, &information, &engineId), S_OK);
    EXPECT_EQ(engineId, c.ulExpectedId);
    EXPECT_EQ(Entries(m_oManager), c.aExpected);
    // The information is checked for every row, so it must be filled even for profiles that put
    // nothing on the list.
    EXPECT_EQ(information.dwSize, 556u);
    EXPECT_EQ(information.sHeader.ulProfileType, c.ulProfile);
    EXPECT_EQ(information.sHeader.ulBoardIndex, c.ulBoard);
    EXPECT_EQ(information.sResolution.ulWidth, 1920u);

    // For a profile without entries engineId is still kUntouched here, and unregistering with it
    // must do no harm.
    m_oManager->UnregisterEngine(c.ulProfile, c.ulBoard, engineId);
    EXPECT_TRUE(Entries(m_oManager).empty());
}

// Each row gives profile, board, expected entries and id. Profile 8 on board 0 writes component 3
// without the GPU flag and component 11 with it, both under id 0. Profile 20 writes a single entry
// without the flag, profile 11 only a flagged one, and profiles 1, 7 and 34 succeed with no entry
// and no id.
INSTANTIATE_TEST_SUITE_P(
    Profiles, KzqEngineListRegistration,
    testing::Values(SRegistrationCase{8, 0, {{3, 0, 0, 0}, {11, 0, 0, 1}}, 0},
                    SRegistrationCase{9, 2, {{5, 2, 0, 0}, {11, 2, 0, 1}}, 0},
                    SRegistrationCase{24, 1, {{10, 1, 0, 0}, {4, 1, 0, 1}}, 0},
                    SRegistrationCase{21, 0, {{20, 0, 0, 0}, {11, 0, 0, 1}}, 0},
                    SRegistrationCase{26, 3, {{20, 3, 0, 0}, {11, 3, 0, 1}}, 0},
                    SRegistrationCase{20, 0, {{20, 0, 0, 0}}, 0},
                    SRegistrationCase{29, 0, {{29, 0, 0, 0}}, 0},
                    SRegistrationCase{11, 0, {{11, 0, 0, 1}}, 0},
                    SRegistrationCase{1, 0, {}, kUntouched},
                    SRegistrationCase{7, 0, {}, kUntouched},
                    SRegistrationCase{34, 0, {}, kUntouched}));

TEST_F(KzqEngineList, EngineIdsCountFromZeroAndARefusalUsesNone)
{
    ULONG first = kUntouched, second = kUntouched, refused = kUntouched, third = kUntouched;
    EXPECT_EQ(Register(20, 0, &first), S_OK);
    EXPECT_EQ(Register(3, 0, &second), S_OK);
    // Profile 20 already holds component 20 on board 0, and profile 21 would write the same
    // component there.
    EXPECT_EQ(Register(21, 0, &refused), KZ_E_ENGINE_ALREADY_CREATED);
    // Succeeds without taking an id, since the profile has no entries. Neither this call nor the
    // refusal before it uses up a number, so the next engine gets 2 after 0 and 1.
    EXPECT_EQ(Register(1, 0, &refused), S_OK);
    EXPECT_EQ(Register(8, 0, &third), S_OK);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(refused, kUntouched);
    EXPECT_EQ(third, 2u);
}

// A second engine on a board: refused only on the external box of the same board.
struct SSecondEngineCase
{
    ULONG ulFirstProfile, ulFirstBoard, ulSecondProfile, ulSecondBoard;
    HRESULT hrExpected;
};

class KzqEngineListSecondEngine : public KzqEngineList, public testing::WithParamInterface<SSecondEngineCase>
{
};

TEST_P(KzqEngineListSecondEngine, IsRefusedOnlyOnTheSameExternalBox)
{
    const SSecondEngineCase& c = GetParam();
    ULONG firstId = kUntouched, secondId = kUntouched;
    ASSERT_EQ(Register(c.ulFirstProfile, c.ulFirstBoard, &firstId), S_OK);
    const std::vector<SEntry> before = Entries(m_oManager);
    // Asked before the registration, which would itself change the answer. The answer must agree
    // with the result of registering: true exactly where S_OK follows.
    const bool available = m_oManager->IsProfileAvailable(c.ulSecondProfile, c.ulSecondBoard);
    const HRESULT hr = Register(c.ulSecondProfile, c.ulSecondBoard, &secondId);
    EXPECT_EQ(hr, c.hrExpected);
    EXPECT_EQ(available, c.hrExpected == S_OK);
    // A refusal must leave both the list and the id output as they were.
    if (hr != S_OK) {
        EXPECT_EQ(Entries(m_oManager), before);
        EXPECT_EQ(secondId, kUntouched);
    }
}

// Profiles 20, 21 and 26 all write component 20, so any two of them clash on one board, in either
// order, but not on boards 0 and 1. Profiles 29 and 3 may be registered twice on the same board,
// and profile 1 has no entry that could clash.
INSTANTIATE_TEST_SUITE_P(Boards, KzqEngineListSecondEngine,
                         testing::Values(SSecondEngineCase{20, 0, 21, 0, KZ_E_ENGINE_ALREADY_CREATED},
                                         SSecondEngineCase{20, 0, 26, 0, KZ_E_ENGINE_ALREADY_CREATED},
                                         SSecondEngineCase{21, 0, 20, 0, KZ_E_ENGINE_ALREADY_CREATED},
                                         SSecondEngineCase{26, 1, 26, 1, KZ_E_ENGINE_ALREADY_CREATED},
                                         SSecondEngineCase{20, 0, 21, 1, S_OK},
                                         SSecondEngineCase{29, 0, 29, 0, S_OK},
                                         SSecondEngineCase{3, 0, 3, 0, S_OK},
                                         SSecondEngineCase{20, 0, 1, 0, S_OK}));

// A registration into a list that is nearly or quite full: one that does not fit whole is
// refused and writes nothing, so the list never holds the entries of an engine that was
// refused.
struct SFullListCase
{
    ULONG ulLiveEntries;
    ULONG ulProfile;
    HRESULT hrExpected;
    ULONG ulCountAfter;
};

class KzqEngineListFull : public KzqEngineList, public testing::WithParamInterface<SFullListCase>
{
};

TEST_P(KzqEngineListFull, RegistersOnlyWhatFitsWhole)
{
    const SFullListCase& c = GetParam();
    ULONG id = kUntouched;
    // Profile 3 fills one slot per engine, so the loop leaves exactly the wanted number of
    // entries, with board and id both equal to i.
    for (ULONG i = 0; i < c.ulLiveEntries; ++i)
        ASSERT_EQ(Register(3, i, &id), S_OK);
    const std::vector<SEntry> before = Entries(m_oManager);
    ULONG engineId = kUntouched;
    EXPECT_EQ(Register(c.ulProfile, 7, &engineId), c.hrExpected);
    const std::vector<SEntry> after = Entries(m_oManager);
    EXPECT_EQ(after.size(), c.ulCountAfter);
    if (c.hrExpected != S_OK) {
        EXPECT_EQ(after, before);
        EXPECT_EQ(engineId, kUntouched);
    } else {
        // The filling engines used the ids from 0 up to one less than their number, so the next id
        // equals that number.
        EXPECT_EQ(engineId, c.ulLiveEntries);
    }
    // The list gives room again once an engine leaves, and the refused one used no id.
    m_oManager->UnregisterEngine(3, 0, 0);
    // Two engines leave because profiles 8 and 24 need two slots each; with 32 entries, one
    // departure would still leave too little room.
    m_oManager->UnregisterEngine(3, 1, 1);
    ULONG nextId = kUntouched;
    EXPECT_EQ(Register(c.ulProfile, 7, &nextId), S_OK);
    // With 30 entries and profile 8 the first attempt took id 30, so this one gets 31. With 31
    // entries the first attempt was refused, and this one gets 31 as well.
    EXPECT_EQ(nextId, c.hrExpected == S_OK ? c.ulLiveEntries + 1 : c.ulLiveEntries);
}

// With 31 entries one slot is free: profile 8 needs two and is refused with the count still 31,
// while profile 3 fits and makes 32. From 30 entries profile 8 fills the list exactly.
INSTANTIATE_TEST_SUITE_P(Counts, KzqEngineListFull,
                         testing::Values(SFullListCase{31, 8, KZ_E_MAX_QUORENGINE_REACHED, 31},
                                         SFullListCase{31, 3, S_OK, 32},
                                         SFullListCase{30, 8, S_OK, 32},
                                         SFullListCase{32, 3, KZ_E_MAX_QUORENGINE_REACHED, 32},
                                         SFullListCase{32, 24, KZ_E_MAX_QUORENGINE_REACHED, 32}));

TEST_F(KzqEngineList, TheGpuBelongsToOneEngineUntilItGivesItUp)
{
    ULONG first = kUntouched, second = kUntouched;
    ASSERT_EQ(Register(9, 0, &first), S_OK);
    ASSERT_EQ(Register(9, 1, &second), S_OK);
    // The second engine's component 11 is written without the flag, because the first engine
    // already holds the GPU.
    EXPECT_EQ(Entries(m_oManager),
              (std::vector<SEntry>{{5, 0, first, 0}, {11, 0, first, 1}, {5, 1, second, 0}, {11, 1, second, 0}}));
    EXPECT_FALSE(m_oManager->IsGpuHeldByOtherEngine(first));
    EXPECT_TRUE(m_oManager->IsGpuHeldByOtherEngine(second));
    // The result is an index into the list: the first engine has entries 0 and 1, and 1 is the GPU
    // one. The second engine has such an entry at 3, but gets -1 while another engine holds the
    // GPU.
    EXPECT_EQ(m_oManager->FindGpuEntry(first), 1);
    EXPECT_EQ(m_oManager->FindGpuEntry(second), -1);
    m_oManager->SetGpuFlag(second);
    // Setting the flag had no effect, as the first engine still holds it.
    EXPECT_EQ(Entries(m_oManager)[3].bGpu, 0);

    m_oManager->ClearGpuFlags(first);
    EXPECT_FALSE(m_oManager->IsGpuHeldByOtherEngine(second));
    // Once the flag is cleared the entry is found again, before anyone has set a new flag.
    // SetGpuFlag then gives it to the second engine, and the first is the one refused.
    EXPECT_EQ(m_oManager->FindGpuEntry(second), 3);
    m_oManager->SetGpuFlag(second);
    EXPECT_TRUE(m_oManager->IsGpuHeldByOtherEngine(first));
    EXPECT_EQ(m_oManager->FindGpuEntry(first), -1);

    // The holder leaves: its flag goes with its entries, a later engine takes the GPU.
    m_oManager->UnregisterEngine(9, 1, second);
    ULONG third = kUntouched;
    ASSERT_EQ(Register(24, 0, &third), S_OK);
    // The first engine gave up its flag and does not get it back when the holder leaves, so the
    // GPU is free for the newcomer. Its entries follow the first engine's two, which puts the
    // flagged one at index 3.
    EXPECT_EQ(Entries(m_oManager).back(), (SEntry{4, 0, third, 1}));
    EXPECT_EQ(m_oManager->FindGpuEntry(third), 3);
}

TEST_F(KzqEngineList, TheGuardUnregistersOnlyWhatItRegistered)
{
    {
        CKzqAutoEngineListManager first;
        SKzHardwareProfileInformation information{};
        const SKzQuorEngineCreationDescription box = KzqEngineCreationDescription(21, 0);
        ASSERT_EQ(first.Register(&box, true, &information), S_OK);
        EXPECT_EQ(first.GetEngineId(), 0u);
        // A guard holds one registration at a time; a second attempt on the same guard has its own
        // error, distinct from the one for an occupied box.
        EXPECT_EQ(first.Register(&box, true, &information), KZ_E_ENGINE_ALREADY_REGISTERED);
        {
            CKzqAutoEngineListManager second;
            const SKzQuorEngineCreationDescription sameBox = KzqEngineCreationDescription(26, 0);
            EXPECT_EQ(second.Register(&sameBox, false, &information), KZ_E_ENGINE_ALREADY_CREATED);
            // The information is filled although the registration was refused.
            EXPECT_EQ(information.sHeader.ulProfileType, 26u);
        }
        // The refused guard has been destroyed by now, and the two entries of profile 21 must have
        // survived it.
        EXPECT_EQ(Entries(m_oManager).size(), 2u);
        {
            CKzqAutoEngineListManager software;
            const SKzQuorEngineCreationDescription none = KzqEngineCreationDescription(34, 0);
            EXPECT_EQ(software.Register(&none, true, &information), S_OK);
            // Registration succeeded without an entry, so the guard keeps an id that no engine has
            // and its destructor must remove nothing.
            EXPECT_EQ(software.GetEngineId(), 0xFFFFFFFFu);
        }
        EXPECT_EQ(Entries(m_oManager).size(), 2u);
    }
    // The first guard's scope has ended, and its destructor took its two entries away.
    EXPECT_TRUE(Entries(m_oManager).empty());
}

TEST(KzqEngineListInstance, OneManagerPerProcessAndANewOneAfterTheLast)
{
    TKzSmartPtr<CKzqEngineListManager> first = CKzqEngineListManager::GetInstance();
    TKzSmartPtr<CKzqEngineListManager> second = CKzqEngineListManager::GetInstance();
    ASSERT_TRUE(first != nullptr);
    EXPECT_TRUE(first == second);
    EXPECT_NE(first->GetParticipantID(), 0u);
    SKzHardwareProfileInformation information{};
    const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(3, 0);
    ULONG id = kUntouched;
    ASSERT_EQ(first->RegisterEngine(&description, &information, &id), S_OK);
    // Both pointers refer to the same manager, so both have to let go before it is destroyed.
    first = nullptr;
    second = nullptr;
    // The memory went with the last manager: the next one starts an empty list at id 0.
    TKzSmartPtr<CKzqEngineListManager> third = CKzqEngineListManager::GetInstance();
    ASSERT_TRUE(third != nullptr);
    EXPECT_EQ(third->GetEntries(nullptr, 0), 0u);
    id = kUntouched;
    ASSERT_EQ(third->RegisterEngine(&description, &information, &id), S_OK);
    // On the old list the count would have gone on at 1; id 0 shows that the counter started anew
    // too.
    EXPECT_EQ(id, 0u);
}

TEST(KzqEngineListWithoutMemory, RegistersOnlyProfilesWithoutEntriesAndStaysOffTheChannel)
{
    // Another kind of object under the memory's name: the memory cannot be opened.
    HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, KZQ_ENGINE_LIST_SHARED_MEMORY_NAME);
    // Windows keeps events and file mappings in one namespace, so the event must exist before the
    // manager tries to open its memory. It is closed only after the inner block has released the
    // manager.
    ASSERT_NE(squatter, nullptr);
    {
        TKzSmartPtr<CKzqEngineListManager> manager = CKzqEngineListManager::GetInstance();
        ASSERT_TRUE(manager != nullptr);
        EXPECT_FALSE(manager->HasList());
        EXPECT_EQ(manager->GetParticipantID(), 0u);

        SKzHardwareProfileInformation information{};
        ULONG id = kUntouched;
        const SKzQuorEngineCreationDescription board = KzqEngineCreationDescription(3, 0);
        // A profile with entries needs the list and fails without it, but its information is still
        // filled in.
        EXPECT_EQ(manager->RegisterEngine(&board, &information, &id), KZ_E_NOT_INITIALIZED);
        EXPECT_EQ(id, kUntouched);
        EXPECT_EQ(information.sHeader.ulProfileType, 3u);
        const SKzQuorEngineCreationDescription software = KzqEngineCreationDescription(1, 0);
        // This profile writes no entries, so it can be registered without a list and, as with a
        // list, gets no id.
        EXPECT_EQ(manager->RegisterEngine(&software, &information, &id), S_OK);
        EXPECT_EQ(id, kUntouched);

        EXPECT_FALSE(manager->IsProfileAvailable(3, 0));
        EXPECT_TRUE(manager->IsProfileAvailable(1, 0));
        // With no list to consult, the GPU counts as held by someone else, so no engine takes it.
        EXPECT_TRUE(manager->IsGpuHeldByOtherEngine(0));
        EXPECT_EQ(manager->FindGpuEntry(0), -1);
        // These calls return nothing to check; they have to get by without the list.
        manager->SetGpuFlag(0);
        manager->ClearGpuFlags(0);
        manager->UnregisterEngine(3, 0, 0);
        EXPECT_EQ(manager->GetEntries(nullptr, 0), 0u);
    }
    CloseHandle(squatter);
}

TEST(KzqEngineListRecords, RefusesNullArguments)
{
    TKzSmartPtr<CKzqEngineListManager> manager = CKzqEngineListManager::GetInstance();
    ASSERT_TRUE(manager != nullptr);
    SKzHardwareProfileInformation information{};
    ULONG id = kUntouched;
    const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(3, 0);
    // Just one argument is null in each of the three calls, so each check is tested on its own.
    EXPECT_EQ(manager->RegisterEngine(nullptr, &information, &id), E_POINTER);
    EXPECT_EQ(manager->RegisterEngine(&description, nullptr, &id), E_POINTER);
    EXPECT_EQ(manager->RegisterEngine(&description, &information, nullptr), E_POINTER);
    EXPECT_EQ(manager->GetEntries(nullptr, 0), 0u);
}

}  // namespace
