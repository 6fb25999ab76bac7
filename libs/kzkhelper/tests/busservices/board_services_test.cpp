// The board's on-board memory reached through its I/O-space mapping, the mapping's own
// cases, and the clock service reading the board's counter.
#include <cstring>
#include <string>
#include <vector>

#include "KzkIoSpaceMapping.h"
#include "KzkOnBoardMemory.h"
#include "KzkServiceTestBoard.h"
#include "kzsim/board_registers.h"
#include "kzwdm/clock.h"

namespace {

class BoardServicesTest : public CKzkBoardServiceTest {};

TEST_F(BoardServicesTest, OnBoardMemoryIsReachedThroughItsMapping)
{
    CKzkOnBoardMemory service(m_manager);
    service.SetMemory(m_memory, kBoardMemorySize - 0x1000);
    PVOID object = nullptr;
    ULONG usable = 0;
    ASSERT_EQ(service.Interface()->GetOnBoardMemory(&object, &usable), STATUS_SUCCESS);
    EXPECT_EQ(usable, kBoardMemorySize - 0x1000);
    auto* memory = static_cast<CKzkMemoryBuffer*>(object);
    ASSERT_EQ(memory, m_memory);
    EXPECT_EQ(memory->Kind(), static_cast<ULONG>(keKzkMemoryIoSpace));
    EXPECT_EQ(memory->GetPhysicalAddress(), kBoardMemoryBase);
    EXPECT_EQ(memory->Length(), kBoardMemorySize);
    EXPECT_NE(memory->GetMdl(), nullptr);

    // What the driver writes through the system view is in the board's memory, and what
    // the board holds is seen through the view, at both ends of the window.
    auto* view = static_cast<PUCHAR>(memory->GetSystemAddress());
    std::vector<UCHAR> pattern(0x3000);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<UCHAR>(i * 7 + 3);
    for (ULONG offset : {0u, kBoardMemorySize - 0x3000u}) {
        std::memcpy(view + offset, pattern.data(), pattern.size());
        EXPECT_EQ(std::memcmp(m_board->BoardMemory() + offset, pattern.data(), pattern.size()), 0);
    }
    m_board->BoardMemory()[0x1234] = 0xA5;
    EXPECT_EQ(view[0x1234], 0xA5);

    // A view in the calling process sees the same bytes.
    auto* caller = static_cast<PUCHAR>(memory->MapToCaller(kKzkCacheWriteCombined));
    ASSERT_NE(caller, nullptr);
    EXPECT_EQ(memory->MapToCaller(0), caller);
    EXPECT_EQ(caller[0x1234], 0xA5);
    caller[0x10] = 0x5A;
    EXPECT_EQ(m_board->BoardMemory()[0x10], 0x5A);
    memory->UnmapFromCaller();
    EXPECT_EQ(memory->CallerAddress(), nullptr);
}

struct SMappingCase {
    const char* name;
    ULONGLONG address;
    ULONGLONG length;
    bool mapped;
    ULONGLONG physical;
};

class IoSpaceMappingTest : public BoardServicesTest, public testing::WithParamInterface<SMappingCase> {};

TEST_P(IoSpaceMappingTest, MapsOnlyARangeWithAddressAndLength)
{
    const SMappingCase& c = GetParam();
    CKzkIoSpaceMapping mapping(c.address, c.length);
    EXPECT_EQ(mapping.Kind(), static_cast<ULONG>(keKzkMemoryIoSpace));
    EXPECT_EQ(mapping.GetSystemAddress() != nullptr, c.mapped);
    EXPECT_EQ(mapping.GetMdl() != nullptr, c.mapped);
    EXPECT_EQ(mapping.GetPhysicalAddress(), c.physical);
    EXPECT_EQ(mapping.MapToCaller(0) != nullptr, c.mapped);
    mapping.UnmapFromCaller();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IoSpaceMappingTest,
    testing::Values(SMappingCase{"Page", kBoardMemoryBase + 0x2000, 0x1000, true, kBoardMemoryBase + 0x2000},
                    SMappingCase{"LengthZero", kBoardMemoryBase, 0, false, kBoardMemoryBase},
                    SMappingCase{"AddressZero", 0, 0x1000, false, 0},
                    SMappingCase{"Unclaimed", 0x7F000000ull, 0x1000, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardServicesTest, ClockReadsTheBoardCounter)
{
    CKzkClockService clock(m_manager);
    clock.SetRegister(keKzkClockCounter, m_window->Add(KZSIM_REG_CLOCK_LOW));
    clock.SetRegister(keKzkClockStrobe, m_window->Add(KZSIM_REG_SCRATCH));
    clock.SetRegister(keKzkClockValue, m_window->Add(KZSIM_REG_SCRATCH));
    IKzkClockService* service = clock.Interface();
    ULONG before = 0;
    ULONG after = 0;
    ASSERT_EQ(service->ReadClock(&before), STATUS_SUCCESS);
    EXPECT_EQ(before, static_cast<ULONG>(m_board->ClockCounter()));
    // The board counts at 10 MHz: one count per 100 ns unit of the kernel's clock.
    KzWdmClockAdvance(123456);
    ASSERT_EQ(service->ReadClock(&after), STATUS_SUCCESS);
    EXPECT_EQ(after - before, 123456u);
    // Loading writes the value, then strobes 0 and 1 (the scratch register keeps the last).
    EXPECT_EQ(service->LoadClock(0xCAFE), STATUS_SUCCESS);
    EXPECT_EQ(m_board->RegisterValue(KZSIM_REG_SCRATCH), 1u);
}

}  // namespace
