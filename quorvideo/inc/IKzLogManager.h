// The logging sink of every module. No deliverable serves the log manager class; the
// central manager creates it by class identifier when one is registered, and a process
// without one logs nothing.
//
// Binary contract that every call site relies on:
// - the byte right after the interface's table pointer is the enable flag (log only when
//   it is 1); the byte after it, when 0 while logging is enabled, lets named threads carry
//   their own debugger names;
// - GetLogBuffer returns a text area of 256 bytes (or null); the caller writes at most 255
//   narrow or 127 wide characters, or exactly 256 bytes, or 184 bytes and the two trace
//   values, and completes the line by storing 255 in the 32-bit word 192 bytes before the
//   text. Nothing is released.
#pragma once

#include <unknwn.h>

// The log manager class. {47D71890-DE2F-4B5A-AE6E-A3D7E7BB76F7}
KZ_DEFINE_GUID(CLSID_KzLogManager, 0x47D71890, 0xDE2F, 0x4B5A, 0xAE, 0x6E, 0xA3, 0xD7, 0xE7, 0xBB, 0x76, 0xF7);
// {C097ECB5-EBDD-437B-8D1D-0E24DE5587BF}
KZ_DEFINE_GUID(IID_IKzLogManager, 0xC097ECB5, 0xEBDD, 0x437B, 0x8D, 0x1D, 0x0E, 0x24, 0xDE, 0x55, 0x87, 0xBF);

// Layout of one log record around the text area that GetLogBuffer hands out.
#define KZ_LOG_TEXT_BYTES 256
#define KZ_LOG_TEXT_CHARS 255
#define KZ_LOG_TEXT_WCHARS 127
#define KZ_LOG_TRACE_TEXT_BYTES 184
#define KZ_LOG_COMPLETION_OFFSET 192
#define KZ_LOG_RECORD_COMPLETE 255

// Levels of a line: ordinary lines and detailed traces.
#define KZ_LOG_LEVEL_NORMAL 1
#define KZ_LOG_LEVEL_DETAILED 5

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzLogManager : public IUnknown
{
    // A text area of at least 256 bytes for one line, or null. moduleId: the module's
    // number; area 1..22; category one bit of 1..512; level 1 or 5; sourceFile and
    // function (class and method, may be empty) as text; reserved is always 1.
    STDMETHOD_(LPVOID, GetLogBuffer)(DWORD moduleId, DWORD area, DWORD category, DWORD level, LPCSTR sourceFile,
                                     INT line, LPCSTR function, DWORD reserved) PURE;
    // Two values that a trace line stores in bytes 184 to 191 of its text area.
    STDMETHOD_(void, GetTraceValues)(DWORD* first, DWORD* second) PURE;
    // TRUE when a line with these arguments would be kept.
    STDMETHOD_(BOOL, IsLogEnabled)(DWORD moduleId, DWORD area, DWORD category, DWORD level) PURE;

    // The two bytes that follow the table pointer; declared here so that every
    // implementation has them in place.
    BYTE m_bLogEnabled = 0;
    BYTE m_bBaseThreadNamesOnly = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The enable byte as call sites read it: the byte after the object's table pointer.
inline BYTE KzLogManagerEnableByte(const IKzLogManager* logManager)
{
    return reinterpret_cast<const volatile BYTE*>(logManager)[sizeof(void*)];
}

// The byte after the enable byte.
inline BYTE KzLogManagerThreadNameByte(const IKzLogManager* logManager)
{
    return reinterpret_cast<const volatile BYTE*>(logManager)[sizeof(void*) + 1];
}

// Completes a line written into a text area: 255 in the word 192 bytes before it.
inline void KzCompleteLogRecord(void* text)
{
    *reinterpret_cast<volatile DWORD*>(static_cast<BYTE*>(text) - KZ_LOG_COMPLETION_OFFSET) = KZ_LOG_RECORD_COMPLETE;
}
