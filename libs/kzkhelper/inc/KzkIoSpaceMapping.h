// The I/O-space mapping: the memory buffer of a physical range of the board (its register
// window or on-board memory), mapped uncached into system space, with an MDL so that it
// can also be mapped into the calling process.
#pragma once

#include <wdm.h>

#include "KzkMemoryBuffer.h"

class CKzkIoSpaceMapping : public CKzkMemoryBuffer {
public:
    // Maps the range uncached and builds its MDL. A non-zero address with length 0 maps
    // nothing and keeps the physical address; address 0 maps nothing. When the mapping,
    // the MDL or its build fails, whatever was mapped is released and every address is
    // null (callers test GetSystemAddress).
    CKzkIoSpaceMapping(ULONGLONG physicalAddress, ULONGLONG length);
    // Unmaps a caller view still made and the system view.
    ~CKzkIoSpaceMapping() override;
    CKzkIoSpaceMapping(const CKzkIoSpaceMapping&) = delete;
    CKzkIoSpaceMapping& operator=(const CKzkIoSpaceMapping&) = delete;
};
