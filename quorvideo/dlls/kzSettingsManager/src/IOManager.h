// The settings store: typed values addressed by a folder path and a value name, in the
// current user's hive (per-user flag set) or the local machine's hive.
#pragma once

#include <cstddef>
#include <windows.h>

// The type code of a value; it decides the stored form and the reading back.
enum ESmValueType : DWORD
{
    keSmBool = 0,         // REG_DWORD 0 or 1; true when non-zero
    keSmChar = 1,         // REG_DWORD, sign-extended; the low byte
    keSmUChar = 2,        // REG_DWORD, zero-extended; the low byte
    keSmShort = 3,        // REG_DWORD, sign-extended; the low 16 bits
    keSmUShort = 4,       // REG_DWORD, zero-extended; the low 16 bits
    keSmLong = 5,         // REG_DWORD
    keSmULong = 6,        // REG_DWORD
    keSmInt64 = 7,        // REG_QWORD
    keSmUInt64 = 8,       // REG_QWORD
    keSmFloat = 9,        // REG_BINARY, 4 bytes
    keSmDouble = 10,      // REG_BINARY, 8 bytes
    keSmLongDouble = 11,  // REG_BINARY, the 8 bytes of its double form
    keSmGuid = 12,        // REG_BINARY, 16 bytes
    keSmString = 13,      // REG_SZ through the narrow functions, with its terminator
    keSmWideString = 14,  // REG_SZ through the wide functions, with its terminator
    keSmSetting = 15,     // REG_BINARY blob: identifier, version byte, payload
};

constexpr DWORD kSmValueTypeCount = 16;

// Values and defaults are passed by address with their sizes in bytes: the variable of
// the type's C++ type; for the texts the buffer and its size (a default's size counts its
// terminator); for settings objects the IKzSmSetting pointer itself (sizes not used).
class CIOManager
{
public:
    virtual ~CIOManager() = default;

    // The stored size in bytes (one more for a multi-string value); false, with 0 stored,
    // when the folder or the value is missing.
    virtual bool GetValueSize(LPCSTR path, LPCSTR name, size_t* size, bool perUser) = 0;
    // Reads a value, or hands out the default when it is missing (writing the default as
    // the value first when writing back is allowed and the store is told to). False
    // leaves the output untouched.
    virtual bool GetValue(LPCSTR path, LPCSTR name, ESmValueType type, void* value, size_t valueSize,
                          const void* defaultValue, size_t defaultSize, bool perUser, bool writeBack) = 0;
    virtual bool SetValue(LPCSTR path, LPCSTR name, ESmValueType type, const void* value, size_t valueSize,
                          bool perUser) = 0;
};
