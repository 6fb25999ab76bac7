// Bug checks and rule breaches: the emulated machine stops with a message that names
// what went wrong, on standard error and in the debug log, then the process aborts.
#include <cstdio>
#include <cstdlib>

#include "core/debug_log.h"
#include "kzwdm/base.h"

namespace {

[[noreturn]] void Stop(const char* text)
{
    kzwdm::AppendDebugLog(text);
    std::fputs(text, stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void NTAPI KeBugCheckEx(ULONG bugCheckCode, ULONG_PTR parameter1, ULONG_PTR parameter2, ULONG_PTR parameter3,
                        ULONG_PTR parameter4)
{
    char text[200];
    std::snprintf(text, sizeof text, "*** STOP 0x%08X (0x%llX, 0x%llX, 0x%llX, 0x%llX)\n", bugCheckCode,
                  static_cast<unsigned long long>(parameter1), static_cast<unsigned long long>(parameter2),
                  static_cast<unsigned long long>(parameter3), static_cast<unsigned long long>(parameter4));
    Stop(text);
}

void NTAPI KeBugCheck(ULONG bugCheckCode) { KeBugCheckEx(bugCheckCode, 0, 0, 0, 0); }

void KzWdmRuleViolation(const char* routine, const char* rule, ULONG bugCheckCode, ULONG_PTR parameter1,
                        ULONG_PTR parameter2)
{
    char text[400];
    std::snprintf(text, sizeof text, "*** %s: %s\n", routine ? routine : "?", rule ? rule : "rule broken");
    kzwdm::AppendDebugLog(text);
    std::fputs(text, stderr);
    KeBugCheckEx(bugCheckCode, parameter1, parameter2, 0, 0);
}

void KzWdmAssertionFailed(const char* expression, const char* file, int line)
{
    char text[600];
    std::snprintf(text, sizeof text, "*** Assertion failed: %s (%s:%d)\n", expression, file, line);
    Stop(text);
}
