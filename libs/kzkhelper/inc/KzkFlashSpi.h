// The download engine of boards whose FPGA image lives in a serial flash (16 Mbit, 256-byte
// pages) behind an SPI master inside an on-board device, reached through a serial register
// interface: address 1 takes the control words (chip select c, c | 1 to select, c | 2 and 0
// to release), address 2 the data bytes (a byte written is shifted out, the byte shifted in
// meanwhile is read back). The header lives in the flash's last page.
#pragma once

#include <wdm.h>

#include "KzkDownloadDevice.h"
#include "KzkOnBoardMemory.h"

constexpr ULONG kKzkFlashSize = 0x200000;
constexpr ULONG kKzkFlashHeaderAddress = 0x1FFF00;
constexpr UCHAR kKzkFlashChipSelect = 0x40;
constexpr ULONG kKzkFlashControlAddress = 1;
constexpr ULONG kKzkFlashDataAddress = 2;

// Status register bits.
constexpr UCHAR kKzkFlashWriteInProgress = 0x01;
constexpr UCHAR kKzkFlashBlockProtect = 0x1C;

// The byte port over the serial register interface; its spin lock keeps one command's
// bytes together on the shared interface.
class CKzkFlashSpiPort : public CKzkPoolObject {
public:
    // Takes a reference on the interface.
    CKzkFlashSpiPort(CKzkDebugManager* manager, IKzkSriController* sri);
    // Drops it.
    ~CKzkFlashSpiPort() override;

    // Free FIFO entries for the bytes needed, waiting (at most 100 times) while there are not.
    NTSTATUS WaitFifo(ULONG needed, ULONG units);
    NTSTATUS ChipSelect(UCHAR chipSelect);
    NTSTATUS ChipDeselect(UCHAR chipSelect);
    NTSTATUS SendBytes(const UCHAR* data, ULONG count);
    NTSTATUS ReceiveBytes(UCHAR* buffer, ULONG count);

private:
    CKzkKernelDebugSection m_debug;
    IKzkSriController* m_sri;
    CKzkLock m_lock;
};

// The flash's commands over the port (chip select 0x40). Every result is 0 or negative.
class CKzkFlashChip : public CKzkPoolObject {
public:
    CKzkFlashChip(CKzkDebugManager* manager, CKzkFlashSpiPort* port);

    NTSTATUS WriteEnable();
    NTSTATUS ReadStatus(UCHAR* status);
    // Writes the status register and waits for the write to end.
    NTSTATUS WriteStatus(UCHAR status);
    NTSTATUS Read(ULONG address, UCHAR* page);
    // Write enable, then one page (the flash's write follows; see WaitReady).
    NTSTATUS PageProgram(ULONG address, const UCHAR* page);
    NTSTATUS BulkErase();
    NTSTATUS ReadIdentification(UCHAR* identification);
    // Reads the status every interval until the write in progress ends, at most polls times.
    NTSTATUS WaitReady(ULONG intervalMicroseconds, ULONG polls);

private:
    NTSTATUS Command(const UCHAR* sent, ULONG sentCount, UCHAR* received, ULONG receivedCount);

    CKzkKernelDebugSection m_debug;
    CKzkFlashSpiPort* m_port;
    UCHAR m_chipSelect = kKzkFlashChipSelect;
};

class CKzkFlashSpi : public CKzkDownloadDevice {
public:
    // The worker starts here; the interface is the board's.
    CKzkFlashSpi(CKzkDebugManager* manager, IKzkSriController* sri);
    // Stops the worker; the flash is not closed (its objects go).
    ~CKzkFlashSpi() override;

    // Slot 18: the version register gives the version fields; STATUS_UNSUCCESSFUL for none.
    virtual NTSTATUS InitWithVersionRegister(CKzkRegister* version);
    // Stores 0.
    NTSTATUS ReadLinkStatus(UCHAR* status) override;
    // On opens the flash (port, chip with the block protection cleared, identification);
    // off protects the whole array again and closes it.
    void SetSelectLine(bool on) override;

    bool IsOpen() const { return m_chip != nullptr; }

protected:
    bool EraseJob(SKzkDownloadRecord* record) override;
    bool WriteJob(SKzkDownloadRecord* record, const UCHAR* image, ULONG length) override;
    bool ReadJob(SKzkDownloadRecord* record, UCHAR* buffer, ULONG length) override;
    void CompleteJob() override;
    bool ReadHeaderPage(SKzkDownloadRecord* record, UCHAR* page) override;
    bool DecodesPartC() const override { return true; }

private:
    bool ProgramPage(ULONG address, const UCHAR* page);

    CKzkDebugManager* m_manager;
    IKzkSriController* m_sri;
    CKzkFlashSpiPort* m_port = nullptr;
    CKzkFlashChip* m_chip = nullptr;
    CKzkRegister* m_versionRegister = nullptr;
};
