// The change record of one cross-process settings announcement: named shared memory
// "TKzInterProcessArray" + the writer's participant id ("%08lx") + the change number
// ("%08lx"), 4 unused bytes, then 256 bytes holding the folder path, a zero byte, the
// value name and a zero byte. The writer keeps the record open until every reader has
// acknowledged the announcement.
#pragma once

#include <memory>
#include <string>
#include <windows.h>

class CKzSharedMemory;

class CSmChangeRecord
{
public:
    static constexpr DWORD kRecordBytes = 4 + 256;
    static constexpr DWORD kTextOffset = 4;
    static constexpr DWORD kTextBytes = 256;

    // Whether path, name and their two zero bytes fit the record.
    static bool Fits(const char* path, const char* name);
    // The record's name, e.g. "TKzInterProcessArray0000162a00000003".
    static std::string Name(ULONG participant, ULONG change);

    // Opens the record, creating it (zeroed) when it does not exist; null when it cannot
    // be had.
    static std::unique_ptr<CSmChangeRecord> Open(ULONG participant, ULONG change);
    ~CSmChangeRecord();
    CSmChangeRecord(const CSmChangeRecord&) = delete;
    CSmChangeRecord& operator=(const CSmChangeRecord&) = delete;

    // Whether Open made a new record (no writer had made one).
    bool Created() const { return m_bCreated; }
    // Writes the path and the name; false when they do not fit (nothing is written).
    bool Write(const char* path, const char* name);
    // Reads the path and the name from a copy of the record's text; false when either is
    // not terminated inside the 256 bytes.
    bool Read(std::string& path, std::string& name) const;

private:
    CSmChangeRecord(std::unique_ptr<CKzSharedMemory> memory, bool created);

    std::unique_ptr<CKzSharedMemory> m_pMemory;
    bool m_bCreated;
};
