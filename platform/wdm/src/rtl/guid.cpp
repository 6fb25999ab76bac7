// GUIDs in their registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <cstdio>

#include "ke/irql.h"
#include "rtl/rtl_internal.h"

namespace {

// Converts GUIDs to and from a fixed text of 38 characters: 32 hex digits, 4 dashes and 2 braces.
// Formatting produces narrow text on the stack and widens it into a pool buffer that the caller
// then owns. Parsing checks length and punctuation first, which is what lets ReadHex index the
// text without bounds checks of its own.
constexpr size_t kGuidChars = 38;

int HexValue(WCHAR c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads count hex digits at text[at]; false when one is not a digit.
bool ReadHex(std::u16string_view text, size_t at, size_t count, ULONG64* value)
{
    // With at most 8 digits per call the value stays within 32 bits. For "1F" the result goes from
    // 1 to 1 * 16 + 15 = 31.
    ULONG64 result = 0;
    for (size_t i = 0; i < count; ++i) {
        const int digit = HexValue(text[at + i]);
        if (digit < 0)
            return false;
        result = result << 4 | static_cast<ULONG64>(digit);
    }
    *value = result;
    return true;
}

} // namespace

NTSTATUS NTAPI RtlStringFromGUID(REFGUID guid, PUNICODE_STRING guidString)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "RtlStringFromGUID", "allocating paged pool");
    char text[kGuidChars + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    const SIZE_T bytes = (kGuidChars + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kzwdm::kStringTag));
    if (!buffer)
        return STATUS_NO_MEMORY;
    // The loop runs through index 38 so that the terminator is widened too; Length leaves it out
    // and MaximumLength counts it.
    for (size_t i = 0; i <= kGuidChars; ++i)
        buffer[i] = static_cast<WCHAR>(text[i]);
    guidString->Buffer = buffer;
    guidString->Length = static_cast<USHORT>(kGuidChars * sizeof(WCHAR));
    guidString->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlGUIDFromString(PCUNICODE_STRING guidString, GUID* guid)
{
    const auto text = kzwdm::View(guidString);
    if (!guid || text.size() != kGuidChars || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-')
        return STATUS_INVALID_PARAMETER;
    ULONG64 data1, data2, data3, bytes[8];
    if (!ReadHex(text, 1, 8, &data1) || !ReadHex(text, 10, 4, &data2) || !ReadHex(text, 15, 4, &data3))
        return STATUS_INVALID_PARAMETER;
    // Each entry is the position of a two-digit byte; the step from 22 to 25 jumps the dash at 24.
    static constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < 8; ++i)
        if (!ReadHex(text, kByteAt[i], 2, &bytes[i]))
            return STATUS_INVALID_PARAMETER;
    // The output is written only after every field has parsed, so a malformed text leaves the
    // caller's GUID unchanged.
    guid->Data1 = static_cast<uint32_t>(data1);
    guid->Data2 = static_cast<uint16_t>(data2);
    guid->Data3 = static_cast<uint16_t>(data3);
    for (size_t i = 0; i < 8; ++i)
        guid->Data4[i] = static_cast<uint8_t>(bytes[i]);
    return STATUS_SUCCESS;
}
