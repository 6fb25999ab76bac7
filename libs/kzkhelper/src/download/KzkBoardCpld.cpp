// The download engine of boards whose configuration memories sit behind the board CPLD: a
// byte-wide handshake over one 32-bit link word, commands introduced by 0xFE.
#include "KzkBusDevice.h"
#include "KzkChip.h"
#include "KzkDownloadDevice.h"
#include "KzkString.h"

namespace {

// Only goes up, so a number is not reused when an engine is destroyed.
volatile LONG g_boardCpldsMade = 0;

// Returned by value so that the text needs no allocation. The size just fits: 5 letters, up to 10
// digits as in 2147483647, and the terminator make 16.
struct SCpldName {
    char text[16];
};

SCpldName NextCpldName()
{
    SCpldName name{};
    CKzkStringBuffer text(name.text, sizeof(name.text));
    text.Format("BCpld%ld", static_cast<long>(InterlockedIncrement(&g_boardCpldsMade)));
    return name;
}

constexpr ULONG kLinkBusy = 0x80000000u;
constexpr ULONG kLinkReconfigure = 0x01000000u;
// The literals further down combine these four bits: 0xE0000 is select, reset and strobe, 0xF0000
// adds direction, and 0x70000 is 0xF0000 without select. The low 8 bits of the word carry the data
// byte.
constexpr ULONG kLinkSelect = 0x00080000u;
constexpr ULONG kLinkReset = 0x00040000u;
constexpr ULONG kLinkStrobe = 0x00020000u;
constexpr ULONG kLinkDirection = 0x00010000u;

constexpr UCHAR kCommandStart = 0xFE;
constexpr UCHAR kCommandErase = 1;
constexpr UCHAR kCommandWritePage = 2;
constexpr UCHAR kCommandSelect = 4;
constexpr UCHAR kCommandStatus = 5;
constexpr UCHAR kCommandReadPage = 7;

// Handshake waits: register access polls every 10 us, configuration space without pause.
constexpr ULONG kByteInterval = 10;
// With a 10 us interval this allows about half a second for each wait on registers.
constexpr ULONG kBytePolls = 50000;
constexpr ULONG kConfigPolls = 2000;
constexpr ULONG kMillisecond = 1000;

const UCHAR kImageStarts[2][8] = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66},
    {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xBB},
};

// The kinds whose erase is one command with the busy bit held while it runs.
bool BusyEraseKind(ULONG kind)
{
    return (kind >= 2 && kind <= 7) || kind == 10 || kind == 12;
}

} // namespace

CKzkBoardCpld::CKzkBoardCpld(CKzkDebugManager* manager) : CKzkDownloadDevice(manager, NextCpldName().text)
{
}

// The worker is stopped here, while this class's part of the object still exists; the base
// destructor runs only after it is gone.
CKzkBoardCpld::~CKzkBoardCpld()
{
    StopWorker();
}

// The timeout counts polls with a pause of 1 ms between them, so 3000000 is at least 50 minutes.
// The expected figure only scales the progress display.
void CKzkBoardCpld::EraseLimits(ULONG identifier, bool configSpace, ULONG* timeout, ULONG* expected)
{
    switch (identifier) {
    case 28:
        *timeout = configSpace ? 9600000 : 12000000;
        *expected = configSpace ? 2400000 : 3000000;
        break;
    case 29:
    case 31:
    case 32:
    case 40:
    case 41:
        *timeout = 16000000;
        *expected = 4000000;
        break;
    case 30:
        *timeout = 12000000;
        *expected = 3000000;
        break;
    case 44:
    case 45:
        *timeout = 12800000;
        *expected = 2800000;
        break;
    case 46:
        *timeout = 19200000;
        *expected = 4200000;
        break;
    default:
        *timeout = 3000000;
        *expected = 300000;
        break;
    }
}

// The access path is stored before FinishInit, which already talks over the link.
NTSTATUS CKzkBoardCpld::InitWithConfigSpace(PDEVICE_OBJECT busDevice, ULONG versionOffset, ULONG linkOffset,
                                            ULONG linkKind)
{
    m_busDevice = busDevice;
    m_versionOffset = versionOffset;
    m_linkOffset = linkOffset;
    m_registerAccess = false;
    return FinishInit(linkKind);
}

NTSTATUS CKzkBoardCpld::InitWithRegisters(CKzkRegister* version, CKzkRegister* link, CKzkRegister* third,
                                          ULONG linkKind)
{
    m_versionRegister = version;
    m_linkRegister = link;
    m_thirdRegister = third;
    m_registerAccess = true;
    return FinishInit(linkKind);
}

// Succeeds even when the board does not answer; a dead link then shows when a job runs.
NTSTATUS CKzkBoardCpld::FinishInit(ULONG linkKind)
{
    m_linkKind = linkKind;
    // Kind 4 is kept only if the link reports a status other than zero; otherwise the board is
    // handled as kind 3.
    if (m_linkKind == 4) {
        UCHAR status = 0;
        if (!NT_SUCCESS(ReadLinkStatus(&status)) || status == 0)
            m_linkKind = 3;
    }
    ReadVersion();
    return STATUS_SUCCESS;
}

// The same word is split differently for each kind. With 0x01A30000, kind 1 gives major 0xA3, kind
// 3 gives major 0x1A3, kind 5 gives minor 3 and third 1, and kind 7 gives minor 3 and third 0xA. A
// failed read leaves the three numbers at zero.
void CKzkBoardCpld::ReadVersion()
{
    ULONG v = 0;
    if (m_registerAccess) {
        if (m_versionRegister != nullptr)
            v = m_versionRegister->Read();
    } else if (m_busDevice == nullptr || !NT_SUCCESS(KzkReadPciConfig(m_busDevice, &v, m_versionOffset, true))) {
        v = 0;
    }
    m_cpldMajor = m_cpldMinor = m_cpldThird = 0;
    m_secondChecksum = false;
    switch (m_linkKind) {
    case 1:
    case 2:
        m_cpldMajor = (v >> 16) & 0xFF;
        break;
    case 3:
    case 4:
        m_cpldMajor = (v >> 16) & 0xFFF;
        break;
    case 5:
    case 6:
    case 8:
    case 9:
    case 11:
        m_cpldMinor = (v >> 16) & 0xF;
        m_cpldThird = (v >> 24) & 0xF;
        break;
    case 7:
    case 10:
    case 12:
        m_secondChecksum = true;
        m_cpldMinor = (v >> 16) & 0xF;
        m_cpldThird = (v >> 20) & 0xF;
        break;
    default:
        break;
    }
}

// ---- The link word -------------------------------------------------------------------------

bool CKzkBoardCpld::LinkRead(ULONG* value)
{
    // A false return means the link cannot be reached, and the callers give up on it at once
    // instead of polling on.
    if (m_registerAccess) {
        if (m_linkRegister == nullptr)
            return false;
        *value = m_linkRegister->Read();
        return true;
    }
    if (m_busDevice == nullptr || !NT_SUCCESS(KzkReadPciConfig(m_busDevice, value, m_linkOffset, true)))
        return false;
    // A function that no longer answers reads all ones.
    return *value != 0xFFFFFFFFu;
}

// A failed write is not reported; the handshake notices it when the expected busy state does not
// come.
void CKzkBoardCpld::LinkWrite(ULONG value)
{
    if (m_registerAccess) {
        if (m_linkRegister != nullptr)
            m_linkRegister->Write(value);
        return;
    }
    // The last argument chooses the direction: false writes the value, true reads into it.
    if (m_busDevice != nullptr)
        KzkReadPciConfig(m_busDevice, &value, m_linkOffset, false);
}

// Waits until the busy bit is set or clear, as asked, and hands back the very word in which it was
// seen, so the caller can build its next write or take the data from it.
bool CKzkBoardCpld::WaitLink(bool set, ULONG intervalMicroseconds, ULONG polls, ULONG* value)
{
    ULONG v = 0;
    if (!LinkRead(&v))
        return false;
    // Configuration space has its own poll count and no pause, so the caller's interval and count
    // apply to registers only.
    if (!m_registerAccess)
        polls = kConfigPolls;
    for (ULONG poll = 0; poll < polls; ++poll) {
        if (!LinkRead(&v))
            return false;
        if (((v & kLinkBusy) != 0) == set) {
            if (value != nullptr)
                *value = v;
            return true;
        }
        if (m_registerAccess)
            KzkDownloadPause(intervalMicroseconds);
    }
    return false;
}

// One byte takes a full handshake: wait for idle, put the byte out with the strobe high, drop the
// strobe, wait for busy, raise the strobe, wait for idle. Skipping a wait would let two bytes run
// into each other.
bool CKzkBoardCpld::SendByte(UCHAR value)
{
    ULONG v = 0;
    if (!WaitLink(false, kByteInterval, kBytePolls, &v))
        return false;
    // Register access keeps the other bits of the word and replaces direction and data. In
    // configuration space 0xA5 goes out as 0xE00A5, then 0xC00A5, then 0xE00A5.
    const ULONG word = m_registerAccess ? (v & ~0x100FFu) | value | kLinkStrobe : 0xE0000u | value;
    LinkWrite(word);
    LinkWrite(word & ~kLinkStrobe);
    if (!WaitLink(true, kByteInterval, kBytePolls, &v))
        return false;
    LinkWrite(m_registerAccess ? v | kLinkStrobe : word);
    return WaitLink(false, kByteInterval, kBytePolls, nullptr);
}

// The same handshake with the direction bit set. The caller's byte is written only when all steps
// succeed.
bool CKzkBoardCpld::ReceiveByte(UCHAR* value)
{
    ULONG v = 0;
    if (!WaitLink(false, kByteInterval, kBytePolls, &v))
        return false;
    const ULONG word = m_registerAccess ? (v & 0xFFFFFF00u) | kLinkStrobe | kLinkDirection : 0xF0000u;
    LinkWrite(word);
    LinkWrite(word & ~kLinkStrobe);
    ULONG d = 0;
    // The data byte is taken from the word that shows busy, before the strobe goes up again and
    // ends the cycle.
    if (!WaitLink(true, kByteInterval, kBytePolls, &d))
        return false;
    LinkWrite(m_registerAccess ? d | kLinkStrobe : 0xF0000u);
    if (!WaitLink(false, kByteInterval, kBytePolls, nullptr))
        return false;
    ULONG after = 0;
    LinkRead(&after);
    *value = static_cast<UCHAR>(d & 0xFF);
    return true;
}

// The command code is not sent when the start byte fails.
bool CKzkBoardCpld::SendCommand(UCHAR command)
{
    return SendByte(kCommandStart) && SendByte(command);
}

// Stops at the first byte that fails, which leaves the page partly sent; there is no way to resume
// it here.
bool CKzkBoardCpld::SendPage(const UCHAR* page)
{
    for (ULONG i = 0; i < kKzkDownloadPageLength; ++i) {
        if (!SendByte(page[i]))
            return false;
    }
    return true;
}

bool CKzkBoardCpld::ReceivePage(UCHAR* page)
{
    for (ULONG i = 0; i < kKzkDownloadPageLength; ++i) {
        if (!ReceiveByte(&page[i]))
            return false;
    }
    return true;
}

// Sends the code three times with bit 0 low, high and low again. Code 3 goes out as 0x30, 0x31,
// 0x30, and on kind 6 as 0x3E, 0x3F, 0x3E. Only the low four bits of the code survive the shift.
bool CKzkBoardCpld::SelectDevice(UCHAR selectCode)
{
    UCHAR x = static_cast<UCHAR>(selectCode << 4);
    if (m_linkKind == 6)
        x |= 0x2E;
    const UCHAR sequence[3] = {x, static_cast<UCHAR>(x | 1), static_cast<UCHAR>(x & 0xFE)};
    for (UCHAR byte : sequence) {
        if (!SendCommand(kCommandSelect) || !SendByte(byte))
            return false;
        KzkDownloadPause(kMillisecond);
    }
    return true;
}

// The reset bit works inverted: it is cleared for a millisecond and then set, whatever its state
// was before.
void CKzkBoardCpld::PulseReset()
{
    ULONG v = 0;
    if (!LinkRead(&v))
        return;
    LinkWrite(v & ~kLinkReset);
    ULONG dummy = 0;
    // Reading back makes the write reach the board before the pause starts; the value itself is
    // not needed.
    LinkRead(&dummy);
    KzkDownloadPause(kMillisecond);
    LinkWrite(v | kLinkReset);
}

// Sends the erase command, value 1, but returns as soon as busy appears. The bit stays set while
// the erase runs, so the final wait of SendByte would time out; EraseJob waits for it instead.
bool CKzkBoardCpld::SendEraseByte()
{
    ULONG v = 0;
    if (!WaitLink(false, kMillisecond, kBytePolls, &v))
        return false;
    const ULONG word = m_registerAccess ? (v & ~0x100FEu) | 0x20001u : 0xE0001u;
    LinkWrite(word);
    LinkWrite(word & ~kLinkStrobe);
    if (!WaitLink(true, kMillisecond, kBytePolls, &v))
        return false;
    LinkWrite(m_registerAccess ? v | kLinkStrobe : word);
    return true;
}

// ---- Jobs ----------------------------------------------------------------------------------

bool CKzkBoardCpld::Matches(ULONG jobIdentifier, ULONG deviceIdentifier)
{
    // Identifiers 15 to 18 stand in for one another: a job for 15 fits a device 18 but not a
    // device 19. Others must be equal.
    if (jobIdentifier >= 15 && jobIdentifier <= 18)
        return deviceIdentifier >= 15 && deviceIdentifier <= 18;
    return jobIdentifier == deviceIdentifier;
}

// The reset comes before the selection, and the first page read after that is the header.
bool CKzkBoardCpld::ReadHeaderPage(SKzkDownloadRecord* record, UCHAR* page)
{
    PulseReset();
    return SelectDevice(record->selectCode) && SendCommand(kCommandReadPage) && ReceivePage(page);
}

bool CKzkBoardCpld::EraseJob(SKzkDownloadRecord* record)
{
    if (!SelectDevice(record->selectCode))
        return false;
    ULONG timeout = 0;
    ULONG expected = 0;
    EraseLimits(record->identifier, !m_registerAccess, &timeout, &expected);
    // Kind 1 is asked for its status by command after each pause, while the other kinds are
    // watched through the busy bit.
    if (m_linkKind == 1) {
        m_progress.Begin(3, 6000);
        SetLastProgress(0);
        if (!SendCommand(kCommandErase))
            return false;
        // The end of the erase shows in bit 3 of the status; the time-out of the device bounds it.
        for (ULONG poll = 0;; ++poll) {
            if (poll >= timeout || Stopping())
                return false;
            KzkDownloadPause(kMillisecond);
            m_progress.Step(3);
            UCHAR status = 0;
            if (!SendCommand(kCommandStatus) || !ReceiveByte(&status))
                return false;
            if ((status & 0x08) != 0)
                break;
        }
        m_progress.Complete();
        return true;
    }
    if (!BusyEraseKind(m_linkKind))
        return false;
    // The start byte uses the normal handshake; only the command byte needs the form that does not
    // wait for idle.
    if (!SendByte(kCommandStart) || !SendEraseByte())
        return false;
    // An expected 3000000 gives 30000 here.
    m_progress.Begin(3, expected / 100);
    SetLastProgress(0);
    for (ULONG polls = 0;;) {
        ULONG v = 0;
        if (!LinkRead(&v))
            return false;
        if ((v & kLinkBusy) == 0)
            break;
        // A stop request ends the wait as a failure, but no command is sent to halt the erase on
        // the board.
        if (++polls > timeout || Stopping())
            return false;
        KzkDownloadPause(kMillisecond);
        m_progress.Step(3);
    }
    m_progress.Complete();
    return true;
}

bool CKzkBoardCpld::WriteJob(SKzkDownloadRecord* record, const UCHAR* image, ULONG length)
{
    // A job without data counts as done and leaves the board untouched.
    if (image == nullptr || length == 0)
        return true;
    if (!SelectDevice(record->selectCode))
        return false;
    // Every page, the header's too, goes with its own write command.
    auto send = [this](const UCHAR* page) { return SendCommand(kCommandWritePage) && SendPage(page); };
    // Header and image pages are sent alike, so the second callback drops its number argument and
    // calls the first.
    return WriteHeaderAndImage(record, image, length, kImageStarts, 2, 0xFFFFFFFFu, send,
                               [&send](ULONG, const UCHAR* page) { return send(page); });
}

bool CKzkBoardCpld::ReadJob(SKzkDownloadRecord* record, UCHAR* buffer, ULONG length)
{
    if (!SelectDevice(record->selectCode))
        return false;
    UCHAR page[kKzkDownloadPageLength];
    // The header page comes first.
    if (!SendCommand(kCommandReadPage) || !ReceivePage(page))
        return false;
    // Each page comes with its own read command, in order; the buffer's length bounds them.
    return ReadImagePages(record, buffer, length, ~0ull, [this](ULONG, UCHAR* next) {
        return SendCommand(kCommandReadPage) && ReceivePage(next);
    });
}

// Has no return value: when the link fails, the progress is simply left incomplete.
void CKzkBoardCpld::CompleteJob()
{
    m_progress.Begin(1, 1);
    SetLastProgress(0);
    if (m_linkKind == 1 || m_linkKind == 2) {
        if (!SendCommand(kCommandSelect) || !SendByte(m_completionSelector == 0 ? 4 : 2))
            return;
    } else if (BusyEraseKind(m_linkKind)) {
        // Kind 2 also passes BusyEraseKind but was taken by the branch above. Here the data byte
        // is cleared and the reconfigure bit set; kinds in neither group need no command.
        ULONG v = 0;
        if (!LinkRead(&v))
            return;
        LinkWrite((v & 0xFFFFFF00u) | kLinkReconfigure);
    }
    m_progress.Complete();
}

// ---- Link status and select line -----------------------------------------------------------

NTSTATUS CKzkBoardCpld::ReadLinkStatus(UCHAR* status)
{
    if (status == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Raised for the duration of the command and dropped again even when the read fails.
    SetSelectLine(true);
    UCHAR byte = 0;
    const bool read = SendCommand(kCommandStatus) && ReceiveByte(&byte);
    // Three bits are kept: 0x0D gives 5, while 0x08 gives 0, which makes FinishInit fall back to
    // kind 3.
    if (read)
        *status = byte & 0x07;
    SetSelectLine(false);
    return read ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Switching on writes a fixed word over whatever was there; switching off reads first and keeps
// the bits outside the four control lines, so 0xF0000 becomes 0x70000.
void CKzkBoardCpld::SetSelectLine(bool on)
{
    if (on) {
        LinkWrite(0xF0000u);
    } else {
        ULONG v = 0;
        if (LinkRead(&v))
            LinkWrite((v & ~kLinkSelect) | 0x70000u);
    }
    m_selector = on ? 1 : 0;
}
