// The board CPLD's download link and its PROMs (see kzsim/cpld_link.h).
#include "kzsim/cpld_link.h"

#include <algorithm>

#include "kzsim/pci_board.h"
#include "kzwdm/clock.h"

namespace {

// These bits share the link register with the data byte in bits 0 to 7. kBusy lies outside the
// 0x01FF00FF that WriteLink keeps, so the host can read it but not set it.
constexpr ULONG kBusy = 0x80000000u;
constexpr ULONG kReconfigure = 0x01000000u;
constexpr ULONG kReset = 0x00040000u;
constexpr ULONG kStrobe = 0x00020000u;
constexpr ULONG kDirection = 0x00010000u;
constexpr ULONG kPage = 256;

} // namespace

CKzSimCpldLink::CKzSimCpldLink(ULONG base, ULONG interruptBits, KzSimCpldLinkOptions options)
    : m_base(base), m_interruptBits(interruptBits), m_options(options)
{
}

std::vector<KzSimRegister> CKzSimCpldLink::Registers()
{
    return {
        {m_base + KZSIM_CPLD_VERSION, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "CpldVersion",
         [this](CKzSimPciBoard&, ULONG) { return m_options.version; }, {}},
        {m_base + KZSIM_CPLD_LINK, KzSimRegisterKind::ReadWrite, 0, 0x01FF00FFu, "CpldLink",
         [this](CKzSimPciBoard&, ULONG) { return ReadLink(); },
         [this](CKzSimPciBoard& board, ULONG written) { WriteLink(board, written); }},
        {m_base + KZSIM_CPLD_AUX, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, "CpldAux", {}, {}},
    };
}

void CKzSimCpldLink::Reset(CKzSimPciBoard&)
{
    m_control = 0;
    m_ack = false;
    m_out = 0xFF;
    m_parse = Parse::Idle;
    m_page.clear();
    m_answer.clear();
    m_answerNext = 0;
    m_selected = 0;
    m_pointer = 0;
    m_erasing = false;
    m_eraseDue = ULLONG_MAX;
}

// Completes an erase once its time has come and returns when this block next needs a call.
// ULLONG_MAX means no wake-up, which is also the answer for a stuck erase, so that one stays in
// progress.
ULONGLONG CKzSimCpldLink::Advance(CKzSimPciBoard&, ULONGLONG now)
{
    if (m_erasing && !m_eraseStuck && now >= m_eraseDue) {
        std::vector<UCHAR>& prom = PromOf(m_eraseSelect);
        std::fill(prom.begin(), prom.end(), 0xFF);
        m_erasing = false;
        m_eraseDue = ULLONG_MAX;
    }
    return m_erasing && !m_eraseStuck ? m_eraseDue : ULLONG_MAX;
}

// Creates a blank PROM of 0xFF bytes on first use; the const Prom below answers the same contents
// without adding an entry.
std::vector<UCHAR>& CKzSimCpldLink::PromOf(UCHAR selectCode)
{
    auto found = m_proms.find(selectCode);
    if (found == m_proms.end())
        found = m_proms.emplace(selectCode, std::vector<UCHAR>(m_options.promSize, 0xFF)).first;
    return found->second;
}

std::vector<UCHAR> CKzSimCpldLink::Prom(UCHAR selectCode) const
{
    auto found = m_proms.find(selectCode);
    return found == m_proms.end() ? std::vector<UCHAR>(m_options.promSize, 0xFF) : found->second;
}

void CKzSimCpldLink::SetProm(UCHAR selectCode, std::vector<UCHAR> contents)
{
    // Pads with 0xFF or cuts, so a stored image has exactly promSize bytes.
    contents.resize(m_options.promSize, 0xFF);
    m_proms[selectCode] = std::move(contents);
}

ULONG CKzSimCpldLink::ReadLink() const
{
    ULONG value = m_control & 0x01FF00FFu;
    const bool busy = m_ack || (m_options.busyWhileErasing && m_erasing);
    if (busy)
        value |= kBusy;
    // The answer byte shows only while it is acknowledged in the read direction; otherwise the
    // host sees its own last data byte.
    if ((m_control & kDirection) != 0 && m_ack)
        value = (value & ~0xFFu) | m_out;
    return value;
}

// One byte moves per falling strobe edge, and the rising edge drops the acknowledge. Writing
// 0x00020000 and then 0x000000FE hands 0xFE to Receive, after which the link reads 0x800000FE.
void CKzSimCpldLink::WriteLink(CKzSimPciBoard& board, ULONG value)
{
    const ULONG previous = m_control;
    m_control = value & 0x01FF00FFu;
    // Acts when the bit is released. The selected PROM, its pointer and a running erase carry on.
    if ((previous & kReset) != 0 && (m_control & kReset) == 0) {
        // Reset drops a half-received command and what was still to be sent.
        m_parse = Parse::Idle;
        m_answer.clear();
        m_answerNext = 0;
    }
    if ((previous & kReconfigure) == 0 && (m_control & kReconfigure) != 0) {
        ++m_reconfigurations;
        board.RaiseInterrupt(m_interruptBits);
    }
    const bool fell = (previous & kStrobe) != 0 && (m_control & kStrobe) == 0;
    const bool rose = (previous & kStrobe) == 0 && (m_control & kStrobe) != 0;
    if (rose)
        m_ack = false;
    // A hung link leaves before m_ack is set, so the host's strobe goes unanswered.
    if (!fell || m_hung)
        return;
    // An erase that holds the busy bit takes no further byte until it ends.
    if (m_options.busyWhileErasing && m_erasing)
        return;
    if ((m_control & kDirection) != 0) {
        m_out = m_answerNext < m_answer.size() ? m_answer[m_answerNext++] : 0xFF;
    } else {
        Receive(board, static_cast<UCHAR>(m_control & 0xFF));
    }
    m_ack = true;
}

// Outside a command, bytes other than the 0xFE lead-in are ignored. The byte after it picks the
// command, and m_parse remembers what later bytes mean.
void CKzSimCpldLink::Receive(CKzSimPciBoard& board, UCHAR byte)
{
    switch (m_parse) {
    case Parse::Idle:
        if (byte == 0xFE)
            m_parse = Parse::Command;
        return;
    case Parse::Command:
        m_parse = Parse::Idle;
        switch (byte) {
        case 1:
            m_erasing = true;
            // The target is fixed now, so selecting another PROM during the erase does not
            // redirect it.
            m_eraseSelect = m_selected;
            m_eraseDue = KzWdmClockNow() + m_options.eraseTime;
            // Needs m_eraseDue already set: it leads back into Advance, whose result arms the
            // board's timer.
            board.Reschedule();
            return;
        case 2:
            m_page.clear();
            m_parse = Parse::PageData;
            return;
        case 4:
            m_parse = Parse::SelectArgument;
            return;
        case 5:
            // Bit 3 means no erase is running: a linkStatus of 5 answers 0x0D when idle and 0x05
            // while erasing.
            m_answer = {static_cast<UCHAR>((m_options.linkStatus & 0x07) | (m_erasing ? 0 : 0x08))};
            m_answerNext = 0;
            return;
        case 7: {
            const std::vector<UCHAR>& prom = PromOf(m_selected);
            m_answer.assign(kPage, 0xFF);
            for (ULONG i = 0; i < kPage && m_pointer + i < prom.size(); ++i)
                m_answer[i] = m_erasing ? 0xFF : prom[m_pointer + i];
            m_answerNext = 0;
            m_pointer += kPage;
            return;
        }
        default:
            return;
        }
    case Parse::SelectArgument:
        m_parse = Parse::Idle;
        m_selectBytes.push_back(byte);
        // The high nibble is the select code, so 0x30 picks PROM 3, and the pointer returns to the
        // start.
        m_selected = static_cast<UCHAR>(byte >> 4);
        m_pointer = 0;
        return;
    case Parse::PageData:
        m_page.push_back(byte);
        if (m_page.size() == kPage) {
            m_parse = Parse::Idle;
            if (!m_erasing) {
                std::vector<UCHAR>& prom = PromOf(m_selected);
                // Programming can only clear bits: 0xF0 written over 0x3C leaves 0x30. Setting
                // them again takes an erase. A page sent during an erase is dropped, though the
                // pointer still moves on.
                for (ULONG i = 0; i < kPage && m_pointer + i < prom.size(); ++i)
                    prom[m_pointer + i] &= m_page[i];
            }
            m_pointer += kPage;
        }
        return;
    }
}
