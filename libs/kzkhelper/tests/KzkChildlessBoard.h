// A board without children whose board operations all succeed: the bus manager of tests and
// test bus drivers that exercise the manager's own parts (register table, firmware codes).
#pragma once

#include <wdm.h>

#include "KzkBusManager.h"

class CKzkChildlessBoard : public CKzkBusManager {
public:
    CKzkChildlessBoard(CKzkDebugManager* manager, const char* chipName, ULONG registerCapacity)
        : CKzkBusManager(manager, chipName, registerCapacity)
    {
    }

    ULONG GetChildCount() override { return 0; }
    NTSTATUS GetChildInfo(ULONG, SKzkChildDescriptor*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    NTSTATUS IsIdle() override { return STATUS_SUCCESS; }
    NTSTATUS ResetHardware() override { return STATUS_SUCCESS; }
    void Resume() override {}
    void Suspend() override {}
};
