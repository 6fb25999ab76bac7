// Where the engine creator learns about the machine's boards: the board numbers of the
// boards of each profile type, the GPU, and the hardware-information objects that describe
// the devices of one profile. The machine's source asks the device enumerator and creates
// the hardware-information class; a test gives a source of its own.
#pragma once

#include <vector>

#include <IKzHardwareInformation.h>
#include <kzwin/types.h>

class CKzqBoardSource
{
public:
    virtual ~CKzqBoardSource() = default;

    // The board numbers of the boards of the profile type, in the order found; none when
    // the enumeration cannot be made or counted.
    virtual std::vector<ULONG> GetBoardNumbers(ULONG profileType) = 0;
    // The GPU's board numbers: one board, number 0.
    virtual std::vector<ULONG> GetGpuBoardNumbers() = 0;
    // A new, uninitialised hardware-information object (one reference for the caller).
    virtual HRESULT CreateHardwareInformation(IKzHardwareInformation** information) = 0;
};

// The machine's boards, through the device enumerator, and the hardware-information class
// through COM.
class CKzqMachineBoardSource : public CKzqBoardSource
{
public:
    std::vector<ULONG> GetBoardNumbers(ULONG profileType) override;
    std::vector<ULONG> GetGpuBoardNumbers() override;
    HRESULT CreateHardwareInformation(IKzHardwareInformation** information) override;
};
