// The per-process services of the inter-process channels.
#include "IPCServiceFactorySingleton.h"

namespace {

// Built when the library loads, destroyed when it unloads.
CIPCServiceFactorySingleton& g_oServices = CIPCServiceFactorySingleton::GetInstance();

} // namespace

CIPCServiceFactorySingleton& CIPCServiceFactorySingleton::GetInstance()
{
    // The language initialises a local static once, even when several threads make the first call
    // together.
    static CIPCServiceFactorySingleton s_oInstance;
    return s_oInstance;
}

CIPCServiceFactorySingleton::CIPCServiceFactorySingleton() : m_ulPoolProcessID(0)
{
    (void)g_oServices;
}

CIPCServiceFactorySingleton::~CIPCServiceFactorySingleton()
{
    // An inherited pool is not this process's to destroy.
    if (m_ulPoolProcessID != GetCurrentProcessId())
        (void)m_pPool.release();
}

ULONG CIPCServiceFactorySingleton::GetOwnParticipantID() const
{
    // A participant's id is its thread id, which is why CreateLivenessObject can hand it to
    // OpenThread.
    return GetCurrentThreadId();
}

std::unique_ptr<CKzHandleSyncObject> CIPCServiceFactorySingleton::CreateLivenessObject(ULONG id) const
{
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    // OpenThread reports failure with null, not with INVALID_HANDLE_VALUE.
    if (!thread)
        throw CKzHandleSyncObjectException(
            "CIPCServiceFactorySingleton::CreateLivenessObject -> could not open the participant's thread");
    try {
        auto liveness = std::make_unique<CKzHandleSyncObject>(thread);
        CloseHandle(thread);
        return liveness;
    } catch (...) {
        // The opened handle is closed on this path too, so a failed construction leaks nothing.
        CloseHandle(thread);
        throw;
    }
}

void CIPCServiceFactorySingleton::FormatReceiveEventName(ULONG id, char (&name)[128])
{
    // Processes meet at the same event only if they format the id alike: id 0x1A2C gives "KZ
    // IPCRcvEv 0x00001A2C".
    sprintf_s(name, "KZ IPCRcvEv 0x%08lX", id);
}

std::unique_ptr<CKzEvent> CIPCServiceFactorySingleton::CreateReceiveEvent(ULONG id) const
{
    char name[128];
    FormatReceiveEventName(id, name);
    return CreateEventByName(name);
}

std::unique_ptr<CKzEvent> CIPCServiceFactorySingleton::CreateEventByName(LPCSTR name) const
{
    if (!name)
        return std::make_unique<CKzEvent>(false);
    return std::make_unique<CKzEvent>(name, false);
}

CKzIPCAcknowledgeEventPoolManager& CIPCServiceFactorySingleton::Pool()
{
    // The lock keeps two threads from each making a pool. The reference returned outlives it,
    // which holds because the pool is not replaced while the process id stays the same.
    std::lock_guard<std::mutex> lock(m_oPoolMutex);
    const DWORD process = GetCurrentProcessId();
    // The old pointer is released before the assignment, since assigning over it would run the
    // destructor of a pool inherited from the parent. In the ordinary first use it is null and the
    // release does nothing.
    if (!m_pPool || m_ulPoolProcessID != process) {
        (void)m_pPool.release();
        m_pPool = std::make_unique<CKzIPCAcknowledgeEventPoolManager>();
        m_ulPoolProcessID = process;
    }
    return *m_pPool;
}

std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> CIPCServiceFactorySingleton::TakeAcknowledgeElement()
{
    return Pool().TakeElement();
}

void CIPCServiceFactorySingleton::ReturnAcknowledgeElement(std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> element)
{
    Pool().ReturnElement(std::move(element));
}

CKzEvent* CIPCServiceFactorySingleton::GetAcknowledgeEvent(ULONGLONG id)
{
    return Pool().GetAcknowledgeEvent(id);
}
