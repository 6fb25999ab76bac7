// The I/O-space mapping: a physical range of the board mapped uncached, with its MDL.
#include "KzkIoSpaceMapping.h"

CKzkIoSpaceMapping::CKzkIoSpaceMapping(ULONGLONG physicalAddress, ULONGLONG length)
    : CKzkMemoryBuffer(keKzkMemoryIoSpace, length)
{
    m_physicalAddress = physicalAddress;
    // An address without a length names a range that is not mapped here.
    if (physicalAddress != 0 && length == 0)
        return;
    // Nothing to map, or a range an MDL cannot describe.
    if (physicalAddress == 0 || length > 0xFFFFFFFFull) {
        m_physicalAddress = 0;
        return;
    }
    PHYSICAL_ADDRESS address;
    address.QuadPart = static_cast<LONGLONG>(physicalAddress);
    PVOID system = MmMapIoSpace(address, static_cast<SIZE_T>(length), MmNonCached);
    PMDL mdl = nullptr;
    if (system != nullptr)
        mdl = IoAllocateMdl(system, static_cast<ULONG>(length), FALSE, FALSE, nullptr);
    bool built = false;
    if (mdl != nullptr) {
        __try {
            MmBuildMdlForNonPagedPool(mdl);
            built = true;
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            built = false;
        }
    }
    if (!built) {
        if (mdl != nullptr)
            IoFreeMdl(mdl);
        if (system != nullptr)
            MmUnmapIoSpace(system, static_cast<SIZE_T>(length));
        m_physicalAddress = 0;
        return;
    }
    m_systemAddress = system;
    m_mdl = mdl;
}

CKzkIoSpaceMapping::~CKzkIoSpaceMapping()
{
    UnmapFromCaller();
    if (m_systemAddress != nullptr)
        MmUnmapIoSpace(m_systemAddress, static_cast<SIZE_T>(m_length));
    m_systemAddress = nullptr;
    // The base frees the MDL.
}
