// The event log: entries that drivers allocate, fill and write, kept for the machine's
// readers with their strings and dump data read within the entry's bounds.
#include <algorithm>
#include <cstring>

#include "io/io_internal.h"
#include "kzwdm/machine.h"

namespace {

// Precedes every entry handed to a driver.
struct EntryHeader {
    PVOID ioObject; // referenced until the entry is written or freed
    // Bytes of packet after the header, at least sizeof(IO_ERROR_LOG_PACKET); Capture uses it as
    // the limit for its reads.
    ULONG size;
    // Holds kEntryMagic from allocation until Release zeroes it.
    ULONG magic;
};
constexpr ULONG kEntryMagic = 0x4C727245; // "ErrL"
// The distance from header to packet, rounded up to 16 so that the packet keeps 16-byte alignment.
// IoAllocateErrorLogEntry adds it and HeaderOf subtracts it.
constexpr SIZE_T kHeaderSize = (sizeof(EntryHeader) + 15) & ~static_cast<SIZE_T>(15);
constexpr ULONG kLogTag = KZ_POOL_TAG('I', 'o', 'E', 'l');
constexpr size_t kMaximumKeptEntries = 4096;

// Allocated once and never destroyed, as is the log itself, so both can still be used while other
// static objects are torn down at exit.
std::mutex& LogLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<KzEventLogEntry>& Log()
{
    static auto* log = new std::vector<KzEventLogEntry>;
    return *log;
}

// Steps back from the driver's pointer to the header, so it must get the exact pointer that
// IoAllocateErrorLogEntry returned.
EntryHeader* HeaderOf(PVOID entry)
{
    auto* header = reinterpret_cast<EntryHeader*>(static_cast<char*>(entry) - kHeaderSize);
    ASSERTMSG("error-log entry not allocated by IoAllocateErrorLogEntry", header->magic == kEntryMagic);
    return header;
}

// Ends the entry for both the write and the free path; neither the header nor the packet may be
// touched afterwards.
void Release(EntryHeader* header)
{
    ObDereferenceObject(header->ioObject);
    header->magic = 0;
    ExFreePoolWithTag(header, kLogTag);
}

// The entry as the log keeps it; offsets and sizes from the packet are checked against
// the entry's own size.
KzEventLogEntry Capture(const EntryHeader* header, const IO_ERROR_LOG_PACKET* packet)
{
    KzEventLogEntry entry;
    entry.errorCode = packet->ErrorCode;
    entry.finalStatus = packet->FinalStatus;
    entry.uniqueErrorValue = packet->UniqueErrorValue;
    entry.sequenceNumber = packet->SequenceNumber;
    entry.ioControlCode = packet->IoControlCode;
    entry.majorFunctionCode = packet->MajorFunctionCode;
    entry.retryCount = packet->RetryCount;
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
    const size_t size = header->size;
    const size_t dumpOffset = offsetof(IO_ERROR_LOG_PACKET, DumpData);
    // The inner min keeps the subtraction from wrapping below zero. If the dump data began at 40
    // in a 60-byte entry, a claimed size of 100 would be cut to 20.
    const size_t dumpSize = std::min<size_t>(packet->DumpDataSize, size - std::min(size, dumpOffset));
    entry.dumpData.assign(bytes + dumpOffset, bytes + dumpOffset + dumpSize);
    size_t offset = packet->StringOffset;
    // StringOffset counts bytes from the start of the packet, and a string is begun only if a
    // whole character still fits.
    for (USHORT i = 0; i < packet->NumberOfStrings && offset + sizeof(WCHAR) <= size; ++i) {
        std::u16string text;
        bool terminated = false;
        for (; offset + sizeof(WCHAR) <= size; offset += sizeof(WCHAR)) {
            char16_t c;
            // Copied bytewise because the offset comes from the driver and may be odd.
            std::memcpy(&c, bytes + offset, sizeof c);
            if (c == 0) {
                // The break skips the loop's own step, so the terminator is passed here and the
                // next string starts right after it.
                offset += sizeof(WCHAR);
                terminated = true;
                break;
            }
            text.push_back(c);
        }
        // Text that runs into the end of the entry is still kept, but it is the last string read.
        entry.strings.push_back(std::move(text));
        if (!terminated)
            break;
    }
    if (kzwdm::io::IsDeviceObject(header->ioObject)) {
        auto* device = static_cast<PDEVICE_OBJECT>(header->ioObject);
        entry.source = kzwdm::io::ServiceNameOf(device->DriverObject);
        entry.ioObject = kzwdm::io::Ext(device)->name;
    } else {
        // Allocation admits device and driver objects only, so whatever is not a device can be
        // cast to a driver.
        auto* driver = static_cast<PDRIVER_OBJECT>(header->ioObject);
        entry.source = kzwdm::io::ServiceNameOf(driver);
        entry.ioObject = kzwdm::io::ToU16(&driver->DriverName);
    }
    return entry;
}

} // namespace

namespace kzwdm::io {

void ClearEventLog()
{
    std::lock_guard<std::mutex> lock(LogLock());
    Log().clear();
}

} // namespace kzwdm::io

PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateErrorLogEntry");
    if (!IoObject || (!kzwdm::io::IsDeviceObject(IoObject) && !kzwdm::io::IsDriverObject(IoObject)))
        return nullptr;
    if (EntrySize > ERROR_LOG_MAXIMUM_SIZE)
        return nullptr;
    // Room for the whole packet even when the caller asked for less.
    const ULONG size = std::max<ULONG>(EntrySize, sizeof(IO_ERROR_LOG_PACKET));
    auto* header = static_cast<EntryHeader*>(ExAllocatePoolWithTag(NonPagedPool, kHeaderSize + size, kLogTag));
    if (!header)
        return nullptr;
    // Fields the driver leaves alone read as zero in Capture, which means no strings and no dump
    // data.
    std::memset(header, 0, kHeaderSize + size);
    header->ioObject = IoObject;
    header->size = size;
    header->magic = kEntryMagic;
    // Keeps the object alive so that Capture can still read its names when the entry is written;
    // Release drops the reference.
    ObReferenceObject(IoObject);
    return reinterpret_cast<char*>(header) + kHeaderSize;
}

void IoFreeErrorLogEntry(PVOID ElEntry)
{
    // Discards the entry without logging it.
    Release(HeaderOf(ElEntry));
}

void IoWriteErrorLogEntry(PVOID ElEntry)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoWriteErrorLogEntry");
    EntryHeader* header = HeaderOf(ElEntry);
    // Everything is copied out before Release, which frees the packet and may drop the last
    // reference to the object that supplied the names.
    KzEventLogEntry entry = Capture(header, static_cast<const IO_ERROR_LOG_PACKET*>(ElEntry));
    Release(header);
    std::lock_guard<std::mutex> lock(LogLock());
    // At the limit the newest entry is dropped and the older ones stay.
    if (Log().size() < kMaximumKeptEntries)
        Log().push_back(std::move(entry));
}

std::vector<KzEventLogEntry> KzEventLogRead()
{
    std::lock_guard<std::mutex> lock(LogLock());
    // The copy is made under the lock, so the reader's list does not change with later writes.
    return Log();
}

void KzEventLogClear()
{
    kzwdm::io::ClearEventLog();
}
