// A machine of boards for the engine creator's tests: the board numbers of each profile
// type, the GPU, and hardware-information objects whose devices the test describes (name,
// product code, the two video-input names). Initialising for a type and board that the
// test marked failing fails.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <IKzHardwareInformation.h>

#include "creator/KzqBoardSource.h"

struct SKzqTestBoardDevice
{
    std::string sName;
    ULONG ulProductCode = 0;  // 0: property 9 is not reported
    std::string sFirstInput;  // property 20; empty: not reported
    std::string sSecondInput;  // property 21; empty: not reported
};

struct SKzqTestMachine
{
    std::map<ULONG, std::vector<ULONG>> aBoards;  // profile type -> board numbers
    bool bGpu = false;
    // (profile type, board index) -> devices; every other pair has none.
    std::map<std::pair<ULONG, ULONG>, std::vector<SKzqTestBoardDevice>> aDevices;
    // (profile type, board index) pairs whose initialisation fails.
    std::vector<std::pair<ULONG, ULONG>> aFailing;
    // Counts the GPU walks, one per list build, when given.
    std::atomic<ULONG>* pGpuWalks = nullptr;
};

class CKzqTestBoardSource : public CKzqBoardSource
{
public:
    explicit CKzqTestBoardSource(SKzqTestMachine machine) : m_oMachine(std::move(machine)) {}

    std::vector<ULONG> GetBoardNumbers(ULONG profileType) override;
    std::vector<ULONG> GetGpuBoardNumbers() override;
    HRESULT CreateHardwareInformation(IKzHardwareInformation** information) override;

private:
    SKzqTestMachine m_oMachine;
};
