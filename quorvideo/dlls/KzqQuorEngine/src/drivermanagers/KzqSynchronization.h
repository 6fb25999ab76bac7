// One synchronisation object of the in-process synchronisation-object table: the 192-byte
// record that an AV content maps, the content's two done events, and the follow relation
// by which a read-only alias waits for the write of the content it refers to.
//
// A follower (an alias object whose alias type is read-only) raises its source's pending
// count (the record's read count) and is completed by the source's write completion: the
// source's count comes down again, the follower takes the source's error and write
// information and its write-done event is set. Each follow pair counts on its own.
//
// Every operation runs under the lock of the table that owns the objects; the record's
// counts and errors are also changed by the AV contents, so they change only with
// interlocked operations.
#pragma once

#include <vector>

#include <KzAVContentRecords.h>
#include <KzUnknown.h>

class CKzqSynchronization : public CKzLightUnknown
{
public:
    // A named-event pair that already exists (another table of this process on the same
    // thread took the same sequence) is reported by *nameTaken; the caller tries the next
    // sequence.
    CKzqSynchronization(DWORD processId, DWORD threadId, ULONG kind, ULONGLONG sequence, bool* nameTaken,
                        HRESULT* result);
    ~CKzqSynchronization() override;

    ULONGLONG GetIdentifier() const { return reinterpret_cast<ULONG_PTR>(this); }
    SKzSynchroObjectRecord* GetRecord() { return &m_sRecord; }
    ULONG GetKind() const { return m_ulKind; }
    ULONGLONG GetSequence() const { return m_ui64Sequence; }
    DWORD GetProcessId() const { return m_dwProcessId; }
    const CHAR* GetReadName() const { return m_szReadName; }
    const CHAR* GetWriteName() const { return m_szWriteName; }
    CKzqSynchronization* GetSource() const { return m_pSource; }

    // The object starts following source (0x900A2418). KZ_E_INVALID_PARAMETER when it has
    // a source already or when source follows it (directly or further up).
    HRESULT Follow(CKzqSynchronization* source);
    // The object stops following source (0x900A241C): still counted, it is taken off the
    // source's count first; then the source is let go.
    HRESULT EndFollowing(CKzqSynchronization* source);
    // The write of this object is complete (0x900A2414): passes its write information to
    // the object it follows and completes its followers.
    HRESULT WriteCompleted();

private:
    bool FollowsInCount() const;
    // Takes the follower off this object's count: KZ_E_FAIL when the count is already zero.
    HRESULT DetachFollower(CKzqSynchronization* follower);
    // Completes every follower from this object's write, the followers' own followers too.
    HRESULT CompleteFollowers();
    // The follower's source completed its write.
    HRESULT CompleteFromSource(CKzqSynchronization* follower);
    void DecrementPending(LONG status);
    void KeepStatus(LONG status);
    // Copies the write information when the given one is valid and carries a flag that
    // the target's lacks.
    static void PassWriteInformation(const SKzSynchroStatusBlock& from, SKzSynchroStatusBlock& to);

    HANDLE m_hReadEvent;
    HANDLE m_hWriteEvent;
    CHAR m_szWriteName[KZ_SYNCHRO_EVENT_NAME_BYTES];
    CHAR m_szReadName[KZ_SYNCHRO_EVENT_NAME_BYTES];
    ULONGLONG m_ui64Sequence;
    SKzSynchroObjectRecord m_sRecord;
    ULONG m_ulKind;
    DWORD m_dwProcessId;
    bool m_bReleased;  // no longer counted against the source
    CKzqSynchronization* m_pSource;  // one reference held
    std::vector<CKzqSynchronization*> m_oFollowers;  // each holds a reference on this object
};

// The status the table leaves in an object whose count it found wrong.
constexpr LONG KZ_SYNCHRO_STATUS_COUNT_ERROR = static_cast<LONG>(0xE306F005);
