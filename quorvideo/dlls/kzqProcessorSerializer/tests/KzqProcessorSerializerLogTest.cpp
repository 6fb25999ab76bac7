// The serializer's log lines: one per execution, two more for an execution over 100 ms, and
// the line of an operation dropped because its wait handle cannot be waited on. On the same
// private registry: creation without an engine creator.
#include <KzTestLog.h>

#include <IKzQuorEngineCreator.h>
#include <KzResultCodes.h>

#include "KzqProcessorSerializer.h"
#include "KzqProcessorSerializerBase.h"
#include "KzqSerializerTestSupport.h"

namespace {

// A serializer without engine or thread, for its log lines alone.
class CKzqLogProbe : public CKzqProcessorSerializerBase
{
public:
    CKzqLogProbe() : CKzqProcessorSerializerBase(0) {}
    using CKzqProcessorSerializerBase::LogExecution;
};

// Fixture on the log test's private registry: the engine module is registered there for each test,
// and the captured records can be filtered by function.
class ProcessorSerializerLog : public CKzTestLogTest
{
protected:
    void SetUp() override
    {
        CKzTestLogTest::SetUp();
        // Serializer creation needs the engine creator from this module; with that class removed,
        // Create returns KZ_E_FAIL, as the last test shows.
        ASSERT_EQ(Registry().Register(KZQ_ENGINE_MODULE), S_OK);
        m_pJournal = std::make_shared<CKzqTestJournal>();
    }

    // Keeps the records of one function in their logged order. The tests compare by index and
    // count, so lines from other functions must not get in between.
    std::vector<SKzTestLogRecord> RecordsOf(const std::string& function) const
    {
        std::vector<SKzTestLogRecord> kept;
        for (const SKzTestLogRecord& record : Records())
            if (record.function == function)
                kept.push_back(record);
        return kept;
    }

    // Formats a pointer the way the log lines do, because whole texts are compared. The cast keeps
    // the low 32 bits: 0x7f0012345678 becomes "0x12345678".
    static std::string Address(const void* serializer)
    {
        char text[32];
        _snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(serializer)));
        return text;
    }

    std::shared_ptr<CKzqTestJournal> m_pJournal;
};

// The plain function name as a record carries it, without the "[this=...]" part that appears in
// the text.
constexpr const char* kExecute = "CKzqProcessorSerializerBase::_ExecuteOperation";

TEST_F(ProcessorSerializerLog, AnExecutionIsLoggedOnceAndThreeTimesWhenOver100Ms)
{
    CKzqLogProbe* probe = new CKzqLogProbe();
    // The probe lives on its own reference count: this reference keeps it alive through the loop
    // and is given back at the end.
    probe->NonDelegatingAddRef();
    const std::string self = "CKzqProcessorSerializerBase[this=" + Address(probe) + "]::_ExecuteOperation";
    const struct
    {
        // The limit is exclusive: 100 ms still gives one line, 101 gives three. The largest 64-bit
        // value checks that the time is printed unsigned and in full.
        ULONGLONG elapsedMs;
        bool slow;
    } cases[] = {{0, false}, {99, false}, {100, false}, {101, true}, {~0ull, true}};
    for (const auto& c : cases) {
        Inspector()->ClearRecords();
        probe->LogExecution("named", c.elapsedMs);
        const std::vector<SKzTestLogRecord> records = RecordsOf(kExecute);
        // Must stop the test on a mismatch, because the loop below uses the record index on an
        // array of three expected lines.
        ASSERT_EQ(records.size(), c.slow ? 3u : 1u) << c.elapsedMs;
        const std::string line = self + " - execute (named) elapsed:[" + std::to_string(c.elapsedMs) + " ms]";
        const struct
        {
            DWORD module;
            DWORD area;
            std::string text;
        } expected[] = {{3008, 1, line}, {3012, 1, line + " > 100ms"}, {3008, 2, line + " > 100ms"}};
        // A quick execution has one record and is compared with the first entry alone. At 101 ms
        // the first line ends in "elapsed:[101 ms]" and the other two add " > 100ms".
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].moduleId, expected[i].module) << c.elapsedMs << " " << i;
            EXPECT_EQ(records[i].area, expected[i].area) << c.elapsedMs << " " << i;
            EXPECT_EQ(records[i].category, 16u);
            EXPECT_EQ(records[i].level, 1u);
            EXPECT_EQ(records[i].sourceFile, "KzqProcessorSerializerBase");
            EXPECT_EQ(records[i].text, expected[i].text);
            EXPECT_TRUE(records[i].completed);
        }
    }
    probe->NonDelegatingRelease();
}

TEST_F(ProcessorSerializerLog, ASlowOperationIsLoggedWithItsNameAndElapsedTime)
{
    TKzSmartPtr<IKzProcessorSerializer> serializer;
    ASSERT_EQ(CKzqProcessorSerializerBase::Create(0, &serializer), S_OK);
    Inspector()->ClearRecords();
    CKzqTestOperation* slow = CKzqTestOperation::Make(m_pJournal, 1, "slow one");
    // Sleeping 150 ms leaves a margin of 50 ms over the limit, so the slow lines do not depend on
    // exact timing.
    slow->SetAction([] { Sleep(150); });
    ASSERT_EQ(serializer->CueOperation(slow), S_OK);
    slow->Release();
    // The count is reached when the operation leaves the journal, which can be before the
    // serializer has logged the execution. Hence the release before the records are read.
    ASSERT_TRUE(m_pJournal->WaitForCount(1));
    serializer = nullptr;  // the log lines are written by the time the executor has ended

    const std::vector<SKzTestLogRecord> records = RecordsOf(kExecute);
    ASSERT_EQ(records.size(), 3u);
    // Starts after the address, so the search works without knowing which object wrote the line.
    const std::string prefix = "]::_ExecuteOperation - execute (slow one) elapsed:[";
    for (const SKzTestLogRecord& record : records) {
        const size_t at = record.text.find(prefix);
        ASSERT_NE(at, std::string::npos) << record.text;
        // The number begins right after the prefix and stoull stops at the first non-digit: "153
        // ms]" gives 153.
        EXPECT_GE(std::stoull(record.text.substr(at + prefix.size())), 150u) << record.text;
    }
    EXPECT_NE(records[1].text.find(" ms] > 100ms"), std::string::npos);
}

// A wait that fails for a bad handle is not repeated for ever: the operation that named it
// goes unexecuted with a log line, and the others run as their inputs arrive.
TEST_F(ProcessorSerializerLog, AnOperationWhoseWaitHandleCannotBeWaitedOnIsDropped)
{
    // Two kinds of bad handle: null, and a non-null value that no call returned. Both must end in
    // error 6, the invalid handle error.
    const HANDLE badHandles[] = {nullptr, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5A5A5A50))};
    for (HANDLE bad : badHandles) {
        TKzSmartPtr<IKzProcessorSerializer> serializer;
        ASSERT_EQ(CKzqProcessorSerializerBase::Create(0, &serializer), S_OK);
        // A journal for each pass, so that counts and names start from nothing with the second
        // handle.
        auto journal = std::make_shared<CKzqTestJournal>();
        CKzqTestEvent input;

        CKzqTestOperation* broken = CKzqTestOperation::Make(journal, 1, "broken");
        // A fixed handle is returned by GetWaitHandle as it stands. Passed as a normal input, null
        // would mean that the operation is ready to run.
        broken->SetFixedWaitHandle(bad);
        // The state is shared with the operation and stays readable after the operation has been
        // deleted.
        auto brokenState = broken->State();
        CKzqTestOperation* waiting = CKzqTestOperation::Make(journal, 2, "waiting", input.Get());
        auto waitingState = waiting->State();
        CKzqTestOperation* ready = CKzqTestOperation::Make(journal, 3, "ready");
        for (CKzqTestOperation* operation : {broken, waiting, ready}) {
            ASSERT_EQ(serializer->CueOperation(operation), S_OK);
            operation->Release();
        }
        // One execution is all that can be expected here: the input of "waiting" is not set yet
        // and "broken" must not run.
        ASSERT_TRUE(journal->WaitForCount(1));
        // The executor leaves the failed wait: the broken operation goes before the input of
        // the waiting one arrives.
        for (int i = 0; i < 6000 && !brokenState->destroyed; ++i)
            Sleep(10);
        // The loop above gives up after 6000 sleeps of 10 ms, about 60 s. Destruction shows that
        // the serializer has let go of its reference, not merely passed the operation over.
        ASSERT_TRUE(brokenState->destroyed);
        input.Set();
        ASSERT_TRUE(journal->WaitForCount(2));
        EXPECT_EQ(journal->Names(), (std::vector<std::string>{"ready", "waiting"}));
        EXPECT_EQ(brokenState->executions, 0);

        const std::vector<SKzTestLogRecord> dropped = RecordsOf("CKzqProcessorSerializerBase::_ThreadProc");
        // Exactly one line: a wait repeated on the same bad handle would have logged more.
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_EQ(dropped[0].moduleId, 3008u);
        // The log names the address of the implementation object, which can differ from that of
        // the interface pointer, so the pointer is cast down first.
        EXPECT_EQ(dropped[0].text, "CKzqProcessorSerializerBase[this=" +
                                       Address(static_cast<CKzqProcessorSerializerBase*>(
                                           static_cast<IKzProcessorSerializer*>(serializer))) +
                                       "]::_ThreadProc - wait failed (error 6), operation (broken) dropped");
        // Released before the records are cleared, so that nothing this executor still logs can
        // count in the next pass.
        serializer = nullptr;
        Inspector()->ClearRecords();
    }
}

// Without its engine neither serializer can be made: KZ_E_FAIL, a null pointer, and no
// processor serializer is left recorded for the process.
TEST_F(ProcessorSerializerLog, WithoutTheEngineCreatorCreationFails)
{
    ASSERT_EQ(Registry().RemoveClass(CLSID_KzQuorEngineCreator), S_OK);
    const struct
    {
        const char* name;
        HRESULT (*create)(LONG, IKzProcessorSerializer**);
    } cases[] = {{"base", &CKzqProcessorSerializerBase::Create}, {"processor", &CKzqProcessorSerializer::Create}};
    for (const auto& c : cases) {
        // Starts as a non-null value to prove that Create itself writes the null. A raw pointer is
        // used because a smart pointer would try to release that value.
        IKzProcessorSerializer* serializer = reinterpret_cast<IKzProcessorSerializer*>(1);
        EXPECT_EQ(c.create(0, &serializer), KZ_E_FAIL) << c.name;
        EXPECT_EQ(serializer, nullptr) << c.name;
    }
    // Brings the creator back. Success of the same two functions now shows that the failed
    // attempts left nothing behind that blocks a later creation.
    ASSERT_EQ(Registry().Register(KZQ_ENGINE_MODULE), S_OK);
    for (const auto& c : cases) {
        TKzSmartPtr<IKzProcessorSerializer> serializer;
        EXPECT_EQ(c.create(0, &serializer), S_OK) << c.name;
        EXPECT_TRUE(serializer != nullptr) << c.name;
    }
}

}  // namespace
