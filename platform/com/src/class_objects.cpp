// CoGetClassObject, CoCreateInstance, the apartment calls and the freeing of servers.
#include <new>
#include <string>

#include "apartment.h"
#include "inproc_server_key.h"
#include "objbase.h"
#include "server_table.h"

using kzcom::Apartment;
using kzcom::ServerTable;

HRESULT WINAPI CoInitialize(LPVOID reserved)
{
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit)
{
    if (reserved)
        return E_INVALIDARG;
    return kzcom::EnterApartment(coInit);
}

void WINAPI CoUninitialize()
{
    // The process's last apartment takes the servers with it. Objects still alive are
    // the caller's concern, as on Windows.
    if (kzcom::LeaveApartment())
        ServerTable::Instance().FreeAll();
}

HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID /*serverInfo*/, REFIID iid, LPVOID* object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (kzcom::CurrentApartment() == Apartment::None)
        return CO_E_NOTINITIALIZED;
    // Only in-process servers exist here.
    if ((clsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    try {
        std::u16string path;
        HRESULT hr = kzcom::FindInprocServer(clsid, &path);
        if (FAILED(hr))
            return hr;
        hr = ServerTable::Instance().GetClassObject(path, clsid, iid, object);
        if (FAILED(hr))
            *object = nullptr;
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    // A server that reports success without a factory is broken.
    if (!factory)
        return CO_E_ERRORINDLL;
    hr = factory->CreateInstance(outer, iid, object);
    factory->Release();
    if (FAILED(hr))
        *object = nullptr;
    return hr;
}

void WINAPI CoFreeUnusedLibraries()
{
    ServerTable::Instance().FreeUnused();
}

void WINAPI CoFreeUnusedLibrariesEx(DWORD /*unloadDelay*/, DWORD /*reserved*/)
{
    // Servers are freed at once: nothing here keeps a proxy that a delay would protect.
    ServerTable::Instance().FreeUnused();
}
