// The named settings table of a board: entries with a 112-byte descriptor (name, unit,
// range, steps, stored and default values) whose value is a 4-byte number or a byte
// buffer of a fixed size. Values move between the caller, the stored copy and the
// hardware; the hardware side is the board's settings accessor, which applies or reads
// each entry.
//
// The table has no lock: the board calls it from its control-code handlers (under the
// device mutex) and from its own start-up code.
#pragma once

#include <wdm.h>

#include "KzkPool.h"

// The descriptor of a setting, copied to and from callers in this form.
struct KzkSettingDescriptor {
    char name[32];  // terminated
    char unit[32];  // terminated
    LONG minimum;
    LONG maximum;
    LONG firstStep;   // 16.16
    LONG secondStep;  // 16.16
    LONG storedValue;   // 4-byte settings
    LONG defaultValue;  // 4-byte settings
    UCHAR* storedBuffer;   // buffer settings (the table owns its entries' buffers)
    UCHAR* defaultBuffer;  // buffer settings
    ULONG valueSize;       // bytes; 0 for a 4-byte setting
    ULONG reserved;        // 0
};
static_assert(sizeof(KzkSettingDescriptor) == 112, "setting descriptor");
static_assert(offsetof(KzkSettingDescriptor, unit) == 32, "setting descriptor");
static_assert(offsetof(KzkSettingDescriptor, minimum) == 64, "setting descriptor");
static_assert(offsetof(KzkSettingDescriptor, maximum) == 68, "setting descriptor");
static_assert(offsetof(KzkSettingDescriptor, firstStep) == 72, "setting descriptor");
static_assert(offsetof(KzkSettingDescriptor, secondStep) == 76, "setting descriptor");
static_assert(offsetof(KzkSettingDescriptor, storedValue) == 80, "setting descriptor");
static_assert(offsetof(KzkSettingDescriptor, defaultValue) == 84, "setting descriptor");
static_assert(offsetof(KzkSettingDescriptor, storedBuffer) == 88, "setting descriptor");
static_assert(offsetof(KzkSettingDescriptor, defaultBuffer) == 96, "setting descriptor");
static_assert(offsetof(KzkSettingDescriptor, valueSize) == 104, "setting descriptor");

// The board object that moves a setting to and from the hardware. false means the
// hardware access failed.
class IKzkSettingsAccessor {
public:
    virtual bool ReadValue(ULONG entry, LONG* value) = 0;
    virtual bool WriteValue(ULONG entry, LONG value, ULONG size) = 0;
    // size: in, the buffer's size; out, the bytes read.
    virtual bool ReadBuffer(ULONG entry, UCHAR* buffer, ULONG* size) = 0;
    virtual bool WriteBuffer(ULONG entry, const UCHAR* buffer, ULONG size) = 0;

protected:
    ~IKzkSettingsAccessor() = default;
};

// What AccessValue does.
enum EKzkSettingAccess : ULONG {
    keKzkSettingWriteHardware = 1,  // to the hardware; the stored value is kept
    keKzkSettingReadHardware = 2,   // from the hardware; the default when that fails
    keKzkSettingStore = 3,          // the stored value, without the hardware
    keKzkSettingReadStored = 4,     // the stored value
    keKzkSettingDescriptor = 5,     // the descriptor (a buffer of 112 bytes)
};

class CKzkSettingsTable : public CKzkPoolObject {
public:
    // The accessor is the board's object; the table does not own it.
    explicit CKzkSettingsTable(IKzkSettingsAccessor* accessor);
    // Frees the buffers of every valid entry, then the entries.
    ~CKzkSettingsTable() override;
    CKzkSettingsTable(const CKzkSettingsTable&) = delete;
    CKzkSettingsTable& operator=(const CKzkSettingsTable&) = delete;

    // count cleared (invalid) entries; STATUS_NO_MEMORY when they cannot be allocated.
    // A table that has entries already gives them up first.
    NTSTATUS Initialize(ULONG count);

    // Copies the descriptor into the entry and makes it valid (the name and unit are kept
    // terminated). Without buffers it is a 4-byte setting. With buffers the value size
    // must not be 0 and both of the caller's buffers must be there
    // (STATUS_INVALID_PARAMETER_2); the table copies them into buffers of its own
    // (STATUS_NO_MEMORY when either cannot be allocated; the entry stays as it was).
    // STATUS_INVALID_PARAMETER for an index beyond the count or a null descriptor.
    NTSTATUS SetDescriptor(ULONG index, const KzkSettingDescriptor* descriptor, bool withBuffers);

    // STATUS_INVALID_PARAMETER for an invalid entry or a null descriptor. A buffer setting
    // needs the caller's descriptor to announce the same value size
    // (STATUS_INVALID_DEVICE_REQUEST) and to bring its two buffers
    // (STATUS_INVALID_PARAMETER); the 112 bytes are copied with the caller's buffer
    // pointers kept, then the stored and default values are copied into them.
    NTSTATUS GetDescriptor(ULONG index, KzkSettingDescriptor* descriptor);

    // One access of an EKzkSettingAccess kind; a size of 4 is a 4-byte value, any other
    // size a buffer value of the entry's value size (STATUS_INVALID_PARAMETER_3 otherwise,
    // and for size 0). STATUS_INVALID_PARAMETER for an index beyond the count, an invalid
    // entry, a null buffer or an unknown kind. A failed hardware read is no error: the
    // default value answers.
    virtual NTSTATUS AccessValue(ULONG kind, ULONG index, void* buffer, ULONG size);

    ULONG Count() const { return m_count; }
    // The entry's descriptor, or null for an index beyond the count or an invalid entry.
    const KzkSettingDescriptor* Descriptor(ULONG index) const;

private:
    struct SEntry {
        KzkSettingDescriptor descriptor;
        UCHAR valid;
    };
    void FreeEntries();

    SEntry* m_entries = nullptr;
    IKzkSettingsAccessor* m_accessor;
    ULONG m_count = 0;
};
