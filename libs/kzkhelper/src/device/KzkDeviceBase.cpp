// The table, naming and open counting part of every framework device.
#include <cstring>

#include "KzkDevice.h"

CKzkDeviceBase::CKzkDeviceBase(CKzkDebugManager* manager, const char* name, ULONG kind)
    : m_entries(KzkNonPagedAllocator()), m_debugManager(manager), m_debug(manager, name), m_name(name),
      m_kind(kind), m_deviceMutex(keKzkLockMutex)
{
    std::memset(&m_recordA, 0, sizeof(m_recordA));
    std::memset(&m_recordB, 0, sizeof(m_recordB));
}

CKzkDeviceBase::~CKzkDeviceBase()
{
    KzkFreePool(m_requiredGuids);
    m_requiredGuids = nullptr;
    m_entries.RemoveAll();
}

NTSTATUS CKzkDeviceBase::OnOpen(ULONG)
{
    InterlockedIncrement(&m_openCount);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDeviceBase::OnClose(ULONG)
{
    InterlockedDecrement(&m_openCount);
    return STATUS_SUCCESS;
}

const CKzkIoctlEntry* CKzkDeviceBase::FindEntry(ULONG code) const
{
    for (auto* node = m_entries.Head(); node != nullptr; node = node->next) {
        if (node->payload.code == code)
            return &node->payload;
    }
    return nullptr;
}

NTSTATUS CKzkDeviceBase::GetIoctlSizes(ULONG code, ULONG* minimumInput, ULONG* minimumOutput)
{
    const CKzkIoctlEntry* entry = FindEntry(code);
    if (entry == nullptr)
        return STATUS_UNSUCCESSFUL;
    if (minimumInput != nullptr)
        *minimumInput = entry->minimumInputLength;
    if (minimumOutput != nullptr)
        *minimumOutput = entry->minimumOutputLength;
    m_lastSizesCode = code;
    return STATUS_SUCCESS;
}
