// The module shell: the entry point's work and the module-wide state it keeps.
#pragma once

#include "KzFactoryTemplate.h"

// What the module's entry point (exported as KZ_MODULE_ENTRY_SYMBOL) does. The loader
// calls it after the module's static initialisation (attach) and before its teardown
// (detach). Attach: DisableThreadLibraryCalls, keep the module handle, run every class's
// init routine with true. Detach: run them with false. Always TRUE.
BOOL WINAPI KzDllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Runs the init routine of every table entry that has one, in table order, with the
// flag and the entry's class identifier. The entry count is read again after each call.
void KzCallClassInitRoutines(bool loading);

// The module handle that the entry point stored (null before the first attach).
HINSTANCE KzGetModuleInstance();
