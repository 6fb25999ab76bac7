// A chip whose registers are a scripted register file, for the bus services' tests: each
// address keeps its stored value and may hold a queue of values that the next reads give;
// every write is logged in order.
#pragma once

#include <wdm.h>

#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "KzkChip.h"
#include "KzkTestMachine.h"

class CKzkServiceTestChip : public CKzkChipDevice {
public:
    explicit CKzkServiceTestChip(CKzkDebugManager* manager);
    ~CKzkServiceTestChip() override;

    ULONG ReadRegister(ULONG address, ULONG width) override;
    NTSTATUS WriteRegister(ULONG address, ULONG value, ULONG width) override;

    // A read-write register of the chip at the address (owned by the chip).
    CKzkRegister* Add(ULONG address);
    // The next reads of the address give these values, then the stored one.
    void Script(ULONG address, std::vector<ULONG> values);
    void Store(ULONG address, ULONG value) { m_stored[address] = value; }
    // A register of the address holding the value, read once so that it is its cached value.
    CKzkRegister* AddCached(ULONG address, ULONG value)
    {
        CKzkRegister* reg = Add(address);
        Store(address, value);
        reg->Read();
        return reg;
    }
    ULONG Stored(ULONG address) { return m_stored[address]; }
    // Every write of the address's register, value after value (all addresses when ~0u).
    std::vector<ULONG> Writes(ULONG address) const;
    std::vector<std::pair<ULONG, ULONG>> AllWrites() const { return m_writes; }
    ULONG ReadCount(ULONG address) const;
    void ClearLog() { m_writes.clear(); m_reads.clear(); }

private:
    std::vector<CKzkRegister*> m_owned;
    std::map<ULONG, ULONG> m_stored;
    std::map<ULONG, std::deque<ULONG>> m_scripts;
    std::map<ULONG, ULONG> m_reads;
    std::vector<std::pair<ULONG, ULONG>> m_writes;
};

// A booted kernel without drivers and a debug manager for the services.
class CKzkServiceTest : public CKzkMachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    CKzkDebugManager* m_manager = nullptr;
    CKzkServiceTestChip* m_chip = nullptr;
};
