/*
 * Loads a module by path and resolves its exports once, at construction. A failed load leaves each
 * pointer null.
 */
#include "KzTestModule.h"

namespace {
template <class T>
T Export(HMODULE module, const char* name)
{
    return module != nullptr ? reinterpret_cast<T>(GetProcAddress(module, name)) : nullptr;
}
} // namespace

// The exports depend on module being declared first in the class, since members initialise in
// declaration order.
CKzTestModule::CKzTestModule(const char* path)
    : module(LoadLibraryA(path))
    , entryPoint(Export<PDLL_ENTRY_POINT>(module, KZ_MODULE_ENTRY_SYMBOL))
    , getClassObject(Export<PKzDllGetClassObject>(module, "DllGetClassObject"))
    , canUnloadNow(Export<PKzDllFunction>(module, "DllCanUnloadNow"))
    , registerServer(Export<PKzDllFunction>(module, "DllRegisterServer"))
    , unregisterServer(Export<PKzDllFunction>(module, "DllUnregisterServer"))
{
}

CKzTestModule::~CKzTestModule()
{
    Free();
}

bool CKzTestModule::Free()
{
    if (module == nullptr)
        return true;
    const BOOL freed = FreeLibrary(module);
    // Cleared even on failure, so the destructor never frees twice.
    module = nullptr;
    return freed != FALSE;
}
