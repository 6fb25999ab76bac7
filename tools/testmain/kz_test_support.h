// Helpers every test program may use: temporary folders and whole-file reads and writes.
#pragma once

#include <string>

// A temporary folder under TMPDIR (or /tmp), removed with its contents on destruction.
// Throws std::runtime_error when it cannot be made.
class CKzTestTempDir
{
public:
    CKzTestTempDir();
    ~CKzTestTempDir();
    CKzTestTempDir(const CKzTestTempDir&) = delete;
    CKzTestTempDir& operator=(const CKzTestTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The whole content of a file; empty when it cannot be read.
std::string KzReadFile(const std::string& path);
// Replaces a file's content.
void KzWriteFile(const std::string& path, const std::string& bytes);
