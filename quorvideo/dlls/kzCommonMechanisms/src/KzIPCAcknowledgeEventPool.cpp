// The acknowledgement events and their per-process pool.
#include "KzIPCAcknowledgeEventPool.h"

#include <string>

#include "KzIPCMutexLock.h"

namespace {

const char kPoolMutexName[] = "CKzIPCAcknowledgeEventPoolManagerMutex";
const DWORD kInitialElements = 10;

} // namespace

// --- CKzIPCAcknowledgeEventPoolElement ---

namespace {

// Returns a string so that the constructor can pass a name in its initialiser list; the temporary
// lives until m_oEvent has been constructed.
std::string EventName(ULONGLONG id)
{
    char name[128];
    CKzIPCAcknowledgeEventPoolElement::FormatEventName(id, name);
    return name;
}

} // namespace

CKzIPCAcknowledgeEventPoolElement::CKzIPCAcknowledgeEventPoolElement(ULONGLONG id)
    : m_ui64ID(id)
    , m_oEvent(EventName(id).c_str(), false)
{
}

void CKzIPCAcknowledgeEventPoolElement::FormatEventName(ULONGLONG id, char (&name)[128])
{
    // Process id 0x1234 with counter 11 gives "KZ IPCAckEv 0x000012340000000B".
    sprintf_s(name, "KZ IPCAckEv 0x%016I64X", id);
}

// --- CKzIPCAcknowledgeEventPoolManager ---

CKzIPCAcknowledgeEventPoolManager::CKzIPCAcknowledgeEventPoolManager()
    : m_oMutex(kPoolMutexName)
    , m_ulProcessID(GetCurrentProcessId())
    , m_ulCounter(1)
{
    for (DWORD i = 0; i < kInitialElements; ++i)
        m_oFreeElements.push_back(std::make_unique<CKzIPCAcknowledgeEventPoolElement>(MakeID(m_ulCounter++)));
}

CKzIPCAcknowledgeEventPoolManager::~CKzIPCAcknowledgeEventPoolManager() = default;

ULONGLONG CKzIPCAcknowledgeEventPoolManager::MakeID(DWORD counter) const
{
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. The
    // process id in the high half keeps ids of different running processes apart.
    return (static_cast<ULONGLONG>(m_ulProcessID) << 32) | counter;
}

std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> CKzIPCAcknowledgeEventPoolManager::TakeElement()
{
    std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> element;
    {
        CKzIPCMutexLock lock(&m_oMutex);
        if (!m_oFreeElements.empty()) {
            // Elements leave at the front and come back at the end, so a returned one rests as
            // long as possible before it is used again.
            element = std::move(m_oFreeElements.front());
            m_oFreeElements.pop_front();
        } else {
            element = std::make_unique<CKzIPCAcknowledgeEventPoolElement>(MakeID(m_ulCounter));
            // The counter moves on only after the element exists, so a constructor that throws
            // uses up no number.
            ++m_ulCounter;
        }
    }
    // The element has left the free list and belongs to this caller alone, so the reset needs no
    // lock.
    element->GetEvent()->Reset();
    return element;
}

void CKzIPCAcknowledgeEventPoolManager::ReturnElement(std::unique_ptr<CKzIPCAcknowledgeEventPoolElement> element)
{
    if (!element)
        return;
    CKzIPCMutexLock lock(&m_oMutex);
    m_oFreeElements.push_back(std::move(element));
}

CKzEvent* CKzIPCAcknowledgeEventPoolManager::GetAcknowledgeEvent(ULONGLONG id)
{
    if (id == 0)
        return nullptr;
    CKzAutoLock lock(&m_oCacheLock);
    auto found = m_oCache.find(id);
    if (found == m_oCache.end())
        found = m_oCache.emplace(id, std::make_unique<CKzIPCAcknowledgeEventPoolElement>(id)).first;
    // The pointer stays valid while other ids are added, since each element is a heap object that
    // the map merely points to.
    return found->second->GetEvent();
}
