// The message manager class through COM, each case in a process of its own: creation
// through the central manager, one object per process, Initialize with and without the
// settings and log managers, the settings it reads, the log lines of a report and the
// details it keeps, refused input, and release at process exit.
#include <gtest/gtest.h>

#include <IKzSettingsManager.h>
#include <KzManagerSingleton.h>
#include <cstdlib>
#include <objbase.h>
#include <optional>
#include <string>
#include <vector>

#include "KzMessageManagerTestSupport.h"
#include "KzResultCodes.h"

namespace {

using KzMessageManager = KzMessageManagerTest;

// Gives the pointer that stands for the object itself. COM answers a query for IID_IUnknown with
// the same pointer whichever interface of the object is asked, so two interfaces belong to one
// object when their identities are equal. A null object or a failed query gives null.
IUnknown* Identity(IUnknown* object)
{
    IUnknown* identity = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return nullptr;
    // The reference is dropped at once, so the result is borrowed: it is good for comparing while
    // the caller still holds the object.
    identity->Release();
    return identity;
}

// The result CoCreateInstance gives for a class of the registry.
HRESULT CreationResult(REFCLSID clsid, REFIID iid)
{
    IUnknown* object = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object));
    // A failed creation leaves nothing to release. The tests without a settings or log manager use
    // the returned failure as the value Initialize must answer, so no particular error code is
    // written into them.
    if (object)
        object->Release();
    return hr;
}

// The lines of one module in the capture.
std::vector<SKzTestLogRecord> RecordsOf(const CKzTestLogCapture& capture, DWORD moduleId)
{
    std::vector<SKzTestLogRecord> lines;
    // The order of the capture is kept, which the report test relies on: it expects the text line
    // first and the code line second.
    for (const SKzTestLogRecord& r : capture.Records())
        if (r.moduleId == moduleId)
            lines.push_back(r);
    return lines;
}

// Compares identities instead of raw pointers, because different interfaces of one object may have
// different addresses. A message posted through one interface is then read back through the other,
// which shows that they share their histories as well.
TEST_F(KzMessageManager, IsTheOneObjectBehindBothSingletonsAndTheClass)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzMessageManagerInternal* internal = KzTestCentralMessageManager();
        ASSERT_NE(internal, nullptr);
        CKzManagerSingleton* singleton = CKzManagerSingleton::GetInstance();
        ASSERT_NE(singleton, nullptr);
        IKzMessageManager* external = singleton->GetIKzMessageManager();
        ASSERT_NE(external, nullptr);
        EXPECT_EQ(Identity(external), Identity(internal));

        IKzManagerInitializer* created = KzTestCreateMessageManager();
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(Identity(created), Identity(internal));
        // The central manager initialised it already.
        EXPECT_EQ(created->Initialize(), S_FALSE);
        // Gives back the reference this creation added. The central manager still holds its own,
        // so the object goes on working for the report below.
        created->Release();

        ASSERT_EQ(KzTestReport(internal, 0x7001), S_OK);
        IKzMessage* last = nullptr;
        ASSERT_EQ(external->GetLastMessage(&last), S_OK);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->GetCode(), 0x7001);
    });
}

// Works on the class directly and leaves the central manager out, since its reference would keep
// the object alive past the Release here.
TEST_F(KzMessageManager, TheLastReleaseEndsTheObjectAndTheNextCreationMakesANewOne)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzManagerInitializer* first = KzTestCreateMessageManager();
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(first->Initialize(), S_OK);
        ASSERT_EQ(KzTestReport(KzTestInternalFace(first), 0x7002), S_OK);
        first->Release();

        IKzManagerInitializer* second = KzTestCreateMessageManager();
        ASSERT_NE(second, nullptr);
        IKzMessage* last = nullptr;
        // The failure is the proof of a new object: the first one was initialised and held 0x7002,
        // so it would have answered S_OK.
        EXPECT_EQ(KzTestInternalFace(second)->GetLastMessage(&last), KZ_E_NOT_INITIALIZED);
        second->Release();
    });
}

TEST_F(KzMessageManager, RefusesAnOuterObject)
{
    InOwnProcess([](CKzTestLogCapture&) {
        // Any COM object can play the outer one, so the test uses the message manager itself.
        // IID_IUnknown is the interface COM requires when aggregating, so the refusal below cannot
        // be blamed on the requested interface.
        IUnknown* outer = KzTestCreateMessageManager();
        ASSERT_NE(outer, nullptr);
        IUnknown* inner = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_KzMessageManager, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&inner)),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(inner, nullptr);
        outer->Release();
    });
}

// One row per operation that needs the table.
struct SOperationCase
{
    // Also becomes the last part of the test's name, so it must be unique in the list and hold
    // letters, digits or underscores.
    const char* name;
    HRESULT (*call)(IKzMessageManagerInternal* manager);
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const SOperationCase& c, std::ostream* os)
{
    *os << c.name;
}

HRESULT CallReport(IKzMessageManagerInternal* manager)
{
    return KzTestReport(manager, 1);
}

HRESULT CallGetLastMessage(IKzMessageManagerInternal* manager)
{
    // A non-null start value shows that the failing call clears the output itself. The pointer is
    // a mere marker and is not followed.
    IKzMessage* message = reinterpret_cast<IKzMessage*>(manager);
    const HRESULT hr = manager->GetLastMessage(&message);
    EXPECT_EQ(message, nullptr);
    return hr;
}

HRESULT CallGetMessageStack(IKzMessageManagerInternal* manager)
{
    IKzMessageStack* stack = reinterpret_cast<IKzMessageStack*>(manager);
    const HRESULT hr = manager->GetMessageStack(&stack);
    EXPECT_EQ(stack, nullptr);
    return hr;
}

HRESULT CallDetach(IKzMessageManagerInternal* manager)
{
    USHORT id = 0;
    return manager->DetachMessageContext(&id);
}

HRESULT CallAttach(IKzMessageManagerInternal* manager)
{
    // An initialised manager answers KZ_E_INVALID_PARAMETER for an unknown identifier, so the
    // expected KZ_E_NOT_INITIALIZED also shows that the missing table is noticed first.
    return manager->AttachMessageContext(1);
}

HRESULT CallDump(IKzMessageManagerInternal* manager)
{
    // With this handle an initialised manager writes nothing and succeeds, so a failure here comes
    // from the missing table and not from the file.
    return manager->DumpMessageStacks(INVALID_HANDLE_VALUE);
}

class KzMessageManagerBeforeInitialize : public KzMessageManager, public testing::WithParamInterface<SOperationCase>
{
};

TEST_P(KzMessageManagerBeforeInitialize, AnswersNotInitialized)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzManagerInitializer* manager = KzTestCreateMessageManager();
        ASSERT_NE(manager, nullptr);
        IKzMessageManagerInternal* internal = KzTestInternalFace(manager);
        // Stands outside the list of operations because no result of it is compared. It must
        // simply do no harm before Initialize, and the operation under test then runs after it.
        internal->ReleaseThreadMessageStack();
        EXPECT_EQ(GetParam().call(internal), KZ_E_NOT_INITIALIZED);
        manager->Release();
    });
}

INSTANTIATE_TEST_SUITE_P(Operations, KzMessageManagerBeforeInitialize,
                         testing::Values(SOperationCase{"ReportMessage", CallReport},
                                         SOperationCase{"GetLastMessage", CallGetLastMessage},
                                         SOperationCase{"GetMessageStack", CallGetMessageStack},
                                         SOperationCase{"DetachMessageContext", CallDetach},
                                         SOperationCase{"AttachMessageContext", CallAttach},
                                         SOperationCase{"DumpMessageStacks", CallDump}),
                         [](const testing::TestParamInfo<SOperationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(KzMessageManager, NullPointersAndUnknownContextsAreInvalidParameters)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->ReportMessage(nullptr, 1, 1, "text", "File.cpp", 1), KZ_E_INVALID_PARAMETER);
        EXPECT_EQ(manager->GetLastMessage(nullptr), KZ_E_INVALID_PARAMETER);
        EXPECT_EQ(manager->GetMessageStack(nullptr), KZ_E_INVALID_PARAMETER);
        EXPECT_EQ(manager->DetachMessageContext(nullptr), KZ_E_INVALID_PARAMETER);
        // Nothing was detached in this process, so no context is entered under 7 or any other
        // identifier.
        EXPECT_EQ(manager->AttachMessageContext(7), KZ_E_INVALID_PARAMETER);
        // A report with neither text nor file is kept, without a file name.
        CKzMessage message(1, 2, 0x7003, nullptr);
        // The line number is kept even though there is no file to go with it.
        ASSERT_EQ(manager->ReportMessage(&message, 1, 1, nullptr, nullptr, 9), S_OK);
        IKzMessage* last = nullptr;
        ASSERT_EQ(manager->GetLastMessage(&last), S_OK);
        ASSERT_NE(last, nullptr);
        SKzMessageDetails details;
        last->GetDetails(&details);
        EXPECT_EQ(details.szSourceFile[0], '\0');
        EXPECT_EQ(details.nLine, 9);
    });
}

TEST_F(KzMessageManager, WithoutASettingsManagerInitializeFailsAndBuildsNothing)
{
    // Removed before the child process starts, so that the class is already missing when the child
    // first asks for it.
    ASSERT_EQ(m_registry.RemoveClass(CLSID_KzSettingsManager), S_OK);
    InOwnProcess([this](CKzTestLogCapture&) {
        const HRESULT missing = CreationResult(CLSID_KzSettingsManager, IID_IKzSettingsManager);
        ASSERT_TRUE(FAILED(missing));
        IKzManagerInitializer* manager = KzTestCreateMessageManager();
        ASSERT_NE(manager, nullptr);
        // Initialize passes on the very error that creating the settings manager gave. The refused
        // report after it shows that no table exists yet.
        EXPECT_EQ(manager->Initialize(), missing);
        EXPECT_EQ(KzTestReport(KzTestInternalFace(manager), 1), KZ_E_NOT_INITIALIZED);

        // Nothing was built, so a later Initialize tries again.
        ASSERT_EQ(m_registry.Register(KzTestSettingsManagerPath()), S_OK);
        EXPECT_EQ(manager->Initialize(), S_OK);
        EXPECT_EQ(KzTestReport(KzTestInternalFace(manager), 1), S_OK);
        manager->Release();
    });
}

// Unlike a missing settings manager, a missing log manager does not stop the table from being
// built. Initialize still answers the failure, so a caller must not take a failed result to mean
// that the manager is unusable.
TEST_F(KzMessageManager, WithoutALogManagerInitializeAnswersItsFailureAndMessagesAreStillKept)
{
    ASSERT_EQ(m_registry.RemoveClass(CLSID_KzLogManager), S_OK);
    InOwnProcess([](CKzTestLogCapture&) {
        const HRESULT missing = CreationResult(CLSID_KzLogManager, IID_IKzLogManager);
        ASSERT_TRUE(FAILED(missing));
        IKzManagerInitializer* manager = KzTestCreateMessageManager();
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->Initialize(), missing);
        IKzMessageManagerInternal* internal = KzTestInternalFace(manager);
        ASSERT_EQ(KzTestReport(internal, 0x7004), S_OK);
        ASSERT_EQ(KzTestReport(internal, 0x7005), S_OK);
        // Two messages are read back in order, so the history itself works and not just the answer
        // of a single report.
        EXPECT_EQ(KzTestThreadHistory(internal), KzTestCodes({0x7005, 0x7004}));
        manager->Release();
    });
}

// --- settings ---

struct SSettingsCase
{
    const char* name;
    std::optional<UCHAR> maxMessages;       // "ui8MaxNumberOfMessages" when written
    std::optional<UCHAR> initialContexts;   // "ui8NumberOfInitialContexts" when written
    size_t capacity;                        // the messages a stack then holds
};

void PrintTo(const SSettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzMessageManagerSettings : public KzMessageManager, public testing::WithParamInterface<SSettingsCase>
{
};

// The capacity shows as the number of messages a stack holds after more than 127 posts.
TEST_P(KzMessageManagerSettings, StacksTakeTheirCapacityFromTheRegistry)
{
    const SSettingsCase& c = GetParam();
    InOwnProcess([&c](CKzTestLogCapture&) {
        // Both values must be written before the first call for the central message manager,
        // because that call builds and initialises the manager, which reads its settings then.
        if (c.maxMessages)
            KzTestSetMessageManagerSetting("ui8MaxNumberOfMessages", *c.maxMessages);
        if (c.initialContexts)
            KzTestSetMessageManagerSetting("ui8NumberOfInitialContexts", *c.initialContexts);
        IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
        ASSERT_NE(manager, nullptr);
        // 130 posts overflow even the largest capacity of 127, so the size of the history equals
        // the capacity in every case.
        for (LONG code = 1; code <= 130; ++code)
            ASSERT_EQ(KzTestReport(manager, code), S_OK);
        const std::vector<HRESULT> history = KzTestThreadHistory(manager);
        ASSERT_EQ(history.size(), c.capacity);
        EXPECT_EQ(history.front(), 130);
        // A full stack keeps its very first message and gives up later ones to make room. With
        // capacity 2, after 130 posts the history is exactly 130 and 1.
        EXPECT_EQ(history.back(), 1);
    });
}

// The message count is held within 2 to 127: 0 and 1 become 2, while 128 and 255 become 127. The
// last two rows vary the number of initial contexts, 0 and 255, and expect the capacity to be
// unaffected by it.
INSTANTIATE_TEST_SUITE_P(
    Values, KzMessageManagerSettings,
    testing::Values(SSettingsCase{"Defaults", std::nullopt, std::nullopt, 8},
                    SSettingsCase{"Five", 5, std::nullopt, 5},
                    SSettingsCase{"Two", 2, std::nullopt, 2},
                    SSettingsCase{"Largest", 127, std::nullopt, 127},
                    SSettingsCase{"ZeroRaisedToTwo", 0, std::nullopt, 2},
                    SSettingsCase{"OneRaisedToTwo", 1, std::nullopt, 2},
                    SSettingsCase{"AboveLowered", 128, std::nullopt, 127},
                    SSettingsCase{"MostLowered", 255, std::nullopt, 127},
                    SSettingsCase{"NoPreparedStacks", 4, 0, 4},
                    SSettingsCase{"AllPreparedStacks", std::nullopt, 255, 8}),
    [](const testing::TestParamInfo<SSettingsCase>& info) { return std::string(info.param.name); });

// --- the log lines of a report ---

struct SReportLogCase
{
    const char* name;
    // Only the value 1 turns logging on: the case with 2 expects no lines, just as 0 does.
    BYTE enable;
    // Makes the log manager refuse its buffers although logging is enabled. The report must then
    // succeed without any log line.
    bool refuseBuffers;
    bool logged;
};

void PrintTo(const SReportLogCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzMessageManagerReportLog : public KzMessageManager, public testing::WithParamInterface<SReportLogCase>
{
};

// Posts one report with an overlong text and file name, then checks the two places it ends up in.
// The log lines depend on the case, but the kept message and its details must be the same in all
// of them.
TEST_P(KzMessageManagerReportLog, LogsTheTextAndTheCodeThroughItsOwnLogManagerAndKeepsThePosition)
{
    const SReportLogCase& c = GetParam();
    InOwnProcess([&c](CKzTestLogCapture& capture) {
        IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
        ASSERT_NE(manager, nullptr);
        IKzTestLogInspector* inspector = capture.Inspector();
        ASSERT_NE(inspector, nullptr);
        inspector->SetLogEnabled(c.enable);
        inspector->SetRefuseBuffers(c.refuseBuffers);

        // Both strings exceed a limit on purpose. The text has 300 characters, of which the log
        // line keeps 255. The file name has 70 + 11 = 81, which the log receives whole while the
        // message details keep the first 63.
        const std::string text(300, 't');
        const std::string file = std::string(70, 'd') + "\\Source.cpp";
        CKzMessage message(0, -1, KZ_E_INVALID_PARAMETER, nullptr);
        ASSERT_EQ(manager->ReportMessage(&message, 4243, 7, text.c_str(), file.c_str(), 321), S_OK);
        // Logging is put back to normal before the capture is read, so the case's switches cover
        // the report alone.
        inspector->SetLogEnabled(1);
        inspector->SetRefuseBuffers(FALSE);

        const std::vector<SKzTestLogRecord> lines = RecordsOf(capture, 4243);
        if (!c.logged) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0].text, std::string(255, 't'));
            // The interpretation is printed as an unsigned 32-bit hexadecimal number, so -1 shows
            // as 0xffffffff.
            EXPECT_EQ(lines[1].text, "Message Code = 0x89998044, Interpretation = 0xffffffff\n");
            for (const SKzTestLogRecord& r : lines) {
                // Not the central manager's log manager: the message manager's own.
                EXPECT_NE(r.instance, inspector->GetInstanceSerial());
                EXPECT_EQ(r.area, 7u);
                EXPECT_EQ(r.category, 1u);
                EXPECT_EQ(r.level, 1u);
                EXPECT_EQ(r.sourceFile, file);
                EXPECT_EQ(r.line, 321);
                EXPECT_EQ(r.function, "");
                EXPECT_EQ(r.reserved, 1u);
                EXPECT_TRUE(r.completed);
            }
        }

        // Runs for the unlogged cases too: a report that could not be logged is still kept for the
        // thread.
        IKzMessage* last = nullptr;
        ASSERT_EQ(manager->GetLastMessage(&last), S_OK);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->GetCode(), KZ_E_INVALID_PARAMETER);
        EXPECT_EQ(last->GetInterpretation(), -1);
        SKzMessageDetails details;
        last->GetDetails(&details);
        EXPECT_EQ(details.dwSize, 88u);
        EXPECT_EQ(details.dwModuleId, 4243u);
        EXPECT_EQ(details.dwArea, 7u);
        // The details cut the name at its end, so the 63 characters left are all from the
        // directory part and the name Source.cpp is lost. Code that needs the full path has to
        // take it from the log.
        EXPECT_EQ(std::string(details.szSourceFile), file.substr(0, 63));
        EXPECT_EQ(details.nLine, 321);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, KzMessageManagerReportLog,
                         testing::Values(SReportLogCase{"Enabled", 1, false, true},
                                         SReportLogCase{"Disabled", 0, false, false},
                                         SReportLogCase{"EnableByteNotOne", 2, false, false},
                                         SReportLogCase{"BuffersRefused", 1, true, false}),
                         [](const testing::TestParamInfo<SReportLogCase>& info) {
                             return std::string(info.param.name);
                         });

// --- process exit ---

// The destroyer registered before the message manager's library was loaded releases the
// manager at exit after that library's own exit-time destruction has run.
TEST_F(KzMessageManager, IsReleasedCleanlyByTheExitTimeDestroyer)
{
    const std::string registry = m_registry.Path();
    // The statement runs in a child process that must really exit, since the exit path is what is
    // tested. It leaves one detached context and one live thread stack behind, so the release
    // meets both. Exit codes 1 and 2 tell which step failed. The pattern is anchored at both ends,
    // so anything else printed to stderr, also during exit, fails the test.
    EXPECT_EXIT(
        {
            setenv("KZ_REGISTRY", registry.c_str(), 1);
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            CKzManagerSingletonDestroyer::RegisterDestruction();
            IKzMessageManagerInternal* manager = KzTestCentralMessageManager();
            if (!manager || FAILED(KzTestReport(manager, 0x7006)))
                std::exit(1);
            USHORT id = 0;
            if (FAILED(manager->DetachMessageContext(&id)) || FAILED(KzTestReport(manager, 0x7007)))
                std::exit(2);
            std::fputs("exiting\n", stderr);
            std::fflush(stderr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^exiting\n$");
}

} // namespace
