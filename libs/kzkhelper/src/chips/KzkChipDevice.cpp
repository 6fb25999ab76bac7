// Chip devices: the register table, its installation and the restore of cached values.
#include "KzkChip.h"

// Holds a chip's register descriptors in a pool table of fixed capacity and can write their cached
// values back to the hardware. AllocateRegisters must run before SetRegister, which fills a free
// slot once and takes ownership of the descriptor. FreeRegisters deletes descriptors and table
// together, after which a new table can be allocated.
CKzkChipDevice::CKzkChipDevice(CKzkDebugManager* manager, const char* name, ULONG registerCapacity)
    : m_registerCapacity(registerCapacity), m_name(name != nullptr ? name : ""), m_debug(manager, name)
{
    // Set in the body, after m_debug is constructed, so 7 replaces the mask the section began
    // with: levels 1, 2 and 4 pass.
    m_debug.m_levelMask = 7;
}

CKzkChipDevice::~CKzkChipDevice()
{
    // A chip class frees its registers first; what it left is freed here, so no
    // descriptor outlives its chip.
    CKzkChipDevice::FreeRegisters();
}

NTSTATUS CKzkChipDevice::AllocateRegisters()
{
    // An existing table is kept, so a repeated call loses no descriptor; a capacity of zero
    // succeeds without a table.
    if (m_registers != nullptr || m_registerCapacity == 0)
        return STATUS_SUCCESS;
    SIZE_T bytes = static_cast<SIZE_T>(m_registerCapacity) * sizeof(CKzkRegister*);
    m_registers = static_cast<CKzkRegister**>(KzkAllocatePool(bytes));
    if (m_registers == nullptr)
        return STATUS_NO_MEMORY;
    // A null slot means free to SetRegister, and FreeRegisters may delete it without harm.
    for (ULONG i = 0; i < m_registerCapacity; ++i)
        m_registers[i] = nullptr;
    m_registerCount = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkChipDevice::CreateRegisters()
{
    return AllocateRegisters();
}

NTSTATUS CKzkChipDevice::FreeRegisters()
{
    if (m_registers != nullptr) {
        for (ULONG i = 0; i < m_registerCapacity; ++i) {
            delete m_registers[i];
            m_registers[i] = nullptr;
        }
        KzkFreePool(m_registers);
        m_registers = nullptr;
    }
    m_registerCount = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkChipDevice::RestoreRegisters()
{
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_registerCount; ++i) {
        CKzkRegister* descriptor = GetRegister(i);
        if (descriptor == nullptr || !descriptor->CanWrite())
            continue;
        status = descriptor->Write(descriptor->CachedValue());
        // The first failed write ends the restore; the registers after it are not written.
        if (!NT_SUCCESS(status))
            return status;
    }
    return status;
}

CKzkRegister* CKzkChipDevice::GetRegister(ULONG index)
{
    if (m_registers == nullptr || index >= m_registerCapacity)
        return nullptr;
    return m_registers[index];
}

NTSTATUS CKzkChipDevice::SetRegister(ULONG index, CKzkRegister* descriptor)
{
    if (descriptor == nullptr)
        return STATUS_NO_MEMORY;
    if (m_registers == nullptr || index >= m_registerCapacity || m_registers[index] != nullptr) {
        // The descriptor belongs to this call even when it is refused, so the caller must not use
        // or delete it after a failure.
        delete descriptor;
        return STATUS_UNSUCCESSFUL;
    }
    m_registers[index] = descriptor;
    ++m_registerCount;
    return STATUS_SUCCESS;
}
