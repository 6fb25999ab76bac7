// The change record of one cross-process settings announcement.
#include "SmChangeRecord.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "KzSharedMemory.h"

// Null for either text counts as not fitting, which lets Write rely on this one check before it
// calls strlen.
bool CSmChangeRecord::Fits(const char* path, const char* name)
{
    if (!path || !name)
        return false;
    // Measured only as far as the record could hold, however long the texts are.
    const size_t pathBytes = strnlen(path, kTextBytes);
    const size_t nameBytes = strnlen(name, kTextBytes);
    // A path of 200 and a name of 54 bytes need 200 + 1 + 54 + 1 = 256 and just fit; a name of 55
    // does not. An overlong text is measured as 256, which alone pushes the sum over the limit.
    return pathBytes + 1 + nameBytes + 1 <= kTextBytes;
}

std::string CSmChangeRecord::Name(ULONG participant, ULONG change)
{
    char name[64];
    // The prefix has 20 characters and two 32-bit numbers add 16 digits, so the buffer has ample
    // room. The casts make the arguments match %lx where ULONG is not unsigned long.
    std::snprintf(name, sizeof name, "TKzInterProcessArray%08lx%08lx", static_cast<unsigned long>(participant),
                  static_cast<unsigned long>(change));
    return name;
}

std::unique_ptr<CSmChangeRecord> CSmChangeRecord::Open(ULONG participant, ULONG change)
{
    try {
        bool created = false;
        std::unique_ptr<CKzSharedMemory> memory(
            new CKzSharedMemory(kRecordBytes, Name(participant, change).c_str(), &created));
        // Refusing a mapping without an address here lets Write and Read use GetData() unchecked.
        if (!memory->GetData())
            return nullptr;
        return std::unique_ptr<CSmChangeRecord>(new CSmChangeRecord(std::move(memory), created));
    } catch (const CKzBaseException&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CSmChangeRecord::CSmChangeRecord(std::unique_ptr<CKzSharedMemory> memory, bool created)
    : m_pMemory(std::move(memory)), m_bCreated(created)
{
}

// Defined here because the header only forward-declares CKzSharedMemory, and unique_ptr needs the
// complete type to delete it.
CSmChangeRecord::~CSmChangeRecord() = default;

bool CSmChangeRecord::Write(const char* path, const char* name)
{
    if (!Fits(path, name))
        return false;
    // The zero fill supplies both terminators, and copying the whole buffer wipes older text. Path
    // "A\B" and name "X" put zeros at offsets 3 and 5.
    char text[kTextBytes] = {};
    const size_t pathBytes = std::strlen(path);
    std::memcpy(text, path, pathBytes);
    std::memcpy(text + pathBytes + 1, name, std::strlen(name));
    std::memcpy(static_cast<BYTE*>(m_pMemory->GetData()) + kTextOffset, text, sizeof text);
    return true;
}

bool CSmChangeRecord::Read(std::string& path, std::string& name) const
{
    // Another process may change the record at any time: the texts are taken from one
    // copy, bounded by its size.
    char text[kTextBytes];
    std::memcpy(text, static_cast<const BYTE*>(m_pMemory->GetData()) + kTextOffset, sizeof text);
    const void* pathEnd = std::memchr(text, 0, sizeof text);
    if (!pathEnd)
        return false;
    const size_t pathBytes = static_cast<const char*>(pathEnd) - text;
    const char* nameStart = text + pathBytes + 1;
    // If the path's zero byte is the last of the 256, pathBytes is 255 and rest is 0; the search
    // then finds nothing and the record is refused.
    const size_t rest = sizeof text - pathBytes - 1;
    const void* nameEnd = std::memchr(nameStart, 0, rest);
    if (!nameEnd)
        return false;
    // Assigned only after both terminators are found, so a refused record leaves the caller's
    // strings unchanged.
    path.assign(text, pathBytes);
    name.assign(nameStart, static_cast<const char*>(nameEnd) - nameStart);
    return true;
}
