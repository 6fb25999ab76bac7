// A queued operation for the serializer tests. Its wait handle is INVALID_HANDLE_VALUE
// when it has no input event or when that event is signalled, the event otherwise (or a
// fixed handle given by the test). Execute writes the name into a journal shared by the
// operations of a test and runs an optional action; the journal also notes whether two
// executions ever overlapped and on which thread they ran.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <IKzProcessorSerializer.h>

class CKzqTestJournal
{
public:
    CKzqTestJournal();
    ~CKzqTestJournal();
    CKzqTestJournal(const CKzqTestJournal&) = delete;
    CKzqTestJournal& operator=(const CKzqTestJournal&) = delete;

    void Enter(const std::string& name);
    void Leave();
    std::vector<std::string> Names() const;
    // Waits (60 s at most) until count executions have ended.
    bool WaitForCount(size_t count) const;
    bool Overlapped() const { return m_bOverlapped; }
    std::vector<DWORD> Threads() const;

private:
    mutable std::mutex m_oLock;
    std::vector<std::string> m_asNames;
    std::vector<DWORD> m_adwThreads;
    std::atomic<int> m_cRunning{0};
    std::atomic<bool> m_bOverlapped{false};
    HANDLE m_hChanged;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CKzqTestOperation : public IKzSerializedOperation
{
public:
    // The operation with one reference for the caller.
    static CKzqTestOperation* Make(std::shared_ptr<CKzqTestJournal> journal, ULONGLONG key, std::string name,
                                   HANDLE input = nullptr);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Execute() override;
    STDMETHODIMP_(ULONGLONG) GetKey() override { return m_ullKey; }
    STDMETHODIMP_(HANDLE) GetWaitHandle() override;
    STDMETHODIMP_(int) GetName(LPSTR buffer, ULONG size) override;

    // Runs inside Execute, after the journal entry.
    void SetAction(std::function<void()> action) { m_fnAction = std::move(action); }
    // A handle answered as it is, whatever its state.
    void SetFixedWaitHandle(HANDLE handle) { m_hFixed = handle; m_bFixed = true; }

    // Shared with the test, so that it outlives the operation.
    struct SState
    {
        std::atomic<int> executions{0};
        std::atomic<bool> destroyed{false};
        std::atomic<DWORD> thread{0};
    };
    std::shared_ptr<SState> State() const { return m_pState; }

private:
    CKzqTestOperation(std::shared_ptr<CKzqTestJournal> journal, ULONGLONG key, std::string name, HANDLE input);
    virtual ~CKzqTestOperation();

    std::atomic<ULONG> m_cRef{1};
    std::shared_ptr<CKzqTestJournal> m_pJournal;
    ULONGLONG m_ullKey;
    std::string m_sName;
    HANDLE m_hInput;
    HANDLE m_hFixed = nullptr;
    bool m_bFixed = false;
    std::function<void()> m_fnAction;
    std::shared_ptr<SState> m_pState;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
