/*
 * Answers register accesses from maps instead of hardware and records them, so that tests can feed
 * values in and check what was written and in which order. A read takes the next scripted value if
 * one is queued, otherwise the stored one; a write changes the stored value and leaves a script as
 * it is. The fixture at the end boots the machine, then creates the debug manager and the chip
 * built on it.
 */
#include "KzkServiceTestChip.h"

CKzkServiceTestChip::CKzkServiceTestChip(CKzkDebugManager* manager) : CKzkChipDevice(manager, "SvcChip", 0)
{
}

CKzkServiceTestChip::~CKzkServiceTestChip()
{
    for (CKzkRegister* reg : m_owned)
        delete reg;
}

ULONG CKzkServiceTestChip::ReadRegister(ULONG address, ULONG)
{
    ++m_reads[address];
    auto script = m_scripts.find(address);
    if (script != m_scripts.end() && !script->second.empty()) {
        ULONG value = script->second.front();
        script->second.pop_front();
        return value;
    }
    // An address never stored or written reads as 0, because the map creates its entry.
    return m_stored[address];
}

NTSTATUS CKzkServiceTestChip::WriteRegister(ULONG address, ULONG value, ULONG)
{
    m_stored[address] = value;
    m_writes.emplace_back(address, value);
    return STATUS_SUCCESS;
}

CKzkRegister* CKzkServiceTestChip::Add(ULONG address)
{
    auto* reg = new CKzkReadWriteRegister(this, address, 4, nullptr);
    m_owned.push_back(reg);
    return reg;
}

void CKzkServiceTestChip::Script(ULONG address, std::vector<ULONG> values)
{
    m_scripts[address] = std::deque<ULONG>(values.begin(), values.end());
}

std::vector<ULONG> CKzkServiceTestChip::Writes(ULONG address) const
{
    std::vector<ULONG> values;
    for (const auto& write : m_writes) {
        if (address == ~0u || write.first == address)
            values.push_back(write.second);
    }
    return values;
}

ULONG CKzkServiceTestChip::ReadCount(ULONG address) const
{
    auto found = m_reads.find(address);
    return found == m_reads.end() ? 0 : found->second;
}

void CKzkServiceTest::SetUp()
{
    CKzkMachineTest::SetUp();
    Boot();
    m_manager = new CKzkDebugManager("SvcTest", 7, 3, 0);
    ASSERT_NE(m_manager, nullptr);
    m_chip = new CKzkServiceTestChip(m_manager);
    ASSERT_NE(m_chip, nullptr);
}

void CKzkServiceTest::TearDown()
{
    // The chip goes before the manager it was constructed with.
    delete m_chip;
    m_chip = nullptr;
    delete m_manager;
    m_manager = nullptr;
    CKzkMachineTest::TearDown();
}
