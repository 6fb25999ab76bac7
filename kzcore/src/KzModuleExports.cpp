// The module shell compiled into every COM server: its entry point and the four COM
// exports, the only symbols a module shows. Everything else is hidden, so each module
// keeps its own live-object count, server lock count and class table.
#include "KzClassFactory.h"
#include "KzModule.h"
#include "KzRegistration.h"

#define KZ_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

KZ_MODULE_EXPORT BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return KzDllEntryPoint(instance, reason, reserved);
}

KZ_MODULE_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return KzGetClassObject(rclsid, riid, ppv);
}

// S_OK when no object of the module exists and every LockServer(true) was matched;
// the lock count is read first.
KZ_MODULE_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    const LONG locks = KzGetServerLockCount();
    const LONG objects = KzGetLiveObjectCount();
    return locks == 0 && objects == 0 ? S_OK : S_FALSE;
}

KZ_MODULE_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return KzRegisterAllClasses(true);
}

KZ_MODULE_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    return KzRegisterAllClasses(false);
}
