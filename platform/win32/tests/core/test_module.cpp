// A module for the loader tests. It appends each event of its life, in order, to the
// file named by KZ_TEST_MODULE_LOG: its static construction and destruction and every
// entry-point call with the instance handle it was given. Built in three forms: with an
// entry point that accepts the attach, one that refuses it, and none at all.
#include <cstdio>
#include <cstdlib>

#include "kzwin/module.h"

#define KZ_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Record(const char* event, const void* instance = nullptr)
{
    const char* path = std::getenv("KZ_TEST_MODULE_LOG");
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %p\n", event, instance);
        std::fclose(f);
    }
}

struct Statics {
    Statics() { Record("construct"); }
    ~Statics() { Record("destruct"); }
} g_statics;

} // namespace

#ifndef KZ_TEST_MODULE_NO_ENTRY
KZ_TEST_EXPORT BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        Record("attach", instance);
        return KZ_TEST_MODULE_ATTACH_RESULT;
    }
    if (reason == DLL_PROCESS_DETACH)
        Record(reserved ? "exit-detach" : "detach", instance);
    return TRUE;
}
#endif

KZ_TEST_EXPORT int KzTestModuleAnswer() { return 42; }
extern "C" {
__attribute__((visibility("default"))) int KzTestModuleData = 7;
}
KZ_TEST_EXPORT HMODULE KzTestModuleSelf() { return KzModuleFromAddress(reinterpret_cast<const void*>(&KzTestModuleData)); }
extern "C" int KzTestModuleHidden() { return 1; }
