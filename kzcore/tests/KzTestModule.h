// The test module loaded by path, with its exports.
#pragma once

#include <windows.h>
#include <unknwn.h>

typedef HRESULT(STDAPICALLTYPE* PKzDllGetClassObject)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* PKzDllFunction)();

// The module and its exports; empty members when loading or a lookup failed.
class CKzTestModule
{
public:
    explicit CKzTestModule(const char* path);
    ~CKzTestModule();
    CKzTestModule(const CKzTestModule&) = delete;
    CKzTestModule& operator=(const CKzTestModule&) = delete;

    // Frees the module (as the destructor would); false when FreeLibrary failed.
    bool Free();

    HMODULE module = nullptr;
    PDLL_ENTRY_POINT entryPoint = nullptr;
    PKzDllGetClassObject getClassObject = nullptr;
    PKzDllFunction canUnloadNow = nullptr;
    PKzDllFunction registerServer = nullptr;
    PKzDllFunction unregisterServer = nullptr;
};
