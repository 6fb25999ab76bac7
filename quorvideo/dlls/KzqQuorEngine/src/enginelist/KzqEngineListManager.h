// The machine-wide list of engines: one list in named shared memory that every process
// loading the engine sees. It tells the creator whether a hardware profile is still free
// (a second engine on the same external box is refused), bounds the registered board
// components to 32 and hands out engine ids, decides which single engine owns the GPU or
// effects card, and removes the entries of a process whose manager leaves the
// inter-process channel (also when the process dies).
//
// One manager per process (GetInstance), shared through smart pointers. Every read and
// change of the list holds the shared memory's own guard, which is re-entrant for the
// thread holding it.
//
// Without a list (the shared memory could not be opened) the manager is still built, off
// the channel: profiles that register nothing (1, 7, 34) register as usual; every other
// registration is refused with KZ_E_NOT_INITIALIZED and those profiles answer unavailable;
// the GPU counts as held by another engine (IsGpuHeldByOtherEngine true, FindGpuEntry -1).
// A list lock left abandoned by a process that died is taken again once; when it still
// cannot be taken, the operation answers as without a list.
#pragma once

#include <cstddef>
#include <memory>

#include <KzIPCParticipant.h>
#include <KzQuorEngineRecords.h>
#include <KzSmartPtr.h>
#include <KzUnknown.h>

class CKzSharedMemory;

// One entry of the list: one board component of one engine.
struct SKzqEngineListEntry
{
    ULONG ulComponentType;  // EKzHardwareProfile of the component
    ULONG ulBoardIndex;  // of the engine's profile
    ULONG ulEngineId;
    ULONG ulParticipantId;  // of the registering process's manager on the channel
    BYTE bGpuOwner;  // 0 or 1
    BYTE abPadding[3];
};

static_assert(sizeof(SKzqEngineListEntry) == 20);
static_assert(offsetof(SKzqEngineListEntry, ulParticipantId) == 12);
static_assert(offsetof(SKzqEngineListEntry, bGpuOwner) == 16);

constexpr ULONG KZQ_ENGINE_LIST_MAXIMUM_ENTRIES = 32;
// One slot more than the list holds: removal moves the block behind the removed entry,
// including the slot past the last live one.
constexpr ULONG KZQ_ENGINE_LIST_SLOTS = 33;

// The shared memory, 668 bytes.
struct KzqEngineListSharedMemoryLayout
{
    SKzqEngineListEntry asEntries[KZQ_ENGINE_LIST_SLOTS];
    ULONG ulCount;  // 0 to 32
    ULONG ulNextEngineId;  // 0 when the memory is created
};

static_assert(sizeof(KzqEngineListSharedMemoryLayout) == 668);
static_assert(offsetof(KzqEngineListSharedMemoryLayout, ulCount) == 660);
static_assert(offsetof(KzqEngineListSharedMemoryLayout, ulNextEngineId) == 664);

// The names of the list's shared objects.
constexpr char KZQ_ENGINE_LIST_SHARED_MEMORY_NAME[] = "5CF645FE456DC431llQuorEngineListSharedMemory";
constexpr char KZQ_ENGINE_LIST_ATTACH_MUTEX_NAME[] = "QuorEngineSharedMemoryMutex";
constexpr char KZQ_ENGINE_LIST_ONQUIT_MUTEX_NAME[] = "CKzqEngineListManager::OnQuit";
constexpr char KZQ_ENGINE_LIST_CHANNEL_NAME[] = "EngineListManager IPC Channel";

class CKzqEngineListManager : public CkzIPCParticipant, public CKzLightUnknown, public IUnknown
{
public:
    // The process's manager, created on first use.
    static TKzSmartPtr<CKzqEngineListManager> GetInstance();

    KZ_DECLARE_IUNKNOWN
    // The final release and GetInstance are serialised, so a manager whose count reached
    // zero is never handed out again.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Registers the engine's board components: S_OK, KZ_E_ENGINE_ALREADY_CREATED,
    // KZ_E_MAX_QUORENGINE_REACHED, KZ_E_NOT_INITIALIZED without a list, E_POINTER for a
    // null argument. The profile information is filled in every case but E_POINTER.
    // Profiles 1, 7 and 34 register nothing and leave *engineId as it was. A refused
    // registration writes no entry and hands out no id (*engineId unchanged).
    HRESULT RegisterEngine(const SKzQuorEngineCreationDescription* description,
                           SKzHardwareProfileInformation* information, ULONG* engineId);
    // Removes the entries that RegisterEngine made for that engine.
    void UnregisterEngine(ULONG profileType, ULONG boardIndex, ULONG engineId);
    // False for profiles 20, 21 and 26 when a component-20 entry of that board exists.
    bool IsProfileAvailable(ULONG profileType, ULONG boardIndex);
    // True when an entry of another engine holds the GPU-owner flag.
    bool IsGpuHeldByOtherEngine(ULONG engineId);
    // The last GPU-component entry (type 4 or 11) of the engine, or -1 when there is none
    // or another engine holds the flag.
    int FindGpuEntry(ULONG engineId);
    // Sets the flag on the entry FindGpuEntry designates.
    void SetGpuFlag(ULONG engineId);
    // Clears the flag of every entry of the engine.
    void ClearGpuFlags(ULONG engineId);

    // A copy of the live entries, at most capacity of them; returns the live count (0
    // without a list). For diagnostics.
    ULONG GetEntries(SKzqEngineListEntry* entries, ULONG capacity);
    // Whether the manager holds the list.
    bool HasList() const { return m_pList != nullptr; }

    // The two components of a two-component profile; false for a one-component profile.
    static bool GetProfileComponents(ULONG profileType, ULONG* first, ULONG* second);
    // Profiles 1, 7 and 34: never registered.
    static bool IsUnregisteredProfile(ULONG profileType);

protected:
    void OnJoin(ULONG participantID, bool joinedNow) override;
    void OnQuit(ULONG participantID) override;
    void OnReceiveSyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter) override;
    void OnReceiveAsyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter) override;

private:
    CKzqEngineListManager();
    ~CKzqEngineListManager() override;
    CKzqEngineListManager(const CKzqEngineListManager&) = delete;
    CKzqEngineListManager& operator=(const CKzqEngineListManager&) = delete;

    // The following run under the list guard.
    bool IsProfileAvailableLocked(ULONG profileType, ULONG boardIndex) const;
    void AddEntry(ULONG componentType, ULONG boardIndex);
    void RemoveEntry(ULONG componentType, ULONG boardIndex, ULONG engineId);
    void RemoveAt(ULONG index);
    // The live entry count, bounded by the list's size.
    ULONG LiveCount() const;
    int FindGpuEntryLocked(ULONG engineId) const;
    bool IsGpuHeldByOtherEngineLocked(ULONG engineId) const;

    std::unique_ptr<CKzMutex> m_pAttachMutex;  // "QuorEngineSharedMemoryMutex"
    std::unique_ptr<CKzMutex> m_pOnQuitMutex;  // "CKzqEngineListManager::OnQuit"
    CKzSharedMemory* m_pSharedMemory;  // null without a list
    KzqEngineListSharedMemoryLayout* m_pList;  // the mapped view, null without a list
};
