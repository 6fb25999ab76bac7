// The settings manager's interfaces. Values live in the registry under
// "Software\Orlune\Video\Settings\" + folder path; IKzSettingsManager,
// IKzPerUserSettingsManager and IKzReadOnlySettingsManager keep their values in HKCU,
// IKzSettingsManager2 chooses HKCU (perUser true) or HKLM per call. Setters announce the
// change to observers (async: later, from the settings manager's own thread).
#pragma once

#include <string>
#include <unknwn.h>

// The settings manager class, "OrluneVideo Settings Manager". {F89F79DC-9F61-4606-AC2C-744F64E91ACC}
KZ_DEFINE_GUID(CLSID_KzSettingsManager, 0xF89F79DC, 0x9F61, 0x4606, 0xAC, 0x2C, 0x74, 0x4F, 0x64, 0xE9, 0x1A, 0xCC);
// {41827AA9-11B6-4026-B586-422D62C6E1FB}
KZ_DEFINE_GUID(IID_IKzSettingsManager, 0x41827AA9, 0x11B6, 0x4026, 0xB5, 0x86, 0x42, 0x2D, 0x62, 0xC6, 0xE1, 0xFB);
// {C65363B5-19B1-4030-9BBC-796A365CF234}
KZ_DEFINE_GUID(IID_IKzReadOnlySettingsManager, 0xC65363B5, 0x19B1, 0x4030, 0x9B, 0xBC, 0x79, 0x6A, 0x36, 0x5C, 0xF2, 0x34);
// {BCD9C8BF-27A2-4146-8C91-941CE91C6692}
KZ_DEFINE_GUID(IID_IKzPerUserSettingsManager, 0xBCD9C8BF, 0x27A2, 0x4146, 0x8C, 0x91, 0x94, 0x1C, 0xE9, 0x1C, 0x66, 0x92);
// {F4A8026E-3AF3-4B0D-BA9A-5DA47FD7A566}
KZ_DEFINE_GUID(IID_IKzSettingsManager2, 0xF4A8026E, 0x3AF3, 0x4B0D, 0xBA, 0x9A, 0x5D, 0xA4, 0x7F, 0xD7, 0xA5, 0x66);

// The forward declaration is enough here because the interfaces only pass IKzObserver by pointer;
// code that calls an observer's methods needs the full definition. The keyword is class, while the
// interfaces in this header use interface, which the Windows headers define as struct. The
// Microsoft compiler encodes class and struct differently in decorated names, so this keyword has
// to agree with the definition, or functions taking an IKzObserver pointer can fail to link.
class IKzObserver;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// A settings object stored as one blob: its 16-byte identifier, a version byte, then its
// payload. Not a COM interface.
interface IKzSmSetting
{
    STDMETHOD(GetSettingId)(GUID* id) PURE;
    STDMETHOD(GetDataSize)(size_t* size) PURE;
    STDMETHOD(GetVersion)(UCHAR* version) PURE;
    // Upgrades a loaded object; a failure means there is nothing to store again.
    STDMETHOD(Modify)() PURE;
    STDMETHOD(WriteData)(void* destination) PURE;
    STDMETHOD(ReadData)(const void* data, size_t size, UCHAR version) PURE;
};

// Sub-folders of one settings folder.
interface IKzFolderEnumerator : public IUnknown
{
    STDMETHOD(Next)(UINT count, std::string* names, UINT* fetched) PURE;
    STDMETHOD(Skip)(UINT count) PURE;
    STDMETHOD(Reset)() PURE;
};

// Callers reach these methods by vtable position, AttachObserver being slot 3 after the three of
// IUnknown, so inserting or reordering one breaks clients already built. The order matches
// KZ_SETTINGS_MANAGER_METHODS but not IKzReadOnlySettingsManager, so use QueryInterface, not a
// cast, to move between them. Setters end in two bools, async then perUser, and swapping them
// still compiles: SetBool(path, name, true, false, true) stores true in HKCU without deferring the
// notice. GetString takes its capacity in bytes, GetWideString in characters: a WCHAR[64] buffer
// passes 64, not its sizeof of 128.
interface IKzSettingsManager2 : public IUnknown
{
    STDMETHOD(AttachObserver)(IKzObserver* observer) PURE;
    STDMETHOD(GetValueSize)(LPCSTR path, LPCSTR name, size_t* size, bool perUser) PURE;
    STDMETHOD(GetBool)(LPCSTR path, LPCSTR name, bool* value, bool defaultValue, bool perUser) PURE;
    STDMETHOD(GetSetting)(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue, bool perUser) PURE;
    STDMETHOD(GetDouble)(LPCSTR path, LPCSTR name, double* value, double defaultValue, bool perUser) PURE;
    STDMETHOD(GetFloat)(LPCSTR path, LPCSTR name, float* value, float defaultValue, bool perUser) PURE;
    STDMETHOD(GetGuid)(LPCSTR path, LPCSTR name, GUID* value, GUID defaultValue, bool perUser) PURE;
    STDMETHOD(GetShort)(LPCSTR path, LPCSTR name, SHORT* value, SHORT defaultValue, bool perUser) PURE;
    STDMETHOD(GetLong)(LPCSTR path, LPCSTR name, LONG* value, LONG defaultValue, bool perUser) PURE;
    STDMETHOD(GetInt64)(LPCSTR path, LPCSTR name, LONGLONG* value, LONGLONG defaultValue, bool perUser) PURE;
    STDMETHOD(GetChar)(LPCSTR path, LPCSTR name, CHAR* value, CHAR defaultValue, bool perUser) PURE;
    STDMETHOD(GetLongDouble)(LPCSTR path, LPCSTR name, long double* value, long double defaultValue, bool perUser) PURE;
    STDMETHOD(UpdateSetting)(LPCSTR path, LPCSTR name, IKzSmSetting* value, bool perUser) PURE;
    STDMETHOD(GetString)(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes, LPCSTR defaultValue, bool perUser) PURE;
    STDMETHOD(GetUShort)(LPCSTR path, LPCSTR name, USHORT* value, USHORT defaultValue, bool perUser) PURE;
    STDMETHOD(GetULong)(LPCSTR path, LPCSTR name, ULONG* value, ULONG defaultValue, bool perUser) PURE;
    STDMETHOD(GetUInt64)(LPCSTR path, LPCSTR name, ULONGLONG* value, ULONGLONG defaultValue, bool perUser) PURE;
    STDMETHOD(GetUChar)(LPCSTR path, LPCSTR name, UCHAR* value, UCHAR defaultValue, bool perUser) PURE;
    STDMETHOD(GetWideString)(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars, LPCWSTR defaultValue, bool perUser) PURE;
    STDMETHOD(DetachObserver)(IKzObserver* observer) PURE;
    STDMETHOD(SetBool)(LPCSTR path, LPCSTR name, bool value, bool async, bool perUser) PURE;
    STDMETHOD(SetSetting)(LPCSTR path, LPCSTR name, IKzSmSetting* value, bool async, bool perUser) PURE;
    STDMETHOD(SetDouble)(LPCSTR path, LPCSTR name, double value, bool async, bool perUser) PURE;
    STDMETHOD(SetFloat)(LPCSTR path, LPCSTR name, float value, bool async, bool perUser) PURE;
    STDMETHOD(SetGuid)(LPCSTR path, LPCSTR name, GUID value, bool async, bool perUser) PURE;
    STDMETHOD(SetShort)(LPCSTR path, LPCSTR name, SHORT value, bool async, bool perUser) PURE;
    STDMETHOD(SetLong)(LPCSTR path, LPCSTR name, LONG value, bool async, bool perUser) PURE;
    STDMETHOD(SetInt64)(LPCSTR path, LPCSTR name, LONGLONG value, bool async, bool perUser) PURE;
    STDMETHOD(SetChar)(LPCSTR path, LPCSTR name, CHAR value, bool async, bool perUser) PURE;
    STDMETHOD(SetLongDouble)(LPCSTR path, LPCSTR name, long double value, bool async, bool perUser) PURE;
    STDMETHOD(SetString)(LPCSTR path, LPCSTR name, LPCSTR value, bool async, bool perUser) PURE;
    STDMETHOD(SetUShort)(LPCSTR path, LPCSTR name, USHORT value, bool async, bool perUser) PURE;
    STDMETHOD(SetULong)(LPCSTR path, LPCSTR name, ULONG value, bool async, bool perUser) PURE;
    STDMETHOD(SetUInt64)(LPCSTR path, LPCSTR name, ULONGLONG value, bool async, bool perUser) PURE;
    STDMETHOD(SetUChar)(LPCSTR path, LPCSTR name, UCHAR value, bool async, bool perUser) PURE;
    STDMETHOD(SetWideString)(LPCSTR path, LPCSTR name, LPCWSTR value, bool async, bool perUser) PURE;
    STDMETHOD(GetFolderEnumerator)(LPCSTR path, IKzFolderEnumerator** enumerator, bool perUser) PURE;
};

// The operations of IKzSettingsManager and IKzPerUserSettingsManager: those of
// IKzSettingsManager2 without the per-user flag.
#define KZ_SETTINGS_MANAGER_METHODS \
    STDMETHOD(AttachObserver)(IKzObserver* observer) PURE; \
    STDMETHOD(GetValueSize)(LPCSTR path, LPCSTR name, size_t* size) PURE; \
    STDMETHOD(GetBool)(LPCSTR path, LPCSTR name, bool* value, bool defaultValue) PURE; \
    STDMETHOD(GetSetting)(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue) PURE; \
    STDMETHOD(GetDouble)(LPCSTR path, LPCSTR name, double* value, double defaultValue) PURE; \
    STDMETHOD(GetFloat)(LPCSTR path, LPCSTR name, float* value, float defaultValue) PURE; \
    STDMETHOD(GetGuid)(LPCSTR path, LPCSTR name, GUID* value, GUID defaultValue) PURE; \
    STDMETHOD(GetShort)(LPCSTR path, LPCSTR name, SHORT* value, SHORT defaultValue) PURE; \
    STDMETHOD(GetLong)(LPCSTR path, LPCSTR name, LONG* value, LONG defaultValue) PURE; \
    STDMETHOD(GetInt64)(LPCSTR path, LPCSTR name, LONGLONG* value, LONGLONG defaultValue) PURE; \
    STDMETHOD(GetChar)(LPCSTR path, LPCSTR name, CHAR* value, CHAR defaultValue) PURE; \
    STDMETHOD(GetLongDouble)(LPCSTR path, LPCSTR name, long double* value, long double defaultValue) PURE; \
    STDMETHOD(UpdateSetting)(LPCSTR path, LPCSTR name, IKzSmSetting* value) PURE; \
    STDMETHOD(GetString)(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes, LPCSTR defaultValue) PURE; \
    STDMETHOD(GetUShort)(LPCSTR path, LPCSTR name, USHORT* value, USHORT defaultValue) PURE; \
    STDMETHOD(GetULong)(LPCSTR path, LPCSTR name, ULONG* value, ULONG defaultValue) PURE; \
    STDMETHOD(GetUInt64)(LPCSTR path, LPCSTR name, ULONGLONG* value, ULONGLONG defaultValue) PURE; \
    STDMETHOD(GetUChar)(LPCSTR path, LPCSTR name, UCHAR* value, UCHAR defaultValue) PURE; \
    STDMETHOD(GetWideString)(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars, LPCWSTR defaultValue) PURE; \
    STDMETHOD(DetachObserver)(IKzObserver* observer) PURE; \
    STDMETHOD(SetBool)(LPCSTR path, LPCSTR name, bool value, bool async) PURE; \
    STDMETHOD(SetSetting)(LPCSTR path, LPCSTR name, IKzSmSetting* value, bool async) PURE; \
    STDMETHOD(SetDouble)(LPCSTR path, LPCSTR name, double value, bool async) PURE; \
    STDMETHOD(SetFloat)(LPCSTR path, LPCSTR name, float value, bool async) PURE; \
    STDMETHOD(SetGuid)(LPCSTR path, LPCSTR name, GUID value, bool async) PURE; \
    STDMETHOD(SetShort)(LPCSTR path, LPCSTR name, SHORT value, bool async) PURE; \
    STDMETHOD(SetLong)(LPCSTR path, LPCSTR name, LONG value, bool async) PURE; \
    STDMETHOD(SetInt64)(LPCSTR path, LPCSTR name, LONGLONG value, bool async) PURE; \
    STDMETHOD(SetChar)(LPCSTR path, LPCSTR name, CHAR value, bool async) PURE; \
    STDMETHOD(SetLongDouble)(LPCSTR path, LPCSTR name, long double value, bool async) PURE; \
    STDMETHOD(SetString)(LPCSTR path, LPCSTR name, LPCSTR value, bool async) PURE; \
    STDMETHOD(SetUShort)(LPCSTR path, LPCSTR name, USHORT value, bool async) PURE; \
    STDMETHOD(SetULong)(LPCSTR path, LPCSTR name, ULONG value, bool async) PURE; \
    STDMETHOD(SetUInt64)(LPCSTR path, LPCSTR name, ULONGLONG value, bool async) PURE; \
    STDMETHOD(SetUChar)(LPCSTR path, LPCSTR name, UCHAR value, bool async) PURE; \
    STDMETHOD(SetWideString)(LPCSTR path, LPCSTR name, LPCWSTR value, bool async) PURE; \
    STDMETHOD(GetFolderEnumerator)(LPCSTR path, IKzFolderEnumerator** enumerator) PURE;

// Values in HKCU, folders of HKLM.
interface IKzSettingsManager : public IUnknown
{
    KZ_SETTINGS_MANAGER_METHODS
};

// Values and folders in HKCU.
interface IKzPerUserSettingsManager : public IUnknown
{
    KZ_SETTINGS_MANAGER_METHODS
};

// Getters only: values read in HKCU, never written back; folders of HKLM.
interface IKzReadOnlySettingsManager : public IUnknown
{
    STDMETHOD(AttachObserver)(IKzObserver* observer) PURE;
    STDMETHOD(DetachObserver)(IKzObserver* observer) PURE;
    STDMETHOD(GetValueSize)(LPCSTR path, LPCSTR name, size_t* size) PURE;
    STDMETHOD(GetBool)(LPCSTR path, LPCSTR name, bool* value, bool defaultValue) PURE;
    STDMETHOD(GetChar)(LPCSTR path, LPCSTR name, CHAR* value, CHAR defaultValue) PURE;
    STDMETHOD(GetUChar)(LPCSTR path, LPCSTR name, UCHAR* value, UCHAR defaultValue) PURE;
    STDMETHOD(GetShort)(LPCSTR path, LPCSTR name, SHORT* value, SHORT defaultValue) PURE;
    STDMETHOD(GetUShort)(LPCSTR path, LPCSTR name, USHORT* value, USHORT defaultValue) PURE;
    STDMETHOD(GetLong)(LPCSTR path, LPCSTR name, LONG* value, LONG defaultValue) PURE;
    STDMETHOD(GetULong)(LPCSTR path, LPCSTR name, ULONG* value, ULONG defaultValue) PURE;
    STDMETHOD(GetInt64)(LPCSTR path, LPCSTR name, LONGLONG* value, LONGLONG defaultValue) PURE;
    STDMETHOD(GetUInt64)(LPCSTR path, LPCSTR name, ULONGLONG* value, ULONGLONG defaultValue) PURE;
    STDMETHOD(GetFloat)(LPCSTR path, LPCSTR name, float* value, float defaultValue) PURE;
    STDMETHOD(GetDouble)(LPCSTR path, LPCSTR name, double* value, double defaultValue) PURE;
    STDMETHOD(GetLongDouble)(LPCSTR path, LPCSTR name, long double* value, long double defaultValue) PURE;
    STDMETHOD(GetGuid)(LPCSTR path, LPCSTR name, GUID* value, GUID defaultValue) PURE;
    STDMETHOD(GetString)(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes, LPCSTR defaultValue) PURE;
    STDMETHOD(GetWideString)(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars, LPCWSTR defaultValue) PURE;
    STDMETHOD(GetSetting)(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue) PURE;
    STDMETHOD(GetFolderEnumerator)(LPCSTR path, IKzFolderEnumerator** enumerator) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
