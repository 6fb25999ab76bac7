// The per-thread stacks of the message manager, each case in a process of its own:
// separate histories per thread, releasing a thread's stack, handing a history to another
// thread through a message context, identifiers going round, stacks coming back from the
// pool empty, and the dump of every stack to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

#include "KzMessageManagerTestSupport.h"
#include "KzResultCodes.h"

namespace {

using KzMessageContexts = KzMessageManagerTest;

// Runs work on a thread of its own and waits for it.
template <class F>
void OnOtherThread(F work)
{
    std::thread thread(work);
    thread.join();
}

TEST_F(KzMessageContexts, EachThreadKeepsItsOwnStack)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(KzTestReport(manager, 1), S_OK);
        OnOtherThread([manager] {
            EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({}));
            EXPECT_EQ(KzTestReport(manager, 10), S_OK);
            EXPECT_EQ(KzTestReport(manager, 11), S_OK);
            EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({11, 10}));
        });
        ASSERT_EQ(KzTestReport(manager, 2), S_OK);
        EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({2, 1}));
    });
}

// A released stack is reset on its way back to the pool: the thread starts again empty,
// and the next thread that takes the stack finds nothing of the old history.
TEST_F(KzMessageContexts, ReleasingTheThreadStackLeavesNoHistory)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(KzTestReport(manager, 1), S_OK);
        IKzMessageStack* held = nullptr;
        ASSERT_EQ(manager->GetMessageStack(&held), S_OK);

        manager->ReleaseThreadMessageStack();
        EXPECT_EQ(KzTestWalkFromTop(held), KzTestCodes({}));
        held->Release();
        IKzMessage* last = reinterpret_cast<IKzMessage*>(manager);
        ASSERT_EQ(manager->GetLastMessage(&last), S_OK);
        EXPECT_EQ(last, nullptr);

        ASSERT_EQ(KzTestReport(manager, 2), S_OK);
        manager->ReleaseThreadMessageStack();
        manager->ReleaseThreadMessageStack();   // nothing left to release
        OnOtherThread([manager] { EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({})); });
    });
}

TEST_F(KzMessageContexts, AttachingADetachedContextMovesTheHistoryOnce)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(KzTestReport(manager, 1), S_OK);
        ASSERT_EQ(KzTestReport(manager, 2), S_OK);
        USHORT id = 0;
        ASSERT_EQ(manager->DetachMessageContext(&id), S_OK);
        EXPECT_EQ(id, 1);
        EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({}));

        OnOtherThread([manager, id] {
            EXPECT_EQ(KzTestReport(manager, 9), S_OK);
            EXPECT_EQ(manager->AttachMessageContext(id), S_OK);
            EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({2, 1}));
            EXPECT_EQ(KzTestReport(manager, 3), S_OK);
            EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({3, 2, 1}));
        });
        // The attaching thread's own stack went back to the pool reset: the next thread
        // that takes it starts empty.
        OnOtherThread([manager] { EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({})); });

        // Attached once, the context is gone; a refused attach leaves the thread's stack.
        ASSERT_EQ(KzTestReport(manager, 4), S_OK);
        EXPECT_EQ(manager->AttachMessageContext(id), KZ_E_INVALID_PARAMETER);
        EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({4}));

        USHORT next = 0;
        ASSERT_EQ(manager->DetachMessageContext(&next), S_OK);
        EXPECT_EQ(next, 2);
    });
}

// The identifier is the low 16 bits of the detach count: the 65536th detach gives 0, the
// 65537th gives 1 again and replaces the context still entered under it.
TEST_F(KzMessageContexts, IdentifiersGoRoundAndReplaceAStaleContext)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(KzTestReport(manager, 0x100), S_OK);
        USHORT stale = 0;
        ASSERT_EQ(manager->DetachMessageContext(&stale), S_OK);
        ASSERT_EQ(stale, 1);

        USHORT id = 0;
        for (ULONG detach = 2; detach <= 65536; ++detach) {
            ASSERT_EQ(manager->DetachMessageContext(&id), S_OK);
            ASSERT_EQ(id, static_cast<USHORT>(detach & 0xFFFF));
            ASSERT_EQ(manager->AttachMessageContext(id), S_OK);
        }
        EXPECT_EQ(id, 0);

        ASSERT_EQ(KzTestReport(manager, 0x200), S_OK);
        ASSERT_EQ(manager->DetachMessageContext(&id), S_OK);
        EXPECT_EQ(id, 1);
        // The replaced stack went back to the pool reset; a new thread takes it empty.
        OnOtherThread([manager] { EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({})); });

        ASSERT_EQ(manager->AttachMessageContext(1), S_OK);
        EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({0x200}));
        EXPECT_EQ(manager->AttachMessageContext(1), KZ_E_INVALID_PARAMETER);
    });
}

// --- the dump to a file ---

// One message as the dump writes it.
std::string DumpedMessage(DWORD key, const char* code, const char* file, const char* line, const char* module,
                          const char* area)
{
    return "Thread id: " + std::to_string(key) + ", hr: " + code + ", filename: " + file + ", line number: " + line +
           "\r\nOrlune package: " + module + ", Orlune functionnality: " + area + "\r\n.\r\n";
}

HRESULT Report(IKzMessageManagerInternal* manager, HRESULT code, DWORD moduleId, DWORD area, LPCSTR file, INT line)
{
    CKzMessage message(0, 1, code, nullptr);
    return manager->ReportMessage(&message, moduleId, area, "dumped", file, line);
}

TEST_F(KzMessageContexts, DumpWritesEveryThreadThenEveryContextToTheFile)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
        ASSERT_NE(manager, nullptr);
        DWORD otherThread = 0;
        OnOtherThread([manager, &otherThread] {
            otherThread = GetCurrentThreadId();
            EXPECT_EQ(Report(manager, 0x00000005, 12, 2, "Other.cpp", 40), S_OK);
        });
        ASSERT_EQ(Report(manager, KZ_E_INVALID_PARAMETER, 8004, 3, "Main.cpp", 7), S_OK);
        USHORT id = 0;
        ASSERT_EQ(manager->DetachMessageContext(&id), S_OK);
        ASSERT_EQ(Report(manager, KZ_E_NOT_INITIALIZED, 8004, 22, ".\\src\\First.cpp", 1), S_OK);
        ASSERT_EQ(Report(manager, static_cast<HRESULT>(0x80000001), 0, 0, "Second.cpp", -2), S_OK);
        const DWORD mainThread = GetCurrentThreadId();

        std::vector<std::pair<DWORD, std::string>> threads = {
            {mainThread, DumpedMessage(mainThread, "0x89998047", ".\\src\\First.cpp", "1", " 8004", "22") +
                             DumpedMessage(mainThread, "0x80000001", "Second.cpp", "-2", " 0", "0")},
            {otherThread, DumpedMessage(otherThread, "0x00000005", "Other.cpp", "40", " 12", "2")},
        };
        std::sort(threads.begin(), threads.end());
        std::string expected = "Start dumping message stacks:\r\n.\r\n";
        for (const auto& thread : threads)
            expected += thread.second;
        expected += DumpedMessage(id, "0x89998044", "Main.cpp", "7", " 8004", "3");
        expected += "Done dumping message stacks.\r\n";

        CKzTestTempDir dir;
        const std::string path = dir.File("stacks.txt");
        HANDLE file =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(manager->DumpMessageStacks(file), S_OK);
        CloseHandle(file);
        EXPECT_EQ(KzReadFile(path), expected);

        // The dump leaves every history as it was.
        EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({static_cast<LONG>(0x80000001), KZ_E_NOT_INITIALIZED}));
    });
}

TEST_F(KzMessageContexts, DumpWithoutAFileWritesNothingAndSucceeds)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(KzTestReport(manager, 1), S_OK);
        EXPECT_EQ(manager->DumpMessageStacks(INVALID_HANDLE_VALUE), S_OK);
        EXPECT_EQ(KzTestThreadHistory(manager), KzTestCodes({1}));
    });
}

// A write that fails is not reported as success: the dump stops writing and answers the
// write's error.
TEST_F(KzMessageContexts, DumpAnswersAFailedWrite)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(KzTestReport(manager, 1), S_OK);
        CKzTestTempDir dir;
        const std::string path = dir.File("readonly.txt");
        KzWriteFile(path, "");
        HANDLE file =
            CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(manager->DumpMessageStacks(file), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        CloseHandle(file);
        EXPECT_EQ(KzReadFile(path), "");
        EXPECT_EQ(manager->DumpMessageStacks(nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    });
}

} // namespace
