// The kernel driver manager on emulated machines: which drivers each profile opens into
// which slots, how requests and device queries are routed, and what a machine without the
// board's drivers answers.
#include <gtest/gtest.h>

#include <set>

#include <KzResultCodes.h>

#include "KzqDeviceTestMachine.h"
#include "KzqStubEngine.h"
#include "drivermanagers/KzqKernelDriverManager.h"

namespace
{

constexpr unsigned Bit(EKzqTestClass c) { return KzqTestClassBit(c); }
// These two classes account for slots 2 and 9: a board that has nothing else, as in the Jessa and
// Kavu cases below, fills exactly those.
constexpr unsigned kCommon = Bit(keKzqTestMiscellaneous) | Bit(keKzqTestOnBoardComponents);
constexpr unsigned kClock = Bit(keKzqTestSystemClock);
// Six classes fill eight slots, 1 to 7 and 9, because the transfer class supplies slots 4 and 5
// and the scaler class slots 6 and 7.
constexpr unsigned kFullBoard = kCommon | kClock | Bit(keKzqTestMemoryManager) | Bit(keKzqTestTransfer) |
                                Bit(keKzqTestLQScaler);

class KernelDriverManager : public CKzqDeviceMachineTest
{
protected:
    void TearDown() override
    {
        // The table test sets the pointer to null after its last row, so there may be nothing to
        // release here. A live manager goes before the base class tears down.
        if (m_pManager)
            m_pManager->Release();
        CKzqDeviceMachineTest::TearDown();
    }

    // Makes a fresh manager on each call, so no slot filled for one profile can show up in the
    // next check. The manager is kept even when its initialisation fails, which lets a test look
    // at the slots filled up to the failure.
    HRESULT Initialize(ULONG profileType, ULONG boardIndex = 0, HRESULT engineAnswer = S_OK)
    {
        CKzqProfileStubEngine* engine = new CKzqProfileStubEngine(profileType, boardIndex, engineAnswer);
        engine->Profile().sResolution = {sizeof(SKzResolutionDescription), 1920, 1080, 8, 2, 3, 1};
        if (m_pManager)
            m_pManager->Release();
        m_pManager = new CKzqKernelDriverManager();
        const HRESULT hr = m_pManager->Initialize(engine);
        // The test gives up its own reference at once; a manager that needs the engine later has
        // to hold one itself.
        engine->Release();
        return hr;
    }

    // Needs a manager, so Initialize must have run. Indexes 0 and 11 are scanned although no
    // profile here fills them, so a driver that landed there would fail the comparison.
    std::set<ULONG> Slots() const
    {
        std::set<ULONG> slots;
        for (ULONG i = 0; i < 12; ++i)
            if (m_pManager->HasDriver(i))
                slots.insert(i);
        return slots;
    }

    // The tag of the device behind a slot, as its trace shows: a ping reaches only it.
    unsigned Owner(ULONG slot, std::initializer_list<unsigned> tags)
    {
        // The traces keep growing over a test, so the counts are taken before the ping and
        // compared after it. With tags 1, 2 and 3 and a ping to slot 4, the count of tag 2 alone
        // grows and 2 is returned. A failed ping, or one that no listed device saw, gives 0, so 0
        // cannot serve as a device tag.
        for (unsigned tag : tags)
            m_aPings[tag] = Requests(tag).size();
        ULONG answer = 0;
        if (FAILED(m_pManager->IoControl(slot, kKzqTestIoctlPing, nullptr, 0, &answer, sizeof answer)))
            return 0;
        for (unsigned tag : tags)
            if (Requests(tag).size() != m_aPings[tag])
                return tag;
        return 0;
    }

    CKzqKernelDriverManager* m_pManager = nullptr;
    std::map<unsigned, size_t> m_aPings;
};

TEST_F(KernelDriverManager, WithoutAKernelNoProfileFindsItsDrivers)
{
    // Nothing has been booted at this point, so each profile fails at its first driver and leaves
    // no slot filled.
    for (ULONG type : {1u, 3u, 5u, 13u, 4u})
    {
        EXPECT_EQ(Initialize(type), KZ_E_KERNEL_DRIVER_NOT_PRESENT) << type;
        EXPECT_TRUE(Slots().empty());
    }
    // The preset 9 shows that the query really writes its zero. The manager asked is the one whose
    // initialisation for profile 4 has just failed: it still answers queries.
    ULONG count = 9;
    EXPECT_EQ(m_pManager->GetDeviceCount(GUID_KzqMiscellaneous, &count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(KernelDriverManager, EachProfileOpensItsDriversIntoTheirSlots)
{
    // Slots are compared for failing rows too, and they show the order of opening. Without the
    // scaler, slots 2, 3, 4, 5 and 9 are filled but the clock's slot 1 is not, although the board
    // has a clock: opening stops at the first missing driver, and what was opened before it stays.
    struct Case
    {
        const char* name;
        std::vector<SKzqTestDevice> machine;
        ULONG profileType;
        ULONG boardIndex;
        HRESULT result;
        // Where a class is split or replaced, the slots stay the same: two channel classes fill 4
        // and 5 in place of the one transfer class, and for profile 10 the second scaler class
        // alone fills both 6 and 7.
        std::set<ULONG> slots;
    } cases[] = {
        {"a full board", {{1, kFullBoard, "Pemba1000IO", 0}}, 3, 0, S_OK, {1, 2, 3, 4, 5, 6, 7, 9}},
        {"another board index", {{1, kFullBoard, "Pemba1000IO", 0}}, 3, 1, KZ_E_KERNEL_DRIVER_NOT_PRESENT, {}},
        {"a board without the scaler", {{1, kFullBoard & ~Bit(keKzqTestLQScaler), "Pemba1000IO", 0}}, 3, 0,
         KZ_E_KERNEL_DRIVER_NOT_PRESENT, {2, 3, 4, 5, 9}},
        {"the small profile", {{1, kFullBoard, "Rindo", 0}}, 13, 0, S_OK, {1, 2, 9}},
        {"profile 23 routes like 22", {{1, kCommon | kClock, "Sarn", 0}}, 23, 0, S_OK, {1, 2, 9}},
        {"a driver that cannot be opened", {{1, kCommon, "Rindo", 0}, {2, kClock, "Rindo", 0, "RefuseOpen = dword:1\n"}},
         13, 0, KZ_E_KERNEL_DRIVER_NOT_PRESENT, {2, 9}},
        {"the channel classes of the transfer",
         {{1, (kFullBoard & ~Bit(keKzqTestTransfer)) | Bit(keKzqTestTransfer0) | Bit(keKzqTestTransfer1) |
                  Bit(keKzqTestDeInterlacer),
           "PembaBelmo", 0}},
         5, 0, S_OK, {1, 2, 3, 4, 5, 6, 7, 9, 10}},
        {"the channel classes with the effects card",
         {{1, (kFullBoard & ~Bit(keKzqTestTransfer)) | Bit(keKzqTestTransfer0) | Bit(keKzqTestTransfer1), "PembaBelmo",
           0},
          {2, Bit(keKzqTestCoprocessor), "Pemba1000FX", 0}},
         6, 0, S_OK, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"only one channel class", {{1, (kFullBoard & ~Bit(keKzqTestTransfer)) | Bit(keKzqTestTransfer0), "PembaBelmo", 0}},
         5, 0, KZ_E_KERNEL_DRIVER_NOT_PRESENT, {2, 3, 4, 9}},
        {"only the second scaler class",
         {{1, (kFullBoard & ~Bit(keKzqTestLQScaler)) | Bit(keKzqTestLQScaler2), "PembaLE", 0}}, 10, 0, S_OK,
         {1, 2, 3, 4, 5, 6, 7, 9}},
        {"no scaler class", {{1, kFullBoard & ~Bit(keKzqTestLQScaler), "PembaLE", 0}}, 10, 0,
         KZ_E_KERNEL_DRIVER_NOT_PRESENT, {2, 3, 4, 5, 9}},
        {"a profile without a board of its own", {{1, kCommon, "Jessa", 0}}, 1, 0, S_OK, {2, 9}},
        {"the helper profile", {{1, kCommon, "Kavu", 0}}, 7, 0, S_OK, {2, 9}},
        {"no supported board", {{1, kCommon, "Harpo2", 0}}, 1, 0, KZ_E_KERNEL_DRIVER_NOT_PRESENT, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Boot(c.machine);
        EXPECT_EQ(Initialize(c.profileType, c.boardIndex), c.result);
        EXPECT_EQ(Slots(), c.slots);
        // The manager goes before its machine is shut down. The pointer must then be null, or the
        // next Initialize or TearDown would release the manager a second time.
        m_pManager->Release();
        m_pManager = nullptr;
        KzMachineShutdown();
        KzWdmDebugLogClear();
    }
}

TEST_F(KernelDriverManager, RequestsGoToTheDriverOfTheirSlot)
{
    // The classes are spread over three devices so that a request sent to the wrong slot shows up
    // under another tag. The failing code is set on device 2, which has the transfer class and
    // therefore answers for slot 4 at the end of the test.
    Boot({{1, kCommon, "PembaLE", 0},
          {2, kClock | Bit(keKzqTestTransfer), "PembaLE", 0, "FailCode = dword:0x90072400\n"},
          {3, Bit(keKzqTestMemoryManager) | Bit(keKzqTestLQScaler) | Bit(keKzqTestLQScaler2), "PembaLE", 0}});
    ASSERT_EQ(Initialize(10), S_OK);
    struct Case
    {
        ULONG slot;
        unsigned owner;
    } cases[] = {{1, 2}, {2, 1}, {3, 3}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {9, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(Owner(c.slot, {1, 2, 3}), c.owner) << "slot " << c.slot;

    ULONG answer = 0;
    // Slots 8 and 10 exist but stay empty for this profile, and the largest index must be refused
    // before it is used to look anything up.
    for (ULONG slot : {0u, 8u, 10u, 11u, 0xFFFFFFFFu})
        EXPECT_EQ(m_pManager->IoControl(slot, kKzqTestIoctlPing, nullptr, 0, &answer, sizeof answer),
                  KZ_E_DEVICE_NOT_PRESENT)
            << slot;
    // The driver's refusal comes back as the system error's result code.
    EXPECT_EQ(m_pManager->IoControl(4, 0x90072400, nullptr, 0, nullptr, 0), static_cast<HRESULT>(0x80070001));
}

TEST_F(KernelDriverManager, AnOptionalDriverThatCannotBeOpenedIsNotThere)
{
    // The second scaler class is listed but refuses its open: slot 7 takes a second handle
    // on the first class, as when the class is absent.
    Boot({{1, kFullBoard, "PembaLE", 0}, {2, Bit(keKzqTestLQScaler2), "PembaLE", 0, "RefuseOpen = dword:1\n"}});
    // The initialisation succeeds, unlike that of the small profile above, where a refused open of
    // the required clock is an error.
    ASSERT_EQ(Initialize(10), S_OK);
    EXPECT_EQ(Owner(6, {1, 2}), 1u);
    EXPECT_EQ(Owner(7, {1, 2}), 1u);
    // The count follows what the machine lists, not what the manager managed to open.
    ULONG count = 0;
    EXPECT_EQ(m_pManager->GetDeviceCount(GUID_KzqLQScaler2, &count), S_OK);
    EXPECT_EQ(count, 1u);  // still listed
}

TEST_F(KernelDriverManager, TheEffectsCardReceivesTheEngineResolution)
{
    const std::vector<SKzqTestDevice> machine = {
        {1, kCommon, "Pemba1000IO", 0},
        {2, Bit(keKzqTestCoprocessor), "Pemba1000FX", 0},
    };
    Boot(machine);
    ASSERT_EQ(Initialize(4), S_OK);
    EXPECT_EQ(Slots(), (std::set<ULONG>{2, 8, 9}));
    // The resolution must be the one request that initialisation sends to the card; a second
    // request would break this comparison.
    EXPECT_EQ(Requests(2), std::vector<unsigned long>{kKzqTestIoctlResolution});
    const std::vector<std::string> trace = Trace(2);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "Resolution 0x780"), trace.end());  // 1920
    KzMachineShutdown();

    // A coprocessor that refuses the resolution fails the initialisation with its answer.
    std::vector<SKzqTestDevice> refusing = machine;
    refusing[1].extra = "RefuseResolution = dword:1\n";
    Boot(refusing);
    // The value is the system error 0xAA in its HRESULT form, so the driver's own answer gets
    // through and is not replaced by the missing-driver code.
    EXPECT_EQ(Initialize(4), static_cast<HRESULT>(0x800700AA));
    KzMachineShutdown();

    // Without the effects card the profile cannot start.
    Boot({machine[0]});
    EXPECT_EQ(Initialize(4), KZ_E_KERNEL_DRIVER_NOT_PRESENT);
}

TEST_F(KernelDriverManager, DeviceQueriesAreAnsweredByTheProfileFamily)
{
    // Devices 2 and 3 both have the coprocessor class, but on different boards. The query must
    // count device 2 alone, so the board decides as well as the class.
    Boot({{1, kFullBoard, "PembaLE", 0}, {2, Bit(keKzqTestCoprocessor), "Pemba1000FX", 0},
          {3, Bit(keKzqTestCoprocessor), "PembaLE", 0}});
    ASSERT_EQ(Initialize(24), S_OK);
    struct Case
    {
        const GUID* c;
        ULONG tag;
    } cases[] = {{&GUID_KzqCoprocessor, 2}, {&GUID_KzqMiscellaneous, 1}};
    for (const Case& k : cases)
    {
        ULONG count = 0;
        EXPECT_EQ(m_pManager->GetDeviceCount(*k.c, &count), S_OK);
        EXPECT_EQ(count, 1u);
        SKzqDeviceDescription d{};
        // The caller states the record size before the call.
        d.dwSize = KZQ_DEVICE_DESCRIPTION_SIZE;
        EXPECT_EQ(m_pManager->GetDeviceDescription(*k.c, 0, &d), S_OK);
        EXPECT_EQ(d.ulDeviceNumber, k.tag);
    }

    // A profile without a family has no devices to describe.
    ASSERT_EQ(Initialize(11), S_OK);
    ULONG count = 0;
    EXPECT_EQ(m_pManager->GetDeviceCount(GUID_KzqMiscellaneous, &count), KZ_E_INVALID_PARAMETER);
}

TEST_F(KernelDriverManager, AnEngineWithoutProfileInformationFails)
{
    Boot({{1, kFullBoard, "Pemba1000IO", 0}});
    // The engine's E_NOTIMPL is turned into KZ_E_FAIL, and no slot is filled although the board
    // has the drivers for profile 3.
    EXPECT_EQ(Initialize(3, 0, E_NOTIMPL), KZ_E_FAIL);
    EXPECT_TRUE(Slots().empty());
    EXPECT_EQ(m_pManager->Initialize(nullptr), KZ_E_FAIL);

    // A successful query adds a reference, which the Release below gives back; the fixture's own
    // reference remains for TearDown.
    IKzqKernelDriverManager* face = nullptr;
    ASSERT_EQ(m_pManager->QueryInterface(IID_IKzqKernelDriverManager, reinterpret_cast<void**>(&face)), S_OK);
    EXPECT_EQ(face, static_cast<IKzqKernelDriverManager*>(m_pManager));
    face->Release();
}

}  // namespace
