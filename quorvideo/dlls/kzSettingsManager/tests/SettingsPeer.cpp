// The other process of the cross-process settings tests. It reaches the settings manager
// as every module does (CoCreateInstance on the registry that KZ_REGISTRY names), joins
// "SettingsManagerChannel" and plays one part, given as arguments: mode path name.
//   write-sync   writes the value 7 synchronously; by then the test process's observer
//                must have set "SettingsPeerRemoteSeen", and this process's observer
//                must have been told once, with byte 1
//   write-async  writes 7 asynchronously; this process's observer is told on another
//                thread with byte 1, and "SettingsPeerRemoteSeen" is set after that
//   observe      sets "SettingsPeerReady", waits for "SettingsPeerDone"; its observer,
//                which sets "SettingsPeerSeen", must have been told once, with byte 0
// Exit code 0 when the part went as expected; the reason otherwise on stderr.
#include <IKzManagerInitializer.h>
#include <IKzSettingsManager.h>
#include <KzSmObserver.h>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <objbase.h>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 20000;

class CPeerObserver : public CKzSmObserver
{
public:
    struct SCall
    {
        unsigned char local;
        DWORD thread;
    };

    explicit CPeerObserver(HANDLE seen) : m_hSeen(seen) {}

    std::vector<SCall> Calls()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    bool WaitForCall()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !m_calls.empty(); });
    }

protected:
    void OnEntryChanged(const char*, const char*, unsigned char local) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_calls.push_back({local, GetCurrentThreadId()});
            m_changed.notify_all();
        }
        if (m_hSeen)
            SetEvent(m_hSeen);
    }

private:
    HANDLE m_hSeen;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SCall> m_calls;
};

int Fail(const char* reason)
{
    std::fprintf(stderr, "settings peer: %s\n", reason);
    return 1;
}

int Play(IKzSettingsManager* settings, const std::string& mode, const char* path, const char* name)
{
    HANDLE remoteSeen = OpenEventA(EVENT_ALL_ACCESS, FALSE, "SettingsPeerRemoteSeen");
    HANDLE seen = OpenEventA(EVENT_ALL_ACCESS, FALSE, "SettingsPeerSeen");
    HANDLE ready = OpenEventA(EVENT_ALL_ACCESS, FALSE, "SettingsPeerReady");
    HANDLE done = OpenEventA(EVENT_ALL_ACCESS, FALSE, "SettingsPeerDone");
    if (!remoteSeen || !seen || !ready || !done)
        return Fail("the test's events are missing");
    CPeerObserver observer(mode == "observe" ? seen : nullptr);
    if (FAILED(observer.AddObservedEntry(path, name)) || FAILED(settings->AttachObserver(&observer)))
        return Fail("cannot attach the observer");
    int result = 0;
    if (mode == "write-sync") {
        if (settings->SetULong(path, name, 7, false) != S_OK)
            result = Fail("the write failed");
        else if (WaitForSingleObject(remoteSeen, 0) != WAIT_OBJECT_0)
            result = Fail("the write returned before the other process was told");
        else if (observer.Calls().size() != 1 || observer.Calls()[0].local != 1 ||
                 observer.Calls()[0].thread != GetCurrentThreadId())
            result = Fail("this process's observer was not told once, on the writing thread, with byte 1");
    } else if (mode == "write-async") {
        if (settings->SetULong(path, name, 7, true) != S_OK)
            result = Fail("the write failed");
        else if (!observer.WaitForCall())
            result = Fail("this process's observer was never told");
        else if (observer.Calls()[0].local != 1 || observer.Calls()[0].thread == GetCurrentThreadId())
            result = Fail("this process's observer was not told on the receive thread with byte 1");
        else if (WaitForSingleObject(remoteSeen, kWaitMs) != WAIT_OBJECT_0)
            result = Fail("the other process was never told");
    } else if (mode == "observe") {
        SetEvent(ready);
        if (WaitForSingleObject(done, kWaitMs) != WAIT_OBJECT_0)
            result = Fail("the test never finished its write");
        else if (observer.Calls().size() != 1 || observer.Calls()[0].local != 0)
            result = Fail("the observer was not told once with byte 0");
    } else {
        result = Fail("unknown mode");
    }
    settings->DetachObserver(&observer);
    for (HANDLE handle : {remoteSeen, seen, ready, done})
        CloseHandle(handle);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return Fail("usage: mode path name");
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return Fail("cannot enter an apartment");
    int result = 1;
    IKzSettingsManager* settings = nullptr;
    if (FAILED(CoCreateInstance(CLSID_KzSettingsManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzSettingsManager,
                                reinterpret_cast<void**>(&settings)))) {
        result = Fail("cannot create the settings manager");
    } else {
        IKzManagerInitializer* initializer = nullptr;
        if (FAILED(settings->QueryInterface(IID_IKzManagerInitializer, reinterpret_cast<void**>(&initializer))) ||
            initializer->Initialize() != S_OK) {
            result = Fail("cannot initialise the settings manager");
        } else {
            result = Play(settings, argv[1], argv[2], argv[3]);
        }
        if (initializer)
            initializer->Release();
        settings->Release();
    }
    CoUninitialize();
    return result;
}
