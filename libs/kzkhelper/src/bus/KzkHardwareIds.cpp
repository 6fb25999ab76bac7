// Hardware IDs of a board: the PDO's hardware-ID property in ANSI, the parsing of PCI and
// USB style IDs, and PnP requests through the device stack (one access to the PCI
// configuration space among them).
#include <cstring>

#include "KzkBusBuild.h"
#include "KzkBusDevice.h"

namespace {

// The video bus reads the property once into a buffer of a fixed size and converts its
// first string to ANSI, within the fixed size and the caller's buffer.
constexpr ULONG kVideoBusHardwareIdSize = 293;

// The property is read into kVideoBusHardwareIdSize bytes, room for 146 wide characters; a longer
// one fails and leaves buffer and size untouched. The caller has already ruled out a null buffer
// and a bufferSize of 0, which the write to buffer[0] relies on.
NTSTATUS GetFixedHardwareId(PDEVICE_OBJECT pdo, ULONG bufferSize, char* buffer, ULONG* size)
{
    auto* wide = static_cast<WCHAR*>(KzkAllocatePagedPool(kVideoBusHardwareIdSize));
    if (wide == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG length = 0;
    NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, kVideoBusHardwareIdSize, wide, &length);
    if (NT_SUCCESS(status)) {
        const ULONG maximum = bufferSize < kVideoBusHardwareIdSize ? bufferSize : kVideoBusHardwareIdSize;
        ULONG characters = 0;
        const ULONG available = (length < kVideoBusHardwareIdSize ? length : kVideoBusHardwareIdSize) / sizeof(WCHAR);
        while (characters < available && wide[characters] != 0 && characters + 1 < maximum)
            ++characters;
        UNICODE_STRING source;
        source.Buffer = wide;
        source.Length = static_cast<USHORT>(characters * sizeof(WCHAR));
        source.MaximumLength = source.Length;
        ANSI_STRING target;
        target.Buffer = buffer;
        target.Length = 0;
        target.MaximumLength = static_cast<USHORT>(maximum);
        // FALSE makes the conversion write into the caller's buffer instead of allocating one. If
        // it fails, the caller gets an empty string and a size of 0, while the returned status is
        // still that of the property read.
        if (NT_SUCCESS(RtlUnicodeStringToAnsiString(&target, &source, FALSE)) && target.Length < maximum)
            buffer[target.Length] = 0;
        else
            buffer[0] = 0;
        if (size != nullptr)
            *size = buffer[0] != 0 ? target.Length : 0;
    }
    KzkFreePool(wide);
    return status;
}

}  // namespace

// A bufferSize of 0 asks for the size, and *size is then the length in bytes of the whole wide
// property. With a buffer, *size is the number of characters in the first string, without its
// ending zero.
NTSTATUS CKzkBusDevice::GetHardwareId(PDEVICE_OBJECT pdo, ULONG bufferSize, char* buffer, ULONG* size)
{
    if (pdo == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    if (bufferSize == 0) {
        ULONG length = 0;
        NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 0, nullptr, &length);
        // A query with no buffer is expected to end this way, with the needed length filled in.
        if (status == STATUS_BUFFER_TOO_SMALL)
            status = STATUS_SUCCESS;
        if (size != nullptr)
            *size = length;
        return status;
    }
    if (buffer == nullptr)
        return STATUS_INVALID_PARAMETER_3;
    if (KzkGetBusBuild() == keKzkBusBuildVideo)
        return GetFixedHardwareId(pdo, bufferSize, buffer, size);
    // The wide copy gets as many bytes as the caller's buffer, so bufferSize must cover the whole
    // wide property. A property of 80 bytes fails with a bufferSize of 40, even if its first
    // string would fit there in ANSI.
    auto* wide = static_cast<WCHAR*>(KzkAllocatePagedPool(bufferSize));
    if (wide == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG length = 0;
    NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, bufferSize, wide, &length);
    if (NT_SUCCESS(status)) {
        // The first string, within what was read and what the caller's buffer holds.
        ULONG available = (length < bufferSize ? length : bufferSize) / sizeof(WCHAR);
        ULONG i = 0;
        for (; i < available && i + 1 < bufferSize && wide[i] != 0; ++i)
            buffer[i] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
        buffer[i] = 0;
        if (size != nullptr)
            *size = i;
    }
    KzkFreePool(wide);
    return status;
}

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The character must have passed IsHexDigit, since whatever is not 0-9 or a-f is computed as A-F.
ULONG HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<ULONG>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<ULONG>(c - 'a' + 10);
    return static_cast<ULONG>(c - 'A' + 10);
}

// The text after the first occurrence of the key, or null.
const char* After(const char* text, const char* key)
{
    const char* found = std::strstr(text, key);
    return found != nullptr ? found + std::strlen(key) : nullptr;
}

// The value after the first key found (of one or two spellings), written when found.
void ParseField(const char* text, const char* key, const char* otherKey, USHORT* out, bool highHalf = false)
{
    const char* value = After(text, key);
    if (value == nullptr && otherKey != nullptr)
        value = After(text, otherKey);
    if (value == nullptr || out == nullptr)
        return;
    // The number ends at the first character that is no hex digit, such as the '&' between fields.
    // SUBSYS_12345678 gives 0x1234 as the high half and 0x5678 as the low one; a key without
    // digits after it gives 0xFFFF.
    ULONG number = KzkParseHexNumber(value);
    *out = static_cast<USHORT>(highHalf ? number >> 16 : number & 0xFFFF);
}

} // namespace

// 0xFFFFFFFF reports null text, no digits or a number over 32 bits. The text FFFFFFFF gives the
// same value.
ULONG KzkParseHexNumber(const char* text)
{
    if (text == nullptr)
        return 0xFFFFFFFFu;
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text == '+' || *text == '-')
        ++text;
    // The prefix is skipped only when a digit follows it, so a bare "0x" reads as 0 and stops at
    // the x.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && IsHexDigit(text[2]))
        text += 2;
    if (!IsHexDigit(*text))
        return 0xFFFFFFFFu;
    ULONG value = 0;
    for (; IsHexDigit(*text); ++text) {
        // One more digit would not fit in 32 bits.
        if (value > 0x0FFFFFFFu)
            return 0xFFFFFFFFu;
        value = (value << 4) | HexValue(*text);
    }
    return value;
}

// A missing field leaves its output as it was and the status is still success, so callers set
// defaults first. Null outputs are skipped.
NTSTATUS KzkParseDeviceIds(const char* text, USHORT* vendor, USHORT* device, USHORT* third, USHORT* fourth)
{
    if (text == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    if (std::strstr(text, "PCI") != nullptr) {
        ParseField(text, "VEN_", nullptr, vendor);
        ParseField(text, "DEV_", nullptr, device);
        ParseField(text, "SUBSYS_", nullptr, third, true);
        ParseField(text, "SUBSYS_", nullptr, fourth);
        return STATUS_SUCCESS;
    }
    ParseField(text, "Vid_", "VID_", vendor);
    ParseField(text, "Pid_", "PID_", device);
    ParseField(text, "Rev_", "REV_", third);
    if (fourth != nullptr)
        *fourth = 0;
    return STATUS_SUCCESS;
}

// Writes instead when read is false. Each call moves 4 bytes, so buffer must hold that many.
NTSTATUS KzkReadPciConfig(PDEVICE_OBJECT pdo, PVOID buffer, ULONG offset, bool read)
{
    if (pdo == nullptr || buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    if (top == nullptr)
        return STATUS_INVALID_PARAMETER;
    IO_STACK_LOCATION request{};
    request.MinorFunction = read ? IRP_MN_READ_CONFIG : IRP_MN_WRITE_CONFIG;
    request.Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
    request.Parameters.ReadWriteConfig.Buffer = buffer;
    request.Parameters.ReadWriteConfig.Offset = offset;
    request.Parameters.ReadWriteConfig.Length = 4;
    NTSTATUS status = KzkSendPnpRequest(top, &request);
    // Gives back the reference that IoGetAttachedDeviceReference took on the top of the stack.
    ObDereferenceObject(top);
    return status;
}

// Must be called at PASSIVE_LEVEL. Of the request, only the minor function and the parameters are
// used.
NTSTATUS KzkSendPnpRequest(PDEVICE_OBJECT top, const IO_STACK_LOCATION* request)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK result;
    result.Status = STATUS_NOT_SUPPORTED;
    result.Information = 0;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &result);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = request->MinorFunction;
    next->Parameters = request->Parameters;
    // A PnP request starts out as not supported, so the sender sees this status if no driver in
    // the stack handles it.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    NTSTATUS status = IoCallDriver(top, irp);
    // The event and the result block are on this stack, so the wait has no timeout and cannot be
    // cut short. The I/O manager frees the IRP on completion, so it is not touched after
    // IoCallDriver.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = result.Status;
    }
    return status;
}
