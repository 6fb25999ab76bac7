/*
 * These helpers hold the parts of a queued operation that do not depend on its kind: logging,
 * finding a surface's write event and blocking on such events. PrepareFrame reads the events of
 * inputs and aliases through KzqReadCompletionEvent, and Execute later waits on those of the
 * aliases through KzqWaitForWrites. INVALID_HANDLE_VALUE means throughout that there is nothing to
 * wait for.
 */
#include "KzqSerializedOperation.h"

#include <cstdarg>

#include <KzLog.h>

namespace {
constexpr DWORD kLogLevel = KZ_LOG_LEVEL_NORMAL;
constexpr LPCSTR kLogSource = "KzqSerializedOperation";
// "<class>::<method>" and its terminator.
constexpr ULONG kFunctionChars = 128;
} // namespace

void KzqLogOperationLine(DWORD category, const char* className, const char* method, const char* format, ...)
{
    IKzLogManager* logManager = KzGetEnabledLogManager();
    if (logManager == nullptr)
        return;
    char function[kFunctionChars];
    if (_snprintf(function, kFunctionChars - 1, "%s::%s", className, method) < 0)
        function[kFunctionChars - 1] = 0;
    // A text of exactly 127 characters makes _snprintf return 127, not a negative value, and write
    // no terminator, so the last byte is set in every case.
    function[kFunctionChars - 1] = 0;
    void* text = logManager->GetLogBuffer(KZQ_OPERATION_LOG_MODULE, KZQ_OPERATION_LOG_AREA, category, kLogLevel,
                                          kLogSource, __LINE__, function, 1);
    if (text == nullptr)
        return;
    va_list args;
    va_start(args, format);
    KzFormatLogTextV(static_cast<char*>(text), format, args);
    va_end(args);
    KzCompleteLogRecord(text);
}

void KzqLogOperationFailure(IKzSerializedOperation* operation, const char* className, HRESULT failure)
{
    // Tested here as well as in KzqLogOperationLine, so that no name is formatted while logging is
    // off.
    if (KzGetEnabledLogManager() == nullptr)
        return;
    char name[KZQ_OPERATION_NAME_CHARS];
    if (operation->GetName(name, KZQ_OPERATION_NAME_CHARS - 1) < 0)
        name[KZQ_OPERATION_NAME_CHARS - 1] = 0;
    name[KZQ_OPERATION_NAME_CHARS - 1] = 0;
    KzqLogOperationLine(KZQ_OPERATION_LOG_CATEGORY_EXECUTE, className, "Execute", "%s::Execute failed with 0x%lX",
                        name, static_cast<DWORD>(failure));
}

void KzqReadCompletionEvent(IKzAVContent* content, HANDLE* handle, CKzSystemEvent** event)
{
    *handle = INVALID_HANDLE_VALUE;
    *event = nullptr;
    HANDLE written = nullptr;
    if (FAILED(content->GetWriteCompletionEvent(&written)) || written == nullptr)
        return;
    *handle = written;
    IKzAVContentPrivate* privateFace = nullptr;
    // The handle is already stored, so leaving here still gives a usable wait; callers then use
    // the handle instead of the event object.
    if (FAILED(content->QueryInterface(IID_IKzAVContentPrivate, reinterpret_cast<void**>(&privateFace))) ||
        privateFace == nullptr)
        return;
    CKzSystemEvent* object = nullptr;
    if (SUCCEEDED(privateFace->GetWriteCompletionEventObject(&object)))
        *event = object; // borrowed: valid while the content lives, and the operation holds it
    privateFace->Release();
}

void KzqWaitForWrites(CKzSystemEvent* single, HANDLE singleHandle, DWORD count, const HANDLE* handles)
{
    // A count of 0 selects the single form, which WaitForAliases uses when exactly one alias has
    // an event.
    if (count == 0) {
        if (single != nullptr) {
            if (single->Wait(KZQ_OPERATION_FIRST_WAIT_MS) == WAIT_TIMEOUT)
                single->Wait(INFINITE);
        } else if (singleHandle != INVALID_HANDLE_VALUE) {
            if (::WaitForSingleObject(singleHandle, KZQ_OPERATION_FIRST_WAIT_MS) == WAIT_TIMEOUT)
                ::WaitForSingleObject(singleHandle, INFINITE);
        }
        return;
    }
    // TRUE waits until all handles are signalled. NOutputs is at most 32, within the 64 handles
    // that WaitForMultipleObjects accepts.
    if (::WaitForMultipleObjects(count, handles, TRUE, KZQ_OPERATION_FIRST_WAIT_MS) == WAIT_TIMEOUT)
        ::WaitForMultipleObjects(count, handles, TRUE, INFINITE);
}
