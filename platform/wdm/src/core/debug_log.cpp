// Debug output: DbgPrint and its forms format with the kernel's conversions and append
// to the debug log; KZ_WDM_DEBUG_ECHO=1 copies each text to standard error as well.
#include "core/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/kernel_format.h"
#include "kzwdm/clock.h"
#include "kzwdm/ke.h"

namespace {

// Kept for the life of the process: debug output may come from threads that outlive
// static destruction.
struct DebugLog {
    std::mutex lock;
    std::string text;
};

DebugLog& Log()
{
    static DebugLog* log = new DebugLog;
    return *log;
}

constexpr size_t kMaximumText = 512;

bool EchoWanted()
{
    const char* echo = std::getenv("KZ_WDM_DEBUG_ECHO");
    return echo && std::strcmp(echo, "1") == 0;
}

ULONG Print(PCCH format, va_list arguments)
{
    if (!format)
        return STATUS_INVALID_PARAMETER;
    std::string text = kzwdm::FormatKernel(format, arguments);
    if (text.size() > kMaximumText)
        text.resize(kMaximumText);
    kzwdm::AppendDebugLog(text);
    return STATUS_SUCCESS;
}

} // namespace

namespace kzwdm {

void AppendDebugLog(std::string_view text)
{
    DebugLog& log = Log();
    {
        std::lock_guard<std::mutex> guard(log.lock);
        log.text.append(text);
    }
    if (EchoWanted()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

} // namespace kzwdm

ULONG DbgPrint(PCSTR format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const ULONG status = Print(format, arguments);
    va_end(arguments);
    return status;
}

ULONG DbgPrintEx(ULONG componentId, ULONG level, PCSTR format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const ULONG status = vDbgPrintEx(componentId, level, format, arguments);
    va_end(arguments);
    return status;
}

ULONG vDbgPrintEx(ULONG, ULONG, PCCH format, va_list arguments) { return Print(format, arguments); }

std::string KzWdmDebugLogText()
{
    DebugLog& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.text;
}

void KzWdmDebugLogClear()
{
    DebugLog& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    log.text.clear();
}
