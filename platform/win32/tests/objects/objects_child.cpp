// The other process of the cross-process tests. The first argument names the scenario;
// the rest are object names. Exit codes: 0 success, 10+ a failed step (each scenario
// numbers its own), 2 bad usage. Every wait is bounded.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "objects/object_namespace.h"
#include "windows.h"

namespace {

constexpr DWORD kWait = 60000;

int Usage()
{
    std::fprintf(stderr, "objects_child: bad arguments\n");
    return 2;
}

// Sets the named event (the parent's "ready" signal).
bool Signal(const char* name)
{
    HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    if (!e)
        return false;
    BOOL ok = SetEvent(e);
    CloseHandle(e);
    return ok != FALSE;
}

[[noreturn]] void Hang()
{
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string mode = argv[1];

    if (mode == "wait-event" && argc == 3) { // waits for a named event
        HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        if (!e)
            return 10;
        return WaitForSingleObject(e, kWait) == WAIT_OBJECT_0 ? 0 : 11;
    }
    if (mode == "set-event" && argc == 3)
        return Signal(argv[2]) ? 0 : 10;

    if (mode == "open-event" && argc == 3) { // 0 when the name is visible here, 3 when not
        HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        if (e)
            return 0;
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 3 : 10;
    }

    if (mode == "create-event-hang" && argc == 4) { // holds a named event until killed
        HANDLE e = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
        if (!e || !Signal(argv[3]))
            return 10;
        Hang();
    }

    // Takes a mutex, says so, then ends as asked without releasing it: "kill" waits to be
    // killed, "raise" kills itself, "return" returns from main.
    if (mode == "hold-mutex" && argc == 5) {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
        if (!m)
            return 10;
        if (WaitForSingleObject(m, kWait) != WAIT_OBJECT_0)
            return 11;
        if (!Signal(argv[3]))
            return 12;
        std::string end = argv[4];
        if (end == "raise")
            raise(SIGKILL);
        if (end == "return")
            return 0;
        Hang();
    }

    // Waits for a mutex and a semaphore at once, then releases the mutex.
    if (mode == "wait-all" && argc == 5) {
        HANDLE objects[2] = {OpenMutexA(SYNCHRONIZE, FALSE, argv[2]), OpenSemaphoreA(SYNCHRONIZE, FALSE, argv[3])};
        if (!objects[0] || !objects[1])
            return 10;
        if (!Signal(argv[4]))
            return 11;
        if (WaitForMultipleObjects(2, objects, TRUE, kWait) != WAIT_OBJECT_0)
            return 12;
        return ReleaseMutex(objects[0]) ? 0 : 13;
    }

    // Creates a mapping, writes the text into it, says so, then ends as asked ("kill":
    // waits to be killed, "close": closes its handle and returns once `done` is set).
    if (mode == "write-mapping" && argc == 7) {
        HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, argv[2]);
        if (!m)
            return 10;
        auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
        if (!p)
            return 11;
        std::strcpy(p, argv[3]);
        if (!Signal(argv[4]))
            return 12;
        if (std::string(argv[5]) == "kill")
            Hang();
        HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, argv[6]);
        if (!done || WaitForSingleObject(done, kWait) != WAIT_OBJECT_0)
            return 13;
        UnmapViewOfFile(p);
        CloseHandle(m);
        return 0;
    }

    if (mode == "wait-process" && argc == 4) { // 0 once the process ends
        HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(argv[2])));
        if (!p)
            return 10;
        if (!Signal(argv[3]))
            return 11;
        return WaitForSingleObject(p, kWait) == WAIT_OBJECT_0 ? 0 : 12;
    }

    if (mode == "exit" && argc == 3)
        ExitProcess(static_cast<UINT>(std::stoul(argv[2])));

    if (mode == "hang")
        Hang();

    // Dies holding the dispatcher lock in the middle of an update: the count of the
    // named event raised with no handle behind it.
    if (mode == "die-in-lock" && argc == 3) {
        HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        auto* ns = kzwin::objects::ObjectNamespace::Get();
        if (!e || !ns)
            return 10;
        ns->Lock();
        for (auto& o : ns->state().objects)
            if (o.nameLength && std::strcmp(o.name, argv[2]) == 0)
                o.refCount += 5;
        raise(SIGKILL);
    }

    // Sets the event whose handle value (duplicated into this process by the parent)
    // arrives in a named mapping once `go` is set.
    if (mode == "dup-target" && argc == 5) {
        HANDLE m = OpenFileMappingA(FILE_MAP_READ, FALSE, argv[2]);
        auto* value = m ? static_cast<const volatile uint64_t*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0)) : nullptr;
        HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
        if (!value || !go)
            return 10;
        if (!Signal(argv[3]))
            return 11;
        if (WaitForSingleObject(go, kWait) != WAIT_OBJECT_0)
            return 12;
        return SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(*value))) ? 0 : 13;
    }

    // Writes its arguments, one a line, into a named mapping.
    if (mode == "args" && argc >= 3) {
        HANDLE m = OpenFileMappingA(FILE_MAP_WRITE, FALSE, argv[2]);
        if (!m)
            return 10;
        auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
        if (!p)
            return 11;
        std::string text;
        for (int i = 3; i < argc; ++i)
            text += std::string(argv[i]) + "\n";
        std::memcpy(p, text.c_str(), text.size() + 1);
        return 0;
    }
    return Usage();
}
