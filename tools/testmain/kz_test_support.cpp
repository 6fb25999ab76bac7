/*
 * Backs the test helpers with real files: a uniquely named folder whose lifetime follows its
 * object, and binary reads and writes that keep bytes unchanged.
 */
#include "kz_test_support.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>
#include <vector>

CKzTestTempDir::CKzTestTempDir()
{
    std::string base = std::filesystem::temp_directory_path().string() + "/kztest-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    // mkdtemp overwrites the six X's in place, so it needs a writable, zero-terminated buffer.
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    m_path = name.data();
}

CKzTestTempDir::~CKzTestTempDir()
{
    // The error_code overload reports failure without throwing, which would terminate the program
    // inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string KzReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void KzWriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
