/*
 * Checks a sync buffer engine creator using a fake factory, so no real component is needed. The
 * factory numbers its calls, can fail a chosen one, and lends its live counter to the engines it
 * makes. Engines raise that counter when built and lower it on their last release, so the tests
 * can tell held engines from leaked ones. A second test runs the creator without the fake factory
 * and expects failure.
 */
#include <gtest/gtest.h>

#include <vector>

#include <KzResultCodes.h>

#include "KzqStubEngine.h"
#include "worksurfaces/KzqSyncBufferEngineCreator.h"

namespace {

class CSyncEngine : public IKzSyncBufferEngine
{
public:
    explicit CSyncEngine(int* live) : m_pLive(live) { ++*m_pLive; }
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ulRef; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = --m_ulRef;
        if (left == 0) {
            --*m_pLive;
            delete this;
        }
        return left;
    }
    ULONG m_ulPriority = 0;

private:
    // Private, so an engine can end only through Release, which keeps the live count true.
    virtual ~CSyncEngine() = default;
    int* m_pLive;
    ULONG m_ulRef = 1;
};

// Makes engines at the priorities asked for, failing the one at a given call.
class CSyncFactory : public IKzcSyncBufferEngineFactory
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ulRef; }
    // Never deletes: the factory is a local of the test, and its count rests at zero between uses.
    STDMETHODIMP_(ULONG) Release() override { return --m_ulRef; }
    STDMETHODIMP CreateSyncBufferEngine(IKzQuorEngine*, ULONG priority, IKzSyncBufferEngine** engine) override
    {
        // Calls count from 1, so a fail-at value of 0 never matches. With 2, the first engine is
        // made and the second call fails.
        if (++m_iCalls == m_iFailAt)
            return KZ_E_OUT_OF_MEMORY;
        // Born with one reference, which passes to the caller.
        CSyncEngine* made = new CSyncEngine(&m_iLive);
        made->m_ulPriority = priority;
        *engine = made;
        return S_OK;
    }

    ULONG m_ulRef = 0;
    int m_iCalls = 0;
    int m_iFailAt = 0;
    int m_iLive = 0;
};

}  // namespace

// One engine per priority up to four, handed out by index with a reference; the first
// failure releases what was made; the factory is released in every case.
TEST(SyncBufferEngineCreator, MakesOneEnginePerPriority)
{
    struct SCase
    {
        std::vector<ULONG> aulPriorities;
        int iFailAt;
        HRESULT hrExpected;
        ULONG ulHeld;
    };
    // Six priorities hold only four engines; failing at call 2 leaves one engine made, which must
    // be released, so none are held.
    const SCase cases[] = {
        {{15, 20, 25}, 0, S_OK, 3},
        {{15}, 0, S_OK, 1},
        {{}, 0, S_OK, 0},
        {{15, 16, 17, 18, 19, 20}, 0, S_OK, 4},
        {{15, 20, 25}, 2, KZ_E_OUT_OF_MEMORY, 0},
    };
    CKzqStubEngine* engine = new CKzqStubEngine(u"SyncEngine");
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aulPriorities.size() << " priorities, failing at " << c.iFailAt);
        CSyncFactory factory;
        factory.m_iFailAt = c.iFailAt;
        std::vector<ULONG> priorities = c.aulPriorities;
        const SKzThreadPriorityList list{static_cast<ULONG>(priorities.size()), priorities.data()};
        // No case expects this value, so a constructor that leaves the result unwritten fails the
        // check.
        HRESULT hr = E_PENDING;
        {
            CKzqSyncBufferEngineCreator creator(
                engine, list, &hr, [&factory](REFCLSID classId, REFIID iid, void** made) -> HRESULT {
                    EXPECT_TRUE(IsEqualCLSID(classId, CLSID_KzcSyncBufferEngineFactory));
                    EXPECT_TRUE(IsEqualIID(iid, IID_IKzcSyncBufferEngineFactory));
                    factory.AddRef();
                    *made = static_cast<IKzcSyncBufferEngineFactory*>(&factory);
                    return S_OK;
                });
            EXPECT_EQ(hr, c.hrExpected);
            EXPECT_EQ(creator.GetCount(), c.ulHeld);
            // Checked while the creator is still alive: the factory must be given back during
            // construction, not at destruction.
            EXPECT_EQ(factory.m_ulRef, 0u);
            EXPECT_EQ(factory.m_iLive, static_cast<int>(c.ulHeld));
            for (ULONG index = 0; index < c.ulHeld; ++index) {
                IKzSyncBufferEngine* got = nullptr;
                ASSERT_EQ(creator.GetSyncBufferEngine(&got, index), S_OK);
                EXPECT_EQ(static_cast<CSyncEngine*>(got)->m_ulPriority, c.aulPriorities[index]);
                // Returns the reference the getter added; otherwise the final live count could not
                // reach zero.
                got->Release();
            }
            // Starts non-null so that the null check proves the refused call cleared it.
            IKzSyncBufferEngine* got = reinterpret_cast<IKzSyncBufferEngine*>(0x1);
            EXPECT_EQ(creator.GetSyncBufferEngine(&got, c.ulHeld), KZ_E_INVALID_PARAMETER);
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(creator.GetSyncBufferEngine(&got, 4), KZ_E_INVALID_PARAMETER);
            EXPECT_EQ(creator.GetSyncBufferEngine(nullptr, 0), KZ_E_INVALID_PARAMETER);
        }
        // The inner block has ended, so the creator's own references must be gone too.
        EXPECT_EQ(factory.m_iLive, 0);
    }
    engine->NonDelegatingRelease();
}

// Without the factory class the creator reports the failure and holds nothing.
TEST(SyncBufferEngineCreator, WithoutTheFactoryClassNothingIsHeld)
{
    CKzqStubEngine* engine = new CKzqStubEngine(u"SyncEngine");
    ULONG priority = 15;
    // Starts as success, so a failure seen below must come from the constructor.
    HRESULT hr = S_OK;
    CKzqSyncBufferEngineCreator creator(engine, SKzThreadPriorityList{1, &priority}, &hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(creator.GetCount(), 0u);
    IKzSyncBufferEngine* got = nullptr;
    EXPECT_EQ(creator.GetSyncBufferEngine(&got, 0), KZ_E_INVALID_PARAMETER);
    engine->NonDelegatingRelease();
}
