// A module that loads and has an entry point but is not a usable server: no
// DllGetClassObject, no DllUnregisterServer, and a DllRegisterServer that fails.
#include "test_probe.h"
#include "windows.h"

#define KZ_TEST_EXPORT extern "C" __attribute__((visibility("default")))

KZ_TEST_EXPORT BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        KzTestProbeRecord("noclass:attach");
    else if (reason == DLL_PROCESS_DETACH)
        KzTestProbeRecord("noclass:detach");
    return TRUE;
}

KZ_TEST_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return S_OK;
}

KZ_TEST_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return SELFREG_E_CLASS;
}
