// Named shared memory: one block of page-file-backed memory that several processes
// share under a name, guarded by the named mutex of the name followed by "_mutex".
// The object is lockable: Wait and Release take and give back the guard, so callers
// lock the block with CKzAutoLock on the object. The class opens or creates and maps
// the block and tells its creator whether the block was new (zero-filled); the layout
// and the initial contents are the caller's.
#pragma once

#include <memory>
#include <string>

#include "KzSync.h"

class CKzSharedMemory : public CKzSynchronizationObject
{
public:
    // Opens the block of that name, or creates it with size bytes; *created (when given)
    // tells whether this call created it. Throws CKzSharedMemoryException when the guard
    // cannot be made, the block cannot be created or mapped, or an existing block is
    // smaller than size (an existing larger block is fine); the guard's
    // CKzMutexException passes through. Nothing acquired is left behind by a throw.
    CKzSharedMemory(DWORD size, LPCSTR name, bool* created);
    // Unmaps and closes under the guard; the last object in the system lets the block go.
    ~CKzSharedMemory() override;
    CKzSharedMemory(const CKzSharedMemory&) = delete;
    CKzSharedMemory& operator=(const CKzSharedMemory&) = delete;

    // The guard's Wait and Release.
    bool Wait(DWORD timeoutMs) override;
    void Release() override;

    // The start of the block in this process.
    void* GetData() const { return m_pView; }
    // The size asked for at construction (an existing block may be larger).
    DWORD GetSize() const { return m_dwSize; }

private:
    // Opens or creates and maps; runs under the guard.
    void OpenOrCreate(bool* created);
    void Unmap();

    DWORD m_dwSize;
    HANDLE m_hMapping;
    std::string m_strName;
    void* m_pView;
    std::unique_ptr<CKzMutex> m_pGuard;
};
