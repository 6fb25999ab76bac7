// Apartments: per-thread initialisation counts, the model a thread keeps, and the
// multithreaded apartment that uninitialised threads fall into while it exists.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "com_test_support.h"
#include "objbase.h"
#include "test_server.h"

namespace {

// Each case runs on a thread of its own, so no case inherits another's apartment.
void OnFreshThread(const std::function<void()>& body)
{
    // Joining before returning keeps the call synchronous: a body nested in another runs while the
    // outer thread still holds its apartment, and lambdas may refer to the outer locals.
    std::thread thread(body);
    thread.join();
}

// The class is not registered, so an initialised thread gets REGDB_E_CLASSNOTREG and an
// uninitialised one CO_E_NOTINITIALIZED.
HRESULT TryCreate()
{
    // A junk non-null start value, so the null check below proves that the failing call cleared
    // the pointer itself.
    void* object = reinterpret_cast<void*>(0x1);
    const HRESULT hr = CoCreateInstance(CLSID_KzComTestUnserved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    EXPECT_EQ(object, nullptr);
    return hr;
}

// The same probe through CoGetClassObject, so both entry points are held to the same
// initialisation check.
HRESULT TryGetClassObject()
{
    void* object = reinterpret_cast<void*>(0x1);
    const HRESULT hr =
        CoGetClassObject(CLSID_KzComTestUnserved, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object);
    EXPECT_EQ(object, nullptr);
    return hr;
}

TEST(ApartmentTest, UninitialisedThreadCannotUseCom)
{
    OnFreshThread([] {
        EXPECT_EQ(TryCreate(), CO_E_NOTINITIALIZED);
        EXPECT_EQ(TryGetClassObject(), CO_E_NOTINITIALIZED);
        CoUninitialize(); // without a matching initialisation: nothing happens
        EXPECT_EQ(TryCreate(), CO_E_NOTINITIALIZED);
    });
}

TEST(ApartmentTest, RepeatsAnswerSFalseAndEachNeedsItsUninitialize)
{
    // Each model gets a fresh thread, because a thread that has taken one model refuses the other.
    for (DWORD model : {DWORD(COINIT_APARTMENTTHREADED), DWORD(COINIT_MULTITHREADED)}) {
        OnFreshThread([model] {
            EXPECT_EQ(CoInitializeEx(nullptr, model), S_OK);
            // The extra flag does not make this a different model, so the answer is S_FALSE and
            // not RPC_E_CHANGED_MODE.
            EXPECT_EQ(CoInitializeEx(nullptr, model | COINIT_DISABLE_OLE1DDE), S_FALSE);
            EXPECT_EQ(CoInitializeEx(nullptr, model), S_FALSE);
            EXPECT_EQ(TryCreate(), REGDB_E_CLASSNOTREG);
            // S_OK and both S_FALSE answers count, so three initialisations are open here. Two
            // calls bring the count to one, where COM still works, and the third brings it to
            // zero.
            CoUninitialize();
            CoUninitialize();
            EXPECT_EQ(TryCreate(), REGDB_E_CLASSNOTREG) << "one initialisation is still open";
            CoUninitialize();
            EXPECT_EQ(TryCreate(), CO_E_NOTINITIALIZED);
            EXPECT_EQ(CoInitializeEx(nullptr, model), S_OK) << "a new first initialisation";
            CoUninitialize();
        });
    }
}

TEST(ApartmentTest, CoInitializeIsTheSingleThreadedApartment)
{
    OnFreshThread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        // Two calls for the two successes above; the refused multithreaded request takes none.
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(TryCreate(), CO_E_NOTINITIALIZED);
    });
}

TEST(ApartmentTest, AnotherModelOnTheSameThreadIsRefusedAndNotCounted)
{
    OnFreshThread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        // One call is enough to empty the count. Had the refused request been counted, the thread
        // would still be initialised below.
        CoUninitialize();
        EXPECT_EQ(TryCreate(), CO_E_NOTINITIALIZED) << "the refused call needs no CoUninitialize";
    });
}

TEST(ApartmentTest, InvalidArgumentsAreRefused)
{
    OnFreshThread([] {
        int reserved = 0;
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
        EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
        // None of the three refused calls may leave the thread initialised.
        EXPECT_EQ(TryCreate(), CO_E_NOTINITIALIZED);
    });
}

TEST(ApartmentTest, UninitialisedThreadsJoinTheMultithreadedApartmentWhileItExists)
{
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The inner thread makes no initialisation of its own. REGDB_E_CLASSNOTREG shows that it
        // got past the initialisation check and as far as the class lookup.
        OnFreshThread([] {
            EXPECT_EQ(TryCreate(), REGDB_E_CLASSNOTREG);
            EXPECT_EQ(TryGetClassObject(), REGDB_E_CLASSNOTREG);
            // An explicit single-threaded apartment is still possible on such a thread.
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
            CoUninitialize();
        });
        CoUninitialize();
        // The outer thread was the apartment's last member, so a new thread has nothing left to
        // join.
        OnFreshThread([] { EXPECT_EQ(TryCreate(), CO_E_NOTINITIALIZED); });
    });
}

TEST(ApartmentTest, SingleThreadedApartmentsElsewhereDoNotCount)
{
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // Compare the multithreaded case above: here the outer thread's apartment is its own and
        // gives the inner thread no access.
        OnFreshThread([] { EXPECT_EQ(TryCreate(), CO_E_NOTINITIALIZED); });
        CoUninitialize();
    });
}

TEST(ApartmentTest, ThreadEndingInsideTheApartmentLeavesIt)
{
    // The body ends without CoUninitialize on purpose. If the thread's exit did not drop its
    // membership, the next thread would join the leftover apartment and get REGDB_E_CLASSNOTREG.
    OnFreshThread([] { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); });
    OnFreshThread([] { EXPECT_EQ(TryCreate(), CO_E_NOTINITIALIZED); });
}

} // namespace
