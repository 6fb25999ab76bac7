// The surface container: every surface operation refused, the contained surfaces and
// their references, custom objects, its identity, and the pool that always hands it out
// empty.
#include <gtest/gtest.h>

#include <KzPoolManager.h>
#include <KzResultCodes.h>

#include "KzqSurfaceTestSupport.h"
#include "contents/KzqSurfaceContainer.h"

namespace {

// A container of the pool that the engine keeps.
class KzqSurfaceContainer : public testing::Test
{
protected:
    // The allocator has to exist before the pool that is given it, which the order of the member
    // declarations ensures; m_oFixture is declared first, so it outlives both.
    KzqSurfaceContainer()
        : m_pAllocator(new CKzqSurfaceContainerAllocator())
        , m_pPool(new CKzPoolManager(u"Surface Container Pool Manager", 2, m_pAllocator, true))
    {
    }
    // The pool goes before its allocator. The body runs before m_oFixture is destroyed, so its
    // driver manager can still be asked for the synchro objects left; a count above 0 means that a
    // test kept something alive.
    ~KzqSurfaceContainer() override
    {
        m_pPool->Release();
        m_pAllocator->Release();
        EXPECT_EQ(m_oFixture.m_pDriverManager->GetSynchroObjectCount(), 0u);
    }

    IKzContainer* Take()
    {
        IUnknown* element = nullptr;
        EXPECT_EQ(m_pPool->GetElement(&element), S_OK);
        // QueryInterface adds a reference and the release below drops the one from GetElement, so
        // the caller gets exactly one. Releasing that one sends the container back to its pool.
        IKzContainer* container = nullptr;
        EXPECT_EQ(element->QueryInterface(IID_IKzContainer, reinterpret_cast<void**>(&container)), S_OK);
        element->Release();
        return container;
    }

    // Made with one reference, which the test has to release before it ends.
    IKzSurface* Surface() { return m_oFixture.MakeDescribed(KzqDescription(5, 8, 16, 2, 1)); }

    // Counts a surface's references without changing them.
    static ULONG References(IKzSurface* surface)
    {
        // Both calls return the new count: with 1 reference, AddRef gives 2 and Release gives 1,
        // the value wanted. It holds only while no other thread touches the surface.
        surface->AddRef();
        return surface->Release();
    }

    CKzqSurfaceFixture m_oFixture;
    CKzqSurfaceContainerAllocator* m_pAllocator;
    CKzPoolManager* m_pPool;
};

TEST_F(KzqSurfaceContainer, RefusesEverySurfaceOperation)
{
    IKzContainer* container = Take();
    LONG count = 0;
    ULONG word = 0;
    ULONGLONG value = 0;
    HRESULT error = S_OK;
    SKzSurfaceDescription description{};
    description.dwSize = sizeof(description);
    SKzSurfaceBufferInfo info{};
    info.dwSize = sizeof(info);
    const FLOAT origin[2] = {0, 0};
    IKzSurface* other = Surface();
    // The calls run in the order written. Null arguments and well-formed records get the same
    // answer, so the refusal has to come before any check of the arguments.
    const HRESULT answers[] = {
        container->IncrementReadCount(),
        container->IncrementWriteCount(),
        container->SignalReadCompletion(),
        container->SignalWriteCompletion(),
        container->GetReadCount(&count),
        container->GetWriteCount(&count),
        container->GetLastError(&error),
        container->SetLastError(KZ_E_FAIL),
        container->MarkWriteStartTime(),
        container->MarkWriteStopTime(),
        container->Reset(),
        container->GetAliasType(&word),
        container->SetName(u"container"),
        container->GetTimeStamp(&value),
        container->AssignAliasReference(other, 1),
        container->AssignAliasReference(other, 1, 1),
        container->AssignUserBuffer(nullptr),
        container->Clear(0, 0, 0),
        container->SetOrigin(origin),
        container->SetPolarity(1),
        container->Redescribe(nullptr),
        container->GetTransferMethod(other, &word),
        container->GetStatusWord(&word),
        container->GetSurfaceDescription(&description),
        container->GetBufferInfo(0, 0, &info),
        container->SetClientData(0, 0),
        container->SetAliasRegion(0, 0, 1, 1),
        container->SetScanMode(1),
    };
    for (HRESULT hr : answers)
        EXPECT_EQ(hr, KZ_E_NOT_SUPPORTED_BY_SURFACE_CONTAINER);
    // Answers with a truth value instead of an HRESULT, so it is checked apart from the list.
    EXPECT_FALSE(container->IsWriteCompleted());
    // The refused alias calls were given this surface; a count of 1 shows that they kept no
    // reference to it.
    EXPECT_EQ(References(other), 1u);
    other->Release();
    container->Release();
}

TEST_F(KzqSurfaceContainer, HoldsItsSurfacesInOrder)
{
    IKzContainer* container = Take();
    IKzSurface* first = Surface();
    IKzSurface* second = Surface();
    EXPECT_EQ(container->GetNumberOfObjects(), 0u);
    ASSERT_EQ(container->AddObject(first), S_OK);
    ASSERT_EQ(container->AddObject(second), S_OK);
    EXPECT_EQ(container->AddObject(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(container->GetNumberOfObjects(), 2u);
    // One reference from Surface() and one from the container.
    EXPECT_EQ(References(first), 2u);

    IKzSurface* got = nullptr;
    ASSERT_EQ(container->GetObject(1, &got), S_OK);
    EXPECT_EQ(got, second);
    // GetObject adds a reference for its caller: creation, container and got make 3.
    EXPECT_EQ(References(second), 3u);
    got->Release();
    // With two objects the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(container->GetObject(2, &got), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(container->GetObject(0, nullptr), KZ_E_INVALID_PARAMETER);

    ASSERT_EQ(container->RemoveAllObjects(), S_OK);
    EXPECT_EQ(container->GetNumberOfObjects(), 0u);
    EXPECT_EQ(References(first), 1u);
    EXPECT_EQ(References(second), 1u);
    first->Release();
    second->Release();
    container->Release();
}

TEST_F(KzqSurfaceContainer, KeepsCustomObjectsUntilFlushed)
{
    IKzContainer* container = Take();
    IKzSurface* custom = Surface();
    ASSERT_EQ(container->AttachCustomObject(&IID_IKzSurface, custom), S_OK);
    // The interface id is the key: a second attach under the same id is refused, here even with
    // the same object.
    EXPECT_EQ(container->AttachCustomObject(&IID_IKzSurface, custom), KZ_E_ALREADY_ATTACHED);
    IUnknown* got = nullptr;
    ASSERT_EQ(container->GetCustomObject(&IID_IKzSurface, &got), S_OK);
    // GetCustomObject added this reference; left unreleased, it would make the count at the end 2.
    got->Release();
    ASSERT_EQ(container->Flush(), S_OK);
    EXPECT_EQ(container->GetCustomObject(&IID_IKzSurface, &got), KZ_E_NOT_FOUND);
    EXPECT_EQ(container->DetachCustomObject(&IID_IKzSurface), KZ_E_NOT_FOUND);
    EXPECT_EQ(References(custom), 1u);
    custom->Release();
    container->Release();
}

TEST_F(KzqSurfaceContainer, AnswersAsContainerSurfaceAndContent)
{
    IKzContainer* container = Take();
    void* asSurface = nullptr;
    void* asContent = nullptr;
    ASSERT_EQ(container->QueryInterface(IID_IKzSurface, &asSurface), S_OK);
    ASSERT_EQ(container->QueryInterface(IID_IKzAVContent, &asContent), S_OK);
    // All three interfaces share one address, so a pointer to one can stand for the others. A
    // change of the base classes that moved one of them would show here.
    EXPECT_EQ(asSurface, static_cast<void*>(container));
    EXPECT_EQ(asContent, static_cast<void*>(container));
    static_cast<IUnknown*>(asSurface)->Release();
    static_cast<IUnknown*>(asContent)->Release();
    void* none = &none;
    EXPECT_EQ(container->QueryInterface(IID_IKzSurfaceMemoryBuffer, &none), E_NOINTERFACE);
    container->Release();
}

TEST_F(KzqSurfaceContainer, ComesBackFromThePoolEmpty)
{
    IKzContainer* container = Take();
    IKzSurface* surfaces[3] = {Surface(), Surface(), Surface()};
    for (IKzSurface* surface : surfaces)
        ASSERT_EQ(container->AddObject(surface), S_OK);
    // The first surface is now held twice, by the list and as a custom object; its count of 1
    // after the release shows that both references were dropped.
    ASSERT_EQ(container->AttachCustomObject(&IID_IKzSurface, surfaces[0]), S_OK);
    container->Release();
    // Taken back, it let go of everything it held.
    for (IKzSurface* surface : surfaces)
        EXPECT_EQ(References(surface), 1u);
    EXPECT_EQ(m_pPool->GetNumberOfElementsInUse(), 0u);

    // Getting the same object back matters: a new container would be empty anyway and prove
    // nothing about the clean-up.
    IKzContainer* again = Take();
    EXPECT_EQ(again, container) << "the pool hands out the one returned last";
    EXPECT_EQ(again->GetNumberOfObjects(), 0u);
    IUnknown* custom = nullptr;
    EXPECT_EQ(again->GetCustomObject(&IID_IKzSurface, &custom), KZ_E_NOT_FOUND);
    again->Release();
    for (IKzSurface* surface : surfaces)
        surface->Release();
}

TEST_F(KzqSurfaceContainer, DestroyedWithItsPoolWhileHoldingSurfaces)
{
    IKzContainer* container = Take();
    IKzSurface* surface = Surface();
    ASSERT_EQ(container->AddObject(surface), S_OK);
    // The pool goes first; the container outlives it until its last release.
    m_pPool->Release();
    // Gives the fixture's destructor a pool to release. The allocator can serve both, because the
    // test still holds its own reference to it.
    m_pPool = new CKzPoolManager(u"Surface Container Pool Manager", 0, m_pAllocator, true);
    // The container has to drop its surface on this release too; the surface's count falls from 2
    // to 1.
    container->Release();
    EXPECT_EQ(References(surface), 1u);
    surface->Release();
}

TEST(KzqSurfaceContainerAllocator, MakesPoolElementsOfNoStatedSize)
{
    auto* allocator = new CKzqSurfaceContainerAllocator();
    EXPECT_EQ(allocator->GetElementSize(), 0u);
    EXPECT_EQ(allocator->Allocate(nullptr), E_POINTER);
    IUnknown* element = nullptr;
    ASSERT_EQ(allocator->Allocate(&element), S_OK);
    IKzContainer* container = nullptr;
    ASSERT_EQ(element->QueryInterface(IID_IKzContainer, reinterpret_cast<void**>(&container)), S_OK);
    container->Release();
    // No pool is involved, so the element is destroyed when its only reference goes, and Release
    // returns 0.
    EXPECT_EQ(element->Release(), 0u);
    IKzPoolAllocator* asAllocator = nullptr;
    ASSERT_EQ(allocator->QueryInterface(IID_IKzPoolAllocator, reinterpret_cast<void**>(&asAllocator)), S_OK);
    asAllocator->Release();
    allocator->Release();
}

} // namespace
