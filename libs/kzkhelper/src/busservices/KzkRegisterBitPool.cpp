// The register-bit pool and its bit handles.
#include "KzkInterruptServer.h"

#include "KzkChip.h"

// Holds a register and a mask but does not own the register, which must outlive the bit. The pool
// makes these objects, lends them out as IKzkRegisterBit handles and deletes them.
CKzkRegisterBit::CKzkRegisterBit(CKzkDebugManager* manager, ULONG identifier, CKzkRegister* reg, ULONG mask)
    : TKzkBusService<IKzkRegisterBit>(manager, "RegBit"), m_register(reg), m_mask(mask), m_identifier(identifier)
{
}

// Builds the new value from the cached one without reading the hardware, so bits outside the mask
// are kept: cached 0x10 with mask 0x03 writes 0x13.
NTSTATUS CKzkRegisterBit::SetBits()
{
    if (m_register == nullptr)
        return STATUS_DEVICE_NOT_READY;
    return m_register->Write(m_mask | m_register->CachedValue());
}

NTSTATUS CKzkRegisterBit::ClearBits()
{
    if (m_register == nullptr)
        return STATUS_DEVICE_NOT_READY;
    return m_register->Write(~m_mask & m_register->CachedValue());
}

// The bits are returned in place, not shifted, and one set bit is enough for a nonzero answer:
// mask 0x0C on 0x04 gives 0x04. A missing register reads as 0.
ULONG CKzkRegisterBit::TestBits()
{
    return m_register != nullptr ? (m_register->CachedValue() & m_mask) : 0;
}

CKzkRegisterBitPool::CKzkRegisterBitPool(CKzkDebugManager* manager)
    : TKzkBusService<IKzkRegisterBitPool>(manager, "RegBitPl"), m_manager(manager),
      m_available(KzkNonPagedAllocator()), m_inUse(KzkNonPagedAllocator())
{
}

// Lent bits are deleted too, so no handle may be used after the pool is gone.
CKzkRegisterBitPool::~CKzkRegisterBitPool()
{
    for (auto* node = m_available.Head(); node != nullptr; node = node->next)
        delete node->payload;
    for (auto* node = m_inUse.Head(); node != nullptr; node = node->next)
        delete node->payload;
    m_available.RemoveAll();
    m_inUse.RemoveAll();
}

NTSTATUS CKzkRegisterBitPool::AddBit(ULONG identifier, CKzkRegister* reg, ULONG mask)
{
    auto* bit = new CKzkRegisterBit(m_manager, identifier, reg, mask);
    if (bit == nullptr)
        return STATUS_UNSUCCESSFUL;
    if (!m_available.Append(bit)) {
        delete bit;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkRegisterBitPool::AcquireBit(ULONG identifier, ULONG, IKzkRegisterBit** handle)
{
    if (handle == nullptr)
        return STATUS_INVALID_PARAMETER;
    *handle = nullptr;
    for (auto* node = m_available.Head(); node != nullptr; node = node->next) {
        CKzkRegisterBit* bit = node->payload;
        if (bit->Identifier() != identifier)
            continue;
        // Appending comes before removal: if it fails, the bit is still available and not lost
        // from both lists.
        if (!m_inUse.Append(bit))
            return STATUS_UNSUCCESSFUL;
        m_available.Remove(node);
        *handle = bit;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkRegisterBitPool::ReleaseBit(IKzkRegisterBit* handle)
{
    for (auto* node = m_inUse.Head(); node != nullptr; node = node->next) {
        CKzkRegisterBit* bit = node->payload;
        // The cast brings both pointers to the same base, as the interface may not sit at the
        // object's start.
        if (static_cast<IKzkRegisterBit*>(bit) != handle)
            continue;
        if (!m_available.Append(bit))
            return STATUS_UNSUCCESSFUL;
        // A returned bit joins the tail, so another with the same identifier is lent before it.
        m_inUse.Remove(node);
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}
