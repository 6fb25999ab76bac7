// Inter-process channels between processes of this program, against a pipe ping-pong
// between two of them measured in the same run:
//  - post latency: a post from this process until the other process's callback ran
//    (the callback sets a named event that this process waits for);
//  - acknowledged send: a send to every other participant, 1 or 3 other processes,
//    which returns once each has run its callback.
// The other processes are this program started with "--peer".
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KzIPCParticipant.h"
#include "side_by_side.h"

extern char** environ;

namespace {

const char kChannel[] = "ipcbench";
const char kPongEvent[] = "ipcbench-pong";
const char kExitEvent[] = "ipcbench-exit";
const ULONG kPing = 1;
const ULONG kSync = 2;
const int kBatch = 50;

// A participant that counts the others it knows, and answers a ping post by setting the
// pong event.
class CBenchParticipant : public CkzIPCParticipant
{
public:
    CBenchParticipant() : CkzIPCParticipant(kChannel), m_hPong(CreateEventA(nullptr, FALSE, FALSE, kPongEvent)) {}
    ~CBenchParticipant() override
    {
        UninitializeParticipant();
        CloseHandle(m_hPong);
    }

    void WaitForOthers(int count)
    {
        std::unique_lock<std::mutex> lock(m_oMutex);
        m_oChanged.wait(lock, [&] { return m_iOthers >= count; });
    }

protected:
    void OnJoin(ULONG, bool) override { Count(1); }
    void OnQuit(ULONG) override { Count(-1); }
    void OnReceiveSyncMessage(ULONG, ULONG, ULONGLONG) override {}
    void OnReceiveAsyncMessage(ULONG, ULONG code, ULONGLONG) override
    {
        if (code == kPing)
            SetEvent(m_hPong);
    }

private:
    void Count(int change)
    {
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_iOthers += change;
        }
        m_oChanged.notify_all();
    }

    HANDLE m_hPong;
    std::mutex m_oMutex;
    std::condition_variable m_oChanged;
    int m_iOthers = 0;
};

// The other side: a participant, and, given pipe descriptors, an echo of every byte.
int RunPeer(int readFd, int writeFd)
{
    HANDLE exit = CreateEventA(nullptr, TRUE, FALSE, kExitEvent);
    std::thread echo;
    if (readFd >= 0)
        echo = std::thread([readFd, writeFd] {
            char byte;
            while (read(readFd, &byte, 1) == 1 && write(writeFd, &byte, 1) == 1) {
            }
        });
    {
        CBenchParticipant peer;
        peer.InitializeParticipant();
        WaitForSingleObject(exit, INFINITE);
    }
    if (echo.joinable())
        echo.join();
    CloseHandle(exit);
    return 0;
}

// This process's participant with count other processes joined; the first of them also
// echoes over a pipe pair.
class CPeers
{
public:
    explicit CPeers(int count) : m_hExit(CreateEventA(nullptr, TRUE, FALSE, kExitEvent))
    {
        // Close-on-exec: only the echoing peer gets its two ends, as descriptors 3 and 4.
        int toPeer[2], fromPeer[2];
        if (pipe2(toPeer, O_CLOEXEC) != 0 || pipe2(fromPeer, O_CLOEXEC) != 0)
            std::abort();
        m_iWrite = toPeer[1];
        m_iRead = fromPeer[0];
        m_oSelf.InitializeParticipant();
        for (int i = 0; i < count; ++i) {
            const bool echo = i == 0;
            std::vector<std::string> args = {"/proc/self/exe", "--peer", echo ? "3" : "-1", echo ? "4" : "-1"};
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            if (echo) {
                posix_spawn_file_actions_adddup2(&actions, toPeer[0], 3);
                posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 4);
            }
            pid_t pid;
            const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (spawned != 0)
                std::abort();
            m_oPids.push_back(pid);
        }
        close(toPeer[0]);
        close(fromPeer[1]);
        m_oSelf.WaitForOthers(count);
    }
    ~CPeers()
    {
        close(m_iWrite); // ends the echo
        SetEvent(m_hExit);
        for (pid_t pid : m_oPids)
            waitpid(pid, nullptr, 0);
        close(m_iRead);
        CloseHandle(m_hExit);
    }

    CBenchParticipant& Self() { return m_oSelf; }
    void PipeRoundTrip()
    {
        char byte = 'x';
        if (write(m_iWrite, &byte, 1) != 1 || read(m_iRead, &byte, 1) != 1)
            std::abort();
    }

private:
    HANDLE m_hExit;
    int m_iWrite = -1, m_iRead = -1;
    std::vector<pid_t> m_oPids;
    CBenchParticipant m_oSelf;
};

void BM_PostUntilCallback_TwoProcesses(benchmark::State& state)
{
    CPeers peers(1);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, kPongEvent);
    KzSideBySide(
        state, "post", "pipe", kBatch,
        [&](size_t i) {
            if (!peers.Self().PostIPMessage(0, nullptr, kPing, i))
                std::abort();
            WaitForSingleObject(pong, INFINITE);
        },
        [&](size_t) { peers.PipeRoundTrip(); });
    CloseHandle(pong);
}

void BM_AcknowledgedSend(benchmark::State& state)
{
    const int processes = static_cast<int>(state.range(0));
    CPeers peers(processes - 1);
    KzSideBySide(
        state, "send", "pipe", kBatch,
        [&](size_t i) {
            if (!peers.Self().SendIPMessage(0, nullptr, kSync, i))
                std::abort();
        },
        [&](size_t) { peers.PipeRoundTrip(); });
    state.SetLabel(std::to_string(processes) + " processes");
}

BENCHMARK(BM_PostUntilCallback_TwoProcesses)->UseRealTime();
BENCHMARK(BM_AcknowledgedSend)->Arg(2)->Arg(4)->UseRealTime();

} // namespace

// A private namespace, so that concurrent runs and other programs never meet its names;
// the peers inherit it.
int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--peer")
        return RunPeer(std::atoi(argv[2]), std::atoi(argv[3]));
    std::string name = "kzbench-ipc-" + std::to_string(getpid());
    setenv("KZ_OBJECT_NAMESPACE", name.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
