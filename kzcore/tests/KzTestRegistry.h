// Reading the registry in the common library's registration tests.
#pragma once

#include <windows.h>
#include <winreg.h>

#include <optional>
#include <string>

// "CLSID\{...}" of a class.
std::u16string KzTestClassKey(REFCLSID clsid);
// Whether HKCR\path exists.
bool KzTestKeyExists(const std::u16string& path);
// A REG_SZ value of HKCR\path (null name: the default value); nothing when the key or
// value is missing or not a string.
std::optional<std::u16string> KzTestReadString(const std::u16string& path, LPCWSTR valueName);
// Creates HKCR\path (with its parents) and sets its default value.
bool KzTestCreateKey(const std::u16string& path, const std::u16string& defaultValue = u"");
// The path of the running program, as the registration writes it.
std::u16string KzTestProgramPath();
