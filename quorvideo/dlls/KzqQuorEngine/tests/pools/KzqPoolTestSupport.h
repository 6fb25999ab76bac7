// What the pool tests share: a poolable test content over the AV content core (it returns
// itself to its owning pool when its count falls to 1, as surfaces do) with switches for
// a failing flush, a refused private interface and a one-shot hook in AddRef; receivers
// and completion observers that count and keep what they get; the inspector of the
// pool's hidden events; and a fixture with an engine of the reserved profile (no board drivers).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <IKzAVContentPoolManager.h>
#include <KzUnknown.h>

#include "KzqEngineTestSupport.h"
#include "contents/KzqAVContent.h"
#include "pools/KzqAVContentPoolManager.h"

class CKzqPoolTestContent : public CKzLightUnknown, public IKzAVContent, public IKzAVContentPrivate
{
public:
    // destroyed (may be null) counts the contents destroyed.
    CKzqPoolTestContent(IKzQuorEngine* engine, std::atomic<int>* destroyed);
    ~CKzqPoolTestContent() override;

    HRESULT Result() const { return m_hrConstruction; }
    CKzqAVContent& Core() { return m_oCore; }
    LONG References() const { return m_cRef; }
    IKzAVContentPoolManagerPrivate* OwnerPool() const { return m_oCore.GetOwnerPool(); }

    // The code Flush answers from now on (S_OK: the core's flush).
    std::atomic<HRESULT> m_hrFlush{S_OK};
    std::atomic<ULONG> m_ulFlushes{0};
    // GetWriteCompletionEvent calls: the pool asks for it when the content must wait for
    // its writes.
    std::atomic<ULONG> m_ulWriteEventQueries{0};
    bool m_bRefusePrivate = false;
    // Runs once, inside the next AddRef (then cleared).
    std::function<void()> m_onNextAddRef;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // At count 1 the content returns itself to its owning pool.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // The record operations go to the core; the calls of the done-event getters are counted.
#define KZQ_POOL_TEST_FORWARD(core, name, parameters, arguments)                                                       \
    STDMETHODIMP name parameters override                                                                              \
    {                                                                                                                  \
        Called(#name);                                                                                                 \
        return core.name arguments;                                                                                    \
    }
    KZ_AVCONTENT_RECORD_OPERATIONS(KZQ_POOL_TEST_FORWARD, m_oCore)
#undef KZQ_POOL_TEST_FORWARD
    STDMETHODIMP AttachCustomObject(const GUID* guid, IUnknown* object) override
    {
        return m_oCore.AttachCustomObject(guid, object);
    }
    STDMETHODIMP DetachCustomObject(const GUID* guid) override { return m_oCore.DetachCustomObject(guid); }
    STDMETHODIMP GetCustomObject(const GUID* guid, IUnknown** object) override
    {
        return m_oCore.GetCustomObject(guid, object);
    }
    STDMETHODIMP_(BOOL) IsWriteCompleted() override { return m_oCore.IsWriteCompleted(); }
    STDMETHODIMP Flush() override;
    STDMETHODIMP SetName(LPCWSTR name) override { return m_oCore.SetName(name); }
    STDMETHODIMP GetName(LPWSTR buffer, ULONG size) override { return m_oCore.GetName(buffer, size); }
    KZ_DECLARE_AVCONTENT_PRIVATE_FORWARDS(m_oCore)

private:
    void Called(const char* operation)
    {
        if (std::strcmp(operation, "GetWriteCompletionEvent") == 0)
            ++m_ulWriteEventQueries;
    }

    HRESULT m_hrConstruction;
    CKzqAVContent m_oCore;
    std::atomic<int>* m_pDestroyed;
};

// Keeps every content it receives (with a reference) unless told not to.
class CKzqTestReceiver : public CKzLightUnknown, public IKzAVContentReceiver
{
public:
    explicit CKzqTestReceiver(bool keep = true) : CKzLightUnknown(u"TestReceiver", nullptr), m_bKeep(keep) {}
    ~CKzqTestReceiver() override { ReleaseAll(); }

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP ReceiveAVContent(IKzAVContent* content) override;

    std::vector<IKzAVContent*> Received();
    // The owning pool each content had when it arrived.
    std::vector<IKzAVContentPoolManagerPrivate*> OwnersOnArrival();
    void ReleaseAll();
    LONG References() const { return m_cRef; }

private:
    bool m_bKeep;
    std::mutex m_mutex;
    std::vector<IKzAVContent*> m_received;
    std::vector<IKzAVContentPoolManagerPrivate*> m_owners;
};

// Sees each content once per cycle; keeps it (with a reference) when told to.
class CKzqTestObserver : public CKzLightUnknown, public IKzAVContentCompletionObserver
{
public:
    explicit CKzqTestObserver(bool keep) : CKzLightUnknown(u"TestObserver", nullptr), m_bKeep(keep) {}
    ~CKzqTestObserver() override { ReleaseKept(); }

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP OnAVContentCompletion(IKzAVContent* content) override;

    void ReleaseKept();
    std::atomic<ULONG> m_ulCalls{0};

private:
    bool m_bKeep;
    std::mutex m_mutex;
    std::vector<IKzAVContent*> m_kept;
};

// The pool's events and counters that its interfaces do not show.
class CKzqAVContentPoolManagerInspector
{
public:
    static bool AllHome(IKzAVContentPoolManager* pool);
    static ULONG AbandonedDeliveries(IKzAVContentPoolManager* pool);
    static CKzqAVContentPoolManager* Of(IKzAVContentPoolManager* pool);
};

struct SKzqPoolCounts
{
    ULONG linked = 0;
    ULONG outOfPool = 0;
    ULONG pendingWait = 0;
    ULONG unused = 0;
    ULONG pendingReceivers = 0;
    bool operator==(const SKzqPoolCounts&) const = default;
};
void PrintTo(const SKzqPoolCounts& counts, std::ostream* os);

// Polls until the condition holds, at most 10 s; false when it never did.
bool KzqWaitUntil(const std::function<bool()>& condition);

class CKzqPoolTest : public testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A pool through the engine, wait thread at level 18.
    IKzAVContentPoolManager* MakePool(IKzAVContentCompletionObserver* observer = nullptr, const char16_t* name = u"TestPool");
    // A content linked to the pool; the test holds the creation reference.
    CKzqPoolTestContent* MakeContent();
    CKzqPoolTestContent* MakeLinkedContent(IKzAVContentPoolManager* pool);
    SKzqPoolCounts Counts(IKzAVContentPoolManager* pool);
    // Waits until the pool's counts are the expected ones.
    bool WaitForCounts(IKzAVContentPoolManager* pool, const SKzqPoolCounts& expected);

    CKzqTestEngine m_engine{keKzHardwareProfileReserved};
    std::atomic<int> m_destroyed{0};
};
