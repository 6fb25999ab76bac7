// Memory buffers: small objects that describe one piece of memory with its system
// address, physical address and MDL, taken by the transfer, notification and firmware
// services. Users test GetSystemAddress for null: a buffer whose locking failed keeps no
// addresses and no MDL.
#pragma once

#include <wdm.h>

#include "KzkPool.h"

enum EKzkMemoryBufferKind : ULONG {
    keKzkMemoryCallerBuffer = 1,  // CKzkUserBuffer: a caller's buffer locked and mapped
    keKzkMemorySystemBuffer = 2,  // CKzkSystemBuffer: a locked system buffer
    keKzkMemoryIoSpace = 3,       // a mapped physical range
};

// Cache kind of MapToCaller that asks for a write-combined view (any other is cached).
constexpr ULONG kKzkCacheWriteCombined = 2;

class CKzkMemoryBuffer : public CKzkPoolObject {
public:
    // Frees the MDL and clears every address; the kinds release their views first.
    ~CKzkMemoryBuffer() override;

    virtual ULONGLONG GetPhysicalAddress() { return m_physicalAddress; }
    virtual PVOID GetSystemAddress() { return m_systemAddress; }
    // Kind 1: the caller's own address. Otherwise, once, a view of the MDL in the current
    // process (cache kind 2 write-combined, any other cached); null when it fails.
    virtual PVOID MapToCaller(ULONG cacheKind);
    // Kinds 2 and 3: unmaps the caller view made by MapToCaller. Kind 1 never unmaps the
    // caller's own address.
    virtual void UnmapFromCaller();
    virtual PMDL GetMdl() { return m_mdl; }

    ULONG Kind() const { return m_kind; }
    ULONGLONG Length() const { return m_length; }
    PVOID CallerAddress() const { return m_callerAddress; }

protected:
    CKzkMemoryBuffer(ULONG kind, ULONGLONG length) : m_kind(kind), m_length(length) {}

    ULONG m_kind;
    ULONGLONG m_length;
    PVOID m_callerAddress = nullptr;
    PVOID m_systemAddress = nullptr;
    ULONGLONG m_physicalAddress = 0;
    PMDL m_mdl = nullptr;
    // The process the caller view was made in (for its unmapping).
    PEPROCESS m_callerProcess = nullptr;
};

// A caller's buffer: MDL charged to the caller's quota, pages probed and locked for
// modify access in the originator's access mode, mapped into system space.
class CKzkUserBuffer : public CKzkMemoryBuffer {
public:
    CKzkUserBuffer(PVOID callerAddress, ULONG length, KPROCESSOR_MODE accessMode = UserMode);
    // Unmaps the system view and unlocks the pages.
    ~CKzkUserBuffer() override;

private:
    UCHAR m_locked = 0;
};

// A buffer already in system space: MDL without quota, locked in kernel mode; no further
// system mapping.
class CKzkSystemBuffer : public CKzkMemoryBuffer {
public:
    CKzkSystemBuffer(PVOID systemAddress, ULONG length);
    // Unmaps a caller view still made, unlocks the pages.
    ~CKzkSystemBuffer() override;

private:
    UCHAR m_locked = 0;
};
