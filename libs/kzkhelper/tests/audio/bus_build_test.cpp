// Where the audio and video bus builds of the framework differ from the external box
// bus: the video bus's fixed interrupt source count, its borrowed serial-register lock,
// its one-shot hardware-ID read and its transfer controller's name and limits (the last
// in the transfer tests), and the audio bus's peers asked without an instance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KzkBusBuild.h"
#include "KzkBusDevice.h"
#include "KzkDevCom.h"
#include "KzkInterruptServer.h"
#include "KzkOnBoardMemory.h"
#include "KzkServiceTestChip.h"
#include "KzkVideoTransfer.h"

namespace {

// Each test chooses a build; the driver's default comes back after it.
class BusBuildTest : public CKzkServiceTest {
protected:
    void TearDown() override
    {
        KzkSetBusBuild(keKzkBusBuildAV);
        CKzkServiceTest::TearDown();
    }
};

TEST_F(BusBuildTest, VideoBusFixesTheInterruptSourceCount)
{
    static const ULONG kTable[32] = {1, 2, 3};
    struct SCase {
        EKzkBusBuild build;
        ULONG asked;
        ULONG sources;
    };
    const SCase cases[] = {{keKzkBusBuildAV, 4, 4}, {keKzkBusBuildAudio, 40, 40}, {keKzkBusBuildVideo, 4, 26},
                           {keKzkBusBuildVideo, 60, 26}};
    for (const SCase& c : cases) {
        KzkSetBusBuild(c.build);
        CKzkBusInterruptServer server(m_manager, kTable, 1, c.asked);
        EXPECT_EQ(server.SourceCount(), c.sources) << c.build << "/" << c.asked;
        EXPECT_EQ(server.SourceToIndex(25), c.sources > 25 ? 25u : 0u);
    }
}

TEST_F(BusBuildTest, ABorrowedSerialRegisterLockStaysItsOwners)
{
    CKzkLock shared(keKzkLockSpin);
    {
        CKzkSriController controller(m_manager);
        ASSERT_EQ(controller.Initialize(m_chip->Add(0), m_chip->Add(4), m_chip->Add(8), m_chip->Add(12),
                                        m_chip->Add(16), &shared),
                  STATUS_SUCCESS);
        EXPECT_TRUE(controller.BorrowsLock());
        // Initialised again without one, it makes its own and leaves the borrowed one.
        ASSERT_EQ(controller.Initialize(m_chip->Add(0), m_chip->Add(4), m_chip->Add(8), m_chip->Add(12),
                                        m_chip->Add(16)),
                  STATUS_SUCCESS);
        EXPECT_FALSE(controller.BorrowsLock());
        ASSERT_EQ(controller.Initialize(m_chip->Add(0), m_chip->Add(4), m_chip->Add(8), m_chip->Add(12),
                                        m_chip->Add(16), &shared),
                  STATUS_SUCCESS);
    }
    // The controller is gone and the lock still works (a deleted one would be caught).
    KLOCK_QUEUE_HANDLE handle;
    EXPECT_TRUE(shared.Acquire(&handle));
    EXPECT_TRUE(shared.Release(&handle));
}

TEST_F(BusBuildTest, TheBuildFollowsTheDriversChoice)
{
    EXPECT_EQ(KzkGetBusBuild(), keKzkBusBuildAV);
    KzkSetBusBuild(keKzkBusBuildVideo);
    CKzkBoardScaler scaler(m_manager);
    EXPECT_EQ(scaler.Build(), keKzkBusBuildVideo);
    EXPECT_STREQ(scaler.NamedDebug().Name(), "LQScaler");
    KzkSetBusBuild(keKzkBusBuildAV);
    CKzkBoardScaler other(m_manager);
    EXPECT_STREQ(other.NamedDebug().Name(), "BScaler");
}

// What the board's one driver saw of the last query-interface request.
PDRIVER_OBJECT g_boardDriver = nullptr;
ULONG g_queriedInstance = ~0u;

NTSTATUS AnswerPnp(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_QUERY_INTERFACE) {
        auto* record = static_cast<SKzkQueryInterfaceRecord*>(stack->Parameters.QueryInterface.InterfaceSpecificData);
        g_queriedInstance = record->instance;
    }
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A device in the tree whose driver only records query-interface requests, for its
// hardware-ID property and the queries of a framework device above it.
class HardwareIdBuildTest : public CKzkMachineTest {
protected:
    void SetUp() override
    {
        CKzkMachineTest::SetUp();
        KzMachineService service;
        service.name = "kzkIdBoard";
        service.entry = [](PDRIVER_OBJECT driver, PUNICODE_STRING) -> NTSTATUS {
            g_boardDriver = driver;
            driver->MajorFunction[IRP_MJ_PNP] = AnswerPnp;
            return STATUS_SUCCESS;
        };
        m_config.services.push_back(service);
        KzMachineDevice& device = AddDevice("ROOT\\KZKIDBOARD\\0000", "kzkIdBoard", {}, false);
        device.hardwareIds = {"PCI\\VEN_1F2E&DEV_0303&SUBSYS_00011F2E&REV_01", "PCI\\VEN_1F2E&DEV_0303"};
        Boot();
    }
    void TearDown() override
    {
        KzkSetBusBuild(keKzkBusBuildAV);
        CKzkMachineTest::TearDown();
    }
};

TEST_F(HardwareIdBuildTest, EveryBuildGivesTheFirstIdWithinTheCallersBuffer)
{
    PDEVICE_OBJECT pdo = KzMachineGetPhysicalDevice("ROOT\\KZKIDBOARD\\0000");
    ASSERT_NE(pdo, nullptr);
    const std::string id = "PCI\\VEN_1F2E&DEV_0303&SUBSYS_00011F2E&REV_01";
    struct SCase {
        EKzkBusBuild build;
        ULONG bufferSize;
        std::string text;
    };
    const SCase cases[] = {
        {keKzkBusBuildAV, 400, id},
        {keKzkBusBuildVideo, 400, id},
        {keKzkBusBuildVideo, 293, id},
        // A small buffer is never written past, in either build.
        {keKzkBusBuildVideo, 8, id.substr(0, 7)},
    };
    for (const SCase& c : cases) {
        KzkSetBusBuild(c.build);
        std::string buffer(c.bufferSize + 16, '#');
        ULONG size = 0;
        EXPECT_EQ(CKzkBusDevice::GetHardwareId(pdo, c.bufferSize, buffer.data(), &size), STATUS_SUCCESS);
        EXPECT_EQ(std::string(buffer.c_str()), c.text) << c.build << "/" << c.bufferSize;
        EXPECT_EQ(size, c.text.size());
        EXPECT_EQ(buffer.substr(c.bufferSize), std::string(16, '#'));
    }
}

TEST_F(HardwareIdBuildTest, AudioBusAsksEveryInterfaceAsInstanceZero)
{
    PDEVICE_OBJECT pdo = KzMachineGetPhysicalDevice("ROOT\\KZKIDBOARD\\0000");
    ASSERT_NE(pdo, nullptr);
    ASSERT_NE(g_boardDriver, nullptr);
    PDEVICE_OBJECT lower = nullptr;
    ASSERT_EQ(IoCreateDevice(g_boardDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower), STATUS_SUCCESS);
    CKzkDebugManager manager("BuildTest", 7, 3, 0);
    {
        CKzkDevCom devCom(&manager);
        ASSERT_TRUE(devCom.Initialize(lower, lower, pdo, g_boardDriver));
        const GUID guid = KzkTestGuid();
        struct SCase {
            EKzkBusBuild build;
            ULONG instance;
            ULONG queried;
        };
        const SCase cases[] = {{keKzkBusBuildAV, 3, 3}, {keKzkBusBuildAudio, 3, 0}, {keKzkBusBuildVideo, 2, 2}};
        for (const SCase& c : cases) {
            KzkSetBusBuild(c.build);
            g_queriedInstance = ~0u;
            IKzkInterface* object = nullptr;
            // Nobody answers: no interface, but the request shows the instance asked.
            EXPECT_FALSE(devCom.GetPeerInterface(guid, 1, &object, c.instance, false));
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(g_queriedInstance, c.queried) << c.build;
        }
    }
    IoDeleteDevice(lower);
}

}  // namespace
