// The completion fan-out of the client pools: registrations held once with a reference,
// calls in increasing pointer order, and registrations changed from within a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzqAVContentCompletionObserver.h>

#include "KzqClientPoolTestSupport.h"

namespace {

// Registers counting observers with a fan-out and sends completions through it, then checks who
// was called, how often and in what order. Each test gets a new fan-out from SetUp, held by a
// smart pointer. Observers are created with new and the test keeps a reference of its own, so it
// removes them from the fan-out and releases them at the end. The content is a made-up address
// that is passed along and compared but must not be dereferenced.
class CompletionObserverTest : public testing::Test
{
protected:
    void SetUp() override { m_oFanOut = new CKzqAVContentCompletionObserver(); }

    TKzSmartPtr<CKzqAVContentCompletionObserver> m_oFanOut;
    // Stands for a content: the fan-out only passes the pointer on.
    IKzAVContent* const m_pContent = reinterpret_cast<IKzAVContent*>(0x1000);
};

TEST_F(CompletionObserverTest, AnswersItsOwnInterfaceOnly)
{
    TKzSmartPtr<IKzAVContentCompletionObserver> face;
    EXPECT_EQ(m_oFanOut->QueryInterface(IID_IKzAVContentCompletionObserver, reinterpret_cast<void**>(&face)), S_OK);
    // A non-null mark, not a real object, so the null stored by the refused query is visible.
    IUnknown* other = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(m_oFanOut->QueryInterface(IID_IKzAVContentReceiver, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST_F(CompletionObserverTest, EachRegisteredObserverHearsEachCompletionOnce)
{
    CKzqTestObserver* first = new CKzqTestObserver();
    CKzqTestObserver* second = new CKzqTestObserver();
    // Baseline for the reference checks: one more while registered, the same again after removal.
    const ULONG before = KzqRefCountOf(first->Face());
    ASSERT_EQ(m_oFanOut->AddCompletionObserver(first->Face()), S_OK);
    // Registering the same observer twice succeeds but adds neither a second call nor a second
    // reference.
    ASSERT_EQ(m_oFanOut->AddCompletionObserver(first->Face()), S_OK);
    ASSERT_EQ(m_oFanOut->AddCompletionObserver(second->Face()), S_OK);
    // One registration, one reference.
    EXPECT_EQ(KzqRefCountOf(first->Face()), before + 1);

    EXPECT_EQ(m_oFanOut->OnAVContentCompletion(m_pContent), S_OK);
    EXPECT_EQ(first->CallsFor(m_pContent), 1u);
    EXPECT_EQ(second->CallsFor(m_pContent), 1u);

    ASSERT_EQ(m_oFanOut->RemoveCompletionObserver(second->Face()), S_OK);
    EXPECT_EQ(m_oFanOut->OnAVContentCompletion(m_pContent), S_OK);
    EXPECT_EQ(first->Calls(), 2u);
    EXPECT_EQ(second->Calls(), 1u);

    // Removing what is not registered succeeds and changes nothing.
    EXPECT_EQ(m_oFanOut->RemoveCompletionObserver(second->Face()), S_OK);
    ASSERT_EQ(m_oFanOut->RemoveCompletionObserver(first->Face()), S_OK);
    // Back at the baseline, so the fan-out gave back its reference, and the Release below is left
    // with the test's own.
    EXPECT_EQ(KzqRefCountOf(first->Face()), before);
    first->Release();
    second->Release();
}

TEST_F(CompletionObserverTest, NullObserversAreRefused)
{
    EXPECT_EQ(m_oFanOut->AddCompletionObserver(nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(m_oFanOut->RemoveCompletionObserver(nullptr), KZ_E_INVALID_POINTER);
}

TEST_F(CompletionObserverTest, CallsGoInIncreasingOrderOfTheObserversAddresses)
{
    // Shared by the five observers, each of which adds its own pointer when called, so it records
    // the order of the calls.
    std::vector<void*> log;
    std::vector<CKzqTestObserver*> observers;
    for (int i = 0; i < 5; ++i)
        observers.push_back(new CKzqTestObserver(&log));
    // Registered in an order unrelated to the addresses.
    for (auto it = observers.rbegin(); it != observers.rend(); ++it)
        ASSERT_EQ(m_oFanOut->AddCompletionObserver((*it)->Face()), S_OK);
    ASSERT_EQ(m_oFanOut->OnAVContentCompletion(m_pContent), S_OK);
    ASSERT_EQ(log.size(), observers.size());
    std::vector<IKzAVContentCompletionObserver*> faces;
    for (CKzqTestObserver* observer : observers)
        faces.push_back(observer->Face());
    // Sorting the interface pointers gives the expected order independently of where the allocator
    // placed the objects.
    std::sort(faces.begin(), faces.end());
    // The order is defined on interface pointers, which may differ from the object addresses in
    // the log. Each entry is therefore cast back to the class it was stored as, and then to the
    // interface.
    for (size_t i = 0; i < faces.size(); ++i)
        EXPECT_EQ(static_cast<IKzAVContentCompletionObserver*>(static_cast<CKzqTestObserver*>(log[i])), faces[i]);
    for (CKzqTestObserver* observer : observers) {
        m_oFanOut->RemoveCompletionObserver(observer->Face());
        observer->Release();
    }
}

// Removes every observer of the fan-out, itself included, from within its call.
class CKzqRemovingObserver : public CKzqTestObserver
{
public:
    CKzqRemovingObserver(CKzqAVContentCompletionObserver* fanOut, std::vector<IKzAVContentCompletionObserver*> all)
        : m_pFanOut(fanOut)
        , m_oAll(std::move(all))
    {
    }
    STDMETHODIMP OnAVContentCompletion(IKzAVContent* content) override
    {
        // The call is counted before the removals, so it is recorded whatever happens to the
        // registration.
        CKzqTestObserver::OnAVContentCompletion(content);
        // One of these may be the observer itself. Removing it drops the fan-out's reference
        // during the call, and the test's own reference keeps the object alive until the call
        // returns.
        for (IKzAVContentCompletionObserver* observer : m_oAll)
            m_pFanOut->RemoveCompletionObserver(observer);
        return S_OK;
    }
    // Lets the observer's own interface join the list, which is possible only after construction.
    void Add(IKzAVContentCompletionObserver* observer) { m_oAll.push_back(observer); }

private:
    // Holds no reference, which avoids a cycle, as the fan-out already holds its observers. The
    // fixture keeps the fan-out alive meanwhile.
    CKzqAVContentCompletionObserver* m_pFanOut;
    std::vector<IKzAVContentCompletionObserver*> m_oAll;
};

// Calls follow address order, so the remover may come first or second. If a removal took effect at
// once, a remover that came first would leave the other observer with 0 calls.
TEST_F(CompletionObserverTest, AnObserverThatRemovesObserversDuringItsCallChangesOnlyLaterCompletions)
{
    CKzqTestObserver* other = new CKzqTestObserver();
    CKzqRemovingObserver* remover = new CKzqRemovingObserver(m_oFanOut, {other->Face()});
    remover->Add(remover->Face());
    ASSERT_EQ(m_oFanOut->AddCompletionObserver(other->Face()), S_OK);
    ASSERT_EQ(m_oFanOut->AddCompletionObserver(remover->Face()), S_OK);

    EXPECT_EQ(m_oFanOut->OnAVContentCompletion(m_pContent), S_OK);
    // Both heard this completion, whichever came first; none hears the next.
    EXPECT_EQ(remover->Calls(), 1u);
    EXPECT_EQ(other->Calls(), 1u);
    // Both registrations are gone by now, so this completion still succeeds but reaches neither
    // observer.
    EXPECT_EQ(m_oFanOut->OnAVContentCompletion(m_pContent), S_OK);
    EXPECT_EQ(remover->Calls(), 1u);
    EXPECT_EQ(other->Calls(), 1u);
    remover->Release();
    other->Release();
}

} // namespace
