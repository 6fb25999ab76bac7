// Log call sites and the bounded log-text formatters.
#include "KzLog.h"

#include <KzManagerSingleton.h>
#include <windows.h>

// Returns null unless there is a manager and its enable byte is exactly 1, so callers need just
// one test.
IKzLogManager* KzGetEnabledLogManager()
{
    CKzInternalManagerSingleton::GetInstance();
    IKzLogManager* logManager = CKzInternalManagerSingleton::s_IKzLogManager;
    if (!logManager || KzLogManagerEnableByte(logManager) != 1)
        return nullptr;
    return logManager;
}

// The buffer needs room for KZ_LOG_TEXT_CHARS + 1 characters, as the terminator goes to index
// KZ_LOG_TEXT_CHARS whether or not the text was cut. Shorter text has its own earlier terminator
// from _vsnprintf. The result is the formatter's own, unchanged.
int KzFormatLogTextV(char* buffer, const char* format, va_list args)
{
    int result = _vsnprintf(buffer, KZ_LOG_TEXT_CHARS, format, args);
    // A cut text has no terminator of its own; the area always has room for one.
    buffer[KZ_LOG_TEXT_CHARS] = '\0';
    return result;
}

int KzFormatLogText(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = KzFormatLogTextV(buffer, format, args);
    va_end(args);
    return result;
}

// The wide twin of KzFormatLogTextV: the limit counts characters, not bytes, and the area needs
// KZ_LOG_TEXT_WCHARS + 1 of them.
int KzFormatLogTextVW(WCHAR* buffer, const WCHAR* format, va_list args)
{
    int result = _vsnwprintf(buffer, KZ_LOG_TEXT_WCHARS, format, args);
    buffer[KZ_LOG_TEXT_WCHARS] = u'\0';
    return result;
}

int KzFormatLogTextW(WCHAR* buffer, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = KzFormatLogTextVW(buffer, format, args);
    va_end(args);
    return result;
}

namespace {

// Two overloads under one name let the LogTextV template choose the narrow or wide formatter from
// the type of its buffer.
int FormatLogTextV(char* buffer, const char* format, va_list args)
{
    return KzFormatLogTextV(buffer, format, args);
}

int FormatLogTextV(WCHAR* buffer, const WCHAR* format, va_list args)
{
    return KzFormatLogTextVW(buffer, format, args);
}

// One line in the call-site order: an enabled log manager, a buffer, the text, the
// completion word.
template <class CHAR_T>
void LogTextV(DWORD moduleId, DWORD area, DWORD category, DWORD level, LPCSTR sourceFile, INT line, LPCSTR function,
              const CHAR_T* format, va_list args)
{
    // Checked before anything is formatted, so the variable arguments are not read while logging
    // is off.
    IKzLogManager* logManager = KzGetEnabledLogManager();
    if (!logManager)
        return;
    void* text = logManager->GetLogBuffer(moduleId, area, category, level, sourceFile, line, function, 1);
    if (!text)
        return;
    // The formatter's result is ignored, so a cut text still completes its record.
    FormatLogTextV(static_cast<CHAR_T*>(text), format, args);
    KzCompleteLogRecord(text);
}

} // namespace

void KzLogText(DWORD moduleId, DWORD area, DWORD category, DWORD level, LPCSTR sourceFile, INT line,
               LPCSTR function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogTextV(moduleId, area, category, level, sourceFile, line, function, format, args);
    va_end(args);
}

void KzLogTextW(DWORD moduleId, DWORD area, DWORD category, DWORD level, LPCSTR sourceFile, INT line,
                LPCSTR function, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    LogTextV(moduleId, area, category, level, sourceFile, line, function, format, args);
    va_end(args);
}
