/*
 * Builds the fixtures and helpers the video tests run on, with the kernel clock in stepped mode. A
 * blocking call goes to a helper thread: the constructor returns once the call is parked, and
 * Finish moves the clock and joins the thread. The board fixture attaches a simulated board first,
 * maps its registers next and puts the window chip on that mapping last. Teardown runs the pending
 * DPCs while all of these still exist, then frees them in the opposite order.
 */
#include "KzkVideoTestBoard.h"

#include <cstring>
#include <thread>

#include "KzkAttachedBoard.h"
#include "kzsim/timing_generator.h"
#include "kzsim/video_channels.h"
#include "kzwdm/clock.h"

bool operator==(const SKzResolutionInfo& a, const SKzResolutionInfo& b)
{
    // Compares all bytes, so two records that differ just in a field the printer below leaves out,
    // such as dwSize, are unequal yet print alike.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

std::ostream& operator<<(std::ostream& out, const SKzResolutionInfo& s)
{
    return out << s.dwWidth << "x" << s.dwHeight << " rate " << s.dwFrameRate << " scan " << s.dwScanMode;
}

CWaitingCall::CWaitingCall(std::function<void()> call)
{
    // Taken before the thread starts, since the loop below looks for a rise above it; a waiter
    // that comes or goes elsewhere meanwhile would mislead it.
    const ULONG waiting = KzWdmWaiterCount();
    m_thread = std::make_unique<std::thread>([this, call] {
        call();
        m_ended = true;
    });
    // Parked in its wait, or ended without one.
    while (!m_ended && KzWdmWaiterCount() <= waiting)
        std::this_thread::yield();
}

CWaitingCall::~CWaitingCall()
{
    // Finish has already joined if the test called it; a std::thread destroyed while joinable
    // would terminate the process.
    if (m_thread->joinable())
        Finish(0);
}

void CWaitingCall::Finish(ULONGLONG units)
{
    if (units != 0)
        KzWdmClockAdvance(units);
    m_thread->join();
}

void CKzkVideoChipTest::SetUp()
{
    CKzkServiceTest::SetUp();
    KzWdmClockSetMode(KzWdmClockStepped);
}

void CKzkVideoChipTest::TearDown()
{
    KzWdmRunPendingDpcs();
    KzWdmClockSetMode(KzWdmClockThreaded);
    CKzkServiceTest::TearDown();
}

namespace {

KzSimBoardModel VideoBoardModel()
{
    KzSimBoardModel model;
    model.name = "KzkVideoBoard";
    model.identity = {0x1F2E, 0x0203, 0x1F2E, 0x0001, 0x01, 0x048000};
    model.boardId = 0x5E5C0002;
    model.registerWindowSize = kVideoBoardRegisterSize;
    model.memoryWindowSize = kVideoBoardMemorySize;
    model.dmaChannels = 1;
    model.blocks.push_back([] { return std::make_unique<CKzSimTimingGenerator>(); });
    model.blocks.push_back([] { return std::make_unique<CKzSimVideoChannels>(); });
    return model;
}

}  // namespace

void CKzkVideoBoardTest::SetUp()
{
    CKzkServiceTest::SetUp();
    KzWdmClockSetMode(KzWdmClockStepped);
    ASSERT_NO_FATAL_FAILURE(KzkAttachTestBoard(VideoBoardModel(), kVideoBoardRegisterBase, kVideoBoardMemoryBase, 44,
                                               "ROOT\\KZKVIDEOBOARD\\0000", &m_board));
    m_registers = new CKzkIoSpaceMapping(kVideoBoardRegisterBase, kVideoBoardRegisterSize);
    ASSERT_NE(m_registers->GetSystemAddress(), nullptr);
    m_window = new CKzkWindowChip(m_manager, m_registers->GetSystemAddress());
}

void CKzkVideoBoardTest::TearDown()
{
    KzWdmRunPendingDpcs();
    delete m_window;
    delete m_registers;
    m_window = nullptr;
    m_registers = nullptr;
    m_board.reset();
    KzWdmClockSetMode(KzWdmClockThreaded);
    CKzkServiceTest::TearDown();
}

void CKzkVideoBoardTest::Step(ULONGLONG units)
{
    KzWdmClockAdvance(units);
    KzWdmRunPendingDpcs();
}

ULONG CKzkVideoBoardTest::Pending(ULONG bits)
{
    return m_board->RegisterValue(KZSIM_REG_INT_STATUS) & bits;
}

void CKzkVideoBoardTest::ClearPending()
{
    m_board->WriteRegister(KZSIM_REG_INT_STATUS, 0xFFFFFFFFu);
}
