// The test face of the capturing log manager (module kzTestLogManager, class
// CLSID_KzLogManager). The module is never registered in the build's shared test
// registry; a test registers it into a private one (KzTestLog.h).
//
// Every log manager object of the module hands out its text areas from one store that
// the whole module shares, so the lines of every instance (the central manager's and the
// one the message manager makes for itself) are seen through any instance's inspector.
// The switches apply to every live instance and to the instances made later.
//
// Each text area is the last 256 bytes of a slot whose first 32-bit word, 192 bytes
// before the text, is the completion word. Areas are zeroed when handed out and stay
// allocated until the module is unloaded, also after ClearRecords, so a caller that is
// still writing a line never writes into freed memory.
#pragma once

#include <string>
#include <unknwn.h>

// {C07FBBB9-530D-45A2-A756-49188B13476F}
KZ_DEFINE_GUID(IID_IKzTestLogInspector, 0xC07FBBB9, 0x530D, 0x45A2, 0xA7, 0x56, 0x49, 0x18, 0x8B, 0x13, 0x47, 0x6F);

// One line as GetLogBuffer received it, with its text as the caller left it.
struct SKzTestLogRecord
{
    ULONG instance = 0;       // serial of the log manager object that handed out the area
    DWORD moduleId = 0;
    DWORD area = 0;
    DWORD category = 0;
    DWORD level = 0;
    std::string sourceFile;   // empty for a null pointer
    INT line = 0;
    std::string function;     // empty for a null pointer
    DWORD reserved = 0;       // the last argument of GetLogBuffer
    // The text as UTF-8. A text whose second byte is zero and first byte is not is wide
    // (UTF-16, at most 128 characters read); any other is narrow (at most 256 bytes read).
    // A wide text that starts with a character above U+00FF therefore reads as narrow, and
    // a narrow text of one character reads as wide, with the same text.
    std::string text;
    bool wide = false;
    bool completed = false;   // 255 stored in the completion word
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzTestLogInspector : public IUnknown
{
    // Lines handed out since the last ClearRecords, oldest first.
    STDMETHOD_(ULONG, GetRecordCount)() PURE;
    // E_POINTER for a null record, E_INVALIDARG for an index at or beyond the count.
    STDMETHOD(GetRecord)(ULONG index, SKzTestLogRecord* record) PURE;
    STDMETHOD_(void, ClearRecords)() PURE;

    // The enable byte (1 by default) and the byte after it (0 by default).
    STDMETHOD_(void, SetLogEnabled)(BYTE value) PURE;
    STDMETHOD_(void, SetBaseThreadNamesOnly)(BYTE value) PURE;
    // While set, GetLogBuffer returns null and keeps nothing.
    STDMETHOD_(void, SetRefuseBuffers)(BOOL refuse) PURE;

    // Initialize calls this object received.
    STDMETHOD_(ULONG, GetInitializeCount)() PURE;
    // This object's creation number since the module was loaded: 1 for the first, then 2 ...
    STDMETHOD_(ULONG, GetInstanceSerial)() PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
