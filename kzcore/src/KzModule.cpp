#include "KzModule.h"

namespace {
HINSTANCE s_hModuleInstance = nullptr;
}

BOOL WINAPI KzDllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    // The loader calls the entry point after the module's static initialisation and
    // before its teardown, so there is no run-time start-up or shutdown to chain to here.
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        s_hModuleInstance = instance;
        KzCallClassInitRoutines(true);
        break;
    case DLL_PROCESS_DETACH:
        KzCallClassInitRoutines(false);
        break;
    default:
        break;
    }
    return TRUE;
}

void KzCallClassInitRoutines(bool loading)
{
    for (INT i = 0; i < g_cKzFactoryTemplates; ++i) {
        const SKzFactoryTemplate& entry = g_KzFactoryTemplates[i];
        if (entry.pfnInit != nullptr)
            entry.pfnInit(loading, entry.pClsid);
    }
}

HINSTANCE KzGetModuleInstance()
{
    return s_hModuleInstance;
}
