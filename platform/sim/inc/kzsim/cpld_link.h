// The board CPLD's download link: a byte-wide handshake over one 32-bit link register, with
// a PROM behind each select code that the CPLD erases, programs and reads page by page.
//
// Registers (offsets from the block's base, 0x2800 by default):
//   +0x00 version    read-only: the CPLD's version word (KzSimCpldLinkOptions::version)
//   +0x04 link       read-write, with behaviour:
//                      bit 31 (read) busy / acknowledge
//                      bit 24 reconfigure: a rising edge loads the PROMs (counted) and raises
//                             the block's interrupt source
//                      bit 19 select line, bit 18 reset (low active: a falling edge drops a
//                             half-received command), bit 17 strobe, bit 16 direction (1: the
//                             CPLD sends), bits 7-0 data
//   +0x08 auxiliary  read-write, plain
//
// Handshake: the driver puts a byte (direction 0) or asks for one (direction 1) and pulls the
// strobe low; the CPLD takes the byte or puts its own on bits 7-0 and sets bit 31; the driver
// raises the strobe and the CPLD clears bit 31.
//
// Commands: 0xFE, then 1 erase the selected PROM (all 0xFF after the erase time), 2 write a
// page (256 bytes follow; programming only clears bits), 4 select (one byte: the select code
// in its upper four bits; every select byte starts the selected PROM's page pointer at 0),
// 5 status (the CPLD answers one byte: bits 2-0 the link status, bit 3 set when no erase
// runs), 7 read a page (the CPLD answers 256 bytes; past the PROM's end 0xFF). Pages are
// written and read at the page pointer, which each page moves on by 256.
// With busyWhileErasing, bit 31 stays set from the erase command's handshake to the end of
// the erase; otherwise the erase runs in the background and shows in status bit 3.
#pragma once

#include <climits>
#include <map>
#include <vector>

#include "kzsim/board_model.h"

constexpr ULONG KZSIM_CPLD_BASE = 0x2800;
constexpr ULONG KZSIM_CPLD_VERSION = 0x00;
constexpr ULONG KZSIM_CPLD_LINK = 0x04;
constexpr ULONG KZSIM_CPLD_AUX = 0x08;
constexpr ULONG KZSIM_CPLD_INT_BITS = 1u << 26;

struct KzSimCpldLinkOptions {
    ULONG version = 0;
    ULONG promSize = 0x40000; // bytes of each select code's PROM
    ULONGLONG eraseTime = 2000000; // 100 ns units
    bool busyWhileErasing = true;
    UCHAR linkStatus = 1; // bits 2-0 of the status answer
};

class CKzSimCpldLink final : public CKzSimBoardBlock
{
public:
    explicit CKzSimCpldLink(ULONG base = KZSIM_CPLD_BASE, ULONG interruptBits = KZSIM_CPLD_INT_BITS,
                            KzSimCpldLinkOptions options = {});

    std::vector<KzSimRegister> Registers() override;
    void Reset(CKzSimPciBoard& board) override;
    ULONGLONG Advance(CKzSimPciBoard& board, ULONGLONG now) override;

    // For tests, with the board's lock held.
    // The PROM of a select code (erased when never touched).
    std::vector<UCHAR> Prom(UCHAR selectCode) const;
    void SetProm(UCHAR selectCode, std::vector<UCHAR> contents);
    // A hung CPLD never acknowledges a byte.
    void SetHung(bool hung) { m_hung = hung; }
    // A stuck erase never ends.
    void SetEraseStuck(bool stuck) { m_eraseStuck = stuck; }
    void SetLinkStatus(UCHAR status) { m_options.linkStatus = status; }
    ULONG Reconfigurations() const { return m_reconfigurations; }
    // Every select byte received, in order.
    const std::vector<UCHAR>& SelectBytes() const { return m_selectBytes; }
    bool Erasing() const { return m_erasing; }
    ULONG Base() const { return m_base; }

private:
    enum class Parse { Idle, Command, SelectArgument, PageData };

    ULONG ReadLink() const;
    void WriteLink(CKzSimPciBoard& board, ULONG value);
    void Receive(CKzSimPciBoard& board, UCHAR byte);
    std::vector<UCHAR>& PromOf(UCHAR selectCode);

    ULONG m_base;
    ULONG m_interruptBits;
    KzSimCpldLinkOptions m_options;
    ULONG m_control = 0;
    bool m_ack = false;
    UCHAR m_out = 0xFF;
    Parse m_parse = Parse::Idle;
    std::vector<UCHAR> m_page;
    std::vector<UCHAR> m_answer; // bytes the CPLD sends next
    size_t m_answerNext = 0;
    std::map<UCHAR, std::vector<UCHAR>> m_proms;
    UCHAR m_selected = 0;
    ULONG m_pointer = 0;
    bool m_erasing = false;
    UCHAR m_eraseSelect = 0;
    ULONGLONG m_eraseDue = ULLONG_MAX;
    bool m_hung = false;
    bool m_eraseStuck = false;
    ULONG m_reconfigurations = 0;
    std::vector<UCHAR> m_selectBytes;
};
