// The COM library: apartments, class lookup through the registry, GUID strings, task memory.
#pragma once

#include "unknwn.h"

typedef enum tagCOINIT {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// The exports of an in-process server, as the COM library finds them by name.
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID iid, LPVOID* object);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)();
typedef HRESULT(STDAPICALLTYPE* LPFNREGISTERSERVER)();

// Apartments are per thread: the first call on a thread returns S_OK, a repeat with the
// same model S_FALSE (each successful call is matched by CoUninitialize), another model
// RPC_E_CHANGED_MODE. A thread that has not joined an apartment counts as a member of
// the multithreaded apartment while any thread of the process is in it. The last
// CoUninitialize of the process frees every server module.
HRESULT WINAPI CoInitialize(LPVOID reserved);
HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit);
void WINAPI CoUninitialize();
// Only CLSCTX_INPROC_SERVER is served: HKCR\CLSID\{clsid}\InprocServer32 names the
// module (REG_SZ or REG_EXPAND_SZ), which is loaded once per process. A module that does
// not load gives the loader's error as an HRESULT (CO_E_DLLNOTFOUND when it gives none);
// one without DllGetClassObject gives CO_E_ERRORINDLL.
HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* object);
HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID serverInfo, REFIID iid, LPVOID* object);
// Frees every loaded server whose DllCanUnloadNow answers S_OK.
void WINAPI CoFreeUnusedLibraries();
void WINAPI CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case: returns 39 (with the
// terminator), or 0 when the buffer holds fewer than 39 characters.
int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR buffer, int maxChars);
HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT WINAPI StringFromIID(REFIID iid, LPOLESTR* text);
// Parse the braced form only (hex in either case); a null text gives GUID_NULL.
// Malformed text: CO_E_CLASSSTRING (CLSIDFromString), E_INVALIDARG (IIDFromString).
HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT WINAPI IIDFromString(LPCOLESTR text, LPIID iid);

LPVOID WINAPI CoTaskMemAlloc(SIZE_T size);
LPVOID WINAPI CoTaskMemRealloc(LPVOID memory, SIZE_T size);
void WINAPI CoTaskMemFree(LPVOID memory);
