// Memory buffers: a caller's buffer locked and mapped into system space, a locked system
// buffer, and the caller views both can give.
#include "KzkMemoryBuffer.h"

namespace {

// An MDL of the pages, probed and locked for the access mode; null when it cannot be made or
// the probe fails.
PMDL LockPages(PVOID address, ULONG length, BOOLEAN chargeQuota, KPROCESSOR_MODE accessMode)
{
    PMDL mdl = IoAllocateMdl(address, length, FALSE, chargeQuota, nullptr);
    if (mdl == nullptr)
        return nullptr;
    bool locked = true;
    __try {
        MmProbeAndLockPages(mdl, accessMode, IoModifyAccess);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        locked = false;
    }
    if (!locked) {
        IoFreeMdl(mdl);
        return nullptr;
    }
    return mdl;
}

}  // namespace

CKzkMemoryBuffer::~CKzkMemoryBuffer()
{
    if (m_mdl != nullptr)
        IoFreeMdl(m_mdl);
    m_mdl = nullptr;
    m_callerAddress = nullptr;
    m_systemAddress = nullptr;
    m_physicalAddress = 0;
}

PVOID CKzkMemoryBuffer::MapToCaller(ULONG cacheKind)
{
    if (m_kind == keKzkMemoryCallerBuffer || m_callerAddress != nullptr || m_mdl == nullptr)
        return m_callerAddress;
    MEMORY_CACHING_TYPE cache = cacheKind == kKzkCacheWriteCombined ? MmWriteCombined : MmCached;
    // A view that cannot be made gives null rather than raising; the MDL's own flags are
    // given back afterwards, except what the mapping itself records.
    const CSHORT previous = m_mdl->MdlFlags & MDL_MAPPING_CAN_FAIL;
    m_mdl->MdlFlags |= MDL_MAPPING_CAN_FAIL;
    PVOID view = nullptr;
    __try {
        view = MmMapLockedPagesSpecifyCache(m_mdl, UserMode, cache, nullptr, FALSE, NormalPagePriority);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        view = nullptr;
    }
    m_mdl->MdlFlags = static_cast<CSHORT>((m_mdl->MdlFlags & ~MDL_MAPPING_CAN_FAIL) | previous);
    if (view != nullptr) {
        m_callerAddress = view;
        m_callerProcess = IoGetCurrentProcess();
    }
    return m_callerAddress;
}

void CKzkMemoryBuffer::UnmapFromCaller()
{
    if (m_kind == keKzkMemoryCallerBuffer || m_callerAddress == nullptr || m_mdl == nullptr)
        return;
    // The view belongs to the process it was made in, whichever process asks now.
    if (m_callerProcess != nullptr && m_callerProcess != IoGetCurrentProcess()) {
        KAPC_STATE state;
        KeStackAttachProcess(m_callerProcess, &state);
        MmUnmapLockedPages(m_callerAddress, m_mdl);
        KeUnstackDetachProcess(&state);
    } else {
        MmUnmapLockedPages(m_callerAddress, m_mdl);
    }
    m_callerAddress = nullptr;
    m_callerProcess = nullptr;
}

CKzkUserBuffer::CKzkUserBuffer(PVOID callerAddress, ULONG length, KPROCESSOR_MODE accessMode)
    : CKzkMemoryBuffer(keKzkMemoryCallerBuffer, length)
{
    if (callerAddress == nullptr || length == 0)
        return;
    PMDL mdl = LockPages(callerAddress, length, TRUE, accessMode);
    if (mdl == nullptr)
        return;
    mdl->MdlFlags |= MDL_MAPPING_CAN_FAIL;
    PVOID system = MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority);
    if (system == nullptr) {
        // Without a system view the buffer is of no use: nothing is kept.
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return;
    }
    m_mdl = mdl;
    m_locked = 1;
    m_callerAddress = callerAddress;
    m_systemAddress = system;
    m_physicalAddress = static_cast<ULONGLONG>(MmGetPhysicalAddress(system).QuadPart);
}

CKzkUserBuffer::~CKzkUserBuffer()
{
    if (m_mdl != nullptr && m_locked) {
        if (m_systemAddress != nullptr)
            MmUnmapLockedPages(m_systemAddress, m_mdl);
        MmUnlockPages(m_mdl);
    }
    m_locked = 0;
}

CKzkSystemBuffer::CKzkSystemBuffer(PVOID systemAddress, ULONG length)
    : CKzkMemoryBuffer(keKzkMemorySystemBuffer, length)
{
    if (systemAddress == nullptr || length == 0)
        return;
    PMDL mdl = LockPages(systemAddress, length, FALSE, KernelMode);
    if (mdl == nullptr)
        return;
    m_mdl = mdl;
    m_locked = 1;
    m_systemAddress = systemAddress;
    m_physicalAddress = static_cast<ULONGLONG>(MmGetPhysicalAddress(systemAddress).QuadPart);
}

CKzkSystemBuffer::~CKzkSystemBuffer()
{
    UnmapFromCaller();
    if (m_mdl != nullptr && m_locked)
        MmUnlockPages(m_mdl);
    m_locked = 0;
}
