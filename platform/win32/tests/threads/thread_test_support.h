// Helpers of the thread tests: a one-shot gate, a thread running a lambda through
// CreateThread, and readers of the Linux view of a thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <windows.h>

namespace kzwin_test {

// Generous: the machine may be loaded by parallel tests.
inline constexpr DWORD kLongWaitMs = 30000;

class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
    }
    bool WaitFor(DWORD ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return open_; });
    }
    bool IsOpen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A thread started with CreateThread whose routine is a lambda. The routine gets a release
// gate that the destructor opens, so a test that stops early never leaves it blocked; the
// destructor then waits for the thread and closes the handle.
class TestThread {
public:
    using Body = std::function<DWORD(Gate& release)>;

    explicit TestThread(Body body, DWORD flags = 0, SIZE_T stackSize = 0) : job_(new Job{std::move(body), {}})
    {
        handle_ = CreateThread(nullptr, stackSize, &Run, job_.get(), flags, &id_);
    }

    ~TestThread()
    {
        if (!handle_)
            return;
        job_->release.Open();
        DWORD previous;
        do {
            previous = ResumeThread(handle_);
        } while (previous != static_cast<DWORD>(-1) && previous > 1);
        if (WaitForSingleObject(handle_, 2 * kLongWaitMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "thread " << id_ << " did not end";
            job_.release(); // still in use by the thread
        }
        CloseHandle(handle_);
    }

    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    HANDLE handle() const { return handle_; }
    DWORD id() const { return id_; }
    void Release() { job_->release.Open(); }
    // Waits for the thread to end.
    bool Join(DWORD ms = kLongWaitMs) { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }
    DWORD ExitCode() const
    {
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(handle_, &code));
        return code;
    }

private:
    struct Job {
        Body body;
        Gate release;
    };

    static DWORD WINAPI Run(LPVOID parameter)
    {
        auto* job = static_cast<Job*>(parameter);
        return job->body(job->release);
    }

    std::unique_ptr<Job> job_;
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
};

inline std::string ReadProcFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The Linux name of a thread of this process.
inline std::string OsThreadName(DWORD tid)
{
    std::string name = ReadProcFile("/proc/self/task/" + std::to_string(tid) + "/comm");
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// The scheduler state letter of a thread of this process (R running, S sleeping ...).
inline char OsThreadState(DWORD tid)
{
    const std::string stat = ReadProcFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Polls a condition until it holds or the time-out passes.
template <typename Condition>
bool Eventually(Condition condition, DWORD ms = kLongWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kzwin_test
