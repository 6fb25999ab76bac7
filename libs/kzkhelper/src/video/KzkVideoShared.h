// What the capture, playback and codec paths share: their register field layouts, the
// second window and the timing of a scaled output.
#pragma once

#include "KzkChip.h"
#include "KzkVideoChannel.h"

namespace kzkvideo {

constexpr ULONG kStart = 0x80000000u;        // control bit 31
constexpr ULONG kAddressField = 0x3FFFFFFFu;  // bits 0-29
constexpr ULONG kPitchField = 0x7FFu;

inline bool IsComponentBits(ULONG bits)
{
    return bits == 8 || bits == 10;
}

inline bool IsAligned(ULONG address, ULONG granularity)
{
    return granularity == 0 || address % granularity == 0;
}

// The window checks of every path: the address on the granularity (else
// STATUS_INVALID_PARAMETER_1) and 8 or 10 component bits (else STATUS_INVALID_PARAMETER_2).
inline NTSTATUS CheckWindow(ULONG address, ULONG granularity, ULONG componentBits)
{
    if (!IsAligned(address, granularity))
        return STATUS_INVALID_PARAMETER_1;
    if (!IsComponentBits(componentBits))
        return STATUS_INVALID_PARAMETER_2;
    return STATUS_SUCCESS;
}

inline ULONG TenBit(ULONG bits)
{
    return bits == 10 ? 1u : 0u;
}

// The second window of a path (the capture path writes its control word twice, the
// playback path once); the availability checks are the caller's.
NTSTATUS ProgramSecondWindow(CKzkRegister* address, CKzkRegister* control, ULONG granularity, BOOLEAN* disabled,
                             ULONG windowAddress, ULONG componentBits, ULONG fieldMode, ULONG valueC, ULONG valueD,
                             ULONG controlWrites);

// The timing of a path's output (timing register and the seven of the scaled output, by
// role); the debug section, when given, shows a computed padding. The caller checks the
// registers and the record, and holds the path's lock if it has one.
void WriteOutputTiming(CKzkRegister* const registers[keKzkVideoRegisterCount], const SKzResolutionInfo* standard,
                       BOOLEAN scaled, CKzkDebugSection* debug);

// True when the timing register and the seven timing registers are all there.
bool HasTimingRegisters(CKzkRegister* const registers[keKzkVideoRegisterCount]);

// Bits 30-31 of a control register = 2 OR bit (unless bit is ~0u).
void WriteControlMode(CKzkRegister* control, ULONG controlBit);

}  // namespace kzkvideo
