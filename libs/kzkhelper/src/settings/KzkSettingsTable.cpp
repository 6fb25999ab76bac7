// The named settings table: entries, their descriptors and the moves of a value between
// the caller, the stored copy and the board's hardware.
#include "KzkSettingsTable.h"

// The accessor may be null: AccessValue then fails hardware writes and answers hardware reads with
// the default. Entries are made by Initialize and filled by SetDescriptor, and until then an index
// is refused.
CKzkSettingsTable::CKzkSettingsTable(IKzkSettingsAccessor* accessor) : m_accessor(accessor) {}

CKzkSettingsTable::~CKzkSettingsTable()
{
    FreeEntries();
}

// Only valid entries have their two buffers released. Pointer and count are reset at the end, so
// that Initialize and the destructor can both call this.
void CKzkSettingsTable::FreeEntries()
{
    if (m_entries != nullptr) {
        for (ULONG i = 0; i < m_count; ++i) {
            if (m_entries[i].valid) {
                KzkFreePool(m_entries[i].descriptor.storedBuffer);
                KzkFreePool(m_entries[i].descriptor.defaultBuffer);
            }
        }
        KzkFreePool(m_entries);
    }
    m_entries = nullptr;
    m_count = 0;
}

NTSTATUS CKzkSettingsTable::Initialize(ULONG count)
{
    // The old table goes first, so a failed allocation leaves an empty table and not the previous
    // one.
    FreeEntries();
    if (count == 0)
        return STATUS_SUCCESS;
    SIZE_T bytes = static_cast<SIZE_T>(count) * sizeof(SEntry);
    m_entries = static_cast<SEntry*>(KzkAllocatePool(bytes));
    if (m_entries == nullptr)
        return STATUS_NO_MEMORY;
    // Zeroed memory marks every entry as not valid, which keeps FreeEntries and SetDescriptor from
    // releasing garbage pointers.
    RtlZeroMemory(m_entries, bytes);
    m_count = count;
    return STATUS_SUCCESS;
}

const KzkSettingDescriptor* CKzkSettingsTable::Descriptor(ULONG index) const
{
    if (index >= m_count || !m_entries[index].valid)
        return nullptr;
    return &m_entries[index].descriptor;
}

// Stores a copy of the descriptor with buffers of its own. Both buffers are allocated and filled
// before the entry is touched, so a failure leaves the earlier descriptor in force.
NTSTATUS CKzkSettingsTable::SetDescriptor(ULONG index, const KzkSettingDescriptor* descriptor, bool withBuffers)
{
    if (descriptor == nullptr || index >= m_count)
        return STATUS_INVALID_PARAMETER;
    UCHAR* stored = nullptr;
    UCHAR* defaults = nullptr;
    ULONG size = 0;
    if (withBuffers) {
        size = descriptor->valueSize;
        if (size == 0 || descriptor->storedBuffer == nullptr || descriptor->defaultBuffer == nullptr)
            return STATUS_INVALID_PARAMETER_2;
        stored = static_cast<UCHAR*>(KzkAllocatePool(size));
        defaults = static_cast<UCHAR*>(KzkAllocatePool(size));
        // One of the two allocations may have succeeded, so both pointers are handed back.
        if (stored == nullptr || defaults == nullptr) {
            KzkFreePool(stored);
            KzkFreePool(defaults);
            return STATUS_NO_MEMORY;
        }
        RtlCopyMemory(stored, descriptor->storedBuffer, size);
        RtlCopyMemory(defaults, descriptor->defaultBuffer, size);
    }

    SEntry& entry = m_entries[index];
    if (entry.valid) {
        // A descriptor set again gives up the buffers of the one before.
        KzkFreePool(entry.descriptor.storedBuffer);
        KzkFreePool(entry.descriptor.defaultBuffer);
    }
    // This also copies the caller's buffer pointers. They are replaced below, otherwise the table
    // would later free memory that belongs to the caller.
    RtlCopyMemory(&entry.descriptor, descriptor, sizeof(entry.descriptor));
    // The caller's text may fill the whole array, so the last character is forced to zero.
    entry.descriptor.name[sizeof(entry.descriptor.name) - 1] = 0;
    entry.descriptor.unit[sizeof(entry.descriptor.unit) - 1] = 0;
    entry.descriptor.storedBuffer = stored;
    entry.descriptor.defaultBuffer = defaults;
    // Without buffers the size is stored as 0, whatever the caller gave. GetDescriptor and
    // AccessValue take 0 to mean that there are no buffers to copy.
    entry.descriptor.valueSize = size;
    entry.valid = 1;
    return STATUS_SUCCESS;
}

// For a setting with buffers the caller fills in valueSize and both buffer pointers beforehand;
// the structure is input as well as output.
NTSTATUS CKzkSettingsTable::GetDescriptor(ULONG index, KzkSettingDescriptor* descriptor)
{
    const KzkSettingDescriptor* own = Descriptor(index);
    if (own == nullptr || descriptor == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (own->valueSize == 0) {
        RtlCopyMemory(descriptor, own, sizeof(*descriptor));
        return STATUS_SUCCESS;
    }
    if (descriptor->valueSize != own->valueSize)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Saved before the structure copy overwrites them, then put back, so the caller never receives
    // the table's own pointers.
    UCHAR* stored = descriptor->storedBuffer;
    UCHAR* defaults = descriptor->defaultBuffer;
    if (stored == nullptr || defaults == nullptr)
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(descriptor, own, sizeof(*descriptor));
    descriptor->storedBuffer = stored;
    descriptor->defaultBuffer = defaults;
    RtlCopyMemory(stored, own->storedBuffer, own->valueSize);
    RtlCopyMemory(defaults, own->defaultBuffer, own->valueSize);
    return STATUS_SUCCESS;
}

// Moves one value between the caller and either the hardware or the stored copy, depending on the
// kind. The size then selects the form: a LONG or a byte buffer.
NTSTATUS CKzkSettingsTable::AccessValue(ULONG kind, ULONG index, void* buffer, ULONG size)
{
    if (index >= m_count || !m_entries[index].valid || buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    KzkSettingDescriptor& d = m_entries[index].descriptor;
    if (kind == keKzkSettingDescriptor) {
        if (size != sizeof(KzkSettingDescriptor))
            return STATUS_INVALID_PARAMETER;
        return GetDescriptor(index, static_cast<KzkSettingDescriptor*>(buffer));
    }
    // The range check lets the switch treat its default case as the stored read, so it depends on
    // the order of the enum values.
    if (kind < keKzkSettingWriteHardware || kind > keKzkSettingReadStored)
        return STATUS_INVALID_PARAMETER;

    // A size of 4 takes the LONG path. Another size must equal valueSize: a setting of 16 bytes
    // accepts 16 and refuses 8. Size 0 is refused by itself, because it would match a setting
    // without buffers.
    const bool number = size == sizeof(LONG);
    if (!number && (size == 0 || size != d.valueSize))
        return STATUS_INVALID_PARAMETER_3;
    UCHAR* bytes = static_cast<UCHAR*>(buffer);

    switch (kind) {
    case keKzkSettingWriteHardware: {
        bool written;
        if (number) {
            LONG value;
            // Copied as bytes, so the caller's buffer does not need the alignment of a LONG.
            RtlCopyMemory(&value, bytes, sizeof(value));
            written = m_accessor != nullptr && m_accessor->WriteValue(index, value, sizeof(value));
        } else {
            written = m_accessor != nullptr && m_accessor->WriteBuffer(index, bytes, size);
        }
        return written ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    case keKzkSettingReadHardware:
        if (number) {
            LONG value = 0;
            // A missing accessor or a failed read falls back to the default value, and the call
            // still returns success.
            if (m_accessor == nullptr || !m_accessor->ReadValue(index, &value))
                value = d.defaultValue;
            RtlCopyMemory(bytes, &value, sizeof(value));
        } else {
            ULONG read = size;
            // A read of fewer bytes than asked counts as failed, and the default overwrites what
            // was partly filled in.
            if (m_accessor == nullptr || !m_accessor->ReadBuffer(index, bytes, &read) || read != size)
                RtlCopyMemory(bytes, d.defaultBuffer, size);
        }
        return STATUS_SUCCESS;
    // Changes only the copy in the table; the hardware keeps its value until a write of the
    // hardware kind.
    case keKzkSettingStore:
        if (number)
            RtlCopyMemory(&d.storedValue, bytes, sizeof(LONG));
        else
            RtlCopyMemory(d.storedBuffer, bytes, size);
        return STATUS_SUCCESS;
    default:  // keKzkSettingReadStored
        if (number)
            RtlCopyMemory(bytes, &d.storedValue, sizeof(LONG));
        else
            RtlCopyMemory(bytes, d.storedBuffer, size);
        return STATUS_SUCCESS;
    }
}
