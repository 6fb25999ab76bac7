// CKzHResult: every failure code given to it leaves one assertion line in the process's
// log manager; success codes and the cases without a usable log manager leave nothing.
// And the bounded formatters that write log texts.
#include <gtest/gtest.h>

#include <KzManagerSingleton.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <objbase.h>
#include <string>
#include <windows.h>

#include "KzHResult.h"
#include "KzLog.h"
#include "KzResultCodes.h"
#include "KzTestLog.h"
#include "KzTestProcess.h"

namespace {

// Builds and assigns CKzHResult holders, then compares both the stored code and the lines that a
// test log manager recorded. The fixtures range from a registry without a log manager, through a
// working one, to one that is disabled or refuses buffers, and the code must be kept in all of
// them. Tests with a log manager build on KzHResultLogging, whose SetUp stops them before the body
// if there is no inspector. The formatter tests at the end write into a guarded area and check
// text, terminator and answer.
struct SCodeCase
{
    const char* name;
    HRESULT code;
};

// The returned text becomes the last part of the test's name, so names must be unique within a
// suite and made of letters, digits or underscores.
std::string CodeCaseName(const testing::TestParamInfo<SCodeCase>& info)
{
    return info.param.name;
}

// --- without a log manager ---

const SCodeCase kAnyCodes[] = {
    {"Ok", S_OK},
    {"False", S_FALSE},
    {"Warning", KZ_W_NOT_SUPPORTED},
    {"Fail", KZ_E_FAIL},
    {"InvalidPointer", KZ_E_INVALID_POINTER},
};

// A private registry from which the log manager class was taken out.
class KzHResultWithoutLogManager : public CKzTestLogTest, public testing::WithParamInterface<SCodeCase>
{
};

TEST_P(KzHResultWithoutLogManager, StoresTheCodeAndLogsNothing)
{
    // Comes before the first holder, so that none is built while the class is still registered. If
    // the removal fails the test stops, as an empty log would then prove nothing.
    ASSERT_EQ(Registry().RemoveClass(CLSID_KzLogManager), S_OK);
    const HRESULT code = GetParam().code;
    CKzHResult constructed(code);
    CKzHResult assigned(S_OK);
    // Assignment is tried apart from construction because each has its own path to the check.
    // Starting from S_OK makes the assigned code the only one that could log.
    assigned = code;
    EXPECT_EQ(static_cast<HRESULT>(constructed), code);
    EXPECT_EQ(static_cast<HRESULT>(assigned), code);
    EXPECT_EQ(CKzInternalManagerSingleton::s_IKzLogManager, nullptr);
    EXPECT_EQ(Inspector(), nullptr);
}

// Success and failure codes share this list, since without a log manager both must behave alike.
INSTANTIATE_TEST_SUITE_P(Codes, KzHResultWithoutLogManager, testing::ValuesIn(kAnyCodes), CodeCaseName);

// The build's shared test registry has no log manager: code under test runs without one.
TEST(KzHResultInTheSharedRegistry, FindsNoLogManager)
{
    // The path comes from the environment of the test run; a run without KZ_REGISTRY fails here
    // and starts no child.
    const char* shared = std::getenv("KZ_REGISTRY");
    ASSERT_NE(shared, nullptr);
    // The child has its own static state, so a manager singleton already set up in this process
    // cannot affect the result.
    const SKzChildResult child = KzRunInChild(shared, [] {
        EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        CKzHResult hr(KZ_E_FAIL);
        EXPECT_EQ(static_cast<HRESULT>(hr), KZ_E_FAIL);
        // The manager itself must exist, so that the null log manager checked next is not merely
        // the result of a missing manager.
        EXPECT_NE(CKzInternalManagerSingleton::GetInstance(), nullptr);
        EXPECT_EQ(CKzInternalManagerSingleton::s_IKzLogManager, nullptr);
        // Stands before CoUninitialize because COM interfaces must be let go while COM is still
        // initialised.
        CKzManagerSingletonDestroyer::UnRegisterDestruction();
        CoUninitialize();
        // Expectations that fail inside the lambda count in the child, so they reach the parent
        // through the exit code.
        return KzChildFailures();
    });
    // Checked apart from the exit code so that a child that hung is told from one whose
    // expectations failed.
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0);
}

// --- with the capturing log manager ---

class KzHResultLogging : public CKzTestLogTest
{
protected:
    void SetUp() override
    {
        CKzTestLogTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests
        // below use Inspector() without a null check.
        ASSERT_NE(Inspector(), nullptr) << "the capturing log manager was not created";
    }
};

class KzHResultSuccess : public KzHResultLogging, public testing::WithParamInterface<SCodeCase>
{
};

TEST_P(KzHResultSuccess, LogsNothingWhenConstructedOrAssigned)
{
    const HRESULT code = GetParam().code;
    CKzHResult constructed(code);
    CKzHResult assigned(S_OK);
    assigned = code;
    // Covers assignment from another holder, which must stay as silent as assignment from a plain
    // code.
    assigned = constructed;
    EXPECT_EQ(static_cast<HRESULT>(constructed), code);
    EXPECT_EQ(static_cast<HRESULT>(assigned), code);
    EXPECT_TRUE(Records().empty());
}

// Success here means not negative rather than equal to S_OK, so nonzero codes such as S_FALSE
// belong in the list.
INSTANTIATE_TEST_SUITE_P(Codes, KzHResultSuccess,
                         testing::Values(SCodeCase{"Ok", S_OK}, SCodeCase{"False", S_FALSE},
                                         SCodeCase{"Warning", KZ_W_NOT_SUPPORTED},
                                         SCodeCase{"Notification", KZ_M_EC_COMPLETE}),
                         CodeCaseName);

TEST_F(KzHResultLogging, AFailureLeavesOneCompletedAssertionLine)
{
    CKzHResult hr(KZ_E_FAIL);
    EXPECT_EQ(static_cast<HRESULT>(hr), KZ_E_FAIL);
    const std::vector<SKzTestLogRecord> records = Records();
    // Fatal, because records[0] below needs an entry to exist.
    ASSERT_EQ(records.size(), 1u);
    const SKzTestLogRecord& record = records[0];
    EXPECT_EQ(record.moduleId, 8004u);
    EXPECT_EQ(record.area, 1u);
    EXPECT_EQ(record.category, 4u);
    EXPECT_EQ(record.level, 1u);
    // The source place is that of the holder's own assertion code, not of this test. File, line
    // and function are compared as fixed values, so a change to what the holder reports must be
    // repeated here.
    EXPECT_EQ(record.sourceFile, ".\\src\\kzHResult");
    EXPECT_EQ(record.line, 301);
    EXPECT_EQ(record.function, "CKzHResult::_AssertWithFilenameAndLineIfPossible");
    EXPECT_EQ(record.reserved, 1u);
    EXPECT_TRUE(record.wide);
    EXPECT_EQ(record.text, "[ASSERT] --> hr = KZ_E_FAIL: Generic error.");
    EXPECT_TRUE(record.completed);
}

struct STextCase
{
    const char* name;
    HRESULT code;
    bool cut;   // the whole line would be longer than the area
};

class KzHResultText : public KzHResultLogging, public testing::WithParamInterface<STextCase>
{
};

// The line carries the code's table text, cut at 127 wide characters.
TEST_P(KzHResultText, IsTheTableTextOfTheCode)
{
    const HRESULT code = GetParam().code;
    // The prefix takes 18 characters, which leaves 109 of the 127 for the table text. substr
    // counts UTF-8 bytes while the limit counts wide characters; the two agree as long as the text
    // is plain ASCII.
    const std::string expected =
        ("[ASSERT] --> hr = " + KzUtf16ToUtf8(KzGetResultText(code))).substr(0, KZ_LOG_TEXT_WCHARS);
    CKzHResult hr(code);
    const std::vector<SKzTestLogRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, expected);
    // A line is taken as cut when it fills the limit exactly, so a row marked false must produce
    // fewer than 127 characters.
    EXPECT_EQ(records[0].text.size() == KZ_LOG_TEXT_WCHARS, GetParam().cut);
    EXPECT_TRUE(records[0].completed);
}

INSTANTIATE_TEST_SUITE_P(Codes, KzHResultText,
                         testing::Values(STextCase{"SystemCode", KZ_E_INVALID_POINTER, false},
                                         STextCase{"CodeWithoutRow", E_FAIL, false},
                                         STextCase{"KernelStatus", kKzkStatusIONotSupported, false},
                                         STextCase{"TextLongerThanTheArea", KZ_E_SYNCHRO_ACCESS_NOT_ENABLED, true}),
                         [](const testing::TestParamInfo<STextCase>& info) { return std::string(info.param.name); });

struct SSilentCase
{
    const char* name;
    // Puts the log manager into the state under test, through the inspector.
    std::function<void(IKzTestLogInspector*)> arrange;
};

void PrintTo(const SSilentCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzHResultSilentLogManager : public KzHResultLogging, public testing::WithParamInterface<SSilentCase>
{
};

TEST_P(KzHResultSilentLogManager, StoresTheFailureAndLogsNothing)
{
    // Must run before the first holder is built, since construction with a failure code already
    // tries to log.
    GetParam().arrange(Inspector());
    CKzHResult constructed(KZ_E_FAIL);
    CKzHResult assigned(S_OK);
    assigned = KZ_E_INVALID_POINTER;
    // The code has to survive even when its line cannot be written: logging is a side effect and
    // must not change the value.
    EXPECT_EQ(static_cast<HRESULT>(constructed), KZ_E_FAIL);
    EXPECT_EQ(static_cast<HRESULT>(assigned), KZ_E_INVALID_POINTER);
    EXPECT_TRUE(Records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KzHResultSilentLogManager,
    testing::Values(SSilentCase{"Disabled", [](IKzTestLogInspector* i) { i->SetLogEnabled(0); }},
                    // Only the value 1 enables.
                    SSilentCase{"EnableByteNotOne", [](IKzTestLogInspector* i) { i->SetLogEnabled(2); }},
                    SSilentCase{"BufferRefused", [](IKzTestLogInspector* i) { i->SetRefuseBuffers(TRUE); }}),
    [](const testing::TestParamInfo<SSilentCase>& info) { return std::string(info.param.name); });

// Each run ends with KZ_E_INVALID_POINTER in its holder, because the test compares every result
// and every line with that one code.
struct SAssignCase
{
    const char* name;
    std::function<HRESULT()> run;   // the holder's value at the end
    size_t lines;                   // assertion lines written by run
};

void PrintTo(const SAssignCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzHResultAssignment : public KzHResultLogging, public testing::WithParamInterface<SAssignCase>
{
};

TEST_P(KzHResultAssignment, LogsEachFailureStored)
{
    const SAssignCase& c = GetParam();
    // Runs before the records are fetched; the holders are local to run and are gone by then.
    EXPECT_EQ(c.run(), KZ_E_INVALID_POINTER);
    const std::vector<SKzTestLogRecord> records = Records();
    // For a row that expects no lines the loop below does nothing, so this count is its whole
    // check.
    ASSERT_EQ(records.size(), c.lines);
    for (const SKzTestLogRecord& record : records) {
        EXPECT_EQ(record.text, "[ASSERT] --> hr = KZ_E_INVALID_POINTER: One of the method parameter is a uninitialized "
                               "pointer.");
        EXPECT_TRUE(record.completed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KzHResultAssignment,
    testing::Values(SAssignCase{"FailureCode",
                                [] {
                                    // S_OK logs nothing, so the single expected line comes from
                                    // the assignment.
                                    CKzHResult hr(S_OK);
                                    hr = KZ_E_INVALID_POINTER;
                                    return static_cast<HRESULT>(hr);
                                },
                                1},
                    SAssignCase{"HolderOfAFailure",
                                [] {
                                    // The first line is written here and the second when the
                                    // holder is assigned below.
                                    const CKzHResult failure(KZ_E_INVALID_POINTER);
                                    CKzHResult hr(S_OK);
                                    hr = failure;
                                    return static_cast<HRESULT>(hr);
                                },
                                2},
                    SAssignCase{"SameFailureTwice",
                                [] {
                                    CKzHResult hr(KZ_E_INVALID_POINTER);
                                    // The stored value does not change, yet a second line is
                                    // expected: the check looks at the incoming code and does not
                                    // compare it with the old one.
                                    hr = KZ_E_INVALID_POINTER;
                                    return static_cast<HRESULT>(hr);
                                },
                                2},
                    // A copy is made without assigning: only the original logs.
                    SAssignCase{"CopyConstruction",
                                [] {
                                    const CKzHResult failure(KZ_E_INVALID_POINTER);
                                    CKzHResult copy(failure);
                                    return static_cast<HRESULT>(copy);
                                },
                                1},
                    // Through the reference accessor the code is written without the check.
                    SAssignCase{"WriteThroughTheAccessor",
                                [] {
                                    CKzHResult hr(S_OK);
                                    // The cast yields a reference to the stored code, so this is a
                                    // plain HRESULT write that bypasses the holder's assignment
                                    // operator.
                                    static_cast<HRESULT&>(hr) = KZ_E_INVALID_POINTER;
                                    return static_cast<HRESULT>(hr);
                                },
                                0}),
    [](const testing::TestParamInfo<SAssignCase>& info) { return std::string(info.param.name); });

TEST_F(KzHResultLogging, ASuccessAfterAFailureReplacesItSilently)
{
    CKzHResult hr(KZ_E_FAIL);
    // Drops the line left by the construction, so that whatever Records() holds afterwards comes
    // from the assignment.
    Inspector()->ClearRecords();
    hr = S_OK;
    EXPECT_EQ(static_cast<HRESULT>(hr), S_OK);
    EXPECT_TRUE(Records().empty());
}

// --- the bounded formatters ---

struct SFormatCase
{
    const char* name;
    size_t length;   // characters the text would have
    // The full length if the text fits, or -1 if it was cut.
    int result;      // the formatter's answer
};

std::string FormatCaseName(const testing::TestParamInfo<SFormatCase>& info)
{
    return info.param.name;
}

// A text area with a guard behind it, filled with a pattern that no text contains.
struct SArea
{
    BYTE text[KZ_LOG_TEXT_BYTES];
    // Follows the text directly, as byte arrays need no padding between them, so the first byte
    // written past the area lands here.
    BYTE guard[16];
    // Fills both arrays in one go. This works because the struct holds nothing but bytes; a member
    // with its own constructor or a virtual function would be overwritten.
    SArea() { std::memset(this, 0xA5, sizeof *this); }
    bool GuardUntouched() const
    {
        for (BYTE b : guard)
            if (b != 0xA5)
                return false;
        return true;
    }
};

class KzFormatLogTextNarrow : public testing::TestWithParam<SFormatCase>
{
};

TEST_P(KzFormatLogTextNarrow, WritesAtMost255CharactersAndATerminator)
{
    const SFormatCase& c = GetParam();
    const std::string text(c.length, 'n');
    SArea area;
    char* buffer = reinterpret_cast<char*>(area.text);
    // A text of 255 characters answers 255. One of 256 answers -1 but still leaves its first 255
    // characters in the buffer.
    EXPECT_EQ(KzFormatLogText(buffer, "%s", text.c_str()), c.result);
    const size_t kept = std::min<size_t>(c.length, KZ_LOG_TEXT_CHARS);
    EXPECT_EQ(std::string(buffer), text.substr(0, kept));
    // Checked at the last place whatever the length. The area was filled with 0xA5, so even for an
    // empty text the formatter itself must have written this zero.
    EXPECT_EQ(area.text[KZ_LOG_TEXT_CHARS], 0);
    EXPECT_TRUE(area.GuardUntouched());
}

INSTANTIATE_TEST_SUITE_P(Lengths, KzFormatLogTextNarrow,
                         testing::Values(SFormatCase{"Empty", 0, 0}, SFormatCase{"Short", 12, 12},
                                         SFormatCase{"OneBelowTheLimit", 254, 254},
                                         SFormatCase{"AtTheLimit", 255, 255}, SFormatCase{"OneOver", 256, -1},
                                         SFormatCase{"FarOver", 1000, -1}),
                         FormatCaseName);

class KzFormatLogTextWide : public testing::TestWithParam<SFormatCase>
{
};

TEST_P(KzFormatLogTextWide, WritesAtMost127CharactersAndATerminator)
{
    const SFormatCase& c = GetParam();
    // The u literals keep the text in 16-bit units even where wchar_t is 32 bits wide.
    const std::u16string text(c.length, u'w');
    SArea area;
    WCHAR* buffer = reinterpret_cast<WCHAR*>(area.text);
    // In a wide format %s takes a wide string.
    EXPECT_EQ(KzFormatLogTextW(buffer, u"%s", text.c_str()), c.result);
    // The same area holds half as many wide characters: 127 and a terminator, so a text of 128 is
    // already cut.
    const size_t kept = std::min<size_t>(c.length, KZ_LOG_TEXT_WCHARS);
    EXPECT_EQ(std::u16string(buffer), text.substr(0, kept));
    // Index 127 covers bytes 254 and 255 of the area, so both halves of the terminator must have
    // replaced the pattern.
    EXPECT_EQ(buffer[KZ_LOG_TEXT_WCHARS], u'\0');
    EXPECT_TRUE(area.GuardUntouched());
}

INSTANTIATE_TEST_SUITE_P(Lengths, KzFormatLogTextWide,
                         testing::Values(SFormatCase{"Empty", 0, 0}, SFormatCase{"Short", 12, 12},
                                         SFormatCase{"OneBelowTheLimit", 126, 126},
                                         SFormatCase{"AtTheLimit", 127, 127}, SFormatCase{"OneOver", 128, -1},
                                         SFormatCase{"FarOver", 1000, -1}),
                         FormatCaseName);

} // namespace
