// The serial-flash download engine: the flash port over the serial register interface, the
// flash's commands, and the engine's erase, write, read and header reading.
#include "KzkFlashSpi.h"

#include "KzkChip.h"

namespace {

// These opcodes are the first byte of a frame. Command sends one straight after chip select, and
// any address or data bytes follow in the same frame.
constexpr UCHAR kWriteEnable = 0x06;
constexpr UCHAR kReadStatus = 0x05;
constexpr UCHAR kWriteStatus = 0x01;
constexpr UCHAR kFastRead = 0x0B;
constexpr UCHAR kPageProgram = 0x02;
constexpr UCHAR kBulkErase = 0xC7;
constexpr UCHAR kReadIdentification = 0x9F;

// WaitFifo rereads the level up to this many times, waiting before each reread. It gives up when
// the level is still too low after the hundredth wait.
constexpr ULONG kFifoTries = 100;
// The status polls of a page or status write (700 us apart) and of the bulk erase (1 ms
// apart): bounds well above the flash's longest times (15 ms and 40 s).
constexpr ULONG kWriteInterval = 700;
// 2000 polls at 700 us come to about 1.4 s of pauses, and the 60000 erase polls below, at 1 ms, to
// about 60 s.
constexpr ULONG kWritePolls = 2000;
constexpr ULONG kErasePolls = 60000;

const UCHAR kFlashImageStart[1][8] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x30, 0xA1}};

// Returns the first failure of the two. Both arguments are evaluated before the call, so an
// operation passed as b runs even when a already holds a failure; Command relies on this.
NTSTATUS Combined(NTSTATUS a, NTSTATUS b)
{
    return NT_SUCCESS(a) ? b : a;
}

} // namespace

// ---- Port ----------------------------------------------------------------------------------

CKzkFlashSpiPort::CKzkFlashSpiPort(CKzkDebugManager* manager, IKzkSriController* sri)
    : m_debug(manager, "FlashSPI"), m_sri(sri), m_lock(keKzkLockSpin)
{
    m_debug.m_levelMask = 7;
    // The port holds its own reference for as long as it lives; the destructor gives it back.
    if (m_sri != nullptr)
        m_sri->AddRef();
}

CKzkFlashSpiPort::~CKzkFlashSpiPort()
{
    if (m_sri != nullptr)
        m_sri->Release();
    m_sri = nullptr;
}

// Waits until at least the needed number of entries is free. It also rejects a null interface, so
// the callers can use m_sri unchecked once this has succeeded. Call it before taking m_lock: it
// may pause, which is not allowed under a spin lock.
NTSTATUS CKzkFlashSpiPort::WaitFifo(ULONG needed, ULONG units)
{
    if (m_sri == nullptr)
        return STATUS_UNSUCCESSFUL;
    ULONG level = m_sri->GetFifoLevel();
    for (ULONG tries = 0; level < needed; ++tries) {
        if (tries == kFifoTries) {
            m_debug.Print(1, "the interface's FIFO does not drain (%lu free, %lu needed)",
                          static_cast<unsigned long>(level), static_cast<unsigned long>(needed));
            return STATUS_UNSUCCESSFUL;
        }
        // Above APC_LEVEL the thread must not sleep, so it spins for 1 us. Otherwise the pause
        // grows with the data queued: the five bytes of a read command give (5 + 40 * 5) * 2250 +
        // 220000 = 681250, divided by 1000 = 681. The 64-bit arithmetic keeps large counts from
        // overflowing.
        if (KeGetCurrentIrql() > APC_LEVEL)
            KeStallExecutionProcessor(1);
        else
            KzkDownloadPause(static_cast<ULONG>(
                ((static_cast<ULONGLONG>(needed) + 40ull * units) * 2250 + 220000) / 1000));
        level = m_sri->GetFifoLevel();
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkFlashSpiPort::ChipSelect(UCHAR chipSelect)
{
    // Room for both control writes is secured first, so that the pair can be queued without a wait
    // between them.
    NTSTATUS status = WaitFifo(2, 1);
    if (!NT_SUCCESS(status))
        return status;
    CKzkLockGuard guard(m_lock);
    bool ok = NT_SUCCESS(m_sri->Write(keKzkSriQueued, kKzkFlashControlAddress, chipSelect));
    // The write stands left of "&& ok", so it is issued even if the one before failed, while the
    // earlier failure still decides the result.
    ok = NT_SUCCESS(m_sri->Write(keKzkSriQueued, kKzkFlashControlAddress, chipSelect | 1u)) && ok;
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkFlashSpiPort::ChipDeselect(UCHAR chipSelect)
{
    // Three entries for three writes: the select value alone, the same with bit 1 set, and finally
    // 0, which leaves no select bit standing.
    NTSTATUS status = WaitFifo(3, 1);
    if (!NT_SUCCESS(status))
        return status;
    CKzkLockGuard guard(m_lock);
    bool ok = NT_SUCCESS(m_sri->Write(keKzkSriQueued, kKzkFlashControlAddress, chipSelect));
    ok = NT_SUCCESS(m_sri->Write(keKzkSriQueued, kKzkFlashControlAddress, chipSelect | 2u)) && ok;
    ok = NT_SUCCESS(m_sri->Write(keKzkSriQueued, kKzkFlashControlAddress, 0)) && ok;
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkFlashSpiPort::SendBytes(const UCHAR* data, ULONG count)
{
    // The whole run must fit into the FIFO at once, because room for all bytes is awaited before
    // the first is queued. A count above the FIFO's depth therefore ends in the failure of
    // WaitFifo.
    NTSTATUS status = WaitFifo(count, count);
    if (!NT_SUCCESS(status))
        return status;
    CKzkLockGuard guard(m_lock);
    bool ok = true;
    for (ULONG i = 0; i < count; ++i)
        ok = NT_SUCCESS(m_sri->Write(keKzkSriQueued, kKzkFlashDataAddress, data[i])) && ok;
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkFlashSpiPort::ReceiveBytes(UCHAR* buffer, ULONG count)
{
    // Waits until the full depth is free, which means that the command bytes queued before have
    // left the FIFO. With a null interface the depth cannot be asked, so 1 is passed and WaitFifo
    // reports the failure.
    NTSTATUS status = WaitFifo(m_sri != nullptr ? m_sri->GetFifoDepth() : 1, 1);
    if (!NT_SUCCESS(status))
        return status;
    CKzkLockGuard guard(m_lock);
    // SPI shifts a byte in only while one is shifted out, hence the 0xFF written before each read.
    // After a failure the bytes already received stay in the buffer, so the caller must go by the
    // status.
    for (ULONG i = 0; i < count; ++i) {
        ULONG value = 0;
        // A byte the interface could not deliver is not taken as data.
        if (!NT_SUCCESS(m_sri->Write(keKzkSriQueued, kKzkFlashDataAddress, 0xFF)) ||
            !NT_SUCCESS(m_sri->Read(keKzkSriQueued, kKzkFlashDataAddress, &value)))
            return STATUS_UNSUCCESSFUL;
        buffer[i] = static_cast<UCHAR>(value);
    }
    return STATUS_SUCCESS;
}

// ---- Chip ----------------------------------------------------------------------------------

CKzkFlashChip::CKzkFlashChip(CKzkDebugManager* manager, CKzkFlashSpiPort* port)
    : m_debug(manager, "M25P16sec"), m_port(port)
{
}

// Runs one complete frame: select, send, optionally receive, deselect. No step is skipped after a
// failure, so the deselect is attempted even then and the chip is not left selected; the first
// failure is what the caller gets. A null receive buffer is allowed with a count of 0.
NTSTATUS CKzkFlashChip::Command(const UCHAR* sent, ULONG sentCount, UCHAR* received, ULONG receivedCount)
{
    NTSTATUS status = m_port->ChipSelect(m_chipSelect);
    status = Combined(status, m_port->SendBytes(sent, sentCount));
    if (receivedCount != 0)
        status = Combined(status, m_port->ReceiveBytes(received, receivedCount));
    return Combined(status, m_port->ChipDeselect(m_chipSelect));
}

NTSTATUS CKzkFlashChip::WriteEnable()
{
    return Command(&kWriteEnable, 1, nullptr, 0);
}

NTSTATUS CKzkFlashChip::ReadStatus(UCHAR* status)
{
    return Command(&kReadStatus, 1, status, 1);
}

NTSTATUS CKzkFlashChip::WaitReady(ULONG intervalMicroseconds, ULONG polls)
{
    for (ULONG poll = 0; poll < polls; ++poll) {
        UCHAR status = 0;
        NTSTATUS result = ReadStatus(&status);
        if (!NT_SUCCESS(result))
            return result;
        // The pause comes after the test, so a flash that is already idle costs one status read
        // and no delay. A status read that fails ends the wait at once instead of counting as
        // busy.
        if ((status & kKzkFlashWriteInProgress) == 0)
            return STATUS_SUCCESS;
        KzkDownloadPause(intervalMicroseconds);
    }
    m_debug.Print(1, "the flash stays busy");
    return STATUS_UNSUCCESSFUL;
}

// Unlike PageProgram and BulkErase, this sends no write enable itself. The caller must have sent
// one before, as SetSelectLine does.
NTSTATUS CKzkFlashChip::WriteStatus(UCHAR status)
{
    const UCHAR sent[2] = {kWriteStatus, status};
    NTSTATUS result = Command(sent, 2, nullptr, 0);
    if (!NT_SUCCESS(result))
        return result;
    return WaitReady(kWriteInterval, kWritePolls);
}

NTSTATUS CKzkFlashChip::Read(ULONG address, UCHAR* page)
{
    // The address goes out as 24 bits, high byte first: 0x012345 becomes 01 23 45. The fifth byte
    // is the dummy byte that the fast read command needs before data comes.
    const UCHAR sent[5] = {kFastRead, static_cast<UCHAR>(address >> 16), static_cast<UCHAR>(address >> 8),
                           static_cast<UCHAR>(address), 0x00};
    return Command(sent, 5, page, kKzkDownloadPageLength);
}

// Only starts the programming. The caller must wait with WaitReady before the next command, as
// ProgramPage does.
NTSTATUS CKzkFlashChip::PageProgram(ULONG address, const UCHAR* page)
{
    NTSTATUS status = WriteEnable();
    if (!NT_SUCCESS(status))
        return status;
    // Opcode, address and data are joined in one buffer because they must reach the flash within a
    // single select; a deselect in between would end the command.
    UCHAR sent[4 + kKzkDownloadPageLength];
    sent[0] = kPageProgram;
    sent[1] = static_cast<UCHAR>(address >> 16);
    sent[2] = static_cast<UCHAR>(address >> 8);
    sent[3] = static_cast<UCHAR>(address);
    RtlCopyMemory(sent + 4, page, kKzkDownloadPageLength);
    return Command(sent, sizeof(sent), nullptr, 0);
}

NTSTATUS CKzkFlashChip::BulkErase()
{
    NTSTATUS status = WriteEnable();
    if (!NT_SUCCESS(status))
        return status;
    // Returns as soon as the command is sent, while the flash is still erasing; EraseJob does the
    // polling.
    return Command(&kBulkErase, 1, nullptr, 0);
}

NTSTATUS CKzkFlashChip::ReadIdentification(UCHAR* identification)
{
    return Command(&kReadIdentification, 1, identification, 4);
}

// ---- Engine --------------------------------------------------------------------------------

CKzkFlashSpi::CKzkFlashSpi(CKzkDebugManager* manager, IKzkSriController* sri)
    : CKzkDownloadDevice(manager, "SpiDld"), m_manager(manager), m_sri(sri)
{
}

CKzkFlashSpi::~CKzkFlashSpi()
{
    // The worker has to stop first, since its jobs use the chip. The chip goes before the port
    // because it keeps a plain pointer to it.
    StopWorker();
    delete m_chip;
    m_chip = nullptr;
    delete m_port;
    m_port = nullptr;
}

NTSTATUS CKzkFlashSpi::InitWithVersionRegister(CKzkRegister* version)
{
    if (version == nullptr)
        return STATUS_UNSUCCESSFUL;
    m_versionRegister = version;
    const ULONG v = version->Read();
    m_secondChecksum = true;
    // Takes three fields from the upper half of the register: 0x12345678 gives 0x12 for the major,
    // 3 for the third and 4 for the minor value.
    m_cpldMajor = (v >> 24) & 0xFF;
    m_cpldThird = (v >> 20) & 0xF;
    m_cpldMinor = (v >> 16) & 0xF;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkFlashSpi::ReadLinkStatus(UCHAR* status)
{
    if (status != nullptr)
        *status = 0;
    return STATUS_SUCCESS;
}

// Must be switched on before a job, since this is what creates the port and the chip that the jobs
// use. Switching on again keeps the existing objects and leaves the protection bits alone; only
// the identification is read once more.
void CKzkFlashSpi::SetSelectLine(bool on)
{
    if (on) {
        if (m_port == nullptr && m_sri != nullptr)
            m_port = new CKzkFlashSpiPort(m_manager, m_sri);
        if (m_chip == nullptr && m_port != nullptr) {
            m_chip = new CKzkFlashChip(m_manager, m_port);
            if (m_chip != nullptr) {
                // The mask 0xE3 drops bits 2 to 4 and keeps the others: a status of 0x9C is
                // written back as 0x80.
                UCHAR status = 0;
                // Clears the block protection so that the whole array can be written.
                if (NT_SUCCESS(m_chip->WriteEnable()) && NT_SUCCESS(m_chip->ReadStatus(&status)))
                    m_chip->WriteStatus(status & 0xE3);
                else
                    m_engineDebug.Print(1, "the flash does not answer");
            }
        }
        if (m_chip != nullptr) {
            UCHAR identification[4] = {};
            m_chip->ReadIdentification(identification);
        }
    } else {
        // The protection has to be written while the chip and port still exist, so the deletions
        // come last, again the chip before the port.
        if (m_chip != nullptr) {
            UCHAR status = 0;
            // Protects the whole array again.
            if (NT_SUCCESS(m_chip->WriteEnable()) && NT_SUCCESS(m_chip->ReadStatus(&status)))
                m_chip->WriteStatus(status | kKzkFlashBlockProtect);
            delete m_chip;
            m_chip = nullptr;
        }
        delete m_port;
        m_port = nullptr;
    }
    m_selector = on ? 1 : 0;
}

bool CKzkFlashSpi::ReadHeaderPage(SKzkDownloadRecord*, UCHAR* page)
{
    return m_chip != nullptr && NT_SUCCESS(m_chip->Read(kKzkFlashHeaderAddress, page));
}

// Expects m_chip to be set, which WriteJob checks before it hands out the callbacks. True means
// that the page is finished, not merely started.
bool CKzkFlashSpi::ProgramPage(ULONG address, const UCHAR* page)
{
    return NT_SUCCESS(m_chip->PageProgram(address, page)) && NT_SUCCESS(m_chip->WaitReady(kWriteInterval, kWritePolls));
}

bool CKzkFlashSpi::EraseJob(SKzkDownloadRecord*)
{
    m_progress.Begin(3, 17000);
    SetLastProgress(0);
    if (m_chip == nullptr || !NT_SUCCESS(m_chip->BulkErase()))
        return false;
    // Polls here instead of through WaitReady so that every round can notice a stop request and
    // move the progress on. The pause precedes the status read, as a bulk erase takes far longer
    // than one interval.
    for (ULONG poll = 0;; ++poll) {
        if (Stopping())
            return false;
        if (poll == kErasePolls) {
            m_engineDebug.Print(1, "the flash's erase does not end");
            return false;
        }
        KzkDownloadPause(1000);
        m_progress.Step(3);
        UCHAR status = 0;
        if (!NT_SUCCESS(m_chip->ReadStatus(&status)))
            return false;
        if ((status & kKzkFlashWriteInProgress) == 0)
            break;
    }
    m_progress.Complete();
    return true;
}

bool CKzkFlashSpi::WriteJob(SKzkDownloadRecord* record, const UCHAR* image, ULONG length)
{
    // An empty image counts as written, even with no chip present, because this test comes first.
    if (image == nullptr || length == 0)
        return true;
    if (m_chip == nullptr)
        return false;
    // The header has a page of its own at the top, which the image must leave alone.
    return WriteHeaderAndImage(
        record, image, length, kFlashImageStart, 1, kKzkFlashHeaderAddress,
        [this](const UCHAR* page) { return ProgramPage(kKzkFlashHeaderAddress, page); },
        [this](ULONG offset, const UCHAR* page) { return ProgramPage(offset, page); });
}

bool CKzkFlashSpi::ReadJob(SKzkDownloadRecord* record, UCHAR* buffer, ULONG length)
{
    // The image ends at its first erased page, and at the latest below the header page.
    return ReadImagePages(record, buffer, length, kKzkFlashHeaderAddress, [this](ULONG address, UCHAR* page) {
        return m_chip != nullptr && NT_SUCCESS(m_chip->Read(address, page));
    });
}

void CKzkFlashSpi::CompleteJob()
{
    // The flash needs no closing step, so the job only runs its progress from start to end.
    m_progress.Begin(1, 1);
    SetLastProgress(0);
    m_progress.Complete();
}
