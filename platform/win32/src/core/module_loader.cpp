// The module loader: shared objects over dlopen, with Windows' reference counts, entry-
// point calls and error codes. A module handle is the address the object is mapped at
// (the dynamic linker's map start), so handles, the HINSTANCE given to entry points and
// KzModuleFromAddress all agree. Handles are never dereferenced: they are looked up in
// the loader's table or checked against the dynamic linker's list of loaded objects.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kzwin/error.h"
#include "kzwin/module.h"
#include "kzwin/strings.h"

namespace {

struct LoadedModule {
    void* dl = nullptr;
    std::string path;
    LONG references = 0;
    PDLL_ENTRY_POINT entry = nullptr;
    uint64_t generation = 0;
};

std::string Normalize(const char* path)
{
    std::string p(path);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}

std::string RealPath(const std::string& path)
{
    char* full = realpath(path.c_str(), nullptr);
    if (!full)
        return path;
    std::string result(full);
    std::free(full);
    return result;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The map start of the object that holds an address, or null.
HMODULE ObjectAt(const void* address)
{
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fbase)
        return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE BaseOfHandle(void* dl)
{
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    return ObjectAt(map->l_ld);
}

std::string PathOfHandle(void* dl)
{
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return {};
    return RealPath(map->l_name);
}

std::string ProgramPath()
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Why dlopen refused a path, as a Win32 error: a file that exists but is no shared
// object of this machine is a bad format; a missing symbol is a missing procedure;
// anything else means the module (or one of its dependencies) was not found.
DWORD LoadFailure(const std::string& path, const char* reason)
{
    const std::string why = reason ? reason : "";
    if (path.find('/') != std::string::npos) {
        struct stat st{};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return ERROR_ACCESS_DENIED;
            Elf64_Ehdr header{};
            const ssize_t n = read(fd, &header, sizeof header);
            close(fd);
            if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
                header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_machine != EM_X86_64 || header.e_type != ET_DYN)
                return ERROR_BAD_EXE_FORMAT;
        }
    }
    if (why.find("undefined symbol") != std::string::npos)
        return ERROR_PROC_NOT_FOUND;
    if (why.find("invalid ELF header") != std::string::npos || why.find("file too short") != std::string::npos ||
        why.find("wrong ELF class") != std::string::npos ||
        why.find("position-independent executable") != std::string::npos)
        return ERROR_BAD_EXE_FORMAT;
    return ERROR_MOD_NOT_FOUND;
}

BOOL CallEntry(PDLL_ENTRY_POINT entry, HMODULE module, DWORD reason, LPVOID reserved)
{
    try {
        return entry(module, reason, reserved);
    } catch (...) {
        return FALSE;
    }
}

void DetachAtExit();

class Loader {
public:
    // Never destroyed: modules still loaded at exit are detached from exit handlers,
    // which may run after this library's own static teardown has begun.
    static Loader& Instance()
    {
        static Loader* loader = new Loader;
        return *loader;
    }

    HMODULE Load(const char* fileName)
    {
        if (!fileName || !*fileName) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const std::string path = Normalize(fileName);
        std::lock_guard lock(m_lock);
        dlerror();
        void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!dl) {
            SetLastError(LoadFailure(path, dlerror()));
            return nullptr;
        }
        const HMODULE base = BaseOfHandle(dl);
        if (!base) {
            dlclose(dl);
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        if (auto it = m_modules.find(base); it != m_modules.end()) {
            // Loaded already: the first handle keeps the object mapped.
            ++it->second.references;
            dlclose(dl);
            return base;
        }

        LoadedModule module;
        module.dl = dl;
        module.path = PathOfHandle(dl);
        module.references = 1;
        module.entry = EntryOf(dl, base);
        module.generation = ++m_generation;
        m_modules.emplace(base, module);
        // Entered before the entry point runs, so the module can already name itself.
        if (module.entry && !CallEntry(module.entry, base, DLL_PROCESS_ATTACH, nullptr)) {
            CallEntry(module.entry, base, DLL_PROCESS_DETACH, nullptr);
            m_modules.erase(base);
            dlclose(dl);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
        // Exit handlers run last-registered first, so this one runs before the
        // module's static destructors, which registered while it was being loaded.
        m_exitOrder.push_back(module.generation);
        std::atexit(DetachAtExit);
        return base;
    }

    BOOL Free(HMODULE module)
    {
        std::lock_guard lock(m_lock);
        auto it = m_modules.find(module);
        if (it == m_modules.end()) {
            if (module && IsLoadedObject(module))
                return TRUE;
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--it->second.references > 0)
            return TRUE;
        Unload(module, nullptr);
        return TRUE;
    }

    FARPROC ProcAddress(HMODULE module, LPCSTR name)
    {
        // Values below 64K are ordinals, which are not supported (and not pointers).
        if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        std::lock_guard lock(m_lock);
        if (!module)
            module = MainProgram();
        void* dl = nullptr;
        bool borrowed = false;
        if (auto it = m_modules.find(module); it != m_modules.end()) {
            dl = it->second.dl;
        } else if (IsLoadedObject(module)) {
            dl = OpenLoadedObject(module);
            borrowed = true;
        } else {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (!dl) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        void* symbol = dlsym(dl, name);
        // dlsym also searches the module's dependencies; only the module's own count.
        if (symbol && ObjectAt(symbol) != module)
            symbol = nullptr;
        if (borrowed)
            dlclose(dl);
        if (!symbol) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<FARPROC>(symbol);
    }

    HMODULE Handle(const char* name)
    {
        if (!name)
            return MainProgram();
        const std::string path = Normalize(name);
        std::lock_guard lock(m_lock);
        if (!path.empty()) {
            const std::string full = path.find('/') != std::string::npos ? RealPath(path) : std::string();
            for (const auto& [base, module] : m_modules)
                if (module.path == path || module.path == full || BaseName(module.path) == path)
                    return base;
            if (void* dl = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                const HMODULE base = BaseOfHandle(dl);
                dlclose(dl);
                if (base)
                    return base;
            }
        }
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    // The module's file, or false (ERROR_MOD_NOT_FOUND) for an unknown handle.
    bool FileName(HMODULE module, std::string* path)
    {
        if (!module || module == MainProgram()) {
            *path = ProgramPath();
            return true;
        }
        std::lock_guard lock(m_lock);
        if (auto it = m_modules.find(module); it != m_modules.end()) {
            *path = it->second.path;
            return true;
        }
        Dl_info info{};
        if (IsLoadedObject(module) && dladdr(module, &info) && info.dli_fname && *info.dli_fname) {
            *path = RealPath(info.dli_fname);
            return true;
        }
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }

    bool IsModule(HMODULE module)
    {
        std::lock_guard lock(m_lock);
        return m_modules.count(module) != 0 || IsLoadedObject(module);
    }

    void DetachNextAtExit()
    {
        std::lock_guard lock(m_lock);
        if (m_exitOrder.empty())
            return;
        const uint64_t generation = m_exitOrder.back();
        m_exitOrder.pop_back();
        for (auto& [base, module] : m_modules) {
            if (module.generation == generation) {
                // The process is ending: the entry point is told so, and the module stays
                // mapped for its static destructors, which run next.
                if (module.entry)
                    CallEntry(module.entry, base, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
                m_modules.erase(base);
                return;
            }
        }
    }

private:
    static PDLL_ENTRY_POINT EntryOf(void* dl, HMODULE base)
    {
        void* symbol = dlsym(dl, KZ_MODULE_ENTRY_SYMBOL);
        if (!symbol || ObjectAt(symbol) != base)
            return nullptr;
        return reinterpret_cast<PDLL_ENTRY_POINT>(symbol);
    }

    // Whether a handle is the map start of an object the dynamic linker has loaded.
    static bool IsLoadedObject(HMODULE module) { return module && ObjectAt(module) == module; }

    HMODULE MainProgram()
    {
        if (!m_mainProgram) {
            void* self = dlopen(nullptr, RTLD_LAZY);
            if (self) {
                m_mainProgram = BaseOfHandle(self);
                dlclose(self);
            }
        }
        return m_mainProgram;
    }

    // A dlopen handle for an object loaded by others (start-up dependencies, the main
    // program), to be closed after use.
    void* OpenLoadedObject(HMODULE module)
    {
        if (module == MainProgram())
            return dlopen(nullptr, RTLD_LAZY);
        Dl_info info{};
        if (!dladdr(module, &info) || !info.dli_fname)
            return nullptr;
        return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    }

    void Unload(HMODULE base, LPVOID reserved)
    {
        auto it = m_modules.find(base);
        const PDLL_ENTRY_POINT entry = it->second.entry;
        void* dl = it->second.dl;
        // The module stays in the table while it detaches, so it can still name itself.
        if (entry)
            CallEntry(entry, base, DLL_PROCESS_DETACH, reserved);
        m_modules.erase(base);
        dlclose(dl);
    }

    std::recursive_mutex m_lock;
    std::map<HMODULE, LoadedModule> m_modules;
    std::vector<uint64_t> m_exitOrder;
    uint64_t m_generation = 0;
    HMODULE m_mainProgram = nullptr;
};

void DetachAtExit() { Loader::Instance().DetachNextAtExit(); }

template <typename Unit>
DWORD CopyTruncated(const std::basic_string<Unit>& text, Unit* buffer, DWORD size)
{
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (text.size() < size) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
        return static_cast<DWORD>(text.size());
    }
    std::copy(text.begin(), text.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

bool ValidLoadExArguments(HANDLE file, DWORD flags)
{
    if (file || (flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

} // namespace

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) { return Loader::Instance().Load(fileName); }

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Loader::Instance().Load(KzUtf16ToUtf8(fileName).c_str());
}

HMODULE WINAPI LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags)
{
    return ValidLoadExArguments(file, flags) ? LoadLibraryA(fileName) : nullptr;
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags)
{
    return ValidLoadExArguments(file, flags) ? LoadLibraryW(fileName) : nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE module) { return Loader::Instance().Free(module); }

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) { return Loader::Instance().ProcAddress(module, procName); }

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) { return Loader::Instance().Handle(moduleName); }

HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName)
{
    if (!moduleName)
        return Loader::Instance().Handle(nullptr);
    return Loader::Instance().Handle(KzUtf16ToUtf8(moduleName).c_str());
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    std::string path;
    if (!Loader::Instance().FileName(module, &path))
        return 0;
    return CopyTruncated(path, fileName, size);
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    std::string path;
    if (!Loader::Instance().FileName(module, &path))
        return 0;
    return CopyTruncated(KzUtf8ToUtf16(path), fileName, size);
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE module)
{
    if (!Loader::Instance().IsModule(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HMODULE KzModuleFromAddress(const void* address) { return ObjectAt(address); }
