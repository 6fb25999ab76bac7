// The message stack on its own: the order of its slots with slot 0 kept, the walks and
// their ends, what a slot keeps of a pushed message, reset, and the log dump.
#include <gtest/gtest.h>

#include <KzManagerSingleton.h>
#include <cstring>
#include <string>
#include <vector>

#include "KzMessageTestWalk.h"
#include "KzResultCodes.h"
#include "KzTestLog.h"
#include "KzTestProbeObject.h"
#include "MessageStack.h"

namespace {

// Owns the creator's reference of a stack.
struct SStack
{
    // Create hands back null for a refused capacity, so p can be null; the arrow operator does not
    // check it, and a test that might get null must look at p first.
    explicit SStack(INT8 capacity) : p(CMessageStack::Create(capacity)) {}
    ~SStack()
    {
        if (p)
            p->Release();
    }
    // A copy would release the same creator's reference a second time.
    SStack(const SStack&) = delete;
    SStack& operator=(const SStack&) = delete;
    CMessageStack* operator->() const { return p; }

    CMessageStack* p;
};

// Pushes the codes from..to in ascending order, without source positions; when to is below from
// nothing is pushed, which is how the zero-push case works. The function returns void because
// ASSERT_EQ needs that, and a failed push ends this helper, not the calling test.
void PushCodes(CMessageStack* stack, LONG from, LONG to, LONG kind = 2)
{
    for (LONG code = from; code <= to; ++code) {
        CKzMessage message(kind, 0, code, nullptr);
        ASSERT_EQ(stack->Push(&message, nullptr), S_OK);
    }
}

std::vector<HRESULT> Reversed(std::vector<HRESULT> codes)
{
    return std::vector<HRESULT>(codes.rbegin(), codes.rend());
}

// One row of the order test: codes 1 to pushes go into a stack of the given capacity, and fromTop
// lists the codes that must remain, newest first.
struct SOrderCase
{
    const char* name;
    INT8 capacity;
    LONG pushes;
    std::vector<HRESULT> fromTop;
    bool wrapped;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SOrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzMessageStackOrder : public testing::TestWithParam<SOrderCase>
{
};

// Walking from the top reads newest to oldest and ends with slot 0, the first message
// since the reset; walking from the first reads the same messages the other way round.
TEST_P(KzMessageStackOrder, WalksReadTheRingAndKeepTheFirstMessage)
{
    const SOrderCase& c = GetParam();
    SStack stack(c.capacity);
    ASSERT_NE(stack.p, nullptr);
    PushCodes(stack.p, 1, c.pushes);
    EXPECT_EQ(KzTestWalkFromTop(stack.p), c.fromTop);
    // One expected list serves both directions, so a walk that skips or repeats a slot in one
    // direction fails even when the other is right.
    EXPECT_EQ(KzTestWalkFromFirst(stack.p), Reversed(c.fromTop));
    // The count stops at the capacity: ten pushes into eight slots give 8, and the overflow shows
    // in HasWrapped alone.
    EXPECT_EQ(stack->GetCount(), static_cast<INT>(c.fromTop.size()));
    EXPECT_EQ(stack->HasWrapped(), c.wrapped);
}

std::vector<HRESULT> LongRingOrder()
{
    // 127 slots, 130 messages: 128 to 130 went to slots 1 to 3, slots 4 to 126 keep 5 to 127.
    std::vector<HRESULT> codes = {130, 129, 128};
    // Adds 123 codes; with the three before them and the first message after them that makes 127,
    // one for each slot.
    for (LONG code = 127; code >= 5; --code)
        codes.push_back(code);
    codes.push_back(1);
    return codes;
}

// With capacity 8, messages 1 to 8 fill slots 0 to 7 and message 9 goes to slot 1, replacing 2.
// Message 15 lands in slot 7 again, and 16 starts the next round at slot 1. With capacity 2, slot
// 1 is the one slot rewritten, so 5 and 1 remain. The names become test name suffixes, so they
// must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, KzMessageStackOrder,
    testing::Values(SOrderCase{"Empty", 8, 0, {}, false},
                    SOrderCase{"One", 8, 1, {1}, false},
                    SOrderCase{"Three", 8, 3, {3, 2, 1}, false},
                    SOrderCase{"Full", 8, 8, {8, 7, 6, 5, 4, 3, 2, 1}, false},
                    SOrderCase{"FirstWrapGoesToSlotOne", 8, 9, {9, 8, 7, 6, 5, 4, 3, 1}, true},
                    SOrderCase{"TenInEight", 8, 10, {10, 9, 8, 7, 6, 5, 4, 1}, true},
                    SOrderCase{"TopAtTheLastSlotAgain", 8, 15, {15, 14, 13, 12, 11, 10, 9, 1}, true},
                    SOrderCase{"SecondWrap", 8, 16, {16, 15, 14, 13, 12, 11, 10, 1}, true},
                    SOrderCase{"SmallestCapacity", 2, 5, {5, 1}, true},
                    SOrderCase{"LargestCapacity", 127, 130, LongRingOrder(), true}),
    [](const testing::TestParamInfo<SOrderCase>& info) { return std::string(info.param.name); });

// INT8 ends at 127, so values above the upper limit cannot be passed, and the list covers the
// lower side up to 1, just under the smallest accepted capacity.
TEST(KzMessageStack, CapacitiesOutsideTwoTo127AreRefused)
{
    for (INT8 capacity : {INT8(-128), INT8(-1), INT8(0), INT8(1)}) {
        CMessageStack* stack = CMessageStack::Create(capacity);
        EXPECT_EQ(stack, nullptr) << int(capacity);
        if (stack)
            stack->Release();
    }
}

// Past either end the walk hands out null and stays on the last slot it gave.
TEST(KzMessageStack, WalkEndsAreNullAndKeepTheCursor)
{
    SStack stack(8);
    // The pointer starts as a non-null value that is never dereferenced, so the null checks prove
    // that the call wrote its output.
    IKzMessage* message = reinterpret_cast<IKzMessage*>(&stack);
    EXPECT_EQ(stack->GetTop(&message), S_OK);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(stack->GetFirst(&message), S_OK);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(stack->GetPrevious(&message), S_OK);
    EXPECT_EQ(message, nullptr);

    // Ten messages in eight slots leave 1 in slot 0, 9 and 10 in slots 1 and 2, and 4 to 8 in
    // slots 3 to 7.
    PushCodes(stack.p, 1, 10);
    ASSERT_EQ(stack->GetFirst(&message), S_OK);
    EXPECT_EQ(message->GetCode(), 1);
    EXPECT_EQ(stack->GetPrevious(&message), S_OK);
    EXPECT_EQ(message, nullptr);
    // The failed step back left the cursor on slot 0, so the next message is the oldest one still
    // in the ring: 4 in slot 3, not 9 in slot 1.
    EXPECT_EQ(stack->GetNext(&message), S_OK);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetCode(), 4);

    ASSERT_EQ(stack->GetTop(&message), S_OK);
    EXPECT_EQ(message->GetCode(), 10);
    EXPECT_EQ(stack->GetNext(&message), S_OK);
    EXPECT_EQ(message, nullptr);
    // The cursor is still on 10 in slot 2 after the null, so one step back gives 9 in slot 1.
    EXPECT_EQ(stack->GetPrevious(&message), S_OK);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetCode(), 9);
}

TEST(KzMessageStack, NullPointersAreInvalidParameters)
{
    SStack stack(8);
    EXPECT_EQ(stack->GetFirst(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(stack->GetTop(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(stack->GetPrevious(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(stack->GetNext(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(stack->Push(nullptr, nullptr), KZ_E_INVALID_PARAMETER);
    // The refused push must not have taken a slot.
    EXPECT_EQ(stack->GetCount(), 0);
}

TEST(KzMessageStack, AnswersIUnknownOnly)
{
    SStack stack(8);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(stack->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // A remaining count of 1 shows that QueryInterface added a reference of its own and that the
    // creator's is still there for SStack to release.
    EXPECT_EQ(unknown->Release(), 1u);
    // Starts non-null so that the refused query is seen to clear the output.
    void* other = &stack;
    EXPECT_EQ(stack->QueryInterface(IID_IKzMessageManager, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

// A slot holds its own reference on the payload until it is written again, reset or
// destroyed; the message pushed keeps its own.
TEST(KzMessageStack, SlotsHoldTheirOwnPayloadReference)
{
    // The payload's count is followed through the test; the reference from creating it stays with
    // the test until the last line.
    TProbe<CKzLightUnknown>* payload = new TProbe<CKzLightUnknown>(nullptr);
    IUnknown* unknown = KzAsUnknown(payload);
    {
        SStack stack(2);
        {
            CKzMessage message(1, 7, 0x1234, unknown);
            ASSERT_EQ(stack->Push(&message, nullptr), S_OK);   // slot 0
            ASSERT_EQ(stack->Push(&message, nullptr), S_OK);   // slot 1
            // Four references: the test's, the message's and one for each of the two slots.
            EXPECT_EQ(payload->Count(), 4);
        }
        // The local message is gone and took its reference along; the test's and the two slots'
        // remain.
        EXPECT_EQ(payload->Count(), 3);
        IKzMessage* top = nullptr;
        ASSERT_EQ(stack->GetTop(&top), S_OK);
        IUnknown* handedOut = nullptr;
        ASSERT_EQ(top->GetPayload(&handedOut), S_OK);
        EXPECT_EQ(handedOut, unknown);
        // GetPayload hands out a counted reference; without this release the counts below would
        // all be one too high.
        handedOut->Release();

        PushCodes(stack.p, 1, 1);   // wraps onto slot 1; slot 0 keeps its payload
        EXPECT_EQ(payload->Count(), 2);
        ASSERT_EQ(stack->Reset(), S_OK);
        EXPECT_EQ(payload->Count(), 1);

        // After the reset this push goes to slot 0, so the count of 3 is the test's reference, the
        // message's and one slot's.
        CKzMessage again(1, 7, 0x1234, unknown);
        ASSERT_EQ(stack->Push(&again, nullptr), S_OK);
        EXPECT_EQ(payload->Count(), 3);
    }
    // Leaving the block destroyed the message and then the stack, which must have released the
    // payload still held in its slot.
    EXPECT_EQ(payload->Count(), 1);
    unknown->Release();
}

// The stored copy takes kind, interpretation and code from the message and the source
// position from the block, with the file name cut to 63 characters and the reserved
// fields cleared; a push without a block leaves no older position in the slot.
TEST(KzMessageStack, SlotsKeepTheMessageAndTheSourcePosition)
{
    SStack stack(2);
    SKzMessageDetails block;
    // Fills the size and the reserved fields with non-zero bytes, so the checks below can tell
    // that the stack sets them itself and does not copy them from the block.
    std::memset(&block, 0x5A, sizeof(block));
    block.dwModuleId = 8004;
    block.dwArea = 22;
    block.nLine = -3;
    std::memset(block.szSourceFile, 'f', sizeof(block.szSourceFile));   // no terminator
    CKzMessage first(1, -9, KZ_E_NOT_INITIALIZED, nullptr);
    ASSERT_EQ(stack->Push(&first, &block), S_OK);
    // The second push puts a source position into slot 1, the slot the later push without a block
    // reuses. With one push that slot would never have held a position, and the clearing would go
    // untested.
    ASSERT_EQ(stack->Push(&first, &block), S_OK);

    IKzMessage* top = nullptr;
    ASSERT_EQ(stack->GetTop(&top), S_OK);
    EXPECT_EQ(top->GetKind(), 1);
    EXPECT_EQ(top->GetInterpretation(), -9);
    EXPECT_EQ(top->GetCode(), KZ_E_NOT_INITIALIZED);
    SKzMessageDetails stored;
    ASSERT_EQ(top->GetDetails(&stored), &stored);
    EXPECT_EQ(stored.dwSize, 88u);
    EXPECT_EQ(stored.dwReserved1, 0u);
    EXPECT_EQ(stored.dwModuleId, 8004u);
    EXPECT_EQ(stored.dwArea, 22u);
    EXPECT_EQ(std::string(stored.szSourceFile), std::string(63, 'f'));
    EXPECT_EQ(stored.nLine, -3);
    EXPECT_EQ(stored.dwReserved2, 0u);

    CKzMessage plain(2, 0, 5, nullptr);
    ASSERT_EQ(stack->Push(&plain, nullptr), S_OK);   // wraps onto slot 1
    ASSERT_EQ(stack->GetTop(&top), S_OK);
    ASSERT_EQ(top->GetDetails(&stored), &stored);
    SKzMessageDetails cleared;
    std::memset(&cleared, 0, sizeof(cleared));
    cleared.dwSize = 88;
    // Comparing whole blocks also covers the bytes of the file name after its first character,
    // where the old run of 'f' could survive.
    EXPECT_EQ(std::memcmp(&stored, &cleared, sizeof(stored)), 0);
}

TEST(KzMessageStack, ResetEmptiesTheStackAndTheNextPushIsTheFirst)
{
    SStack stack(8);
    // Twelve messages wrap the ring, so the reset has to clear the wrapped state as well as the
    // slots.
    PushCodes(stack.p, 1, 12);
    ASSERT_EQ(stack->Reset(), S_OK);
    EXPECT_EQ(KzTestWalkFromTop(stack.p), KzTestCodes({}));
    EXPECT_EQ(stack->GetCount(), 0);
    EXPECT_FALSE(stack->HasWrapped());
    PushCodes(stack.p, 20, 29);
    // Message 20 takes slot 0 and 21 to 27 take slots 1 to 7; then 28 and 29 overwrite 21 and 22.
    // The gap between 23 and 20 shows that slot 0 is kept anew after a reset.
    EXPECT_EQ(KzTestWalkFromTop(stack.p), KzTestCodes({29, 28, 27, 26, 25, 24, 23, 20}));
}

// --- the log dump ---

class KzMessageStackDump : public CKzTestLogTest
{
protected:
    void SetUp() override
    {
        CKzTestLogTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // inspector without checking it.
        ASSERT_NE(Inspector(), nullptr);
    }

    static IKzLogManager* LogManager() { return CKzInternalManagerSingleton::s_IKzLogManager; }
};

TEST_F(KzMessageStackDump, LogsTheCountAndEveryMessageFromTheNewest)
{
    SStack stack(8);
    for (LONG code = 1; code <= 10; ++code) {
        CKzMessage message(code % 3, code * 10, code, nullptr);
        SKzMessageDetails block;
        std::memset(&block, 0, sizeof(block));
        const std::string file = "File" + std::to_string(code) + ".cpp";
        std::strcpy(block.szSourceFile, file.c_str());
        block.nLine = static_cast<INT>(100 + code);
        ASSERT_EQ(stack->Push(&message, &block), S_OK);
    }
    // Drops what was logged before, so that the records compared below come from the dump alone.
    Inspector()->ClearRecords();
    EXPECT_EQ(stack->DumpMessageContent(LogManager(), 77, 5), S_OK);

    const std::vector<SKzTestLogRecord> records = Records();
    // The number after "Message" counts down from the count less one to 0 and is not the slot: the
    // newest message is Message7 although it sits in slot 2.
    const std::vector<std::string> expected = {
        "********* Message Stack Dump -- #of messages: 8, Has overflown: 1 ***********",
        "Message7 -- File: File10.cpp, Line: 110, Severity: Non Fatal Error, Interpretation: 100, Code: 0x0000000a",
        "Message6 -- File: File9.cpp, Line: 109, Severity: Fatal Error, Interpretation: 90, Code: 0x00000009",
        "Message5 -- File: File8.cpp, Line: 108, Severity: Message, Interpretation: 80, Code: 0x00000008",
        "Message4 -- File: File7.cpp, Line: 107, Severity: Non Fatal Error, Interpretation: 70, Code: 0x00000007",
        "Message3 -- File: File6.cpp, Line: 106, Severity: Fatal Error, Interpretation: 60, Code: 0x00000006",
        "Message2 -- File: File5.cpp, Line: 105, Severity: Message, Interpretation: 50, Code: 0x00000005",
        "Message1 -- File: File4.cpp, Line: 104, Severity: Non Fatal Error, Interpretation: 40, Code: 0x00000004",
        "Message0 -- File: File1.cpp, Line: 101, Severity: Non Fatal Error, Interpretation: 10, Code: 0x00000001",
    };
    // Fatal, because the loop indexes both vectors with the same counter.
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const SKzTestLogRecord& r = records[i];
        EXPECT_EQ(r.text, expected[i]);
        EXPECT_EQ(r.line, i == 0 ? 256 : 283) << i;
        EXPECT_EQ(r.sourceFile, ".\\src\\MessageStack.cpp");
        EXPECT_EQ(r.function, "CMessageStack::DumpMessageContent");
        EXPECT_EQ(r.moduleId, 77u);
        EXPECT_EQ(r.area, 5u);
        EXPECT_EQ(r.category, 1u);
        EXPECT_EQ(r.level, 1u);
        EXPECT_EQ(r.reserved, 1u);
        EXPECT_TRUE(r.completed);
    }
}

TEST_F(KzMessageStackDump, AnEmptyStackLogsTheHeaderOnly)
{
    SStack stack(8);
    Inspector()->ClearRecords();
    EXPECT_EQ(stack->DumpMessageContent(LogManager(), 1, 1), S_OK);
    const std::vector<SKzTestLogRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "********* Message Stack Dump -- #of messages: 0, Has overflown: 0 ***********");
}

TEST_F(KzMessageStackDump, NothingIsLoggedWithoutAnEnabledLogManager)
{
    SStack stack(8);
    PushCodes(stack.p, 1, 3);
    Inspector()->ClearRecords();
    // A missing log manager is no error for the caller: the dump reports S_OK, as it does with
    // logging switched off.
    EXPECT_EQ(stack->DumpMessageContent(nullptr, 1, 1), S_OK);
    Inspector()->SetLogEnabled(0);
    EXPECT_EQ(stack->DumpMessageContent(LogManager(), 1, 1), S_OK);
    // Switches logging back on, since the test had turned it off at the shared log manager.
    Inspector()->SetLogEnabled(1);
    EXPECT_TRUE(Records().empty());
}

} // namespace
