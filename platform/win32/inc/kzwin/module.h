// Modules: shared objects loaded by path, with the Windows loader's entry-point calls.
#pragma once

#include "kzwin/types.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// The symbol a module exports as its entry point. The loader calls it with
// DLL_PROCESS_ATTACH after the module's static initialisation, and with
// DLL_PROCESS_DETACH before its teardown, when the last reference is freed.
#define KZ_MODULE_ENTRY_SYMBOL "DllEntryPoint"
typedef BOOL(WINAPI* PDLL_ENTRY_POINT)(HINSTANCE, DWORD, LPVOID);

HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
BOOL WINAPI FreeLibrary(HMODULE module);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// Null names the main program; otherwise a module already loaded (by its path or file name).
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);
// Null names the main program. Returns the characters written without the terminator;
// on truncation the buffer holds a terminated prefix, the size is returned and the last
// error is ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);

// The module that holds an address (code or data), or null.
HMODULE KzModuleFromAddress(const void* address);
