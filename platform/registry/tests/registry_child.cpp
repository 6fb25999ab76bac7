// Helper process of the registry tests, on the store KZ_REGISTRY names.
//   write ID COUNT   sets COUNT values "w<ID>-<i>" = ID * 1000000 + i under
//                    HKCU\Software\KzConcurrent, one call each; exit 0 when all succeed
//   loop             sets values "v<i>" of 64 KiB without end, printing i after each
//                    commit, until it is killed
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "winreg.h"

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

int WriteValues(int id, int count)
{
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\KzConcurrent", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "writer %d: create failed %d\n", id, static_cast<int>(rc));
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const std::u16string name = Wide("w" + std::to_string(id) + "-" + std::to_string(i));
        const DWORD value = static_cast<DWORD>(id) * 1000000u + static_cast<DWORD>(i);
        rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        if (rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "writer %d: set %d failed %d\n", id, i, static_cast<int>(rc));
            return 1;
        }
    }
    RegCloseKey(key);
    return 0;
}

int WriteUntilKilled()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\KzKilled", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 1;
    std::vector<BYTE> data(64 * 1024);
    for (unsigned i = 0; i < 1000000; ++i) {
        std::memset(data.data(), static_cast<int>(i & 0xff), data.size());
        std::memcpy(data.data(), &i, sizeof i);
        const std::u16string name = Wide("v" + std::to_string(i));
        if (RegSetValueExW(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) !=
            ERROR_SUCCESS)
            return 1;
        std::printf("%u\n", i);
        std::fflush(stdout);
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "write") == 0)
        return WriteValues(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 2 && std::strcmp(argv[1], "loop") == 0)
        return WriteUntilKilled();
    std::fprintf(stderr, "usage: %s write ID COUNT | loop\n", argv[0]);
    return 64;
}
