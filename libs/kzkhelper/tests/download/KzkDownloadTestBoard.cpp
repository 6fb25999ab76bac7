/*
 * Sets up and takes down the simulated board that the download engines are tested against. SetUp
 * boots the machine and starts the clock pump; a test then calls MakeBoard, which attaches the
 * board, maps its register window and wraps the mapping in a chip whose Bind hands out registers
 * for an engine. The Wait methods poll the engine in real time while the pump advances virtual
 * time. An engine must be gone before TearDown, because the registers it uses are deleted with the
 * chip.
 */
#include "KzkDownloadTestBoard.h"

#include <chrono>
#include <cstring>

#include "KzkAttachedBoard.h"

namespace {

constexpr ULONGLONG kRegisterBase = 0xF6000000ull;
constexpr ULONGLONG kMemoryBase = 0xE6000000ull;
constexpr ULONG kRegisterSize = 0x10000;

} // namespace

CKzkDownloadTestChip::CKzkDownloadTestChip(CKzkDebugManager* manager, PVOID window, std::vector<KzSimRegister> table)
    : CKzkChipDevice(manager, "DldBoard", 0), m_window(static_cast<volatile ULONG*>(window)), m_table(std::move(table))
{
}

CKzkDownloadTestChip::~CKzkDownloadTestChip()
{
    for (CKzkRegister* reg : m_owned)
        delete reg;
}

ULONG CKzkDownloadTestChip::ReadRegister(ULONG address, ULONG)
{
    // The window is indexed in 32-bit elements, so byte address 0x10 becomes element 4. The width
    // argument is ignored.
    return READ_REGISTER_ULONG(m_window + address / 4);
}

NTSTATUS CKzkDownloadTestChip::WriteRegister(ULONG address, ULONG value, ULONG)
{
    WRITE_REGISTER_ULONG(m_window + address / 4, value);
    return STATUS_SUCCESS;
}

CKzkRegister* CKzkDownloadTestChip::Bind(const char* name)
{
    for (const KzSimRegister& row : m_table) {
        if (std::strcmp(row.name, name) == 0) {
            // Each call makes a new register object, also for a name bound before. It lives until
            // the chip is deleted, so callers must not delete it.
            auto* reg = new CKzkReadWriteRegister(this, row.offset, 4, name);
            m_owned.push_back(reg);
            return reg;
        }
    }
    return nullptr;
}

CKzkClockPump::CKzkClockPump()
    : m_thread([this] {
          // m_stop is declared ahead of m_thread in the class, so it is initialised before this
          // loop first reads it.
          while (!m_stop.load()) {
              KzWdmClockAdvance(10000);
              KzWdmRunPendingDpcs();
              std::this_thread::yield();
          }
      })
{
}

CKzkClockPump::~CKzkClockPump()
{
    m_stop = true;
    m_thread.join();
}

void CKzkDownloadTest::SetUp()
{
    CKzkMachineTest::SetUp();
    Boot();
    KzWdmClockSetMode(KzWdmClockStepped);
    m_manager = new CKzkDebugManager("DldTest", 7, 3, 0);
    ASSERT_NE(m_manager, nullptr);
    m_pump = std::make_unique<CKzkClockPump>();
}

void CKzkDownloadTest::TearDown()
{
    // The chip goes before the mapping because it keeps a raw pointer into it.
    delete m_chip;
    m_chip = nullptr;
    delete m_window;
    m_window = nullptr;
    m_pump.reset();
    // Null when the test never called MakeBoard.
    if (m_board)
        m_board->Detach();
    m_board.reset();
    delete m_manager;
    m_manager = nullptr;
    KzWdmRunPendingDpcs();
    KzWdmClockSetMode(KzWdmClockThreaded);
    CKzkMachineTest::TearDown();
}

void CKzkDownloadTest::MakeBoard(const KzSimCpldLinkOptions& cpld, const KzSimSpiFlashOptions& flash)
{
    KzSimBoardModel model;
    model.name = "KzkDownloadTestBoard";
    model.identity = {0x1F2E, 0x0404, 0x1F2E, 0x0009, 0x01, 0x048000};
    model.registerWindowSize = kRegisterSize;
    model.memoryWindowSize = 0x100000;
    // The options are captured by value, so the factory does not depend on the caller's arguments
    // staying alive.
    model.blocks.push_back(
        [cpld] { return std::make_unique<CKzSimCpldLink>(KZSIM_CPLD_BASE, KZSIM_CPLD_INT_BITS, cpld); });
    model.blocks.push_back(
        [flash] { return std::make_unique<CKzSimSpiFlash>(KZSIM_SPI_BASE, KZSIM_SPI_INT_BITS, flash); });
    ASSERT_NO_FATAL_FAILURE(KzkAttachTestBoard(model, kRegisterBase, kMemoryBase, 45,
                                               "ROOT\\KZKDLD\\0000", &m_board));
    m_window = new CKzkIoSpaceMapping(kRegisterBase, kRegisterSize);
    ASSERT_NE(m_window, nullptr);
    ASSERT_NE(m_window->GetSystemAddress(), nullptr);
    std::vector<KzSimRegister> table;
    for (size_t i = 0; i < m_board->BlockCount(); ++i) {
        for (KzSimRegister& row : m_board->Block(i)->Registers())
            table.push_back(row);
    }
    m_chip = new CKzkDownloadTestChip(m_manager, m_window->GetSystemAddress(), std::move(table));
}

bool CKzkDownloadTest::WaitFor(const std::function<bool()>& condition, ULONG seconds)
{
    // Bounded in real time: the clock pump moves the virtual clock on as fast as it can, so
    // under load virtual time can run far ahead of the work being waited for.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

bool CKzkDownloadTest::WaitIdle(CKzkDownloadDevice* engine, ULONG seconds)
{
    return WaitFor([engine] { return !engine->IsBusy(); }, seconds);
}

bool CKzkDownloadTest::WaitState(CKzkDownloadDevice* engine, ULONG identifier, ULONG state, ULONG seconds)
{
    return WaitFor(
        [&] {
            ULONG now = 0;
            engine->GetState(&identifier, &now);
            return now == state;
        },
        seconds);
}

std::vector<UCHAR> KzkTestImage(ULONG prefix, const std::vector<UCHAR>& start, ULONG total, UCHAR seed)
{
    std::vector<UCHAR> image(total);
    // With prefix 5, an 8-byte start pattern, total 517 and seed 1, bytes 0 to 4 end up as 0x30 to
    // 0x34, bytes 5 to 12 as the pattern, and byte 13 as 1 + 13 * 7 = 92. The sequence repeats
    // only after 256 bytes, so data shifted by less than that fails a comparison.
    for (ULONG i = 0; i < total; ++i)
        image[i] = static_cast<UCHAR>(seed + i * 7);
    for (ULONG i = 0; i < prefix && i < total; ++i)
        image[i] = static_cast<UCHAR>(0x30 + i % 10);
    for (size_t i = 0; i < start.size() && prefix + i < total; ++i)
        image[prefix + i] = start[i];
    return image;
}

SKzkDownloadRequest KzkTestRequest(ULONG identifier, std::vector<UCHAR>& buffer)
{
    SKzkDownloadRequest request{};
    request.identifier = identifier;
    // The request only borrows the vector's memory: the vector must not be resized or destroyed
    // until the job is done.
    request.buffer = reinterpret_cast<ULONG_PTR>(buffer.data());
    request.length = static_cast<ULONG>(buffer.size());
    return request;
}
