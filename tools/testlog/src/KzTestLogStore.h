// The lines and switches that every capturing log manager of the module shares.
#pragma once

#include <IKzLogManager.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "IKzTestLogInspector.h"

class CKzTestLogStore
{
public:
    // The module's store, made at first use. It goes with the module's static objects,
    // or, when log managers still live then, with the last of them: at process exit the
    // central manager's destroyer may release its log manager after this module's static
    // objects were destroyed.
    static CKzTestLogStore& Instance();
    static void ModuleEnding();

    // Takes a new log manager into the store: it receives the current switches and its
    // creation number. Detach before the object goes.
    ULONG Attach(IKzLogManager* logManager);
    static void Detach(IKzLogManager* logManager);

    // A zeroed text area for one line, or null while buffers are refused.
    void* NewRecord(ULONG instance, DWORD moduleId, DWORD area, DWORD category, DWORD level, LPCSTR sourceFile,
                    INT line, LPCSTR function, DWORD reserved);

    ULONG Count();
    HRESULT Read(ULONG index, SKzTestLogRecord* record);
    void Clear();

    void SetLogEnabled(BYTE value);
    void SetBaseThreadNamesOnly(BYTE value);
    void SetRefuseBuffers(bool refuse);

private:
    // One line: the completion word lies 192 bytes before the text.
    struct SSlot
    {
        DWORD completion;
        BYTE gap[KZ_LOG_COMPLETION_OFFSET - sizeof(DWORD)];
        BYTE text[KZ_LOG_TEXT_BYTES];
    };
    static_assert(offsetof(SSlot, text) - offsetof(SSlot, completion) == KZ_LOG_COMPLETION_OFFSET);

    struct SEntry
    {
        SSlot slot;
        SKzTestLogRecord arguments;   // everything but the text and its state
    };

    CKzTestLogStore() = default;
    // Deletes the store when the module is ending and no log manager is left; under the lock.
    static void DeleteIfUnused();

    std::deque<SEntry> m_entries;     // never shrinks: areas handed out stay valid
    size_t m_firstVisible = 0;        // entries before it were cleared
    std::vector<IKzLogManager*> m_live;
    ULONG m_lastSerial = 0;
    BYTE m_logEnabled = 1;
    BYTE m_baseThreadNamesOnly = 0;
    bool m_refuseBuffers = false;
};
