// Modules: shared objects loaded by path, with the Windows loader's entry-point calls.
#pragma once

#include "kzwin/types.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// The symbol a module exports as its entry point. The loader calls it with
// DLL_PROCESS_ATTACH after the module's static initialisation, and with
// DLL_PROCESS_DETACH before its teardown, when the last reference is freed (or, with a
// non-null reserved argument, at process exit for modules still loaded then).
#define KZ_MODULE_ENTRY_SYMBOL "DllEntryPoint"
typedef BOOL(WINAPI* PDLL_ENTRY_POINT)(HINSTANCE, DWORD, LPVOID);

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008

// A module handle is the module's load address, as on Windows; the dynamic linker
// resolves the module's own dependencies. '\' and '/' both separate path components.
// Fails with ERROR_MOD_NOT_FOUND (nothing loadable there, or a dependency missing),
// ERROR_BAD_EXE_FORMAT (a file that is not a shared object of this machine),
// ERROR_PROC_NOT_FOUND (a symbol the module needs is missing) or ERROR_DLL_INIT_FAILED
// (the entry point refused the attach; the module is detached and unloaded again).
// The entry point runs under the loader lock, as on Windows.
HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
// Flags 0 and LOAD_WITH_ALTERED_SEARCH_PATH (which changes nothing here) with no file
// handle; anything else fails with ERROR_INVALID_PARAMETER.
HMODULE WINAPI LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags);
HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
// Drops one reference; the last one calls the entry point with DLL_PROCESS_DETACH and
// unloads the module. Modules the dynamic linker loaded at start-up (and the main
// program) are pinned: freeing them succeeds and changes nothing. An unknown handle
// fails with ERROR_INVALID_HANDLE.
BOOL WINAPI FreeLibrary(HMODULE module);
// Only the module's own exports (not those of its dependencies), by name; ordinals
// are not supported (ERROR_PROC_NOT_FOUND). Null names the main program.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// Null names the main program; otherwise a module already loaded (by its path or file name).
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);
// Null names the main program. Returns the characters written without the terminator;
// on truncation the buffer holds a terminated prefix, the size is returned and the last
// error is ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// Thread notifications are not delivered, so this only checks the handle.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);

// The module that holds an address (code or data), or null.
HMODULE KzModuleFromAddress(const void* address);
