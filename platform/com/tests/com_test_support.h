// Shared pieces of the COM library's tests: a private registry for each test process,
// class registration written straight through the Reg* functions, and child processes
// run with a time-out.
#pragma once

#include <string>
#include <vector>

#include "objbase.h"

namespace kzcomtest {

// The private registry file of this process (KZ_REGISTRY points at it from start-up).
const std::string& PrivateRegistryPath();

// A scratch folder of this process, removed at exit.
const std::string& ScratchFolder();

// Writes HKCR\CLSID\{clsid}\InprocServer32 with the default value of the given type
// (REG_SZ, REG_EXPAND_SZ, or REG_DWORD for a value that is not a path).
void RegisterInproc(REFCLSID clsid, const std::u16string& path, DWORD type = 1 /* REG_SZ */);
// Creates the class's InprocServer32 key with no default value.
void RegisterEmptyInprocKey(REFCLSID clsid);
// Removes HKCR\CLSID\{clsid} and its InprocServer32 subkey.
void UnregisterClass(REFCLSID clsid);

// Reads a REG_SZ value of HKCR\<subKey> (null name: the default value); false when absent.
bool ReadClassesRootString(const std::u16string& subKey, const char16_t* valueName, std::u16string* value);
bool ClassesRootKeyExists(const std::u16string& subKey);

std::u16string ClassKeyName(REFCLSID clsid);
std::u16string Wide(const std::string& text);

struct ProcessResult {
    int exitCode = -1; // -1 when the child did not exit normally or timed out
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs a program with the arguments (and the folder to start in, when given), waiting
// at most timeoutSeconds; a child that overruns is killed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& folder = {},
                         int timeoutSeconds = 60);

} // namespace kzcomtest
