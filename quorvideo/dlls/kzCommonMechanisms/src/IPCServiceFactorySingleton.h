// The per-process services of the inter-process channels: participant ids, the objects
// that show whether a participant lives, the receive events and the acknowledgement
// events through the process's pool. One static object per process, built when the
// library loads and destroyed when it unloads.
#pragma once

#include <memory>
#include <mutex>

#include "KzIPCAcknowledgeEventPool.h"
#include "KzSync.h"

class CIPCServiceFactorySingleton
{
public:
    static CIPCServiceFactorySingleton& GetInstance();

    // The calling thread's id.
    ULONG GetOwnParticipantID() const;
    // The thread of participant id opened with SYNCHRONIZE access (not inheritable), held
    // as a handle object; it is signalled when the thread ends, whatever the reason. Throws
    // CKzHandleSyncObjectException when the thread cannot be opened (it has ended, or no
    // such thread exists).
    std::unique_ptr<CKzHandleSyncObject> CreateLivenessObject(ULONG id) const;
    // The named auto-reset receive event "KZ IPCRcvEv 0x%08lX" of participant id, created
    // not signalled or opened.
    std::unique_ptr<CKzEvent> CreateReceiveEvent(ULONG id) const;
    // A named auto-reset event, created not signalled or opened; unnamed for a null name.
    std::unique_ptr<CKzEvent> CreateEventByName(LPCSTR name) const;

    // The process's acknowledgement pool (see CKzIPCAcknowledgeEventPoolManager).
    std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> TakeAcknowledgeElement();
    void ReturnAcknowledgeElement(std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> element);
    CKzEvent* GetAcknowledgeEvent(ULONGLONG id);

    // "KZ IPCRcvEv 0x" and the id in 8 upper-case hexadecimal digits.
    static void FormatReceiveEventName(ULONG id, char (&name)[128]);

private:
    CIPCServiceFactorySingleton();
    ~CIPCServiceFactorySingleton();

    // The pool of this process, made at its first use: a pool made while the library
    // loads would create its named objects before the program has chosen its object
    // namespace. A forked child inherits its parent's pool, whose ids carry the parent's
    // process id and whose handles the child does not have: the child starts a pool of
    // its own and leaves the inherited one untouched.
    CKzIPCAcknowledgeEventPoolManager& Pool();

    std::mutex m_oPoolMutex;
    DWORD m_ulPoolProcessID;
    std::unique_ptr<CKzIPCAcknowledgeEventPoolManager> m_pPool;
};
