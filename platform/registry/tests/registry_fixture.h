// Each registry test runs on its own registry file in its own temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kz_test_support.h"
#include "winreg.h"

class RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        path_ = folder_.File("registry.db");
        setenv("KZ_REGISTRY", path_.c_str(), 1);
        unsetenv("KZ_REGISTRY_DENY_HKLM_WRITES");
        KzRegDenyMachineWrites(FALSE);
    }

    void TearDown() override
    {
        for (HKEY key : opened_)
            RegCloseKey(key);
        KzRegDenyMachineWrites(FALSE);
    }

    // Creates (or opens) a key with all access; closed at the end of the test.
    HKEY Create(HKEY root, const char16_t* path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        opened_.push_back(key);
        return key;
    }

    // Opens an existing key; null when it cannot be opened.
    HKEY Open(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path, 0, access, &key) != ERROR_SUCCESS)
            return nullptr;
        opened_.push_back(key);
        return key;
    }

    static std::vector<BYTE> Bytes(const void* data, size_t size)
    {
        const auto* p = static_cast<const BYTE*>(data);
        return std::vector<BYTE>(p, p + size);
    }

    // A wide string with its terminator, as the bytes a REG_SZ value stores.
    static std::vector<BYTE> WideBytes(std::u16string_view text, bool terminator = true)
    {
        std::u16string s(text);
        if (terminator)
            s.push_back(u'\0');
        return Bytes(s.data(), s.size() * 2);
    }

    static LONG SetDword(HKEY key, const char16_t* name, DWORD value)
    {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }

    // The stored type and bytes of a value (wide API); the status in *status.
    static std::vector<BYTE> Query(HKEY key, const char16_t* name, DWORD* type = nullptr, LONG* status = nullptr)
    {
        DWORD size = 0;
        LONG rc = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
        std::vector<BYTE> data(size);
        if (rc == ERROR_SUCCESS)
            rc = RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
        if (status)
            *status = rc;
        data.resize(rc == ERROR_SUCCESS ? size : 0);
        return data;
    }

    CKzTestTempDir folder_;
    const std::string dir_ = folder_.Path();
    std::string path_;
    std::vector<HKEY> opened_;
};
