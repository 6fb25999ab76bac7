// Pools and their elements: filling, handing out and taking back (last returned first
// out), growth, the pool's life while elements are out, the allocators, refused input,
// memory running out, the log lines, a steady state without heap calls, and many threads.
//
// The program replaces the global allocation functions: every call is counted per
// thread, and a byte limit makes larger requests fail, as when memory runs out.
#include <gtest/gtest.h>

#include <KzManagerSingleton.h>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "KzPoolManager.h"
#include "KzTestLog.h"
#include "server/IKzTestProbe.h"

// --- the program's allocation functions ---

namespace {

// Requests above this many bytes fail (0: no limit).
std::atomic<size_t> g_heapByteLimit{0};
// Allocations and releases made by the calling thread.
thread_local size_t t_heapCalls = 0;

// Counts the call before it can fail, so refused requests count as heap calls too. A request equal
// to the limit still passes, and only larger ones get nullptr. Size zero is raised to one byte
// because malloc(0) may return null, which operator new must not do on success.
void* HeapAllocate(size_t size) noexcept
{
    ++t_heapCalls;
    // Relaxed order is enough, since the limit is a single number and no other data is published
    // through it.
    const size_t limit = g_heapByteLimit.load(std::memory_order_relaxed);
    if (limit != 0 && size > limit)
        return nullptr;
    return std::malloc(size != 0 ? size : 1);
}

void* HeapAllocateAligned(size_t size, std::align_val_t alignment) noexcept
{
    ++t_heapCalls;
    const size_t limit = g_heapByteLimit.load(std::memory_order_relaxed);
    if (limit != 0 && size > limit)
        return nullptr;
    const size_t align = static_cast<size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up.
    // With size 100 and alignment 64, (100 + 63) / 64 is 2, and the request becomes 128 bytes.
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

// free takes memory from both malloc and aligned_alloc, so one function serves every form of
// delete. Deleting a null pointer is counted as well, although it releases nothing.
void HeapFree(void* p) noexcept
{
    ++t_heapCalls;
    std::free(p);
}

// The throwing forms of new must not return null, so a refused request turns into std::bad_alloc
// here. The nothrow forms call HeapAllocate directly and pass the null on.
void* HeapAllocateOrThrow(size_t size)
{
    void* p = HeapAllocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* HeapAllocateAlignedOrThrow(size_t size, std::align_val_t alignment)
{
    void* p = HeapAllocateAligned(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

// All the forms are replaced together, so whatever allocates through new, plain or array, aligned
// or nothrow, is counted and limited, and its memory goes back through the matching free.
// Replacing only some would let calls slip past the counter.
void* operator new(size_t size) { return HeapAllocateOrThrow(size); }
void* operator new[](size_t size) { return HeapAllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return HeapAllocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return HeapAllocate(size); }
void* operator new(size_t size, std::align_val_t a) { return HeapAllocateAlignedOrThrow(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return HeapAllocateAlignedOrThrow(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return HeapAllocateAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return HeapAllocateAligned(size, a); }
void operator delete(void* p) noexcept { HeapFree(p); }
void operator delete[](void* p) noexcept { HeapFree(p); }
// The size the compiler passes to the sized forms is not needed, since free finds the block by its
// address.
void operator delete(void* p, size_t) noexcept { HeapFree(p); }
void operator delete[](void* p, size_t) noexcept { HeapFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { HeapFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { HeapFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { HeapFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { HeapFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { HeapFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { HeapFree(p); }

namespace {

// While it lives, requests above bytes fail.
class CHeapLimit
{
public:
    // The limit applies to every thread of the program. The destructor sets it back to none and
    // not to an earlier value, so two of these objects must not be alive at the same time.
    explicit CHeapLimit(size_t bytes) { g_heapByteLimit = bytes; }
    ~CHeapLimit() { g_heapByteLimit = 0; }
    // A copy would lift the limit when it died, while the original is still meant to hold it.
    CHeapLimit(const CHeapLimit&) = delete;
    CHeapLimit& operator=(const CHeapLimit&) = delete;
};

// --- elements and allocators of the tests ---

struct SElementLog
{
    // The counters are atomic because a growing pool can create elements, and a dying one can
    // destroy them, on any of the test threads.
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
};

// A pooled class with one interface, as every pooled class of the system is built.
class CPooledProbe : public CKzPoolElement, public IKzTestProbe
{
public:
    explicit CPooledProbe(SElementLog* log, bool refInDestructor = false)
        : CKzPoolElement(u"CPooledProbe", nullptr)
        , m_log(log)
        , m_refInDestructor(refInDestructor)
    {
        ++m_log->made;
    }
    ~CPooledProbe() override
    {
        // A reference taken and dropped by a destructor must neither destroy the element
        // again nor send it back to a pool.
        if (m_refInDestructor) {
            NonDelegatingAddRef();
            NonDelegatingRelease();
        }
        ++m_log->destroyed;
    }

    // The public reference calls come from this macro, while the query below answers the probe
    // interface itself and leaves every other identifier to the pool element base.
    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzTestProbe))
            return KzGetInterface(static_cast<IKzTestProbe*>(this), ppv);
        return CKzPoolElement::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetValue(LONG* value) override
    {
        *value = kKzTestProbeValue;
        return S_OK;
    }
    STDMETHODIMP GetLiveObjectCount(LONG* count) override
    {
        *count = KzGetLiveObjectCount();
        return S_OK;
    }

    // The base version runs first, then the flag records the call. Tests read the flag to see that
    // the pool told the element about its move, separately from the pool's counters.
    void MarkFree() override
    {
        CKzPoolElement::MarkFree();
        m_bMarkedFree = true;
    }
    void MarkInUse() override
    {
        CKzPoolElement::MarkInUse();
        m_bMarkedFree = false;
    }

    // For a pooled element, the tests read 1 while it is home, which is the pool's own reference,
    // and 2 while one holder has it.
    LONG Count() const { return m_cRef; }
    bool MarkedFree() const { return m_bMarkedFree; }
    // Set by whoever holds the element, to catch an element handed out twice at once.
    std::atomic<bool> m_bHeld{false};

private:
    SElementLog* m_log;
    bool m_refInDestructor;
    // A new element counts as free until the pool hands it out for the first time.
    bool m_bMarkedFree = true;
};

// The IUnknown pointers that pools hand out really point at the element's INonDelegatingUnknown
// part. The first cast names that part again without moving the address, and the second steps from
// it to the whole object. A direct static_cast from IUnknown would not make this step correctly.
CPooledProbe* ProbeOf(IUnknown* element)
{
    return static_cast<CPooledProbe*>(reinterpret_cast<INonDelegatingUnknown*>(element));
}

// An object of the family that is no pool element.
class CPlainObject : public CKzLightUnknown
{
public:
    explicit CPlainObject(SElementLog* log) : CKzLightUnknown(u"CPlainObject", nullptr), m_log(log) { ++m_log->made; }
    ~CPlainObject() override { ++m_log->destroyed; }

private:
    SElementLog* m_log;
};

// Selects what Allocate produces: a normal element, one whose destructor touches its own count, an
// object that is no pool element, or success with a null pointer.
enum class EMade { PoolElement, ElementWithRefInDestructor, PlainObject, Nothing };

// A scripted allocator: tests choose what it makes, when it starts to fail and which size it
// reports. It counts the calls, and its own reference count shows whether a pool still holds it.
class CTestAllocator : public IKzPoolAllocator, public CKzLightUnknown
{
public:
    explicit CTestAllocator(SElementLog* log) : CKzLightUnknown(u"CTestAllocator", nullptr), m_log(log) {}

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP Allocate(IUnknown** element) override
    {
        // Counting comes before the failure check, so Calls() also includes the attempts that were
        // refused.
        ++m_calls;
        // The remaining successes are counted down to zero and stay there, so every later call
        // fails. After FailAfter(1), three calls give one success and two failures. A negative
        // value is never counted down and so never runs out.
        if (m_successesLeft == 0)
            return m_failure;
        if (m_successesLeft > 0)
            --m_successesLeft;
        switch (m_made) {
        case EMade::PoolElement:
        case EMade::ElementWithRefInDestructor:
            *element = KzAsUnknown(new CPooledProbe(m_log, m_made == EMade::ElementWithRefInDestructor));
            break;
        case EMade::PlainObject:
            *element = KzAsUnknown(new CPlainObject(m_log));
            break;
        case EMade::Nothing:
            *element = nullptr;
            break;
        }
        return S_OK;
    }
    STDMETHODIMP_(ULONG) GetElementSize() override { return m_elementSize; }

    // Allocate succeeds that many more times (negative: always), then answers failure.
    void FailAfter(int successes, HRESULT failure = KZ_E_FAIL)
    {
        m_successesLeft = successes;
        m_failure = failure;
    }
    void Make(EMade made) { m_made = made; }
    void SetElementSize(ULONG size) { m_elementSize = size; }
    int Calls() const { return m_calls; }
    LONG Count() const { return m_cRef; }

private:
    SElementLog* m_log;
    EMade m_made = EMade::PoolElement;
    int m_successesLeft = -1;
    HRESULT m_failure = KZ_E_FAIL;
    ULONG m_elementSize = 0;
    int m_calls = 0;
};

// The three counters compared as one value, so a mismatch prints all of them at once through the
// stream operator below.
struct SCounts
{
    ULONG free;
    ULONG inUse;
    ULONG peak;
    bool operator==(const SCounts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SCounts& c)
{
    return os << "free " << c.free << ", in use " << c.inUse << ", peak " << c.peak;
}

// The numbers come from three separate calls, so another thread could change the pool between
// them. The tests with several threads take this after joining them.
SCounts CountsOf(CKzPoolManager* pool)
{
    return {pool->GetNumberOfFreeElements(), pool->GetNumberOfElementsInUse(), pool->GetMaxNumberOfElementsInUse()};
}

// Every case row prints and names its test by its name.
template <class T>
    requires requires(const T& c) { std::string(c.name); }
void PrintTo(const T& c, std::ostream* os)
{
    *os << c.name;
}

template <class T>
std::string CaseName(const testing::TestParamInfo<T>& info)
{
    return info.param.name;
}

// A test allocator (held by the test) and the pools made over it.
class KzPoolManagerTest : public testing::Test
{
protected:
    // The process's manager singletons exist before any test limits the heap.
    static void SetUpTestSuite() { CKzInternalManagerSingleton::GetInstance(); }

    // Drops the test's own reference to the allocator. This runs before m_log goes away, so
    // elements destroyed up to this point can still count themselves.
    ~KzPoolManagerTest() override { m_pAllocator->Release(); }

    // The caller gets the creator's reference and must release it. The last argument is the quiet
    // flag, which is off here.
    CKzPoolManager* NewPool(ULONG initialCount, const WCHAR* name = u"Test pool")
    {
        return new CKzPoolManager(name, initialCount, m_pAllocator, false);
    }
    // The returned element carries a reference that the caller has to release. The checks do not
    // stop the test, so after a failure a null pointer may come back.
    static IUnknown* Get(CKzPoolManager* pool)
    {
        IUnknown* element = nullptr;
        EXPECT_EQ(pool->GetElement(&element), S_OK);
        EXPECT_NE(element, nullptr);
        return element;
    }
    // The pool holds the allocator (and so lives) while the allocator has two references.
    bool PoolAlive() const { return m_pAllocator->Count() == 2; }

    SElementLog m_log;
    CTestAllocator* m_pAllocator = new CTestAllocator(&m_log);
};

// --- filling ---

struct SFillCase
{
    const char* name;
    ULONG initialCount;
    int successes;   // Allocate succeeds that often, then fails (negative: always)
    ULONG expectedFree;
};

class KzPoolManagerFill : public KzPoolManagerTest, public testing::WithParamInterface<SFillCase>
{
};

TEST_P(KzPoolManagerFill, HoldsEveryElementMadeWithNoneInUse)
{
    const SFillCase& c = GetParam();
    m_pAllocator->FailAfter(c.successes);
    CKzPoolManager* pool = NewPool(c.initialCount);
    // The constructor tries each element once and carries on after a failure. With three wanted
    // and one success, there are still 3 calls, but only 1 element is free.
    EXPECT_EQ(m_pAllocator->Calls(), static_cast<int>(c.initialCount));
    EXPECT_EQ(CountsOf(pool), (SCounts{c.expectedFree, 0, 0}));
    EXPECT_EQ(m_log.made, static_cast<int>(c.expectedFree));
    EXPECT_TRUE(PoolAlive());

    // The pool grows on demand once the allocator works again.
    m_pAllocator->FailAfter(-1);
    std::vector<IUnknown*> out;
    // Taking one more than the initial count forces growth even when every initial element was
    // made. With one of three made, the four requests use that one and create three more.
    for (ULONG i = 0; i < c.initialCount + 1; ++i)
        out.push_back(Get(pool));
    EXPECT_EQ(CountsOf(pool), (SCounts{0, c.initialCount + 1, c.initialCount + 1}));
    for (IUnknown* e : out)
        e->Release();
    EXPECT_EQ(m_log.destroyed, 0);
    pool->Release();
    EXPECT_FALSE(PoolAlive());
    // Whatever number was made over the test's course must be destroyed with the pool, so an
    // element that was lost or destroyed twice shows up here.
    EXPECT_EQ(m_log.destroyed, m_log.made);
}

INSTANTIATE_TEST_SUITE_P(Cases, KzPoolManagerFill,
                         testing::Values(SFillCase{"Three", 3, -1, 3}, SFillCase{"None", 0, -1, 0},
                                         SFillCase{"FailuresAreLeftOut", 3, 1, 1},
                                         SFillCase{"AllFail", 4, 0, 0}),
                         CaseName<SFillCase>);

// --- handing out and taking back ---

TEST_F(KzPoolManagerTest, EmptyPoolMakesItsFirstElementOnDemandAndKeepsIt)
{
    CKzPoolManager* pool = NewPool(0);
    EXPECT_EQ(m_pAllocator->Calls(), 0);
    IUnknown* element = Get(pool);
    EXPECT_EQ(m_pAllocator->Calls(), 1);
    EXPECT_EQ(CountsOf(pool), (SCounts{0, 1, 1}));
    // The pool keeps one reference to an element that is out, and the caller has the other.
    EXPECT_EQ(ProbeOf(element)->Count(), 2);
    EXPECT_FALSE(ProbeOf(element)->MarkedFree());
    // The result is 1 and not 0 because the pool's reference remains. This is also why the element
    // pointer may still be used in the checks below.
    EXPECT_EQ(element->Release(), 1u);
    EXPECT_EQ(CountsOf(pool), (SCounts{1, 0, 1}));
    EXPECT_TRUE(ProbeOf(element)->MarkedFree());
    EXPECT_EQ(m_log.destroyed, 0);
    pool->Release();
    EXPECT_EQ(m_log.destroyed, 1);
}

TEST_F(KzPoolManagerTest, ReleasedElementStaysInThePoolAndComesOutNext)
{
    CKzPoolManager* pool = NewPool(3);
    IUnknown* element = Get(pool);
    EXPECT_EQ(CountsOf(pool), (SCounts{2, 1, 1}));
    element->Release();
    EXPECT_EQ(CountsOf(pool), (SCounts{3, 0, 1}));
    EXPECT_EQ(ProbeOf(element)->Count(), 1);
    EXPECT_EQ(m_log.destroyed, 0);
    EXPECT_EQ(Get(pool), element);
    element->Release();
    // Still the three calls from construction: getting the element a second time reused it and did
    // not create another.
    EXPECT_EQ(m_pAllocator->Calls(), 3);
    pool->Release();
}

TEST_F(KzPoolManagerTest, LastReturnedComesOutFirst)
{
    CKzPoolManager* pool = NewPool(2);
    IUnknown* a = Get(pool);
    IUnknown* b = Get(pool);
    ASSERT_NE(a, b);
    // a goes home first and b second, so b lies on top of the free elements and comes out before
    // a.
    a->Release();
    b->Release();
    IUnknown* first = Get(pool);
    IUnknown* second = Get(pool);
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    first->Release();
    second->Release();
    pool->Release();
}

TEST_F(KzPoolManagerTest, ElementReleasedThroughItsInterfaceComesHome)
{
    CKzPoolManager* pool = NewPool(1);
    IUnknown* element = Get(pool);
    IKzTestProbe* probe = nullptr;
    ASSERT_EQ(element->QueryInterface(IID_IKzTestProbe, reinterpret_cast<void**>(&probe)), S_OK);
    LONG value = 0;
    EXPECT_EQ(probe->GetValue(&value), S_OK);
    EXPECT_EQ(value, kKzTestProbeValue);
    // The queried interface still holds a reference on the same count, so the element stays out.
    // It goes home with the probe's release, whichever of the two pointers comes last.
    element->Release();
    EXPECT_EQ(CountsOf(pool), (SCounts{0, 1, 1}));
    probe->Release();
    EXPECT_EQ(CountsOf(pool), (SCounts{1, 0, 1}));
    pool->Release();
}

TEST_F(KzPoolManagerTest, GrowthBeyondTheInitialCountRaisesThePeakAndStays)
{
    CKzPoolManager* pool = NewPool(2);
    std::vector<IUnknown*> out = {Get(pool), Get(pool), Get(pool)};
    // Two calls come from construction and one from the third request, which found no free
    // element.
    EXPECT_EQ(m_pAllocator->Calls(), 3);
    EXPECT_EQ(CountsOf(pool), (SCounts{0, 3, 3}));
    for (IUnknown* e : out)
        e->Release();
    EXPECT_EQ(CountsOf(pool), (SCounts{3, 0, 3}));
    // The peak holds while fewer are out.
    IUnknown* again = Get(pool);
    // Three elements are in the pool and one is out, so two are free. The peak stays at 3 because
    // it records the highest number out and does not follow the present one.
    EXPECT_EQ(CountsOf(pool), (SCounts{2, 1, 3}));
    again->Release();
    EXPECT_EQ(m_log.destroyed, 0);
    pool->Release();
    EXPECT_EQ(m_log.destroyed, 3);
}

TEST_F(KzPoolManagerTest, ElementReferencedTwiceAndReleasedOnceStaysOut)
{
    CKzPoolManager* pool = NewPool(1);
    IUnknown* element = Get(pool);
    // The pool's reference and the caller's two make 3. The element goes home only when the count
    // falls back to 1, not on the first release.
    EXPECT_EQ(element->AddRef(), 3u);
    EXPECT_EQ(element->Release(), 2u);
    EXPECT_EQ(CountsOf(pool), (SCounts{0, 1, 1}));
    EXPECT_FALSE(ProbeOf(element)->MarkedFree());
    EXPECT_EQ(element->Release(), 1u);
    EXPECT_EQ(CountsOf(pool), (SCounts{1, 0, 1}));
    pool->Release();
}

// --- the pool's life ---

TEST_F(KzPoolManagerTest, PoolReleasedByItsCreatorLivesUntilItsLastElementComesHome)
{
    CKzPoolManager* pool = NewPool(1);
    IUnknown* a = Get(pool);
    IUnknown* b = Get(pool);
    // Each element that is out holds a reference on the pool. The creator's reference is gone, and
    // those of a and b leave 2.
    EXPECT_EQ(pool->Release(), 2u);
    EXPECT_TRUE(PoolAlive());
    a->Release();
    EXPECT_TRUE(PoolAlive());
    EXPECT_EQ(m_log.destroyed, 0);
    // The pool is destroyed inside this release, and with it the element being released.
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_FALSE(PoolAlive());
    EXPECT_EQ(m_log.destroyed, 2);
}

TEST_F(KzPoolManagerTest, ReferenceTakenInAnElementDestructorDuringPoolDestructionGoesNowhere)
{
    // The choice has to come before the pool is created, because the constructor already fills it.
    m_pAllocator->Make(EMade::ElementWithRefInDestructor);
    CKzPoolManager* pool = NewPool(2);
    IUnknown* element = Get(pool);
    element->Release();
    pool->Release();
    EXPECT_FALSE(PoolAlive());
    // Exactly two destructions show that the reference taken and dropped inside each destructor
    // did not start a second one.
    EXPECT_EQ(m_log.destroyed, 2);
}

TEST_F(KzPoolManagerTest, LiveObjectCountComesBackAfterThePool)
{
    // The baseline is taken after the fixture made its allocator, so the 3 added below are the
    // pool and its two elements.
    const LONG before = KzGetLiveObjectCount();
    CKzPoolManager* pool = NewPool(2);
    EXPECT_EQ(KzGetLiveObjectCount(), before + 3);
    Get(pool)->Release();
    pool->Release();
    EXPECT_EQ(KzGetLiveObjectCount(), before);
}

// --- releases the pool refuses ---

TEST_F(KzPoolManagerTest, OneReleaseTooManyLeavesTheElementToThePool)
{
    CKzPoolManager* pool = NewPool(1);
    IUnknown* element = Get(pool);
    element->Release();
    // The element is home and its count is 1, so this release has nothing of the holder's left to
    // give back. The count must stay at 1, or the pool would be left with a destroyed element
    // among its free ones.
    EXPECT_EQ(element->Release(), 1u);
    EXPECT_EQ(ProbeOf(element)->Count(), 1);
    EXPECT_EQ(m_log.destroyed, 0);
    EXPECT_EQ(CountsOf(pool), (SCounts{1, 0, 1}));
    EXPECT_EQ(Get(pool), element);
    EXPECT_EQ(ProbeOf(element)->Count(), 2);
    element->Release();
    pool->Release();
    EXPECT_EQ(m_log.destroyed, 1);
}

TEST_F(KzPoolManagerTest, ReferenceTakenAndDroppedWhileHomeDoesNotReturnItTwice)
{
    CKzPoolManager* pool = NewPool(1);
    IUnknown* element = Get(pool);
    element->Release();
    // This raises the count of an element that is already home from 1 to 2, and the release brings
    // it back to 1. That is the same change as a normal return, so the pool must tell the two
    // apart.
    EXPECT_EQ(element->AddRef(), 2u);
    EXPECT_EQ(element->Release(), 1u);
    EXPECT_EQ(CountsOf(pool), (SCounts{1, 0, 1}));
    IUnknown* first = Get(pool);
    // If the element had been put back twice, both requests would return the same pointer. Instead
    // the second finds the pool empty and gets a newly made element.
    IUnknown* second = Get(pool);
    EXPECT_EQ(first, element);
    EXPECT_NE(second, element);
    first->Release();
    second->Release();
    EXPECT_EQ(CountsOf(pool), (SCounts{2, 0, 2}));
    pool->Release();
}

// ReturnElement called for an element that is out takes it back; the holder's release
// that follows finds it home and leaves it there.
TEST_F(KzPoolManagerTest, ReturnElementTakesBackAnElementOfThisPool)
{
    CKzPoolManager* pool = NewPool(1);
    IUnknown* element = Get(pool);
    EXPECT_EQ(pool->ReturnElement(element), S_OK);
    EXPECT_EQ(CountsOf(pool), (SCounts{1, 0, 1}));
    EXPECT_TRUE(ProbeOf(element)->MarkedFree());
    EXPECT_EQ(element->Release(), 1u);
    EXPECT_EQ(CountsOf(pool), (SCounts{1, 0, 1}));
    EXPECT_EQ(ProbeOf(element)->Count(), 1);
    // The pool goes away at once, so the element taken back by ReturnElement no longer holds a
    // reference on it, although the holder's release came later.
    EXPECT_EQ(pool->Release(), 0u);
    EXPECT_EQ(m_log.destroyed, 1);
}

struct SReturnCase
{
    const char* name;
    // What is handed to ReturnElement, given a pool with one element home and one out.
    IUnknown* (*pick)(IUnknown* home, IUnknown* foreign, IUnknown* plain);
};

class KzPoolManagerForeignReturn : public KzPoolManagerTest, public testing::WithParamInterface<SReturnCase>
{
};

// Prepares one element of each kind: out stays with the test, home is back in the pool, foreign
// belongs to another pool and plain to none. The pool therefore stands at one free, one in use and
// a peak of 2 before the call, and must stand the same after it.
TEST_P(KzPoolManagerForeignReturn, IsRefusedAndChangesNothing)
{
    CKzPoolManager* pool = NewPool(2);
    CKzPoolManager* other = NewPool(1);
    IUnknown* out = Get(pool);
    IUnknown* home = Get(pool);
    home->Release();
    IUnknown* foreign = Get(other);
    CPlainObject* plain = new CPlainObject(&m_log);

    EXPECT_EQ(pool->ReturnElement(GetParam().pick(home, foreign, KzAsUnknown(plain))), E_INVALIDARG);
    EXPECT_EQ(CountsOf(pool), (SCounts{1, 1, 2}));
    EXPECT_EQ(CountsOf(other), (SCounts{0, 1, 1}));

    // The test still holds the plain object's only reference, because a refused return must not
    // release what it was given.
    plain->NonDelegatingRelease();
    foreign->Release();
    out->Release();
    other->Release();
    pool->Release();
    EXPECT_EQ(m_log.destroyed, m_log.made);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KzPoolManagerForeignReturn,
    testing::Values(SReturnCase{"Null", [](IUnknown*, IUnknown*, IUnknown*) -> IUnknown* { return nullptr; }},
                    SReturnCase{"ElementAlreadyHome", [](IUnknown* home, IUnknown*, IUnknown*) { return home; }},
                    SReturnCase{"ElementOfAnotherPool", [](IUnknown*, IUnknown* foreign, IUnknown*) { return foreign; }},
                    SReturnCase{"NotAPoolElement", [](IUnknown*, IUnknown*, IUnknown* plain) { return plain; }}),
    CaseName<SReturnCase>);

// --- failures of GetElement ---

TEST_F(KzPoolManagerTest, AllocatorFailureComesBackWithCountersUnchanged)
{
    CKzPoolManager* pool = NewPool(1);
    IUnknown* held = Get(pool);
    // Failure is switched on only after the single element is out, so the next request has to grow
    // the pool and meets the refusal. The code differs from the allocator's default, which shows
    // that it is passed through and not replaced.
    m_pAllocator->FailAfter(0, E_ACCESSDENIED);
    // The address of the log is just a non-null marker that shows the out pointer being cleared on
    // failure.
    IUnknown* element = reinterpret_cast<IUnknown*>(&m_log);
    EXPECT_EQ(pool->GetElement(&element), E_ACCESSDENIED);
    EXPECT_EQ(element, nullptr);
    EXPECT_EQ(CountsOf(pool), (SCounts{0, 1, 1}));
    held->Release();
    EXPECT_EQ(CountsOf(pool), (SCounts{1, 0, 1}));
    pool->Release();
    EXPECT_FALSE(PoolAlive());
}

struct SBadMakeCase
{
    const char* name;
    EMade made;
    HRESULT expected;
};

class KzPoolManagerBadAllocator : public KzPoolManagerTest, public testing::WithParamInterface<SBadMakeCase>
{
};

// An allocator that makes no pool element of this module is refused: at construction the
// element is left out, GetElement answers a code, and whatever was made is released.
TEST_P(KzPoolManagerBadAllocator, IsRefusedWithACode)
{
    m_pAllocator->Make(GetParam().made);
    CKzPoolManager* pool = NewPool(2);
    // Both attempts of the constructor reported success, but gave nothing the pool can use, so no
    // element is counted as free.
    EXPECT_EQ(CountsOf(pool), (SCounts{0, 0, 0}));
    IUnknown* element = nullptr;
    EXPECT_EQ(pool->GetElement(&element), GetParam().expected);
    EXPECT_EQ(element, nullptr);
    EXPECT_EQ(CountsOf(pool), (SCounts{0, 0, 0}));
    // The objects the pool refused must have been released, or those made would outnumber those
    // destroyed. For the null element both numbers are zero.
    EXPECT_EQ(m_log.destroyed, m_log.made);
    pool->Release();
    EXPECT_FALSE(PoolAlive());
}

INSTANTIATE_TEST_SUITE_P(Cases, KzPoolManagerBadAllocator,
                         testing::Values(SBadMakeCase{"NotAPoolElement", EMade::PlainObject, E_NOINTERFACE},
                                         SBadMakeCase{"NullElement", EMade::Nothing, E_POINTER}),
                         CaseName<SBadMakeCase>);

TEST_F(KzPoolManagerTest, NullOutPointerIsRefused)
{
    CKzPoolManager* pool = NewPool(1);
    EXPECT_EQ(pool->GetElement(nullptr), E_POINTER);
    // A refused call takes no element, so even the peak stays at zero.
    EXPECT_EQ(CountsOf(pool), (SCounts{1, 0, 0}));
    pool->Release();
}

TEST_F(KzPoolManagerTest, PoolWithoutAllocatorHasNothingToHandOut)
{
    // Without an allocator the three wanted elements cannot be made. Construction still succeeds
    // and leaves an empty pool, and the missing allocator is reported on the first request.
    CKzPoolManager* pool = new CKzPoolManager(u"No allocator", 3, nullptr, false);
    EXPECT_EQ(CountsOf(pool), (SCounts{0, 0, 0}));
    IUnknown* element = nullptr;
    EXPECT_EQ(pool->GetElement(&element), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(element, nullptr);
    EXPECT_EQ(pool->Release(), 0u);
}

// --- memory running out ---

struct SGrowthCase
{
    const char* name;
    ULONG initialCount;   // all of them are out when memory runs short
};

class KzPoolManagerOutOfMemory : public KzPoolManagerTest, public testing::WithParamInterface<SGrowthCase>
{
};

TEST_P(KzPoolManagerOutOfMemory, GrowthAnswersOutOfMemoryAndReturnsStillWork)
{
    const ULONG n = GetParam().initialCount;
    CKzPoolManager* pool = NewPool(n);
    std::vector<IUnknown*> out;
    for (ULONG i = 0; i < n; ++i)
        out.push_back(Get(pool));
    const int callsBefore = m_pAllocator->Calls();

    // The results are kept in variables and checked after the limit is lifted, because a failing
    // expectation needs heap memory for its message.
    IUnknown* element = reinterpret_cast<IUnknown*>(&m_log);
    HRESULT hr = S_OK;
    SCounts whileShort{};
    {
        // Too little for any storage: neither the stack nor an element can grow.
        CHeapLimit limit(8);
        hr = pool->GetElement(&element);
        // Coming home needs no memory.
        for (IUnknown* e : out)
            e->Release();
        whileShort = CountsOf(pool);
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(element, nullptr);
    // The allocator was not asked at all: the pool makes sure it has room to keep a new element
    // before it has one made.
    EXPECT_EQ(m_pAllocator->Calls(), callsBefore);
    // All n elements came home while memory was short, and the failed request did not raise the
    // peak above n.
    EXPECT_EQ(whileShort, (SCounts{n, 0, n}));

    // With memory back the pool grows.
    for (ULONG i = 0; i < n + 1; ++i)
        out.push_back(Get(pool));
    EXPECT_EQ(CountsOf(pool), (SCounts{0, n + 1, n + 1}));
    // The first n entries were already released under the limit, so the loop starts behind them.
    // With n = 4, entries 0 to 3 are old pointers and entries 4 to 8 are the five just taken.
    for (size_t i = n; i < out.size(); ++i)
        out[i]->Release();
    pool->Release();
    EXPECT_EQ(m_log.destroyed, m_log.made);
}

INSTANTIATE_TEST_SUITE_P(Cases, KzPoolManagerOutOfMemory,
                         testing::Values(SGrowthCase{"EmptyPool", 0}, SGrowthCase{"AllElementsOut", 4}),
                         CaseName<SGrowthCase>);

TEST_F(KzPoolManagerTest, ConstructionShortOfMemoryLeavesElementsOutInsteadOfThrowing)
{
    // The pool and its elements fit under the limit; a stack for all of them does not.
    constexpr size_t kLimit = 1024;
    // Makes sure that the limit refuses neither the pool nor a single element because of its size,
    // so that the storage for many pointers is what meets it.
    static_assert(sizeof(CKzPoolManager) < kLimit && sizeof(CPooledProbe) < kLimit);
    // With eight-byte pointers, a thousand entries would take 8000 bytes, far above the limit of
    // 1024, so filling has to stop somewhere on the way.
    constexpr ULONG kInitial = 1000;
    CKzPoolManager* pool = nullptr;
    bool threw = false;
    SCounts made{};
    {
        CHeapLimit limit(kLimit);
        // An exception is only noted here and reported below, once the limit has been lifted and
        // googletest can allocate again.
        try {
            pool = NewPool(kInitial);
        } catch (...) {
            threw = true;
        }
        if (pool != nullptr)
            made = CountsOf(pool);
    }
    ASSERT_FALSE(threw);
    ASSERT_NE(pool, nullptr);
    EXPECT_GT(made.free, 0u);
    EXPECT_LT(made.free, kInitial);
    // Every element that was made is free in the pool, so none was lost when the storage could not
    // grow.
    EXPECT_EQ(made.free, static_cast<ULONG>(m_log.made.load()));
    EXPECT_EQ(made.inUse, 0u);

    std::vector<IUnknown*> out;
    // Taking one more than the pool holds shows that it can grow again after its shortened
    // construction.
    for (ULONG i = 0; i < made.free + 1; ++i)
        out.push_back(Get(pool));
    EXPECT_EQ(CountsOf(pool), (SCounts{0, made.free + 1, made.free + 1}));
    for (IUnknown* e : out)
        e->Release();
    pool->Release();
    EXPECT_EQ(m_log.destroyed, m_log.made);
}

// --- interfaces ---

TEST_F(KzPoolManagerTest, BothPoolIdentifiersGiveTheSameInterface)
{
    CKzPoolManager* pool = NewPool(0);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(pool->QueryInterface(IID_IKzPoolManager, &first), S_OK);
    ASSERT_EQ(pool->QueryInterface(IID_IKzPoolManager2, &second), S_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, static_cast<IKzPoolManager2*>(pool));

    // The one table serves every operation through either identifier.
    IUnknown* element = nullptr;
    ASSERT_EQ(static_cast<IKzPoolManager*>(first)->GetElement(&element), S_OK);
    EXPECT_EQ(static_cast<IKzPoolManager2*>(second)->GetNumberOfElementsInUse(), 1u);
    element->Release();

    void* unknown = nullptr;
    ASSERT_EQ(pool->QueryInterface(IID_IUnknown, &unknown), S_OK);
    // The identity pointer is the non-delegating part of the pool and not one of its interface
    // pointers, hence the cast in the comparison.
    EXPECT_EQ(unknown, static_cast<INonDelegatingUnknown*>(pool));
    void* none = &unknown;
    EXPECT_EQ(pool->QueryInterface(IID_IKzPoolAllocator, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    static_cast<IUnknown*>(first)->Release();
    static_cast<IUnknown*>(second)->Release();
    // The creator and the three queries hold four references. Two are gone already, and this
    // release leaves only the creator's.
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u);
    EXPECT_EQ(pool->Release(), 0u);
}

TEST(KzPoolAllocator, GivesNoElementSizeUnlessItsAllocatorDoes)
{
    SElementLog log;
    CTestAllocator* allocator = new CTestAllocator(&log);
    allocator->SetElementSize(77);
    // Naming the interface in the call skips virtual dispatch and reaches the interface's own
    // body, which answers 0. The call through a pointer below is dispatched to the allocator's
    // override and gives 77.
    EXPECT_EQ(allocator->IKzPoolAllocator::GetElementSize(), 0u);
    EXPECT_EQ(static_cast<IKzPoolAllocator*>(allocator)->GetElementSize(), 77u);
    allocator->Release();
}

// --- the typed allocators ---

struct SDefaultLog
{
    // The typed allocators construct elements without a log argument, so the counts live in static
    // members. They carry over from one test to the next, and tests must compare differences or
    // reset a value first.
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> destroyed{0};
    static inline std::atomic<bool> resultGiven{false};
};

class CDefaultProbe : public CKzPoolElement, public IKzTestProbe
{
public:
    CDefaultProbe() : CKzPoolElement(u"CDefaultProbe", nullptr) { ++SDefaultLog::made; }
    // Goes through the default constructor so that the element is counted once, then records
    // whether the allocator gave it a place for a result.
    explicit CDefaultProbe(HRESULT* result) : CDefaultProbe() { SDefaultLog::resultGiven = result != nullptr; }
    ~CDefaultProbe() override { ++SDefaultLog::destroyed; }

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzTestProbe))
            return KzGetInterface(static_cast<IKzTestProbe*>(this), ppv);
        return CKzPoolElement::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetValue(LONG* value) override
    {
        *value = kKzTestProbeValue;
        return S_OK;
    }
    STDMETHODIMP GetLiveObjectCount(LONG* count) override
    {
        *count = KzGetLiveObjectCount();
        return S_OK;
    }
    LONG Count() const { return m_cRef; }

private:
    [[maybe_unused]] char m_payload[200] = {};
};

// An element too large for a limited heap.
class CHugeProbe : public CDefaultProbe
{
public:
    CHugeProbe() = default;
    explicit CHugeProbe(HRESULT* result) : CDefaultProbe(result) {}

private:
    // 64 KB in one element is above the 32 KB limit used below, while smaller allocations still
    // fit.
    [[maybe_unused]] char m_huge[64 * 1024] = {};
};

TEST(KzTypedPoolAllocator, MakesDefaultConstructedElementsForATypedPool)
{
    auto* allocator = new TKzqPoolAllocator<CDefaultProbe>();
    void* none = &none;
    // This allocator does not answer its own interface identifier. It can still be handed to a
    // pool, because the pointer is converted by the compiler without a query.
    EXPECT_EQ(allocator->QueryInterface(IID_IKzPoolAllocator, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(allocator->GetElementSize(), sizeof(CDefaultProbe));

    IUnknown* made = nullptr;
    ASSERT_EQ(allocator->Allocate(&made), S_OK);
    CDefaultProbe* probe = static_cast<CDefaultProbe*>(reinterpret_cast<INonDelegatingUnknown*>(made));
    EXPECT_EQ(probe->Count(), 1);
    // No pool owns this element, so the release drops its only reference and destroys it. It is
    // not kept as a pooled one would be.
    EXPECT_EQ(made->Release(), 0u);
    EXPECT_EQ(allocator->Allocate(nullptr), E_POINTER);

    // Taken after the single element above was destroyed, so the difference at the end covers only
    // the pool's two elements.
    const int destroyedBefore = SDefaultLog::destroyed;
    auto* pool = new TKzqPoolManager<CDefaultProbe>(u"Typed pool", 2, allocator, true);
    // The pool holds its own reference to the allocator, so the test can let go of it right after
    // construction.
    allocator->Release();
    IUnknown* element = nullptr;
    ASSERT_EQ(pool->GetElement(&element), S_OK);
    IKzTestProbe* face = nullptr;
    ASSERT_EQ(element->QueryInterface(IID_IKzTestProbe, reinterpret_cast<void**>(&face)), S_OK);
    // The interface pointer still keeps the element out, and the release after it sends it home.
    element->Release();
    face->Release();
    EXPECT_EQ(pool->GetNumberOfFreeElements(), 2u);
    void* asPool = nullptr;
    ASSERT_EQ(pool->QueryInterface(IID_IKzPoolManager2, &asPool), S_OK);
    EXPECT_EQ(asPool, static_cast<IKzPoolManager2*>(pool));
    static_cast<IUnknown*>(asPool)->Release();
    EXPECT_EQ(pool->Release(), 0u);
    EXPECT_EQ(SDefaultLog::destroyed - destroyedBefore, 2);
}

TEST(KzTypedPoolAllocator, ElementAllocatorPassesAResultAndAnswersItsInterface)
{
    auto* allocator = new CKzdPoolElementAllocator<CDefaultProbe>();
    void* face = nullptr;
    ASSERT_EQ(allocator->QueryInterface(IID_IKzPoolAllocator, &face), S_OK);
    EXPECT_EQ(face, static_cast<IKzPoolAllocator*>(allocator));
    static_cast<IUnknown*>(face)->Release();
    EXPECT_EQ(allocator->GetElementSize(), sizeof(CDefaultProbe));

    // Other constructions may have set this flag before, so it is cleared to make sure that the
    // next Allocate is what sets it.
    SDefaultLog::resultGiven = false;
    IUnknown* made = nullptr;
    ASSERT_EQ(allocator->Allocate(&made), S_OK);
    EXPECT_TRUE(SDefaultLog::resultGiven);
    EXPECT_EQ(static_cast<CDefaultProbe*>(reinterpret_cast<INonDelegatingUnknown*>(made))->Count(), 1);
    EXPECT_EQ(made->Release(), 0u);
    EXPECT_EQ(allocator->Allocate(nullptr), E_POINTER);
    EXPECT_EQ(allocator->Release(), 0u);
}

struct STypedFailureCase
{
    const char* name;
    // The two allocators are different template classes, so each row brings a function that
    // creates its own and returns it through the common interface.
    IKzPoolAllocator* (*create)();
    HRESULT expected;
};

class KzTypedPoolAllocatorFailure : public testing::TestWithParam<STypedFailureCase>
{
};

TEST_P(KzTypedPoolAllocatorFailure, AnswersItsCodeWhenNoElementCanBeMade)
{
    IKzPoolAllocator* allocator = GetParam().create();
    // Any non-null address works as the marker, and the allocator's own is at hand. It must have
    // been replaced with nullptr after the failed call.
    IUnknown* made = reinterpret_cast<IUnknown*>(allocator);
    HRESULT hr = S_OK;
    {
        // The allocator was created before the limit starts, so only the element's memory is
        // refused. The two classes report that same shortage with different codes.
        CHeapLimit limit(32 * 1024);
        hr = allocator->Allocate(&made);
    }
    EXPECT_EQ(hr, GetParam().expected);
    EXPECT_EQ(made, nullptr);
    allocator->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KzTypedPoolAllocatorFailure,
    testing::Values(STypedFailureCase{"Typed",
                                      []() -> IKzPoolAllocator* { return new TKzqPoolAllocator<CHugeProbe>(); },
                                      E_FAIL},
                    STypedFailureCase{"Element",
                                      []() -> IKzPoolAllocator* {
                                          return new CKzdPoolElementAllocator<CHugeProbe>();
                                      },
                                      KZ_E_OUT_OF_MEMORY}),
    CaseName<STypedFailureCase>);

// --- steady state ---

// Gets and releases elements in turn, holding up to `held` at a time; the heap calls the
// thread made meanwhile.
size_t CycleWithoutHeap(CKzPoolManager* pool, int rounds, int held)
{
    std::vector<IUnknown*> out(static_cast<size_t>(held));
    IKzTestProbe* probe = nullptr;
    // The counter is read after the vector got its storage, and the result is computed before the
    // vector is freed, so neither allocation counts. The counter belongs to the calling thread and
    // does not see what others do.
    const size_t before = t_heapCalls;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < held; ++k)
            pool->GetElement(&out[static_cast<size_t>(k)]);
        // Uses out[0], so held must be at least 1. The query and release in the loop show that
        // passing through an interface costs no heap call either.
        out[0]->QueryInterface(IID_IKzTestProbe, reinterpret_cast<void**>(&probe));
        probe->Release();
        for (int k = 0; k < held; ++k)
            out[static_cast<size_t>(k)]->Release();
    }
    return t_heapCalls - before;
}

TEST_F(KzPoolManagerTest, WorkingPoolMakesNoHeapCallsOnOneThread)
{
    CKzPoolManager* pool = NewPool(1);
    // Warm-up: the pool reaches its working size of three.
    CycleWithoutHeap(pool, 2, 3);
    // The warm-up had three elements out at once, so 2000 more rounds with the same three need no
    // growth, and not a single heap call is allowed.
    EXPECT_EQ(CycleWithoutHeap(pool, 2000, 3), 0u);
    EXPECT_EQ(CountsOf(pool), (SCounts{3, 0, 3}));
    pool->Release();
}

TEST_F(KzPoolManagerTest, WorkingPoolMakesNoHeapCallsOnSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kHeld = 2;
    // Four threads holding two each need at most 8 elements, and the pool starts with exactly
    // those, so it never has to grow.
    CKzPoolManager* pool = NewPool(kThreads * kHeld);
    // Each slot starts at 1, so a thread that never stored its result fails the check for zero.
    std::vector<size_t> calls(kThreads, 1);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            CycleWithoutHeap(pool, 10, kHeld);
            ++ready;
            // The measured rounds start only when every thread has finished its warm-up, so they
            // run against each other and first-use costs stay out of the count.
            while (ready.load() < kThreads)
                std::this_thread::yield();
            calls[static_cast<size_t>(t)] = CycleWithoutHeap(pool, 3000, kHeld);
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(calls[static_cast<size_t>(t)], 0u) << "thread " << t;
    EXPECT_EQ(m_pAllocator->Calls(), kThreads * kHeld);
    EXPECT_EQ(pool->GetNumberOfElementsInUse(), 0u);
    pool->Release();
}

// --- many threads ---

TEST_F(KzPoolManagerTest, ConcurrentUseKeepsTheCountsAndHandsNoElementOutTwice)
{
    constexpr int kThreads = 8;
    constexpr int kMaxHeld = 3;
    constexpr int kRounds = 2000;
    // Starting with only two elements for up to 24 requests at once makes the pool grow while the
    // threads compete for it.
    CKzPoolManager* pool = NewPool(2);
    std::atomic<int> doubleHandOuts{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            IUnknown* out[kMaxHeld] = {};
            for (int r = 0; r < kRounds; ++r) {
                // The number held runs through 1, 2 and 3, shifted by the thread number. Thread 1
                // holds 2, 3, 1 and so on, so the threads keep asking for different amounts at the
                // same time.
                const int held = (r + t) % kMaxHeld + 1;
                for (int k = 0; k < held; ++k) {
                    if (FAILED(pool->GetElement(&out[k]))) {
                        ++failures;
                        out[k] = nullptr;
                        continue;
                    }
                    // exchange sets the flag and returns its old value in one step. If it was
                    // already true, another thread holds this element at the same moment.
                    if (ProbeOf(out[k])->m_bHeld.exchange(true))
                        ++doubleHandOuts;
                }
                for (int k = 0; k < held; ++k) {
                    if (out[k] == nullptr)
                        continue;
                    // The flag is cleared before the release. Once released, the element may go to
                    // another thread at once, and clearing it afterwards would wipe that holder's
                    // mark.
                    ProbeOf(out[k])->m_bHeld = false;
                    out[k]->Release();
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(doubleHandOuts, 0);
    const SCounts counts = CountsOf(pool);
    EXPECT_EQ(counts.inUse, 0u);
    EXPECT_EQ(counts.free, static_cast<ULONG>(m_log.made.load()));
    // No allocation failed, so every call made one element, and all of them are home again.
    EXPECT_EQ(counts.free, static_cast<ULONG>(m_pAllocator->Calls()));
    EXPECT_LE(counts.peak, static_cast<ULONG>(kThreads * kMaxHeld));
    EXPECT_LE(counts.free, static_cast<ULONG>(kThreads * kMaxHeld));
    // Every thread holds three elements in some of its rounds, so the peak is at least 3 however
    // the threads are scheduled. The upper bound is 8 threads times 3, which is 24.
    EXPECT_GE(counts.peak, static_cast<ULONG>(kMaxHeld));
    EXPECT_EQ(m_log.destroyed, 0);
    pool->Release();
    EXPECT_EQ(m_log.destroyed, m_log.made);
}

TEST_F(KzPoolManagerTest, LastElementHomeFromAnyThreadDestroysThePoolOnce)
{
    constexpr int kThreads = 8;
    for (int round = 0; round < 50; ++round) {
        // The pool starts with four elements and eight are taken, so both initial and grown ones
        // are out when the threads begin.
        CKzPoolManager* pool = NewPool(kThreads / 2);
        std::vector<IUnknown*> out;
        for (int t = 0; t < kThreads; ++t)
            out.push_back(Get(pool));
        // From here on, only the eight elements keep the pool alive, so one of the threads will
        // destroy it with its release.
        pool->Release();
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++started;
                // The threads wait for each other so that the releases fall close together, and
                // repeating this for 50 rounds gives different threads the chance to be last.
                while (started.load() < kThreads)
                    std::this_thread::yield();
                out[static_cast<size_t>(t)]->Release();
            });
        for (std::thread& t : threads)
            t.join();
        // The allocator's count is back to the test's own reference, so the pool released it once.
        // A second release would break the next round as well.
        ASSERT_FALSE(PoolAlive()) << "round " << round;
        ASSERT_EQ(m_log.destroyed, m_log.made) << "round " << round;
    }
}

// --- log lines ---

std::vector<SKzTestLogRecord> PoolLines(const std::vector<SKzTestLogRecord>& records)
{
    // Keeps only the records with the module number checked below, in their original order, so
    // lines from other sources do not disturb the counts and indexes.
    std::vector<SKzTestLogRecord> lines;
    for (const SKzTestLogRecord& r : records)
        if (r.moduleId == 11)
            lines.push_back(r);
    return lines;
}

class KzPoolManagerLogging : public CKzTestLogTest
{
protected:
    void SetUp() override
    {
        // The base sets up the capturing log first, since a pool already logs from its
        // constructor.
        CKzTestLogTest::SetUp();
        ASSERT_NE(Inspector(), nullptr) << "the capturing log manager was not created";
        // With 2048 bytes per element, the sizes in the lines are whole numbers: two elements are
        // 4 k, three are 6 k, and growth by one is 2 k.
        m_pAllocator->SetElementSize(2048);
    }
    void TearDown() override
    {
        // The allocator goes before the base takes the log setup down, the reverse of the order in
        // which they were made usable.
        m_pAllocator->Release();
        CKzTestLogTest::TearDown();
    }

    // A pool of `initial` elements that had `peak` out at once, destroyed.
    std::vector<SKzTestLogRecord> LinesOfPool(const WCHAR* name, ULONG initial, ULONG peak, bool quiet)
    {
        CKzPoolManager* pool = new CKzPoolManager(name, initial, m_pAllocator, quiet);
        std::vector<IUnknown*> out;
        // All the elements are taken before any is released, which makes the highest number out
        // equal to peak.
        for (ULONG i = 0; i < peak; ++i) {
            IUnknown* element = nullptr;
            EXPECT_EQ(pool->GetElement(&element), S_OK);
            out.push_back(element);
        }
        for (IUnknown* e : out)
            e->Release();
        // The release destroys the pool, and the records are read only afterwards, so the lines of
        // the destructor are among them.
        pool->Release();
        return PoolLines(Records());
    }

    SElementLog m_log;
    CTestAllocator* m_pAllocator = new CTestAllocator(&m_log);
};

// Compares the fields of a captured record one by one, including the source position, so a failure
// names the field that differs. The text must match in full.
void ExpectLine(const SKzTestLogRecord& r, DWORD area, DWORD category, INT line, const char* function,
                const std::string& text)
{
    EXPECT_EQ(r.area, area);
    EXPECT_EQ(r.category, category);
    EXPECT_EQ(r.level, 1u);
    EXPECT_EQ(r.sourceFile, ".\\src\\KzPoolManager.cpp");
    EXPECT_EQ(r.line, line);
    EXPECT_EQ(r.function, function);
    EXPECT_EQ(r.reserved, 1u);
    EXPECT_FALSE(r.wide);
    EXPECT_EQ(r.text, text);
    EXPECT_TRUE(r.completed);
}

TEST_F(KzPoolManagerLogging, GrownPoolLogsItsLifeAndItsGrowth)
{
    const std::vector<SKzTestLogRecord> lines = LinesOfPool(u"Read tasks", 2, 3, false);
    // One line comes from the constructor and three from the destructor. The last is there only
    // because the pool grew from 2 elements to 3.
    ASSERT_EQ(lines.size(), 4u);
    ExpectLine(lines[0], 2, 2, 59, "CKzPoolManager::CKzPoolManager", "CKzPoolManager - Read tasks - Constructor");
    ExpectLine(lines[1], 2, 2, 102, "CKzPoolManager::~CKzPoolManager", "CKzPoolManager - Read tasks - Destructor");
    ExpectLine(lines[2], 1, 32, 114, "CKzPoolManager::~CKzPoolManager",
               "CKzPoolManager - Read tasks - Element count: Inital 2 [4.000000 k] Final 3 [6.000000 k] MaxUsed 3");
    ExpectLine(lines[3], 1, 2, 124, "CKzPoolManager::~CKzPoolManager",
               "CKzPoolManager - Read tasks - Pool growth: Elements 1 Size 2.000000 k");
}

struct SStatisticsCase
{
    const char* name;
    ULONG initial;
    ULONG peak;
    bool quiet;
    std::vector<std::string> texts;
};

class KzPoolManagerStatistics : public KzPoolManagerLogging, public testing::WithParamInterface<SStatisticsCase>
{
};

TEST_P(KzPoolManagerStatistics, FollowTheQuietFlagAndTheGrowth)
{
    const SStatisticsCase& c = GetParam();
    const std::vector<SKzTestLogRecord> lines = LinesOfPool(u"Pool", c.initial, c.peak, c.quiet);
    // The sizes must match before the loop, because it indexes both lists together.
    ASSERT_EQ(lines.size(), c.texts.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].text, c.texts[i]) << "line " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KzPoolManagerStatistics,
    testing::Values(
        SStatisticsCase{"NoGrowth", 2, 2, false,
                        {"CKzPoolManager - Pool - Constructor", "CKzPoolManager - Pool - Destructor",
                         "CKzPoolManager - Pool - Element count: Inital 2 [4.000000 k] Final 2 [4.000000 k] MaxUsed 2"}},
        SStatisticsCase{"Quiet", 1, 3, true,
                        {"CKzPoolManager - Pool - Constructor", "CKzPoolManager - Pool - Destructor"}}),
    CaseName<SStatisticsCase>);

struct SNameCase
{
    const char* name;
    std::u16string given;   // "<null>" for a null name
    std::u16string stored;
};

class KzPoolManagerName : public KzPoolManagerLogging, public testing::WithParamInterface<SNameCase>
{
};

TEST_P(KzPoolManagerName, IsCopiedAsPlainTextIntoTheNameAndTheLines)
{
    const SNameCase& c = GetParam();
    // A string object cannot hold a null pointer, so this marker text in the table stands for one.
    const WCHAR* given = c.given == u"<null>" ? nullptr : c.given.c_str();
    CKzPoolManager* pool = new CKzPoolManager(given, 0, m_pAllocator, true);
    EXPECT_EQ(std::u16string(pool->GetName()), c.stored);
    // The pool is still alive, so its constructor line is the only one so far.
    const std::vector<SKzTestLogRecord> lines = PoolLines(Records());
    ASSERT_EQ(lines.size(), 1u);
    // The line is cut to the log's text length after the conversion to UTF-8, so the limit applies
    // to bytes, and a long name loses its ending here.
    const std::string expected = ("CKzPoolManager - " + KzUtf16ToUtf8(c.stored.c_str()) + " - Constructor")
                                     .substr(0, KZ_LOG_TEXT_CHARS);
    EXPECT_EQ(lines[0].text, expected);
    pool->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KzPoolManagerName,
    testing::Values(SNameCase{"Plain", u"Effect settings", u"Effect settings"},
                    SNameCase{"Null", u"<null>", u"This is a pool with no name."},
                    SNameCase{"PercentSigns", u"100% %s %n %S pool", u"100% %s %n %S pool"},
                    SNameCase{"NotAscii", u"Pool \u00E9\u4E2D", u"Pool \u00E9\u4E2D"},
                    SNameCase{"Longest", std::u16string(255, u'n'), std::u16string(255, u'n')},
                    SNameCase{"TooLong", std::u16string(300, u'n'), std::u16string(255, u'n')}),
    CaseName<SNameCase>);

} // namespace
