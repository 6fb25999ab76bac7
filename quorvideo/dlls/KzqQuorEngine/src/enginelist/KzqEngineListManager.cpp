/*
 * Keeps a list, shared by the processes of the machine, of the board components that engines
 * occupy and of the engine that owns the GPU. Each process has one reference-counted manager, made
 * by GetInstance and attached to named shared memory. Registration splits a profile into one or
 * two entries under a common engine id; unregistration splits it the same way to find them. The
 * public operations take the shared memory's lock and then work through the helpers that expect it
 * held. When a process leaves the channel, OnQuit removes its entries.
 */
#include "enginelist/KzqEngineListManager.h"

#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include <KzExceptions.h>
#include <KzResultCodes.h>
#include <KzSharedMemory.h>

#include "engine/KzqHardwareProfileInformation.h"

namespace {

constexpr ULONG kEffectsCardComponent = 4;
constexpr ULONG kGpuComponent = 11;
constexpr ULONG kExternalBoxComponent = 20;

struct SKzqProfileComponents
{
    ULONG ulProfileType;
    ULONG ulFirst;
    ULONG ulSecond;
};

// The profiles made of two board components: the base component first, the GPU or
// effects component second.
constexpr SKzqProfileComponents kTwoComponentProfiles[] = {
    {2, 3, 4},    {6, 5, 4},    {8, 3, 11},   {9, 5, 11},   {25, 5, 11},  {12, 10, 11},
    {14, 13, 11}, {15, 13, 4},  {17, 16, 11}, {19, 18, 11}, {21, 20, 11}, {26, 20, 11},
    {23, 22, 11}, {24, 10, 4},  {28, 27, 11}, {30, 29, 11}, {33, 32, 11},
};

// An effects card counts like a GPU here, so engines with either component compete for the same
// owner flag.
bool IsGpuComponent(ULONG componentType)
{
    return componentType == kEffectsCardComponent || componentType == kGpuComponent;
}

// The process's manager and the lock that guards it. The lock is constant-initialised and
// trivially destructible: it holds from the first call until the module unloads, whatever
// the order of the process's teardown.
std::mutex& ProcessLock()
{
    static_assert(std::is_trivially_destructible_v<std::mutex>);
    static constinit std::mutex lock;
    return lock;
}

// Holds no reference of its own: NonDelegatingRelease clears it when the last user lets go. Read
// and written only under ProcessLock.
CKzqEngineListManager* g_pInstance = nullptr;

// Takes a lock shared with other processes. A holder that died leaves the lock
// abandoned: the wait then gives the ownership back and throws, and one more wait takes
// it. Locked() is false when the lock could not be taken.
class CKzqSharedLock
{
public:
    explicit CKzqSharedLock(CKzSynchronizationObject* object) : m_pObject(nullptr)
    {
        // A null object simply leaves Locked() false, so callers need a single check.
        if (object == nullptr)
            return;
        // Two attempts are enough for an abandoned lock: the first throws, the second takes it. If
        // both fail, m_pObject stays null and the destructor releases nothing.
        for (int attempt = 0; attempt < 2 && m_pObject == nullptr; ++attempt) {
            try {
                if (object->Wait(INFINITE))
                    m_pObject = object;
            } catch (const CKzBaseException&) {
            }
        }
    }
    ~CKzqSharedLock()
    {
        if (m_pObject == nullptr)
            return;
        // An exception must not leave the destructor, since that would end the process.
        try {
            m_pObject->Release();
        } catch (const CKzBaseException&) {
        }
    }
    CKzqSharedLock(const CKzqSharedLock&) = delete;
    CKzqSharedLock& operator=(const CKzqSharedLock&) = delete;

    bool Locked() const { return m_pObject != nullptr; }

private:
    CKzSynchronizationObject* m_pObject;
};

}  // namespace

// Looks up the two components of a profile, for example 21 gives 20 and 11. On false the outputs
// stay untouched and the profile type itself serves as the single component.
bool CKzqEngineListManager::GetProfileComponents(ULONG profileType, ULONG* first, ULONG* second)
{
    for (const SKzqProfileComponents& entry : kTwoComponentProfiles) {
        if (entry.ulProfileType == profileType) {
            *first = entry.ulFirst;
            *second = entry.ulSecond;
            return true;
        }
    }
    return false;
}

// These profiles get their information filled in but never an entry, so they are always available
// and need no shared memory.
bool CKzqEngineListManager::IsUnregisteredProfile(ULONG profileType)
{
    return profileType == keKzHardwareProfileSoftwareOnly || profileType == keKzHardwareProfileHelper ||
           profileType == keKzHardwareProfileReserved;
}

TKzSmartPtr<CKzqEngineListManager> CKzqEngineListManager::GetInstance()
{
    // Declared before the lock so that the lock is given back first on leaving; releasing a
    // manager takes the same mutex, which is not recursive.
    TKzSmartPtr<CKzqEngineListManager> manager;
    std::lock_guard<std::mutex> lock(ProcessLock());
    if (g_pInstance != nullptr) {
        // The reference is added under the lock, so the last release in another thread cannot
        // destroy the manager in between.
        manager = g_pInstance;
        return manager;
    }
    // The attach mutex that construction needs may not be creatable; the caller then
    // gets no manager.
    CKzqEngineListManager* created = nullptr;
    try {
        created = new CKzqEngineListManager();
    } catch (const CKzBaseException&) {
        created = nullptr;
    } catch (const std::bad_alloc&) {
        created = nullptr;
    }
    if (created != nullptr) {
        g_pInstance = created;
        // The reference construction gave goes to the caller.
        *&manager = created;
    }
    return manager;
}

CKzqEngineListManager::CKzqEngineListManager()
    : CkzIPCParticipant(KZQ_ENGINE_LIST_CHANNEL_NAME)
    , CKzLightUnknown(u"CKzqEngineListManager", nullptr)
    , m_pSharedMemory(nullptr)
    , m_pList(nullptr)
{
    // Both throw CKzMutexException when the mutex cannot be made.
    m_pAttachMutex.reset(new CKzMutex(KZQ_ENGINE_LIST_ATTACH_MUTEX_NAME));
    m_pOnQuitMutex.reset(new CKzMutex(KZQ_ENGINE_LIST_ONQUIT_MUTEX_NAME));

    // Held across creating and clearing the memory, so a process attaching at the same moment
    // cannot use entries before they are zeroed.
    CKzqSharedLock attach(m_pAttachMutex.get());
    if (!attach.Locked())
        return;
    bool created = false;
    try {
        m_pSharedMemory = new CKzSharedMemory(sizeof(KzqEngineListSharedMemoryLayout),
                                              KZQ_ENGINE_LIST_SHARED_MEMORY_NAME, &created);
    } catch (const CKzBaseException&) {
        m_pSharedMemory = nullptr;
    } catch (const std::bad_alloc&) {
        m_pSharedMemory = nullptr;
    }
    // The manager still exists without the list; m_pList stays null and the operations test for
    // that.
    if (m_pSharedMemory == nullptr)
        return;
    m_pList = static_cast<KzqEngineListSharedMemoryLayout*>(m_pSharedMemory->GetData());
    if (created) {
        CKzqSharedLock list(m_pSharedMemory);
        std::memset(m_pList->asEntries, 0, sizeof(m_pList->asEntries));
    }
    // Joins the channel last, because OnQuit may arrive from then on and works on m_pList.
    InitializeParticipant();
}

CKzqEngineListManager::~CKzqEngineListManager()
{
    // Leaving the channel makes the other processes' managers remove this process's
    // entries; the receive thread has ended once this returns.
    if (m_pSharedMemory != nullptr)
        UninitializeParticipant();
    // Taken only after leaving the channel, so detaching from the memory cannot overlap another
    // process's attaching.
    CKzqSharedLock attach(m_pAttachMutex.get());
    delete m_pSharedMemory;
    m_pSharedMemory = nullptr;
    m_pList = nullptr;
}

STDMETHODIMP_(ULONG) CKzqEngineListManager::NonDelegatingRelease()
{
    LONG count;
    {
        // Decrement and clearing form one step against GetInstance, which therefore sees either a
        // live manager or null. The destruction itself runs after the lock is given back.
        std::lock_guard<std::mutex> lock(ProcessLock());
        count = InterlockedDecrement(&m_cRef);
        if (count == 0 && g_pInstance == this)
            g_pInstance = nullptr;
    }
    if (count == 0) {
        // As the common release does: a reference taken and given back by the destructor
        // cannot start a second destruction.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

// Expects m_pList to be set and the list lock to be held, as do the other helpers that index the
// entries.
ULONG CKzqEngineListManager::LiveCount() const
{
    // A count beyond the list's bound (memory left half-written by a process that died)
    // is read as a full list.
    return m_pList->ulCount <= KZQ_ENGINE_LIST_MAXIMUM_ENTRIES ? m_pList->ulCount : KZQ_ENGINE_LIST_MAXIMUM_ENTRIES;
}

// Checks everything first, then writes the entries and advances the id. The information is filled
// in even when the registration is refused, and engineId is written only once an entry is certain.
HRESULT CKzqEngineListManager::RegisterEngine(const SKzQuorEngineCreationDescription* description,
                                              SKzHardwareProfileInformation* information, ULONG* engineId)
{
    if (description == nullptr || information == nullptr || engineId == nullptr)
        return E_POINTER;
    KzqFillHardwareProfileInformation(*description, information);
    const ULONG profileType = description->ulProfileType;
    const ULONG boardIndex = description->ulBoardIndex;
    if (IsUnregisteredProfile(profileType))
        return S_OK;
    if (m_pList == nullptr)
        return KZ_E_NOT_INITIALIZED;

    // One hold of the lock spans the availability check, the room check and the writing; otherwise
    // two processes could both find the same box free.
    CKzqSharedLock lock(m_pSharedMemory);
    if (!lock.Locked())
        return KZ_E_NOT_INITIALIZED;
    if (!IsProfileAvailableLocked(profileType, boardIndex))
        return KZ_E_ENGINE_ALREADY_CREATED;
    ULONG first = 0;
    ULONG second = 0;
    const bool twoComponents = GetProfileComponents(profileType, &first, &second);
    // Room for every entry of the profile is checked before any is written, so a refused
    // registration leaves the list as it was.
    const ULONG needed = twoComponents ? 2 : 1;
    // With a single free slot, a one-component profile still fits while a two-component one is
    // refused.
    if (LiveCount() + needed > KZQ_ENGINE_LIST_MAXIMUM_ENTRIES)
        return KZ_E_MAX_QUORENGINE_REACHED;

    *engineId = m_pList->ulNextEngineId;
    if (twoComponents) {
        AddEntry(first, boardIndex);
        m_pList->asEntries[LiveCount() - 1].bGpuOwner = 0;
        AddEntry(second, boardIndex);
    } else {
        AddEntry(profileType, boardIndex);
    }
    // Advanced only after the last entry, so both entries of a profile carry the same id.
    m_pList->ulNextEngineId++;
    return S_OK;
}

// Appends an entry for this process. The caller has checked for room and holds the list lock.
void CKzqEngineListManager::AddEntry(ULONG componentType, ULONG boardIndex)
{
    const ULONG index = LiveCount();
    SKzqEngineListEntry& entry = m_pList->asEntries[index];
    std::memset(&entry, 0, sizeof(entry));
    entry.ulComponentType = componentType;
    entry.ulBoardIndex = boardIndex;
    entry.ulEngineId = m_pList->ulNextEngineId;
    entry.ulParticipantId = GetParticipantID();
    // Ownership goes to the first engine that asks. If engine 7 owns the GPU and engine 8
    // registers profile 8, the entry for component 11 gets 0; with no owner it gets 1.
    entry.bGpuOwner = IsGpuComponent(componentType) && !IsGpuHeldByOtherEngineLocked(entry.ulEngineId) ? 1 : 0;
    // Raised last, so the entry counts as live only when it is complete.
    m_pList->ulCount = index + 1;
}

void CKzqEngineListManager::RemoveAt(ULONG index)
{
    // The block behind the entry moves one slot down, the slot past the last live one
    // included, so the freed slot reads as it did before the entry was added.
    const ULONG count = LiveCount();
    // With three live entries and index 1, slots 2 and 3 move to 1 and 2, and the count becomes 2.
    std::memmove(&m_pList->asEntries[index], &m_pList->asEntries[index + 1],
                 (count - index) * sizeof(SKzqEngineListEntry));
    m_pList->ulCount = count - 1;
}

// Removes the first entry that matches in all three values; without a match nothing changes.
void CKzqEngineListManager::RemoveEntry(ULONG componentType, ULONG boardIndex, ULONG engineId)
{
    const ULONG count = LiveCount();
    for (ULONG i = 0; i < count; ++i) {
        const SKzqEngineListEntry& entry = m_pList->asEntries[i];
        if (entry.ulComponentType == componentType && entry.ulBoardIndex == boardIndex &&
            entry.ulEngineId == engineId) {
            RemoveAt(i);
            return;
        }
    }
}

// Must get the profile, board and id of the registration. Other engines' entries stay, even for
// the same component and board, because the id differs.
void CKzqEngineListManager::UnregisterEngine(ULONG profileType, ULONG boardIndex, ULONG engineId)
{
    if (IsUnregisteredProfile(profileType) || m_pList == nullptr)
        return;
    CKzqSharedLock lock(m_pSharedMemory);
    if (!lock.Locked())
        return;
    ULONG first = 0;
    ULONG second = 0;
    if (GetProfileComponents(profileType, &first, &second)) {
        RemoveEntry(first, boardIndex, engineId);
        RemoveEntry(second, boardIndex, engineId);
    } else {
        RemoveEntry(profileType, boardIndex, engineId);
    }
}

bool CKzqEngineListManager::IsProfileAvailableLocked(ULONG profileType, ULONG boardIndex) const
{
    // Only the profiles containing component 20 are exclusive per board. Once profile 21 is
    // registered on board 0, profiles 20, 21 and 26 are refused there but still available on board
    // 1.
    if (profileType != 20 && profileType != 21 && profileType != 26)
        return true;
    const ULONG count = LiveCount();
    for (ULONG i = 0; i < count; ++i) {
        const SKzqEngineListEntry& entry = m_pList->asEntries[i];
        if (entry.ulComponentType == kExternalBoxComponent && entry.ulBoardIndex == boardIndex)
            return false;
    }
    return true;
}

// Answers for this moment only, since the lock is given back on return; RegisterEngine repeats the
// check under its own lock.
bool CKzqEngineListManager::IsProfileAvailable(ULONG profileType, ULONG boardIndex)
{
    if (IsUnregisteredProfile(profileType))
        return true;
    if (m_pList == nullptr)
        return false;
    CKzqSharedLock lock(m_pSharedMemory);
    if (!lock.Locked())
        return false;
    return IsProfileAvailableLocked(profileType, boardIndex);
}

// The board index plays no part: one owner counts for the whole list.
bool CKzqEngineListManager::IsGpuHeldByOtherEngineLocked(ULONG engineId) const
{
    const ULONG count = LiveCount();
    for (ULONG i = 0; i < count; ++i) {
        const SKzqEngineListEntry& entry = m_pList->asEntries[i];
        if (entry.ulEngineId != engineId && entry.bGpuOwner != 0)
            return true;
    }
    return false;
}

bool CKzqEngineListManager::IsGpuHeldByOtherEngine(ULONG engineId)
{
    // Without access to the list the GPU is reported as held, so the caller does not take it for
    // free.
    if (m_pList == nullptr)
        return true;
    CKzqSharedLock lock(m_pSharedMemory);
    if (!lock.Locked())
        return true;
    return IsGpuHeldByOtherEngineLocked(engineId);
}

// Gives the index of the engine's GPU or effects entry, the last one if there are several. It is
// -1 when there is none or when another engine owns the GPU.
int CKzqEngineListManager::FindGpuEntryLocked(ULONG engineId) const
{
    if (IsGpuHeldByOtherEngineLocked(engineId))
        return -1;
    int found = -1;
    const ULONG count = LiveCount();
    for (ULONG i = 0; i < count; ++i) {
        const SKzqEngineListEntry& entry = m_pList->asEntries[i];
        if (entry.ulEngineId == engineId && IsGpuComponent(entry.ulComponentType))
            found = static_cast<int>(i);
    }
    return found;
}

// The index describes the list at the time of the call; a later removal can shift the entries.
int CKzqEngineListManager::FindGpuEntry(ULONG engineId)
{
    if (m_pList == nullptr)
        return -1;
    CKzqSharedLock lock(m_pSharedMemory);
    if (!lock.Locked())
        return -1;
    return FindGpuEntryLocked(engineId);
}

void CKzqEngineListManager::SetGpuFlag(ULONG engineId)
{
    if (m_pList == nullptr)
        return;
    CKzqSharedLock lock(m_pSharedMemory);
    if (!lock.Locked())
        return;
    // Search and setting share one lock hold. Because the search fails while another engine is the
    // owner, this cannot create a second one.
    const int index = FindGpuEntryLocked(engineId);
    if (index >= 0)
        m_pList->asEntries[index].bGpuOwner = 1;
}

// Gives up ownership but keeps the entries; another engine can then obtain it through SetGpuFlag.
void CKzqEngineListManager::ClearGpuFlags(ULONG engineId)
{
    if (m_pList == nullptr)
        return;
    CKzqSharedLock lock(m_pSharedMemory);
    if (!lock.Locked())
        return;
    const ULONG count = LiveCount();
    for (ULONG i = 0; i < count; ++i) {
        if (m_pList->asEntries[i].ulEngineId == engineId)
            m_pList->asEntries[i].bGpuOwner = 0;
    }
}

ULONG CKzqEngineListManager::GetEntries(SKzqEngineListEntry* entries, ULONG capacity)
{
    if (m_pList == nullptr)
        return 0;
    CKzqSharedLock lock(m_pSharedMemory);
    if (!lock.Locked())
        return 0;
    const ULONG count = LiveCount();
    // Copies no more than capacity but returns the full count: with five entries and capacity 3,
    // three are copied and 5 is returned. Null entries just ask for the count.
    for (ULONG i = 0; i < count && i < capacity && entries != nullptr; ++i)
        entries[i] = m_pList->asEntries[i];
    return count;
}

void CKzqEngineListManager::OnJoin(ULONG, bool)
{
}

// Cleans up for a process that left, including one that never unregistered its engines. The quit
// mutex is taken before the list lock, and that order must stay the same wherever both are needed.
void CKzqEngineListManager::OnQuit(ULONG participantID)
{
    if (m_pList == nullptr)
        return;
    CKzqSharedLock onQuit(m_pOnQuitMutex.get());
    if (!onQuit.Locked())
        return;
    CKzqSharedLock lock(m_pSharedMemory);
    if (!lock.Locked())
        return;
    ULONG i = 0;
    // After a removal the next entry sits at the same index, so i stays put and the count is read
    // again; advancing would skip the second of two neighbouring entries.
    while (i < LiveCount()) {
        if (m_pList->asEntries[i].ulParticipantId == participantID)
            RemoveAt(i);
        else
            ++i;
    }
}

void CKzqEngineListManager::OnReceiveSyncMessage(ULONG, ULONG, ULONGLONG)
{
}

void CKzqEngineListManager::OnReceiveAsyncMessage(ULONG, ULONG, ULONGLONG)
{
}
