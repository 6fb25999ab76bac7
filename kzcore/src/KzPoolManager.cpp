// Pools of reusable COM objects and the pool side of their elements.
#include "KzPoolManager.h"

#include <algorithm>

#include "KzLog.h"

namespace {

constexpr DWORD kPoolLogModuleId = 11;
constexpr const char* kPoolSourceFile = ".\\src\\KzPoolManager.cpp";
constexpr const char* kConstructorFunction = "CKzPoolManager::CKzPoolManager";
constexpr const char* kDestructorFunction = "CKzPoolManager::~CKzPoolManager";

constexpr const WCHAR kNoName[] = u"This is a pool with no name.";
constexpr size_t kNameChars = 255;

// The name as plain text, character for character, cut to 255 characters.
void CopyName(WCHAR (&field)[256], const WCHAR* name)
{
    const WCHAR* source = name != nullptr ? name : kNoName;
    size_t i = 0;
    for (; i < kNameChars && source[i] != u'\0'; ++i)
        field[i] = source[i];
    field[i] = u'\0';
}

double Kilobytes(ULONG count, ULONG elementSize)
{
    return static_cast<double>(count) * static_cast<double>(elementSize) / 1024.0;
}

} // namespace

// --- CKzCOMPoolElement ---

CKzCOMPoolElement::CKzCOMPoolElement(const WCHAR* objectName, IUnknown* outer)
    : CKzUnknown(objectName, outer)
    , m_bFree(true)
    , m_bInPool(false)
    , m_pPoolManager(nullptr)
{
}

STDMETHODIMP_(ULONG) CKzCOMPoolElement::NonDelegatingRelease()
{
    // Waiting in its pool, the element holds only the pool's reference: a release that
    // would take it is a release too many.
    if (m_bInPool && m_pPoolManager != nullptr && m_cRef <= 1)
        return 1;
    // Read before the release: once the element is back, the pool may destroy it (and
    // itself) while taking it back.
    CKzPoolManager* const pool = m_pPoolManager;
    const ULONG n = CKzUnknown::NonDelegatingRelease();
    if (n == 1 && pool != nullptr)
        pool->TakeBack(KzAsUnknown(this), this);
    return n;
}

CKzPoolElement::CKzPoolElement(const WCHAR* objectName, IUnknown* outer) : CKzCOMPoolElement(objectName, outer)
{
    NonDelegatingAddRef();
}

// --- CKzPoolManager ---

CKzPoolManager::CKzPoolManager(const WCHAR* name, ULONG initialCount, IKzPoolAllocator* allocator, bool quiet)
    : CKzLightUnknown(name, nullptr)
    , m_bQuiet(quiet)
    , m_szName{}
    , m_dwElementSize(allocator != nullptr ? allocator->GetElementSize() : 0)
    , m_dwInitialCount(initialCount)
    , m_dwInUse(0)
    , m_dwMaxInUse(0)
    , m_pAllocator(allocator)
{
    CopyName(m_szName, name);
    // In a narrow format %S takes a wide string.
    KzLogText(kPoolLogModuleId, 2, 2, KZ_LOG_LEVEL_NORMAL, kPoolSourceFile, 59, kConstructorFunction,
              "CKzPoolManager - %S - Constructor", m_szName);
    if (m_pAllocator == nullptr)
        return;
    m_pAllocator->AddRef();
    // Every element that cannot be made, or finds no room on the stack, is left out: the
    // pool starts smaller and grows on demand.
    for (ULONG i = 0; i < initialCount; ++i) {
        SKzFreeElement made{};
        if (!ReserveForOneMore() || FAILED(MakeElement(&made)))
            continue;
        made.element->m_bInPool = true;
        m_oFreeElements.push_back(made);
    }
    m_dwInUse = 0;
    m_dwMaxInUse = 0;
}

CKzPoolManager::~CKzPoolManager()
{
    KzLogText(kPoolLogModuleId, 2, 2, KZ_LOG_LEVEL_NORMAL, kPoolSourceFile, 102, kDestructorFunction,
              "CKzPoolManager - %S - Destructor", m_szName);
    if (!m_bQuiet)
        LogStatistics();
    // Each element falls from 1 to 0 and destroys itself. It no longer knows its pool, so
    // neither that release nor any reference its destructor takes and drops comes back
    // here.
    while (!m_oFreeElements.empty()) {
        const SKzFreeElement last = m_oFreeElements.back();
        m_oFreeElements.pop_back();
        last.element->SetPoolManager(nullptr);
        last.unknown->Release();
    }
    if (m_pAllocator != nullptr) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    m_dwInUse = 0;
    m_dwMaxInUse = 0;
}

void CKzPoolManager::LogStatistics() const
{
    const ULONG finalCount = static_cast<ULONG>(m_oFreeElements.size());
    KzLogText(kPoolLogModuleId, 1, 32, KZ_LOG_LEVEL_NORMAL, kPoolSourceFile, 114, kDestructorFunction,
              "CKzPoolManager - %S - Element count: Inital %lu [%f k] Final %lu [%f k] MaxUsed %lu", m_szName,
              m_dwInitialCount, Kilobytes(m_dwInitialCount, m_dwElementSize), finalCount,
              Kilobytes(finalCount, m_dwElementSize), m_dwMaxInUse);
    if (finalCount != m_dwInitialCount)
        KzLogText(kPoolLogModuleId, 1, 2, KZ_LOG_LEVEL_NORMAL, kPoolSourceFile, 124, kDestructorFunction,
                  "CKzPoolManager - %S - Pool growth: Elements %lu Size %f k", m_szName, finalCount - m_dwInitialCount,
                  Kilobytes(finalCount, m_dwElementSize) - Kilobytes(m_dwInitialCount, m_dwElementSize));
}

STDMETHODIMP CKzPoolManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzPoolManager) || IsEqualIID(riid, IID_IKzPoolManager2))
        return KzGetInterface(static_cast<IKzPoolManager2*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

CKzCOMPoolElement* CKzPoolManager::PoolElementOf(IUnknown* unknown)
{
    // An element's IUnknown is its non-delegating interface.
    return dynamic_cast<CKzCOMPoolElement*>(reinterpret_cast<INonDelegatingUnknown*>(unknown));
}

bool CKzPoolManager::ReserveForOneMore()
{
    const size_t needed = static_cast<size_t>(OwnedCount()) + 1;
    const size_t capacity = m_oFreeElements.capacity();
    if (capacity >= needed)
        return true;
    try {
        m_oFreeElements.reserve(std::max({needed, capacity * 2, static_cast<size_t>(m_dwInitialCount)}));
        return true;
    } catch (const std::bad_alloc&) {
    }
    // Memory is short: the least that serves.
    try {
        m_oFreeElements.reserve(needed);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

HRESULT CKzPoolManager::MakeElement(SKzFreeElement* made)
{
    IUnknown* unknown = nullptr;
    const HRESULT hr = m_pAllocator->Allocate(&unknown);
    if (FAILED(hr))
        return hr;
    if (unknown == nullptr)
        return E_POINTER;
    CKzCOMPoolElement* element = PoolElementOf(unknown);
    if (element == nullptr) {
        // Not an element of this module's pools: the pool has no use for it.
        unknown->Release();
        return E_NOINTERFACE;
    }
    element->SetPoolManager(this);
    made->unknown = unknown;
    made->element = element;
    return S_OK;
}

STDMETHODIMP CKzPoolManager::GetElement(IUnknown** element)
{
    if (element == nullptr)
        return E_POINTER;
    *element = nullptr;
    SKzFreeElement handed{};
    try {
        CKzAutoLock lock(&m_oLock);
        if (m_oFreeElements.empty()) {
            if (m_pAllocator == nullptr)
                return KZ_E_NOT_INITIALIZED;
            // Room for the new element's return first, so that no failure can come after
            // the element is made.
            if (!ReserveForOneMore())
                return E_OUTOFMEMORY;
            const HRESULT hr = MakeElement(&handed);
            if (FAILED(hr))
                return hr;
        } else {
            handed = m_oFreeElements.back();
            m_oFreeElements.pop_back();
        }
        handed.element->m_bInPool = false;
        if (++m_dwInUse > m_dwMaxInUse)
            m_dwMaxInUse = m_dwInUse;
        // The element now holds the pool.
        NonDelegatingAddRef();
    } catch (const CKzBaseException&) {
        return KZ_E_FAIL;
    }
    handed.unknown->AddRef();
    handed.element->MarkInUse();
    *element = handed.unknown;
    return S_OK;
}

STDMETHODIMP CKzPoolManager::ReturnElement(IUnknown* element)
{
    CKzCOMPoolElement* const part = element != nullptr ? PoolElementOf(element) : nullptr;
    if (part == nullptr || part->m_pPoolManager != this)
        return E_INVALIDARG;
    return TakeBack(element, part);
}

HRESULT CKzPoolManager::TakeBack(IUnknown* unknown, CKzCOMPoolElement* element)
{
    // An element already home (a reference taken and dropped while it waits) stays as it
    // is.
    if (element->m_bInPool)
        return E_INVALIDARG;
    element->MarkFree();
    try {
        CKzAutoLock lock(&m_oLock);
        element->m_bInPool = true;
        // Never grows: the storage has room for every element the pool owns.
        m_oFreeElements.push_back(SKzFreeElement{unknown, element});
        --m_dwInUse;
    } catch (const CKzBaseException&) {
        return KZ_E_FAIL;
    }
    // The reference GetElement took; the last one destroys the pool here.
    NonDelegatingRelease();
    return S_OK;
}

STDMETHODIMP_(ULONG) CKzPoolManager::GetNumberOfElementsInUse()
{
    CKzAutoLock lock(&m_oLock);
    return m_dwInUse;
}

STDMETHODIMP_(ULONG) CKzPoolManager::GetMaxNumberOfElementsInUse()
{
    CKzAutoLock lock(&m_oLock);
    return m_dwMaxInUse;
}

STDMETHODIMP_(ULONG) CKzPoolManager::GetNumberOfFreeElements()
{
    CKzAutoLock lock(&m_oLock);
    return static_cast<ULONG>(m_oFreeElements.size());
}
