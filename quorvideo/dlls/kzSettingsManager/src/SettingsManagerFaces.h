// The three faces of the settings manager that take no per-user flag. They stand between
// the object and its interfaces because several of their operations share a name and a
// signature while they must behave differently (IKzSettingsManager and
// IKzPerUserSettingsManager enumerate folders of different hives; the read-only getters
// never write a default back). Each face reaches its owner (TOwner, the class deriving
// from it) statically and adds no virtual slot of its own. IUnknown, AttachObserver and
// DetachObserver are left to the owner, which implements them once for every interface.
#pragma once

#include <IKzSettingsManager.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// IKzSettingsManager or IKzPerUserSettingsManager: every value in HKEY_CURRENT_USER,
// folders of HKEY_CURRENT_USER when kFoldersPerUser, of HKEY_LOCAL_MACHINE otherwise.
template <class TInterface, class TOwner, bool kFoldersPerUser>
class TKzSettingsFace : public TInterface
{
public:
    // This getter and the ones after it work alike: the arguments go unchanged to the method of
    // the same name on IKzSettingsManager2, with one more argument, true, at the end. The HRESULT
    // comes back untouched and no pointer is checked here, so what happens on a null or a missing
    // value is decided entirely by the owner.
    STDMETHODIMP GetValueSize(LPCSTR path, LPCSTR name, size_t* size) override
    {
        // The closing true is the per-user flag that this interface lacks. It is a constant and
        // not kFoldersPerUser, because the template parameter steers folder enumeration only.
        return Settings2()->GetValueSize(path, name, size, true);
    }
    STDMETHODIMP GetBool(LPCSTR path, LPCSTR name, bool* value, bool defaultValue) override
    {
        return Settings2()->GetBool(path, name, value, defaultValue, true);
    }
    // The default is an object here and not a plain value. Both pointers are passed on without
    // AddRef or Release, so this layer takes no ownership of either one.
    STDMETHODIMP GetSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue) override
    {
        return Settings2()->GetSetting(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetDouble(LPCSTR path, LPCSTR name, double* value, double defaultValue) override
    {
        return Settings2()->GetDouble(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetFloat(LPCSTR path, LPCSTR name, float* value, float defaultValue) override
    {
        return Settings2()->GetFloat(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetGuid(LPCSTR path, LPCSTR name, GUID* value, GUID defaultValue) override
    {
        return Settings2()->GetGuid(path, name, value, defaultValue, true);
    }
    // Every width has its own forwarder because the result is written through a typed pointer: a
    // SHORT* leads to 2 bytes of storage and a LONG* to 4, so routing one through the other's
    // getter would write past the caller's variable or leave half of it unset.
    STDMETHODIMP GetShort(LPCSTR path, LPCSTR name, SHORT* value, SHORT defaultValue) override
    {
        return Settings2()->GetShort(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetLong(LPCSTR path, LPCSTR name, LONG* value, LONG defaultValue) override
    {
        return Settings2()->GetLong(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetInt64(LPCSTR path, LPCSTR name, LONGLONG* value, LONGLONG defaultValue) override
    {
        return Settings2()->GetInt64(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetChar(LPCSTR path, LPCSTR name, CHAR* value, CHAR defaultValue) override
    {
        return Settings2()->GetChar(path, name, value, defaultValue, true);
    }
    // The size of long double depends on the compiler (8 bytes with MSVC, usually 12 or 16 with
    // GCC on x86), so the caller and the owner must be built with the same idea of it.
    STDMETHODIMP GetLongDouble(LPCSTR path, LPCSTR name, long double* value, long double defaultValue) override
    {
        return Settings2()->GetLongDouble(path, name, value, defaultValue, true);
    }
    // There is neither a default nor an async argument here, so the flag directly follows the
    // value.
    STDMETHODIMP UpdateSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value) override
    {
        return Settings2()->UpdateSetting(path, name, value, true);
    }
    // The buffer size is handed on as given, with no conversion. Going by the parameter names it
    // counts bytes here and characters in GetWideString, so a WCHAR buffer of 64 elements is
    // announced there as 64, not 128.
    STDMETHODIMP GetString(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes, LPCSTR defaultValue) override
    {
        return Settings2()->GetString(path, name, buffer, bufferBytes, defaultValue, true);
    }
    STDMETHODIMP GetUShort(LPCSTR path, LPCSTR name, USHORT* value, USHORT defaultValue) override
    {
        return Settings2()->GetUShort(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetULong(LPCSTR path, LPCSTR name, ULONG* value, ULONG defaultValue) override
    {
        return Settings2()->GetULong(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetUInt64(LPCSTR path, LPCSTR name, ULONGLONG* value, ULONGLONG defaultValue) override
    {
        return Settings2()->GetUInt64(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetUChar(LPCSTR path, LPCSTR name, UCHAR* value, UCHAR defaultValue) override
    {
        return Settings2()->GetUChar(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetWideString(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars, LPCWSTR defaultValue) override
    {
        return Settings2()->GetWideString(path, name, buffer, bufferChars, defaultValue, true);
    }
    // The setters follow one pattern: value, then the caller's async choice, then the fixed
    // per-user flag.
    STDMETHODIMP SetBool(LPCSTR path, LPCSTR name, bool value, bool async) override
    {
        // Three bool arguments stand side by side here. Swapping async and the closing true would
        // still compile, but would send the value to the wrong hive or change how it is announced,
        // so keep the order value, async, flag.
        return Settings2()->SetBool(path, name, value, async, true);
    }
    STDMETHODIMP SetSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, bool async) override
    {
        return Settings2()->SetSetting(path, name, value, async, true);
    }
    STDMETHODIMP SetDouble(LPCSTR path, LPCSTR name, double value, bool async) override
    {
        return Settings2()->SetDouble(path, name, value, async, true);
    }
    STDMETHODIMP SetFloat(LPCSTR path, LPCSTR name, float value, bool async) override
    {
        return Settings2()->SetFloat(path, name, value, async, true);
    }
    // The GUID travels by value, as in GetGuid's default, so the caller's copy cannot be changed
    // through this call.
    STDMETHODIMP SetGuid(LPCSTR path, LPCSTR name, GUID value, bool async) override
    {
        return Settings2()->SetGuid(path, name, value, async, true);
    }
    STDMETHODIMP SetShort(LPCSTR path, LPCSTR name, SHORT value, bool async) override
    {
        return Settings2()->SetShort(path, name, value, async, true);
    }
    STDMETHODIMP SetLong(LPCSTR path, LPCSTR name, LONG value, bool async) override
    {
        return Settings2()->SetLong(path, name, value, async, true);
    }
    STDMETHODIMP SetInt64(LPCSTR path, LPCSTR name, LONGLONG value, bool async) override
    {
        return Settings2()->SetInt64(path, name, value, async, true);
    }
    STDMETHODIMP SetChar(LPCSTR path, LPCSTR name, CHAR value, bool async) override
    {
        return Settings2()->SetChar(path, name, value, async, true);
    }
    STDMETHODIMP SetLongDouble(LPCSTR path, LPCSTR name, long double value, bool async) override
    {
        return Settings2()->SetLongDouble(path, name, value, async, true);
    }
    // Only the pointer is passed on; the text is not copied at this level, even when async is
    // true.
    STDMETHODIMP SetString(LPCSTR path, LPCSTR name, LPCSTR value, bool async) override
    {
        return Settings2()->SetString(path, name, value, async, true);
    }
    STDMETHODIMP SetUShort(LPCSTR path, LPCSTR name, USHORT value, bool async) override
    {
        return Settings2()->SetUShort(path, name, value, async, true);
    }
    STDMETHODIMP SetULong(LPCSTR path, LPCSTR name, ULONG value, bool async) override
    {
        return Settings2()->SetULong(path, name, value, async, true);
    }
    STDMETHODIMP SetUInt64(LPCSTR path, LPCSTR name, ULONGLONG value, bool async) override
    {
        return Settings2()->SetUInt64(path, name, value, async, true);
    }
    STDMETHODIMP SetUChar(LPCSTR path, LPCSTR name, UCHAR value, bool async) override
    {
        return Settings2()->SetUChar(path, name, value, async, true);
    }
    STDMETHODIMP SetWideString(LPCSTR path, LPCSTR name, LPCWSTR value, bool async) override
    {
        return Settings2()->SetWideString(path, name, value, async, true);
    }
    // This is the one operation in which the two instantiations differ. With kFoldersPerUser false
    // the same object reads and writes values per user but lists folders of the machine hive, so
    // the folders listed need not match those where its values lie.
    STDMETHODIMP GetFolderEnumerator(LPCSTR path, IKzFolderEnumerator** enumerator) override
    {
        return Settings2()->GetFolderEnumerator(path, enumerator, kFoldersPerUser);
    }

private:
    // The cast goes down to the owner and then up to IKzSettingsManager2, because the face and
    // that interface are separate bases of the same object and the compiler has to adjust the
    // address between them. TOwner must be the real class of the object: static_cast checks the
    // relationship of the types, not the object itself. Calling through the interface pointer also
    // limits name lookup to the methods that take the flag, away from the same-named ones of the
    // faces. TOwner may still be incomplete when it names this class as its base, since the body
    // is compiled later.
    IKzSettingsManager2* Settings2() { return static_cast<IKzSettingsManager2*>(static_cast<TOwner*>(this)); }
};

// IKzReadOnlySettingsManager: values read in HKEY_CURRENT_USER through the owner's own
// getters, which never write back; folders of HKEY_LOCAL_MACHINE.
template <class TOwner>
class TKzReadOnlySettingsFace : public IKzReadOnlySettingsManager
{
public:
    // The size query takes no default, so there is nothing that could be written back, and it can
    // share the ordinary IKzSettingsManager2 method instead of needing a Read counterpart.
    STDMETHODIMP GetValueSize(LPCSTR path, LPCSTR name, size_t* size) override
    {
        return Settings2()->GetValueSize(path, name, size, true);
    }
    // From here to GetSetting the calls go to the owner's Read methods and not to Settings2().
    // Replacing ReadBool by Settings2()->GetBool would compile, but would lose the promise that
    // reading leaves the registry as it was.
    STDMETHODIMP GetBool(LPCSTR path, LPCSTR name, bool* value, bool defaultValue) override
    {
        // ReadBool is looked up in TOwner by name when the template is instantiated. An owner must
        // therefore offer the whole Read family with these parameter lists, accessible from this
        // class, or the build fails.
        return Owner()->ReadBool(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetChar(LPCSTR path, LPCSTR name, CHAR* value, CHAR defaultValue) override
    {
        return Owner()->ReadChar(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetUChar(LPCSTR path, LPCSTR name, UCHAR* value, UCHAR defaultValue) override
    {
        return Owner()->ReadUChar(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetShort(LPCSTR path, LPCSTR name, SHORT* value, SHORT defaultValue) override
    {
        return Owner()->ReadShort(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetUShort(LPCSTR path, LPCSTR name, USHORT* value, USHORT defaultValue) override
    {
        return Owner()->ReadUShort(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetLong(LPCSTR path, LPCSTR name, LONG* value, LONG defaultValue) override
    {
        return Owner()->ReadLong(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetULong(LPCSTR path, LPCSTR name, ULONG* value, ULONG defaultValue) override
    {
        return Owner()->ReadULong(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetInt64(LPCSTR path, LPCSTR name, LONGLONG* value, LONGLONG defaultValue) override
    {
        return Owner()->ReadInt64(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetUInt64(LPCSTR path, LPCSTR name, ULONGLONG* value, ULONGLONG defaultValue) override
    {
        return Owner()->ReadUInt64(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetFloat(LPCSTR path, LPCSTR name, float* value, float defaultValue) override
    {
        return Owner()->ReadFloat(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetDouble(LPCSTR path, LPCSTR name, double* value, double defaultValue) override
    {
        return Owner()->ReadDouble(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetLongDouble(LPCSTR path, LPCSTR name, long double* value, long double defaultValue) override
    {
        return Owner()->ReadLongDouble(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetGuid(LPCSTR path, LPCSTR name, GUID* value, GUID defaultValue) override
    {
        return Owner()->ReadGuid(path, name, value, defaultValue, true);
    }
    // The buffer size is forwarded unconverted, as in the read-write face, and the flag again
    // comes last, after the default.
    STDMETHODIMP GetString(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes, LPCSTR defaultValue) override
    {
        return Owner()->ReadString(path, name, buffer, bufferBytes, defaultValue, true);
    }
    STDMETHODIMP GetWideString(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars, LPCWSTR defaultValue) override
    {
        return Owner()->ReadWideString(path, name, buffer, bufferChars, defaultValue, true);
    }
    // Even for object settings the owner's Read variant is used, so a default object serves as a
    // fallback for the caller and is not stored.
    STDMETHODIMP GetSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue) override
    {
        return Owner()->ReadSetting(path, name, value, defaultValue, true);
    }
    STDMETHODIMP GetFolderEnumerator(LPCSTR path, IKzFolderEnumerator** enumerator) override
    {
        // The constant false picks the machine hive, although the getters above read per-user
        // values. This matches TKzSettingsFace with kFoldersPerUser false.
        return Settings2()->GetFolderEnumerator(path, enumerator, false);
    }

private:
    // Gives access to methods that belong to no interface, such as the Read family. The cast is
    // resolved at compile time and needs TOwner to derive from this face.
    TOwner* Owner() { return static_cast<TOwner*>(this); }
    // Goes through Owner() first, since IKzSettingsManager2 is reached through the owner and not
    // through this face's own base.
    IKzSettingsManager2* Settings2() { return static_cast<IKzSettingsManager2*>(Owner()); }
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
