// Thread names: the full name in the thread's record, a truncated copy as the Linux name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include "kzwin/error.h"
#include "kzwin/strings.h"
#include "kzwin/thread.h"
#include "threads/suspension.h"
#include "threads/thread_record.h"

using namespace kzwin::detail;

namespace {

// Linux keeps 15 bytes of a thread name (16 with the terminator).
constexpr size_t kOsNameBytes = 15;
// The longest description Windows keeps (a counted string of 16-bit length in bytes).
constexpr size_t kMaxNameChars = 32767;

// The first 15 bytes of a UTF-8 name, never cutting a character in two.
std::string OsName(const std::string& utf8)
{
    if (utf8.size() <= kOsNameBytes)
        return utf8;
    size_t cut = kOsNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    return utf8.substr(0, cut);
}

// Best effort: the record keeps the full name whatever Linux does.
void SetOsName(DWORD tid, const std::string& utf8)
{
    const std::string name = OsName(utf8);
    if (tid == CurrentTid()) {
        prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        return;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%u/comm", tid);
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = write(fd, name.data(), name.size());
    close(fd);
}

// Stores the name in a live or ended record; HRESULT of the outcome.
HRESULT StoreName(const ResolvedThread& target, std::u16string name, const std::string& utf8)
{
    switch (target.kind) {
    case ThreadKind::Invalid: return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    case ThreadKind::Foreign: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    default: break;
    }
    if (!target.record)
        return S_OK; // ended, and its record is no longer kept
    RecordLock lock(*target.record);
    target.record->name = std::move(name);
    if (!target.record->ended)
        SetOsName(target.record->tid, utf8);
    return S_OK;
}

} // namespace

HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description)
{
    if (!description)
        return E_INVALIDARG;
    const size_t length = KzWcsLen(description);
    if (length > kMaxNameChars)
        return E_INVALIDARG;
    std::u16string name(description, length);
    const std::string utf8 = KzUtf16ToUtf8(name);
    return StoreName(ResolveThread(thread), std::move(name), utf8);
}

HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description)
{
    if (!description)
        return E_INVALIDARG;
    *description = nullptr;
    ResolvedThread target = ResolveThread(thread);
    if (target.kind == ThreadKind::Invalid)
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    if (target.kind == ThreadKind::Foreign)
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    std::u16string name;
    if (target.record) {
        RecordLock lock(*target.record);
        name = target.record->name;
    }
    auto* copy = static_cast<PWSTR>(std::malloc((name.size() + 1) * sizeof(WCHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *description = copy;
    return S_OK;
}

void WINAPI KzFreeThreadDescription(PWSTR description) { std::free(description); }

BOOL WINAPI KzSetThreadName(DWORD threadId, LPCSTR name)
{
    if (!name || threadId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string utf8(name);
    std::u16string wide = KzUtf8ToUtf16(utf8);
    if (wide.size() > kMaxNameChars) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ResolvedThread target;
    if (threadId == static_cast<DWORD>(-1) || threadId == CurrentTid()) {
        target.record = CurrentThreadRecord();
        target.kind = ThreadKind::Live;
    } else {
        target.record = FindLiveRecord(threadId);
        target.kind = target.record ? ThreadKind::Live : ThreadKind::Invalid;
    }
    if (target.kind != ThreadKind::Live) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        RecordLock lock(*target.record);
        if (target.record->ended) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    StoreName(target, std::move(wide), utf8);
    return TRUE;
}
