// The in-process servers this process has loaded, one entry per module path.
#pragma once

#include <list>
#include <mutex>
#include <string>

#include "objbase.h"

namespace kzcom {

class ServerTable {
public:
    // The process's table. It is never destroyed: modules may still call into COM while
    // the process tears down.
    static ServerTable& Instance();

    // Calls DllGetClassObject of the server at the path, loading the module first when
    // this process has not loaded it yet.
    HRESULT GetClassObject(const std::u16string& path, REFCLSID clsid, REFIID iid, void** object);

    // Frees the servers whose DllCanUnloadNow answers S_OK.
    void FreeUnused();

    // Frees every server that no call is using at the moment, without asking.
    void FreeAll();

private:
    struct Server {
        std::u16string path;
        HMODULE module = nullptr;
        LPFNGETCLASSOBJECT getClassObject = nullptr;
        LPFNCANUNLOADNOW canUnloadNow = nullptr;
        // Calls into the server running outside the table lock; a busy server is not freed.
        int busy = 0;
    };

    ServerTable() = default;
    HRESULT Acquire(const std::u16string& path, Server** server);
    void Release(Server* server);
    Server* Find(const std::u16string& path);
    template <typename Predicate>
    void FreeWhere(Predicate shouldFree);

    std::mutex lock_;
    std::list<Server> servers_;
};

} // namespace kzcom
