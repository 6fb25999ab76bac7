// Log call sites: the calling order of the log-manager contract (IKzLogManager.h) in one
// place. Every helper is silent when the process has no log manager, when its enable
// byte is not 1 or when it refuses a buffer.
#pragma once

#include <cstdarg>

#include <IKzLogManager.h>

// The process's log manager, after CKzInternalManagerSingleton::GetInstance, when it
// exists and its enable byte is 1; null otherwise.
IKzLogManager* KzGetEnabledLogManager();

// Bounded formatting into a log text area: at most 255 narrow or 127 wide characters and
// the terminator. Returns the formatter's result (characters written, negative when cut).
int KzFormatLogText(char* buffer, const char* format, ...);
int KzFormatLogTextV(char* buffer, const char* format, va_list args);
int KzFormatLogTextW(WCHAR* buffer, const WCHAR* format, ...);
int KzFormatLogTextVW(WCHAR* buffer, const WCHAR* format, va_list args);

// One line: asks for a buffer, formats into it and completes the record.
void KzLogText(DWORD moduleId, DWORD area, DWORD category, DWORD level, LPCSTR sourceFile, INT line,
               LPCSTR function, const char* format, ...);
void KzLogTextW(DWORD moduleId, DWORD area, DWORD category, DWORD level, LPCSTR sourceFile, INT line,
                LPCSTR function, const WCHAR* format, ...);
