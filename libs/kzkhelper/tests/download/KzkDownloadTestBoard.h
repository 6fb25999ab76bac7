// The board behind the download tests: a simulated board with the CPLD link and the serial
// flash, attached in a booted kernel, its register window mapped and shown as a chip whose
// registers are bound by the names of the board's register table. A pump thread moves the
// stepped clock on while the engines' workers sleep in their waits.
#pragma once

#include <wdm.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "KzkChip.h"
#include "KzkDownloadDevice.h"
#include "KzkIoSpaceMapping.h"
#include "KzkTestMachine.h"
#include "kzsim/cpld_link.h"
#include "kzsim/pci_board.h"
#include "kzsim/spi_flash.h"

// The board's register window as a chip: register addresses are byte offsets.
class CKzkDownloadTestChip : public CKzkChipDevice {
public:
    CKzkDownloadTestChip(CKzkDebugManager* manager, PVOID window, std::vector<KzSimRegister> table);
    ~CKzkDownloadTestChip() override;

    ULONG ReadRegister(ULONG address, ULONG width) override;
    NTSTATUS WriteRegister(ULONG address, ULONG value, ULONG width) override;
    // The register of the board's table with that name (owned by the chip); null for none.
    CKzkRegister* Bind(const char* name);

private:
    volatile ULONG* m_window;
    std::vector<KzSimRegister> m_table;
    std::vector<CKzkRegister*> m_owned;
};

// Moves the stepped clock on by a millisecond at a time until stopped.
class CKzkClockPump {
public:
    CKzkClockPump();
    ~CKzkClockPump();

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CKzkDownloadTest : public CKzkMachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds and attaches the board and maps its registers.
    void MakeBoard(const KzSimCpldLinkOptions& cpld = {}, const KzSimSpiFlashOptions& flash = {});
    // Waits (at most the limit in seconds of real time) until the engine has no job.
    bool WaitIdle(CKzkDownloadDevice* engine, ULONG seconds = 120);
    // Waits (at most the limit in seconds of real time) until the condition holds.
    bool WaitFor(const std::function<bool()>& condition, ULONG seconds = 120);
    // Waits until the engine's job for the identifier is in the state.
    bool WaitState(CKzkDownloadDevice* engine, ULONG identifier, ULONG state, ULONG seconds = 120);

    CKzSimCpldLink* Cpld() { return m_board->FindBlock<CKzSimCpldLink>(); }
    CKzSimSpiFlash* Flash() { return m_board->FindBlock<CKzSimSpiFlash>(); }

    CKzkDebugManager* m_manager = nullptr;
    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzkIoSpaceMapping* m_window = nullptr;
    CKzkDownloadTestChip* m_chip = nullptr;
    std::unique_ptr<CKzkClockPump> m_pump;
};

// An image for the engines: a prefix of filler, the start pattern, then counting bytes, in
// all `total` bytes.
std::vector<UCHAR> KzkTestImage(ULONG prefix, const std::vector<UCHAR>& start, ULONG total, UCHAR seed = 1);
// The request of QueueWrite and QueueRead over a buffer.
SKzkDownloadRequest KzkTestRequest(ULONG identifier, std::vector<UCHAR>& buffer);
