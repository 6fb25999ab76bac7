// The reader/writer guards of the subjects' and observers' lists, internal to the
// library. Both are process-local (no names). Every Begin answers false when its
// time-out passes, leaving the guard as it was.
#pragma once

#include <memory>
#include <vector>

#include "KzSync.h"
#include "KzSyncMemoryAccessUsage.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CKzSyncAccess
{
public:
    virtual ~CKzSyncAccess() = default;
    virtual bool BeginRead(DWORD timeoutMs) = 0;
    virtual bool EndRead() = 0;
    virtual bool BeginWrite(DWORD timeoutMs) = 0;
    virtual bool EndWrite() = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// One recursive mutex: readers exclude each other and writers; one thread nests freely.
class CKzSingleReadAccess : public CKzSyncAccess
{
public:
    bool BeginRead(DWORD timeoutMs) override;
    bool EndRead() override;
    bool BeginWrite(DWORD timeoutMs) override;
    bool EndWrite() override;

private:
    CKzMutex m_oMutex;
};

// Many readers at once, one writer alone. A writer first takes the writer gate, which
// keeps new readers out, then waits until the readers inside have left; it holds the
// gate and the guard mutex until EndWrite.
//
// A thread that holds a read may read again (its reads nest and pass a waiting writer,
// which waits for them too); a thread that holds a read and asks to write is refused
// (false at once), since it would wait for its own read for ever.
class CKzMultipleReadAccess : public CKzSyncAccess
{
public:
    CKzMultipleReadAccess();

    bool BeginRead(DWORD timeoutMs) override;
    // False when the calling thread holds no read.
    bool EndRead() override;
    bool BeginWrite(DWORD timeoutMs) override;
    bool EndWrite() override;

private:
    struct SKzReader
    {
        DWORD m_dwThreadId;
        DWORD m_dwDepth;
    };

    // The calling thread's reads; under m_oReadersLock.
    std::vector<SKzReader>::iterator FindReader(DWORD threadId);
    bool HoldsRead(DWORD threadId);

    CKzMutex m_oGuardMutex;
    CKzEvent m_oReadersGone;
    CKzMutex m_oWriterGate;
    LONG m_lReaderCount;
    // Which threads hold reads, and how deep; held only for a look-up or an update.
    CKzCriticalSection m_oReadersLock;
    std::vector<SKzReader> m_vReaders;
};

// A read or a write of a guard, begun without time-out at construction and ended when
// the scope is left, also by an exception (a failure to end is dropped, as the scoped
// lock drops its release's). Without a guard (null) there is nothing to hold.
class CKzSyncAccessHold
{
public:
    enum EKind { keRead, keWrite };

    CKzSyncAccessHold(CKzSyncAccess* access, EKind kind);
    ~CKzSyncAccessHold();
    CKzSyncAccessHold(const CKzSyncAccessHold&) = delete;
    CKzSyncAccessHold& operator=(const CKzSyncAccessHold&) = delete;

    // False when the guard refused (a write asked for by a thread holding a read).
    bool Obtained() const { return m_bObtained; }

private:
    CKzSyncAccess* m_pAccess;
    EKind m_eKind;
    bool m_bObtained;
};

// The guard a usage value chooses: none for keKzSyncMemoryAccessNone, the single guard
// for keKzSyncMemoryAccessSingle, the multiple-reader guard for every value above.
std::unique_ptr<CKzSyncAccess> KzCreateSyncAccess(ESyncMemoryAccessUsage usage);
