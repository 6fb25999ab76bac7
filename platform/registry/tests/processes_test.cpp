// Many writers at once (processes and threads), and a writer killed in the middle.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "registry_fixture.h"

// Puts several processes or threads to work on one store and checks that no acknowledged write is
// lost. Child starts the helper program, which inherits KZ_REGISTRY through environ and so writes
// to the running test's store; the parent then waits for it and reads the values back by name. In
// the kill test a pipe carries the index of each finished write, and ReadCommitted turns that into
// the list of values that must have survived. Key paths, value names and number formulas are
// shared with registry_child.cpp and have to change in both places.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A started helper process; killed and reaped if the test leaves it running.
class Child {
public:
    // A failed start leaves pid_ at -1, which the caller finds out through Started(). With
    // captureOutput the child's standard output goes into a pipe, and this object owns the read
    // end.
    explicit Child(const std::vector<std::string>& args, bool captureOutput = false)
    {
        std::vector<char*> argv;
        // The first entry is the program's own path by convention. The casts only satisfy the
        // char* signature of posix_spawn; the strings stay owned by args, which outlives the call.
        argv.push_back(const_cast<char*>(KZ_REGISTRY_TEST_CHILD));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        // O_CLOEXEC closes the child's copies of both pipe ends at exec, while the duplicate on
        // descriptor 1 stays open. If the pipe cannot be made, output_ remains -1 and the child
        // still starts.
        if (captureOutput && pipe2(fds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            output_ = fds[0];
        }
        if (posix_spawn(&pid_, KZ_REGISTRY_TEST_CHILD, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its write end, or reading would never reach the end of the
        // data after the child dies.
        if (fds[1] >= 0)
            close(fds[1]);
    }
    ~Child()
    {
        // Skipped once Wait has reaped the child, because the system may have given the number to
        // another process. The waitpid after the kill keeps a zombie from staying behind.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            close(output_);
    }
    // A copy would kill the same process and close the same descriptor a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    int Output() const { return output_; }
    // Needs a started child that has not been reaped, since kill takes -1 to mean every process
    // the caller may signal. It only sends the signal; Wait or the destructor does the reaping.
    void Kill() const { kill(pid_, SIGKILL); }

    // Waits up to the deadline; the wait status, or -1 on time-out.
    int Wait(Clock::time_point deadline)
    {
        // Polls, because waitpid has no time-out of its own. A child that never started or was
        // already reaped gives -1 at once.
        while (pid_ > 0) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return status;
            }
            // Checked after waitpid, so a child that has already ended is still collected when the
            // deadline has passed.
            if (Clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// Six writers set 150 values each under one key that all of them try to create. A lost write shows
// up as a missing value, a failed call as a non-zero exit status.
TEST_F(RegistryTest, ConcurrentProcessesKeepEveryWrite)
{
    constexpr int kProcesses = 6;
    constexpr int kWrites = 150;
    std::vector<std::unique_ptr<Child>> children;
    for (int id = 0; id < kProcesses; ++id) {
        children.push_back(std::make_unique<Child>(std::vector<std::string>{"write", std::to_string(id),
                                                                            std::to_string(kWrites)}));
        ASSERT_TRUE(children.back()->Started());
    }
    // One deadline for all the children together, so the whole wait is limited to about 240
    // seconds rather than 240 for each.
    const auto deadline = Clock::now() + std::chrono::seconds(240);
    for (auto& child : children) {
        const int status = child->Wait(deadline);
        // Leaving the test here destroys the vector, and the Child destructors kill the writers
        // still running.
        ASSERT_NE(status, -1) << "writer did not finish in time";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    HKEY key = Open(HKEY_CURRENT_USER, u"Software\\KzConcurrent", KEY_READ);
    ASSERT_NE(key, nullptr);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, static_cast<DWORD>(kProcesses * kWrites));
    for (int id = 0; id < kProcesses; ++id) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string name = "w" + std::to_string(id) + "-" + std::to_string(i);
            DWORD value = 0, size = sizeof value;
            ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS)
                << name;
            // Writer 2 stores 2000007 under "w2-7". The factor keeps the writers' ranges apart, so
            // a value that ended up under another writer's name is noticed.
            EXPECT_EQ(value, static_cast<DWORD>(id * 1000000 + i));
        }
    }
}

TEST_F(RegistryTest, ConcurrentThreadsKeepEveryWrite)
{
    constexpr int kThreads = 6;
    constexpr int kWrites = 100;
    Create(HKEY_CURRENT_USER, u"Software\\KzThreads");
    std::vector<std::thread> threads;
    // One slot per thread, allocated before any thread starts, so no two threads touch the same
    // element and no lock is needed.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop variable changes while the thread runs; failures is shared
        // by reference and outlives the threads through the joins below.
        threads.emplace_back([t, &failures] {
            // Each thread keeps its own handle and also creates, reads and closes keys.
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\KzThreads", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
                ++failures[t];
                return;
            }
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                const DWORD value = static_cast<DWORD>(t * 1000 + i);
                if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
                    ERROR_SUCCESS)
                    ++failures[t];
                HKEY sub = nullptr;
                // The first turn creates the subkey and the later ones open it again. If the
                // create fails, the close is skipped and the turn counts as one failure.
                if (RegCreateKeyExA(key, ("Sub" + std::to_string(t)).c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub,
                                    nullptr) != ERROR_SUCCESS ||
                    RegCloseKey(sub) != ERROR_SUCCESS)
                    ++failures[t];
            }
            RegCloseKey(key);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    HKEY key = Open(HKEY_CURRENT_USER, u"Software\\KzThreads", KEY_READ);
    ASSERT_NE(key, nullptr);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
            DWORD value = 0, size = 4;
            ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<DWORD>(t * 1000 + i));
        }
    }
}

// Reads the indexes the child printed after each commit; false on time-out or end.
bool ReadCommitted(int fd, std::string& pending, long& last, long wanted, Clock::time_point deadline)
{
    while (last < wanted) {
        // Worked out anew on each turn, so that many small reads cannot stretch the wait past the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
        // A read may stop inside a number: "12\n1" sets last to 12 and leaves "1" in pending for
        // the next read to complete. The caller keeps pending between calls for this reason.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            last = std::stol(pending.substr(0, end));
    }
    return true;
}

// Kills the writer at an arbitrary point after at least 41 commits, numbered 0 to 40, and then
// requires all the values it had reported.
TEST_F(RegistryTest, StoreSurvivesAWriterKilledMidWrite)
{
    // Make the store first, so the child only writes values.
    Create(HKEY_CURRENT_USER, u"Software\\KzKilled");
    // The child prints an index only after the call that set the value has succeeded, so each line
    // in the pipe vouches for one stored value.
    Child child({"loop"}, true);
    ASSERT_TRUE(child.Started());
    std::string pending;
    long last = -1;
    ASSERT_TRUE(ReadCommitted(child.Output(), pending, last, 40, Clock::now() + std::chrono::seconds(120)));
    child.Kill();
    const int status = child.Wait(Clock::now() + std::chrono::seconds(30));
    ASSERT_NE(status, -1);
    // Death by signal shows that the writer was still in its loop and had not ended by itself with
    // an error.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Lines the child printed before it died are commits too.
    ReadCommitted(child.Output(), pending, last, 1L << 30, Clock::now() + std::chrono::milliseconds(200));

    // The database is sound and every committed value is there in full.
    sqlite3* db = nullptr;
    // Looks at the file through SQLite itself, apart from the registry code. Write access lets
    // SQLite recover from a journal that the killed writer may have left.
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);

    HKEY key = Open(HKEY_CURRENT_USER, u"Software\\KzKilled", KEY_READ);
    ASSERT_NE(key, nullptr);
    std::vector<BYTE> data(64 * 1024);
    for (long i = 0; i <= last; ++i) {
        const std::string name = "v" + std::to_string(i);
        DWORD size = static_cast<DWORD>(data.size()), type = 0;
        ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size), ERROR_SUCCESS) << name;
        ASSERT_EQ(size, data.size());
        // The child fills the block with the low byte of the index and then puts the index itself
        // at the front. For 300 the last byte is 300 - 256 = 44, so checking both ends catches a
        // value that was cut short or mixed with another.
        unsigned index = 0;
        std::memcpy(&index, data.data(), sizeof index);
        EXPECT_EQ(index, static_cast<unsigned>(i));
        EXPECT_EQ(data.back(), static_cast<BYTE>(i & 0xff));
    }
    // And the store takes writes again.
    EXPECT_EQ(SetDword(key, u"after", 1), ERROR_ACCESS_DENIED);  // read-only handle
    HKEY writer = Open(HKEY_CURRENT_USER, u"Software\\KzKilled");
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(SetDword(writer, u"after", 1), ERROR_SUCCESS);
}

}  // namespace
