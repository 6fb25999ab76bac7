// Stand-in of the settings manager class: one object that answers the four settings
// interfaces, as the real class does; every settings operation is KZ_E_NOT_IMPLEMENTED.
#pragma once

#include <IKzSettingsManager.h>

#include "KzResultCodes.h"
#include "StandInManager.h"

// Defines one overriding method that only returns the error. The parameter list is passed in its
// own parentheses so that its commas stay inside a single macro argument: (GetBool, (LPCSTR,
// LPCSTR, bool*, bool)) becomes GetBool(LPCSTR, LPCSTR, bool*, bool). The parameters have no names
// because the body uses none of them, so output pointers are left unwritten and defaults are not
// copied out; a caller has to look at the result. With override, a signature that matches no
// virtual method of a base stops the build. The #undef at the end keeps the macro from the files
// that include this header.
#define KZ_STAND_IN_OPERATION(name, parameters) \
    STDMETHODIMP name parameters override { return KZ_E_NOT_IMPLEMENTED; }

// One method here overrides every base virtual with the same name and parameters, so an operation
// that several of the interfaces share is written once. The IKzSettingsManager2 forms are
// overloads with one more bool at the end: GetBool with four parameters and GetBool with five are
// two methods, and both are needed. A pure virtual left without an override would make the class
// abstract, and the new in CreateInstance would no longer compile. Another interface therefore
// needs three things: a base, its operations, and a branch for its IID in
// NonDelegatingQueryInterface.
class CKzStandInSettingsManager : public IKzSettingsManager,
                                  public IKzReadOnlySettingsManager,
                                  public IKzPerUserSettingsManager,
                                  public IKzSettingsManager2,
                                  public CKzStandInManager
{
public:
    // The class-table create routine: a new object per request.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    // Stands here although CKzStandInManager has it too: an override in one base does not override
    // the virtuals of a sibling base, so the IUnknown operations of the settings interfaces need
    // theirs in this class. NonDelegatingQueryInterface tests the four settings IIDs first and
    // passes the others to CKzStandInManager, which tests its own two and then asks CKzUnknown;
    // without that last call in each override, the interfaces of the lower classes could no longer
    // be reached.
    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IKzSettingsManager, IKzPerUserSettingsManager and IKzReadOnlySettingsManager (the
    // same operations).
    KZ_STAND_IN_OPERATION(AttachObserver, (IKzObserver*))
    KZ_STAND_IN_OPERATION(GetValueSize, (LPCSTR, LPCSTR, size_t*))
    KZ_STAND_IN_OPERATION(GetBool, (LPCSTR, LPCSTR, bool*, bool))
    KZ_STAND_IN_OPERATION(GetSetting, (LPCSTR, LPCSTR, IKzSmSetting*, IKzSmSetting*))
    KZ_STAND_IN_OPERATION(GetDouble, (LPCSTR, LPCSTR, double*, double))
    KZ_STAND_IN_OPERATION(GetFloat, (LPCSTR, LPCSTR, float*, float))
    KZ_STAND_IN_OPERATION(GetGuid, (LPCSTR, LPCSTR, GUID*, GUID))
    KZ_STAND_IN_OPERATION(GetShort, (LPCSTR, LPCSTR, SHORT*, SHORT))
    KZ_STAND_IN_OPERATION(GetLong, (LPCSTR, LPCSTR, LONG*, LONG))
    KZ_STAND_IN_OPERATION(GetInt64, (LPCSTR, LPCSTR, LONGLONG*, LONGLONG))
    KZ_STAND_IN_OPERATION(GetChar, (LPCSTR, LPCSTR, CHAR*, CHAR))
    KZ_STAND_IN_OPERATION(GetLongDouble, (LPCSTR, LPCSTR, long double*, long double))
    KZ_STAND_IN_OPERATION(UpdateSetting, (LPCSTR, LPCSTR, IKzSmSetting*))
    KZ_STAND_IN_OPERATION(GetString, (LPCSTR, LPCSTR, CHAR*, size_t, LPCSTR))
    KZ_STAND_IN_OPERATION(GetUShort, (LPCSTR, LPCSTR, USHORT*, USHORT))
    KZ_STAND_IN_OPERATION(GetULong, (LPCSTR, LPCSTR, ULONG*, ULONG))
    KZ_STAND_IN_OPERATION(GetUInt64, (LPCSTR, LPCSTR, ULONGLONG*, ULONGLONG))
    KZ_STAND_IN_OPERATION(GetUChar, (LPCSTR, LPCSTR, UCHAR*, UCHAR))
    KZ_STAND_IN_OPERATION(GetWideString, (LPCSTR, LPCSTR, WCHAR*, size_t, LPCWSTR))
    KZ_STAND_IN_OPERATION(DetachObserver, (IKzObserver*))
    KZ_STAND_IN_OPERATION(SetBool, (LPCSTR, LPCSTR, bool, bool))
    KZ_STAND_IN_OPERATION(SetSetting, (LPCSTR, LPCSTR, IKzSmSetting*, bool))
    KZ_STAND_IN_OPERATION(SetDouble, (LPCSTR, LPCSTR, double, bool))
    KZ_STAND_IN_OPERATION(SetFloat, (LPCSTR, LPCSTR, float, bool))
    KZ_STAND_IN_OPERATION(SetGuid, (LPCSTR, LPCSTR, GUID, bool))
    KZ_STAND_IN_OPERATION(SetShort, (LPCSTR, LPCSTR, SHORT, bool))
    KZ_STAND_IN_OPERATION(SetLong, (LPCSTR, LPCSTR, LONG, bool))
    KZ_STAND_IN_OPERATION(SetInt64, (LPCSTR, LPCSTR, LONGLONG, bool))
    KZ_STAND_IN_OPERATION(SetChar, (LPCSTR, LPCSTR, CHAR, bool))
    KZ_STAND_IN_OPERATION(SetLongDouble, (LPCSTR, LPCSTR, long double, bool))
    KZ_STAND_IN_OPERATION(SetString, (LPCSTR, LPCSTR, LPCSTR, bool))
    KZ_STAND_IN_OPERATION(SetUShort, (LPCSTR, LPCSTR, USHORT, bool))
    KZ_STAND_IN_OPERATION(SetULong, (LPCSTR, LPCSTR, ULONG, bool))
    KZ_STAND_IN_OPERATION(SetUInt64, (LPCSTR, LPCSTR, ULONGLONG, bool))
    KZ_STAND_IN_OPERATION(SetUChar, (LPCSTR, LPCSTR, UCHAR, bool))
    KZ_STAND_IN_OPERATION(SetWideString, (LPCSTR, LPCSTR, LPCWSTR, bool))
    KZ_STAND_IN_OPERATION(GetFolderEnumerator, (LPCSTR, IKzFolderEnumerator**))

    // IKzSettingsManager2 (its observer operations are those above).
    KZ_STAND_IN_OPERATION(GetValueSize, (LPCSTR, LPCSTR, size_t*, bool))
    KZ_STAND_IN_OPERATION(GetBool, (LPCSTR, LPCSTR, bool*, bool, bool))
    KZ_STAND_IN_OPERATION(GetSetting, (LPCSTR, LPCSTR, IKzSmSetting*, IKzSmSetting*, bool))
    KZ_STAND_IN_OPERATION(GetDouble, (LPCSTR, LPCSTR, double*, double, bool))
    KZ_STAND_IN_OPERATION(GetFloat, (LPCSTR, LPCSTR, float*, float, bool))
    KZ_STAND_IN_OPERATION(GetGuid, (LPCSTR, LPCSTR, GUID*, GUID, bool))
    KZ_STAND_IN_OPERATION(GetShort, (LPCSTR, LPCSTR, SHORT*, SHORT, bool))
    KZ_STAND_IN_OPERATION(GetLong, (LPCSTR, LPCSTR, LONG*, LONG, bool))
    KZ_STAND_IN_OPERATION(GetInt64, (LPCSTR, LPCSTR, LONGLONG*, LONGLONG, bool))
    KZ_STAND_IN_OPERATION(GetChar, (LPCSTR, LPCSTR, CHAR*, CHAR, bool))
    KZ_STAND_IN_OPERATION(GetLongDouble, (LPCSTR, LPCSTR, long double*, long double, bool))
    KZ_STAND_IN_OPERATION(UpdateSetting, (LPCSTR, LPCSTR, IKzSmSetting*, bool))
    KZ_STAND_IN_OPERATION(GetString, (LPCSTR, LPCSTR, CHAR*, size_t, LPCSTR, bool))
    KZ_STAND_IN_OPERATION(GetUShort, (LPCSTR, LPCSTR, USHORT*, USHORT, bool))
    KZ_STAND_IN_OPERATION(GetULong, (LPCSTR, LPCSTR, ULONG*, ULONG, bool))
    KZ_STAND_IN_OPERATION(GetUInt64, (LPCSTR, LPCSTR, ULONGLONG*, ULONGLONG, bool))
    KZ_STAND_IN_OPERATION(GetUChar, (LPCSTR, LPCSTR, UCHAR*, UCHAR, bool))
    KZ_STAND_IN_OPERATION(GetWideString, (LPCSTR, LPCSTR, WCHAR*, size_t, LPCWSTR, bool))
    KZ_STAND_IN_OPERATION(SetBool, (LPCSTR, LPCSTR, bool, bool, bool))
    KZ_STAND_IN_OPERATION(SetSetting, (LPCSTR, LPCSTR, IKzSmSetting*, bool, bool))
    KZ_STAND_IN_OPERATION(SetDouble, (LPCSTR, LPCSTR, double, bool, bool))
    KZ_STAND_IN_OPERATION(SetFloat, (LPCSTR, LPCSTR, float, bool, bool))
    KZ_STAND_IN_OPERATION(SetGuid, (LPCSTR, LPCSTR, GUID, bool, bool))
    KZ_STAND_IN_OPERATION(SetShort, (LPCSTR, LPCSTR, SHORT, bool, bool))
    KZ_STAND_IN_OPERATION(SetLong, (LPCSTR, LPCSTR, LONG, bool, bool))
    KZ_STAND_IN_OPERATION(SetInt64, (LPCSTR, LPCSTR, LONGLONG, bool, bool))
    KZ_STAND_IN_OPERATION(SetChar, (LPCSTR, LPCSTR, CHAR, bool, bool))
    KZ_STAND_IN_OPERATION(SetLongDouble, (LPCSTR, LPCSTR, long double, bool, bool))
    KZ_STAND_IN_OPERATION(SetString, (LPCSTR, LPCSTR, LPCSTR, bool, bool))
    KZ_STAND_IN_OPERATION(SetUShort, (LPCSTR, LPCSTR, USHORT, bool, bool))
    KZ_STAND_IN_OPERATION(SetULong, (LPCSTR, LPCSTR, ULONG, bool, bool))
    KZ_STAND_IN_OPERATION(SetUInt64, (LPCSTR, LPCSTR, ULONGLONG, bool, bool))
    KZ_STAND_IN_OPERATION(SetUChar, (LPCSTR, LPCSTR, UCHAR, bool, bool))
    KZ_STAND_IN_OPERATION(SetWideString, (LPCSTR, LPCSTR, LPCWSTR, bool, bool))
    KZ_STAND_IN_OPERATION(GetFolderEnumerator, (LPCSTR, IKzFolderEnumerator**, bool))

private:
    explicit CKzStandInSettingsManager(IUnknown* outer);
};

#undef KZ_STAND_IN_OPERATION
