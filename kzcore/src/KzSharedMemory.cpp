// Named shared memory over a page-file mapping and its "_mutex" guard.
#include "KzSharedMemory.h"

#include <new>

namespace {

constexpr char kUnableToCreateMutex[] = "CKzSharedMemory::CKzSharedMemory -> Unable to create a named mutex";
constexpr char kUnableToCreate[] = "CKzSharedMemory::CKzSharedMemory -> Unable to create the shared memory";
constexpr char kUnableToMap[] = "CKzSharedMemory::CKzSharedMemory -> Unable to map the shared memory";
constexpr char kExistingTooSmall[] =
    "CKzSharedMemory::CKzSharedMemory -> Existing shared memory is smaller than requested";

} // namespace

CKzSharedMemory::CKzSharedMemory(DWORD size, LPCSTR name, bool* created)
    : m_dwSize(size), m_hMapping(nullptr), m_strName(name ? name : ""), m_pView(nullptr)
{
    // Without a name there is no guard to share.
    if (!name)
        throw CKzSharedMemoryException(kUnableToCreateMutex);
    m_pGuard.reset(new (std::nothrow) CKzMutex((m_strName + "_mutex").c_str()));
    if (!m_pGuard)
        throw CKzSharedMemoryException(kUnableToCreateMutex);

    // The guard serialises the open-or-create of every process that uses the name, so
    // exactly one constructor creates a new block.
    CKzAutoLock lock(m_pGuard.get());
    OpenOrCreate(created);
}

void CKzSharedMemory::OpenOrCreate(bool* created)
{
    bool isNew = false;
    m_hMapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, m_strName.c_str());
    if (!m_hMapping) {
        m_hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, KzSharedObjectSecurity(), PAGE_READWRITE, 0, m_dwSize,
                                        m_strName.c_str());
        if (!m_hMapping)
            throw CKzSharedMemoryException(kUnableToCreate);
        // A mapping made by someone outside the guard in between is opened, not created.
        isNew = GetLastError() != ERROR_ALREADY_EXISTS;
    }
    if (created)
        *created = isNew;

    m_pView = MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!m_pView) {
        Unmap();
        throw CKzSharedMemoryException(kUnableToMap);
    }
    if (!isNew) {
        // The whole existing block is mapped: it must hold what this caller will use.
        // The view's size is known in whole pages, as the system allocates it.
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(m_pView, &info, sizeof info) != sizeof info) {
            Unmap();
            throw CKzSharedMemoryException(kUnableToMap);
        }
        if (info.RegionSize < m_dwSize) {
            Unmap();
            throw CKzSharedMemoryException(kExistingTooSmall);
        }
    }
}

void CKzSharedMemory::Unmap()
{
    if (m_pView)
        UnmapViewOfFile(m_pView);
    m_pView = nullptr;
    if (m_hMapping)
        CloseHandle(m_hMapping);
    m_hMapping = nullptr;
}

CKzSharedMemory::~CKzSharedMemory()
{
    // Unmapping happens under the guard, like the open-or-create. A wait that ended
    // abandoned (a holder died) gave the guard back and threw: take it again once.
    bool locked = false;
    for (int attempt = 0; attempt < 2 && !locked; ++attempt) {
        try {
            locked = m_pGuard->Wait(INFINITE);
        } catch (const CKzBaseException&) {
        }
    }
    Unmap();
    if (locked) {
        try {
            m_pGuard->Release();
        } catch (const CKzBaseException&) {
        }
    }
}

bool CKzSharedMemory::Wait(DWORD timeoutMs)
{
    return m_pGuard ? m_pGuard->Wait(timeoutMs) : false;
}

void CKzSharedMemory::Release()
{
    if (m_pGuard)
        m_pGuard->Release();
}
