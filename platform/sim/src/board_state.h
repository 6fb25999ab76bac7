// The inside of a simulated PCI board: its lock, configuration space, register file, core
// blocks and the windows and function it plugs into the machine with.
#pragma once

#include <array>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kzsim/pci_board.h"
#include "wdm.h"

struct CKzSimPciBoard::State {
    CKzSimPciBoard* self = nullptr;
    KzSimBoardModel model;
    // Every access runs under it; recursive so that the model's callbacks may use the board.
    mutable std::recursive_mutex lock;

    bool attached = false;
    std::string instancePath;
    KzSimBoardPlacement placement;

    // On-board memory (the model's memory window size), from the kernel's board memory so
    // that mappings of the window, user mappings included, are views of the same bytes.
    PUCHAR memory = nullptr;
    ULONG memorySize = 0;
    ~State()
    {
        if (memory)
            KzWdmFreeBoardMemory(memory, memorySize);
    }
    std::array<UCHAR, 4096> config{};

    struct Register {
        const KzSimRegister* desc = nullptr; // in model.registers
        ULONG value = 0;
    };
    std::map<ULONG, Register> registers;

    // Identification and clock.
    ULONG scratch = 0;
    ULONGLONG clockOrigin = 0; // KzWdmClockNow when built
    ULONG clockHighLatch = 0;

    // Interrupt controller.
    ULONG intStatus = 0;
    ULONG intEnable = 0;
    bool lineAsserted = false;

    // DMA engine.
    struct Channel {
        // The registers as the driver set them.
        ULONG listLow = 0, listHigh = 0, count = 0, boardAddress = 0, control = 0;
        ULONG status = 0;
        ULONGLONG bytesDone = 0;
        ULONG elementsDone = 0;
        // The running transfer, from the registers as they were at its start.
        ULONGLONG listAddress = 0;
        ULONG runCount = 0;
        ULONGLONG boardPosition = 0; // next on-board byte
        bool toHost = false;
        ULONGLONG startTime = 0;
        bool elementLoaded = false;
        ULONGLONG elementHost = 0;
        ULONG elementLength = 0;
        ULONG elementDone = 0;
    };
    std::array<Channel, KZSIM_DMA_MAX_CHANNELS> channels{};

    // The model's blocks, built with the board.
    std::vector<std::unique_ptr<CKzSimBoardBlock>> blocks;
    ULONGLONG blocksNext = ULLONG_MAX; // the earliest time a block asked to run at

    // The board's timer moves transfers and blocks on as the clock runs.
    KTIMER timer;
    KDPC dpc;

    // What the machine reaches.
    struct RegisterWindow final : IKzWdmBusWindow {
        State* state = nullptr;
        ULONGLONG Read(ULONGLONG offset, ULONG width) override;
        void Write(ULONGLONG offset, ULONGLONG value, ULONG width) override;
        PVOID Memory() override { return nullptr; }
    } registerWindow;
    struct MemoryWindow final : IKzWdmBusWindow {
        State* state = nullptr;
        ULONGLONG Read(ULONGLONG offset, ULONG width) override;
        void Write(ULONGLONG offset, ULONGLONG value, ULONG width) override;
        PVOID Memory() override;
    } memoryWindow;
    struct PciFunction final : IKzWdmPciFunction {
        State* state = nullptr;
        ULONG ReadConfig(ULONG offset, PVOID buffer, ULONG length) override;
        ULONG WriteConfig(ULONG offset, const VOID* buffer, ULONG length) override;
    } pciFunction;

    // ---- Under the lock ----
    ULONG Read32(ULONG offset);
    void Write32(ULONG offset, ULONG value, ULONG mask);
    void Reset();
    // Asserts or drops the line as the interrupt controller and the command register say.
    void UpdateLine();
    bool InterruptPending() const;
    ULONGLONG ClockCount() const;

    // Configuration space.
    void InitConfig();
    void ConfigWriteDword(ULONG offset, ULONG value);
    void PlaceBars();

    // DMA engine.
    void DmaStart(ULONG channel);
    void DmaAbort(ULONG channel);
    // Moves every running channel on to the clock's reading now.
    void DmaMove();
    // The time of the DMA engine's next step, ULLONG_MAX for none.
    ULONGLONG DmaNext() const;

    // The DMA engine and the blocks brought up to now, then the timer armed for the next step.
    void CatchUp();
    void Arm();
    static void TimerDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
};

// The hardware IDs of an identity (most specific first) and its compatible IDs.
std::vector<std::string> KzSimHardwareIdsOf(const KzSimPciIdentity& identity);
std::vector<std::string> KzSimCompatibleIdsOf(const KzSimPciIdentity& identity);
