// Driver objects: their default dispatch routine, extensions and names.
#include <cstring>
#include <mutex>

#include "io/io_internal.h"

namespace {

// The driver object, its extension record and the client extensions, in one body.
struct DriverExtensionEntry {
    // The list runs newest first. Walks and inserts hold g_extensionLock, except the final
    // teardown in DeleteDriverBody.
    DriverExtensionEntry* next;
    // Compared by address alone and never dereferenced; one driver holds at most one entry per
    // value.
    PVOID clientId;
    // Bytes the client asked for, without this header and its padding.
    SIZE_T size;
    // the extension follows, 16-byte aligned
};

// The DRIVER_OBJECT has to stay the first member: the extension calls cast a PDRIVER_OBJECT
// straight to a DriverBody.
struct DriverBody {
    DRIVER_OBJECT driver;
    DRIVER_EXTENSION extension;
    DriverExtensionEntry* clientExtensions;
    WCHAR names[2][64]; // "\Driver\<name>" and "<name>"
};

// Client extensions live exactly as long as the driver object, so a pointer handed out for one
// dies here.
void DeleteDriverBody(PVOID object)
{
    auto* body = static_cast<DriverBody*>(object);
    for (DriverExtensionEntry* e = body->clientExtensions; e;) {
        // The link has to be read before the entry holding it is freed.
        DriverExtensionEntry* next = e->next;
        ExFreePool(e);
        e = next;
    }
}

// The address of this object is what marks a driver object: the type checks below compare against
// it.
OBJECT_TYPE g_driverType = {"Driver", DeleteDriverBody};

POBJECT_TYPE g_driverTypePointer = &g_driverType;

std::mutex g_extensionLock;

// Rounds the header up to a multiple of 16. With 8-byte pointers it takes 24 bytes, and (24 + 15)
// & ~15 gives 32.
constexpr SIZE_T kExtensionOffset = (sizeof(DriverExtensionEntry) + 15) & ~static_cast<SIZE_T>(15);

// The system's handler for every major function a driver leaves alone.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The constant is returned instead of reading the status back, because the IRP may already be
    // freed once it is completed.
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Text beyond 63 characters is cut to leave room for the terminator. Length leaves the terminator
// out and MaximumLength counts it: "abc" gives 6 and 8.
void SetName(WCHAR* buffer, std::u16string_view text, PUNICODE_STRING s)
{
    const size_t n = std::min<size_t>(text.size(), 63);
    std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    s->Buffer = buffer;
    s->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    s->MaximumLength = static_cast<USHORT>((n + 1) * sizeof(WCHAR));
}

} // namespace

POBJECT_TYPE* IoDriverObjectType = &g_driverTypePointer;

namespace kzwdm::io {

PDRIVER_OBJECT CreateDriverObject(std::u16string_view serviceName)
{
    PVOID object = nullptr;
    if (!NT_SUCCESS(KzObCreateObject(&g_driverType, sizeof(DriverBody), &object)))
        return nullptr;
    // clientExtensions is not set below, so the empty list depends on the new body being zeroed.
    auto* body = static_cast<DriverBody*>(object);
    PDRIVER_OBJECT driver = &body->driver;
    driver->Type = IO_TYPE_DRIVER;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = &body->extension;
    body->extension.DriverObject = driver;
    // The prefix takes 8 of the 63 characters, which leaves 55 for the service name here, while
    // ServiceKeyName can hold 63.
    SetName(body->names[0], u"\\Driver\\" + std::u16string(serviceName), &driver->DriverName);
    SetName(body->names[1], serviceName, &body->extension.ServiceKeyName);
    // With the whole table filled, IofCallDriver can call through it without a null check.
    for (PDRIVER_DISPATCH& routine : driver->MajorFunction)
        routine = InvalidDeviceRequest;
    return driver;
}

void DeleteDriverObject(PDRIVER_OBJECT driver)
{
    ObDereferenceObject(driver);
}

bool IsDriverObject(PVOID object)
{
    return object && KzObGetObjectType(object) == &g_driverType;
}

std::string ServiceNameOf(PDRIVER_OBJECT driver)
{
    if (!driver || !driver->DriverExtension)
        return {};
    return U16ToUtf8(ToU16(&driver->DriverExtension->ServiceKeyName));
}

} // namespace kzwdm::io

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                         ULONG DriverObjectExtensionSize, PVOID* DriverObjectExtension)
{
    // Checked first because the next step already writes through it; later failures leave the
    // caller with null.
    if (!DriverObjectExtension)
        return STATUS_INVALID_PARAMETER_4;
    *DriverObjectExtension = nullptr;
    if (!DriverObject || KzObGetObjectType(DriverObject) != &g_driverType)
        return STATUS_INVALID_PARAMETER_1;
    auto* body = reinterpret_cast<DriverBody*>(DriverObject);
    // Allocated and filled before the lock is taken, which keeps the locked part short; a
    // duplicate id then costs a free.
    auto* entry = static_cast<DriverExtensionEntry*>(
        ExAllocatePoolWithTag(NonPagedPool, kExtensionOffset + DriverObjectExtensionSize, kzwdm::io::kIoTag));
    if (!entry)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(entry, 0, kExtensionOffset + DriverObjectExtensionSize);
    entry->clientId = ClientIdentificationAddress;
    entry->size = DriverObjectExtensionSize;
    {
        // The search and the insert share one hold of the lock, so two callers with the same id
        // cannot both add an entry.
        std::lock_guard<std::mutex> lock(g_extensionLock);
        for (DriverExtensionEntry* e = body->clientExtensions; e; e = e->next) {
            if (e->clientId == ClientIdentificationAddress) {
                ExFreePool(entry);
                return STATUS_OBJECT_NAME_COLLISION;
            }
        }
        entry->next = body->clientExtensions;
        body->clientExtensions = entry;
    }
    *DriverObjectExtension = reinterpret_cast<char*>(entry) + kExtensionOffset;
    return STATUS_SUCCESS;
}

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress)
{
    if (!DriverObject || KzObGetObjectType(DriverObject) != &g_driverType)
        return nullptr;
    auto* body = reinterpret_cast<DriverBody*>(DriverObject);
    // The returned pointer stays usable after the lock is dropped, since entries leave the list
    // only when the driver object is deleted.
    std::lock_guard<std::mutex> lock(g_extensionLock);
    for (DriverExtensionEntry* e = body->clientExtensions; e; e = e->next)
        if (e->clientId == ClientIdentificationAddress)
            return reinterpret_cast<char*>(e) + kExtensionOffset;
    return nullptr;
}
