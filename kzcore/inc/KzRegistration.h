// Self-registration of a module's classes under HKEY_CLASSES_ROOT\CLSID.
#pragma once

#include <windows.h>
#include <winreg.h>

// Registers (true) or unregisters (false) every class of the module's table, with the
// module's own path as its in-process server. Registration stops at the first failing
// class; unregistration always succeeds once the module's name is known.
HRESULT KzRegisterAllClasses(bool registering);

// Writes HKCR\CLSID\{clsid} with the name as default value, and its subkey serverType
// (e.g. "InprocServer32") with the module path as default value and "ThreadingModel".
// Existing keys are reused and their values overwritten. Win32 failures come back as
// HRESULT_FROM_WIN32, a failed CLSID text as E_FAIL.
HRESULT KzRegisterClass(REFCLSID clsid, LPCWSTR name, LPCWSTR modulePath, LPCWSTR threadingModel,
                        LPCWSTR serverType);

// Deletes HKCR\CLSID\{clsid} with all its subkeys; S_OK also when it does not exist.
HRESULT KzUnregisterClass(REFCLSID clsid);

// Deletes the key subKey of parent with every subkey, however deep. E_FAIL for an empty
// name; S_OK otherwise, also when the key does not exist. A subkey that cannot be
// deleted is left in place (with its parents) and the walk goes on with its siblings.
HRESULT KzDeleteKeyTree(HKEY parent, LPCWSTR subKey);
