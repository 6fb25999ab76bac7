// Event-log entries of the framework: the inserted string is the whole message.
#include <cstring>

#include "KzkDevice.h"
#include "KzkDriver.h"
#include "KzkString.h"

#ifndef ERROR_LOG_MAXIMUM_SIZE
#define ERROR_LOG_MAXIMUM_SIZE 240
#endif

namespace {

// Writes one entry with the text as its only insertion string, placed at the start of the
// dump-data area. The text is cut so that the entry stays within the largest size the
// error log accepts.
void WriteEntry(PVOID ioObject, NTSTATUS code, const char* text, ULONG maximumCharacters)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL || ioObject == nullptr)
        return;
    constexpr ULONG stringOffset = FIELD_OFFSET(IO_ERROR_LOG_PACKET, DumpData);
    constexpr ULONG fitting = (ERROR_LOG_MAXIMUM_SIZE - sizeof(IO_ERROR_LOG_PACKET)) / sizeof(WCHAR) - 1;
    if (maximumCharacters > fitting)
        maximumCharacters = fitting;
    WCHAR wide[260];
    ULONG length = KzkNarrowToWide(text, wide, maximumCharacters < 259 ? maximumCharacters : 259);
    ULONG stringBytes = (length + 1) * sizeof(WCHAR);
    ULONG size = sizeof(IO_ERROR_LOG_PACKET) + stringBytes;
    auto* packet = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(ioObject, static_cast<UCHAR>(size)));
    if (packet == nullptr)
        return;
    packet->ErrorCode = code;
    packet->NumberOfStrings = 1;
    packet->StringOffset = static_cast<USHORT>(stringOffset);
    packet->DumpDataSize = 0;
    std::memcpy(reinterpret_cast<PUCHAR>(packet) + stringOffset, wide, stringBytes);
    IoWriteErrorLogEntry(packet);
}

} // namespace

void KzkLogDriverEvent(PDRIVER_OBJECT driverObject, const char* text)
{
    WriteEntry(driverObject, kKzkMessageError, text, 259);
}

void CKzkDeviceBase::LogEvent(NTSTATUS code, const char* text)
{
    WriteEntry(m_baseFdo, code, text, 191);
}

CKzkFixedString<64> CKzkDeviceBase::BuildMessage(const char* text) const
{
    CKzkFixedString<64> message(m_name.GetBuffer());
    message.Append(text);
    return message;
}
