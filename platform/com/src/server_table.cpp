// Loading and freeing of server modules. The loader counts references per module and
// runs its entry point, so a module is attached once however often it is loaded; this
// table keeps one reference per server path and frees it when the server agrees.
//
// Server code (module initialisation, DllGetClassObject, detach) runs outside the table
// lock, so a server may call COM from any of them without deadlocking. DllCanUnloadNow
// runs under the lock: deciding and forgetting must be one step, or another thread could
// take a class object from a module that is being freed.
#include "server_table.h"

#include <new>
#include <vector>

#include "kzwin/error.h"
#include "kzwin/module.h"

namespace kzcom {
namespace {

template <typename Function>
Function ExportOf(HMODULE module, const char* name)
{
    // Through void(*)(), the generic function pointer type, as casts between unrelated
    // function types are otherwise diagnosed.
    return reinterpret_cast<Function>(GetProcAddress(module, name));
}

} // namespace

ServerTable& ServerTable::Instance()
{
    static ServerTable* table = new ServerTable;
    return *table;
}

ServerTable::Server* ServerTable::Find(const std::u16string& path)
{
    for (Server& server : servers_) {
        if (server.path == path)
            return &server;
    }
    return nullptr;
}

HRESULT ServerTable::Acquire(const std::u16string& path, Server** server)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (Server* found = Find(path)) {
            ++found->busy;
            *server = found;
            return S_OK;
        }
    }

    SetLastError(ERROR_SUCCESS);
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        const DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(static_cast<long>(error)) : CO_E_DLLNOTFOUND;
    }
    auto getClassObject = ExportOf<LPFNGETCLASSOBJECT>(module, "DllGetClassObject");
    if (!getClassObject) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    auto canUnloadNow = ExportOf<LPFNCANUNLOADNOW>(module, "DllCanUnloadNow");

    HMODULE extraReference = nullptr;
    HRESULT hr = S_OK;
    try {
        Server entry{path, module, getClassObject, canUnloadNow, 1};
        std::lock_guard<std::mutex> guard(lock_);
        if (Server* found = Find(path)) {
            // Another thread loaded it meanwhile; the loader attached the module once
            // and this second reference goes back.
            extraReference = module;
            ++found->busy;
            *server = found;
        } else {
            servers_.push_back(std::move(entry));
            *server = &servers_.back();
        }
    } catch (const std::bad_alloc&) {
        extraReference = module;
        hr = E_OUTOFMEMORY;
    }
    if (extraReference)
        FreeLibrary(extraReference);
    return hr;
}

void ServerTable::Release(Server* server)
{
    std::lock_guard<std::mutex> guard(lock_);
    --server->busy;
}

HRESULT ServerTable::GetClassObject(const std::u16string& path, REFCLSID clsid, REFIID iid, void** object)
{
    Server* server = nullptr;
    HRESULT hr = Acquire(path, &server);
    if (FAILED(hr))
        return hr;
    // An exception must not cross into the caller, nor leave the server marked busy.
    try {
        hr = server->getClassObject(clsid, iid, object);
    } catch (...) {
        hr = CO_E_ERRORINDLL;
    }
    Release(server);
    return hr;
}

template <typename Predicate>
void ServerTable::FreeWhere(Predicate shouldFree)
{
    std::vector<HMODULE> modules;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = servers_.begin(); it != servers_.end();) {
            if (it->busy == 0 && shouldFree(*it)) {
                try {
                    modules.push_back(it->module);
                } catch (const std::bad_alloc&) {
                    break;
                }
                it = servers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The detach and the module's teardown run here, outside the lock.
    for (HMODULE module : modules)
        FreeLibrary(module);
}

void ServerTable::FreeUnused()
{
    // A server without DllCanUnloadNow stays until the process uninitialises.
    FreeWhere([](const Server& server) {
        if (!server.canUnloadNow)
            return false;
        try {
            return server.canUnloadNow() == S_OK;
        } catch (...) {
            return false;
        }
    });
}

void ServerTable::FreeAll()
{
    FreeWhere([](const Server&) { return true; });
}

} // namespace kzcom
