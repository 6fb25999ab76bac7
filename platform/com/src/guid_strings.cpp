// GUIDs as text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include "objbase.h"

namespace {

// 32 hex digits, 4 dashes and 2 braces, without the terminator; buffers therefore need one
// character more.
constexpr int kGuidChars = 38;
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Where each byte's two hex digits start in the text, in GUID field order.
constexpr int kHexPositions[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
constexpr int kDashPositions[4] = {9, 14, 19, 24};

// Shifting, rather than copying memory, makes the byte order the same on every host. Data4 is
// already a byte array and keeps its order.
void ToBytes(const GUID& guid, uint8_t bytes[16])
{
    // Data1..Data3 are written most significant byte first.
    bytes[0] = static_cast<uint8_t>(guid.Data1 >> 24);
    bytes[1] = static_cast<uint8_t>(guid.Data1 >> 16);
    bytes[2] = static_cast<uint8_t>(guid.Data1 >> 8);
    bytes[3] = static_cast<uint8_t>(guid.Data1);
    bytes[4] = static_cast<uint8_t>(guid.Data2 >> 8);
    bytes[5] = static_cast<uint8_t>(guid.Data2);
    bytes[6] = static_cast<uint8_t>(guid.Data3 >> 8);
    bytes[7] = static_cast<uint8_t>(guid.Data3);
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = guid.Data4[i];
}

// The exact inverse of ToBytes. The casts to uint32_t matter: a byte of 0x80 or more, promoted to
// int, would overflow when shifted left by 24.
GUID FromBytes(const uint8_t bytes[16])
{
    GUID guid{};
    guid.Data1 = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                 (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    guid.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = bytes[8 + i];
    return guid;
}

// Returns -1 for a character that is no hex digit, which ParseGuid tests before it combines two
// digits.
int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Parses exactly the braced form followed by the terminator. Reads stop at the first
// terminator, so a short text is never read past its end.
bool ParseGuid(LPCOLESTR text, GUID* guid)
{
    int length = 0;
    // The count may reach 39, one more than allowed; that is how text with anything after the
    // closing brace is told from a text of exactly 38 characters.
    while (length <= kGuidChars && text[length] != 0)
        ++length;
    // The length is tested first, since the fixed positions read from here on exist only in a text
    // of full length.
    if (length != kGuidChars || text[0] != u'{' || text[kGuidChars - 1] != u'}')
        return false;
    for (int dash : kDashPositions) {
        if (text[dash] != u'-')
            return false;
    }
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        const int high = HexValue(text[kHexPositions[i]]);
        const int low = HexValue(text[kHexPositions[i] + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>((high << 4) | low);
    }
    *guid = FromBytes(bytes);
    return true;
}

// On success the caller owns the string and frees it with CoTaskMemFree. When memory runs out the
// caller's pointer is left null.
HRESULT AllocatedString(REFGUID guid, LPOLESTR* text)
{
    if (!text)
        return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
    if (!*text)
        return E_OUTOFMEMORY;
    StringFromGUID2(guid, *text, kGuidChars + 1);
    return S_OK;
}

// The two public parsers differ only in the error for malformed text, which they pass in. In that
// case the caller's GUID is left unwritten.
HRESULT GuidFromString(LPCOLESTR text, GUID* guid, HRESULT malformed)
{
    if (!guid)
        return E_INVALIDARG;
    if (!text) {
        *guid = GUID_NULL;
        return S_OK;
    }
    GUID parsed;
    if (!ParseGuid(text, &parsed))
        return malformed;
    *guid = parsed;
    return S_OK;
}

} // namespace

int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR buffer, int maxChars)
{
    // A buffer that is too small is refused before anything is written to it, so no partial text
    // appears.
    if (!buffer || maxChars < kGuidChars + 1)
        return 0;
    uint8_t bytes[16];
    ToBytes(guid, bytes);
    buffer[0] = u'{';
    for (int dash : kDashPositions)
        buffer[dash] = u'-';
    // For IID_IUnknown, byte 8 is 0xC0: its position is 20, so 'C' goes to index 20 and '0' to
    // index 21, right after the dash at 19.
    for (int i = 0; i < 16; ++i) {
        buffer[kHexPositions[i]] = kHexDigits[bytes[i] >> 4];
        buffer[kHexPositions[i] + 1] = kHexDigits[bytes[i] & 0xF];
    }
    buffer[kGuidChars - 1] = u'}';
    buffer[kGuidChars] = 0;
    return kGuidChars + 1;
}

HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text)
{
    return AllocatedString(clsid, text);
}

HRESULT WINAPI StringFromIID(REFIID iid, LPOLESTR* text)
{
    return AllocatedString(iid, text);
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    // No ProgID lookup: anything but the braced form is a bad class string.
    return GuidFromString(text, clsid, CO_E_CLASSSTRING);
}

HRESULT WINAPI IIDFromString(LPCOLESTR text, LPIID iid)
{
    return GuidFromString(text, iid, E_INVALIDARG);
}
