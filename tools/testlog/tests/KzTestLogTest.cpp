// The capturing log manager as a log call site and a test meet it: the layout of its
// records, the narrow and wide texts, the switches and the store that every instance of
// the module shares.
#include <gtest/gtest.h>

#include <KzManagerSingleton.h>
#include <cstring>
#include <objbase.h>
#include <string>
#include <windows.h>

#include "KzLog.h"
#include "KzTestLog.h"

namespace {

// Gives the tests the singletons' log manager, a standard buffer request and a way to make a
// second instance.
class KzTestLogManager : public CKzTestLogTest
{
protected:
    // Inspector() builds the singletons, which the tests need before they use LogManager(). A
    // fatal failure here keeps the test body from running on a null log manager.
    void SetUp() override
    {
        CKzTestLogTest::SetUp();
        ASSERT_NE(Inspector(), nullptr);
    }

    // Reads the static pointer without building anything, so it relies on the Inspector() call in
    // SetUp.
    static IKzLogManager* LogManager() { return CKzInternalManagerSingleton::s_IKzLogManager; }

    // The leading numbers all differ, so arguments stored in the wrong field would show. The
    // result is null while buffers are refused.
    static BYTE* Buffer()
    {
        return static_cast<BYTE*>(LogManager()->GetLogBuffer(7, 2, 8, KZ_LOG_LEVEL_DETAILED, ".\\src\\Probe.cpp", 42,
                                                             "CProbe::Run", 1));
    }

    // A second log manager of the module, outside the singletons (as the message manager
    // makes its own).
    static IKzLogManager* CreateSecond()
    {
        // Starts as null so that a failed creation reaches the caller's ASSERT_NE as null. The
        // caller owns the reference and must release it.
        IKzLogManager* second = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_KzLogManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzLogManager,
                                   reinterpret_cast<void**>(&second)),
                  S_OK);
        return second;
    }
};

TEST_F(KzTestLogManager, KeepsTheArgumentsOfEachBuffer)
{
    ASSERT_NE(Buffer(), nullptr);
    const std::vector<SKzTestLogRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const SKzTestLogRecord& r = records[0];
    // Serials count from the loading of the module, so 1 holds only if no other log manager was
    // made before in that load.
    EXPECT_EQ(r.instance, 1u);
    EXPECT_EQ(r.moduleId, 7u);
    EXPECT_EQ(r.area, 2u);
    EXPECT_EQ(r.category, 8u);
    // Written as a number, which also pins the value of KZ_LOG_LEVEL_DETAILED.
    EXPECT_EQ(r.level, 5u);
    EXPECT_EQ(r.sourceFile, ".\\src\\Probe.cpp");
    EXPECT_EQ(r.line, 42);
    EXPECT_EQ(r.function, "CProbe::Run");
    EXPECT_EQ(r.reserved, 1u);
    // Nothing was written into the area, so it still shows the zeros it was handed out with.
    EXPECT_EQ(r.text, "");
    EXPECT_FALSE(r.completed);
}

TEST_F(KzTestLogManager, NullTextArgumentsReadAsEmpty)
{
    // The buffer must still be given; only the two texts fall back to empty.
    ASSERT_NE(LogManager()->GetLogBuffer(1, 1, 1, 1, nullptr, 0, nullptr, 1), nullptr);
    const std::vector<SKzTestLogRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sourceFile, "");
    EXPECT_EQ(records[0].function, "");
}

TEST_F(KzTestLogManager, TheCompletionWordLies192BytesBeforeTheText)
{
    BYTE* text = Buffer();
    ASSERT_NE(text, nullptr);
    // Starts at 1, so the zero expected below can only come from the slot.
    DWORD word = 1;
    std::memcpy(&word, text - KZ_LOG_COMPLETION_OFFSET, sizeof word);
    EXPECT_EQ(word, 0u);
    // Goes through the helper that real call sites use, so helper and inspector must agree on the
    // word's place and value.
    KzCompleteLogRecord(text);
    EXPECT_TRUE(Records()[0].completed);
    // The whole area is writable.
    std::memset(text, 'z', KZ_LOG_TEXT_BYTES);
    // All 256 bytes are set and no terminator is left, so this also checks that reading stops at
    // the end of the area. The second byte is not zero, hence a narrow text.
    EXPECT_EQ(Records()[0].text, std::string(KZ_LOG_TEXT_BYTES, 'z'));
}

// One text to write and what the inspector should make of it.
struct STextCase
{
    const char* name;
    std::u16string wideText;   // written as wide text when not empty
    std::string narrowText;    // written as narrow text otherwise
    // The kind the inspector reports, which for the ambiguous texts is not the kind that was
    // written.
    bool wide;
    std::string read;
};

// Found by GoogleTest through the argument's type; failures then show the case name instead of the
// raw bytes of the struct.
void PrintTo(const STextCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzTestLogText : public KzTestLogManager, public testing::WithParamInterface<STextCase>
{
};

TEST_P(KzTestLogText, ReadsBackByTheSecondByteRule)
{
    const STextCase& c = GetParam();
    // An empty wideText selects the narrow call, so an empty wide text cannot be tested this way.
    // The text is passed as an argument to a fixed format, so a percent sign in it would not be
    // read as one.
    if (!c.wideText.empty())
        KzLogTextW(1, 1, 1, 1, "", 0, "", u"%s", c.wideText.c_str());
    else
        KzLogText(1, 1, 1, 1, "", 0, "", "%s", c.narrowText.c_str());
    const std::vector<SKzTestLogRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].wide, c.wide);
    EXPECT_EQ(records[0].text, c.read);
    EXPECT_TRUE(records[0].completed);
}

// In memory U+4E2D is the bytes 2D 4E, which read as the narrow text "-N", while U+00E9 is E9 00
// and stays wide. The one-character "x" is 78 followed by a zero, and so reads as wide. The long
// texts of 300 characters are cut to leave room for a terminator: 255 of 256 bytes, or 127 of 128
// wide characters. The last argument turns the name into part of the test's name, so names must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Texts, KzTestLogText,
    testing::Values(STextCase{"Narrow", u"", "narrow text", false, "narrow text"},
                    STextCase{"NarrowUtf8", u"", "d\xC3\xA9j\xC3\xA0", false, "d\xC3\xA9j\xC3\xA0"},
                    STextCase{"Wide", u"wide text", "", true, "wide text"},
                    STextCase{"WideLatin", u"\u00E9t\u00E9", "", true, "\xC3\xA9t\xC3\xA9"},
                    // The documented ambiguities: the text is right, the kind is not.
                    STextCase{"NarrowOfOneCharacter", u"", "x", true, "x"},
                    STextCase{"WideBeyondLatin", u"\u4E2D", "", false, "-N"},
                    STextCase{"LongestNarrow", u"", std::string(300, 'n'), false, std::string(255, 'n')},
                    STextCase{"LongestWide", std::u16string(300, u'w'), "", true, std::string(127, 'w')}),
    [](const testing::TestParamInfo<STextCase>& info) { return std::string(info.param.name); });

TEST_F(KzTestLogManager, SwitchesReachEveryInstanceLiveOrLater)
{
    IKzLogManager* first = LogManager();
    EXPECT_EQ(KzLogManagerEnableByte(first), 1);
    EXPECT_EQ(KzLogManagerThreadNameByte(first), 0);
    // Changed through the inspector and checked on the object's own bytes, which is where call
    // sites look.
    Inspector()->SetLogEnabled(0);
    Inspector()->SetBaseThreadNamesOnly(1);
    EXPECT_EQ(KzLogManagerEnableByte(first), 0);
    EXPECT_EQ(KzLogManagerThreadNameByte(first), 1);
    EXPECT_FALSE(first->IsLogEnabled(1, 1, 1, 1));

    // Made after the switches changed, so it must receive their current values when it attaches
    // rather than the defaults.
    IKzLogManager* second = CreateSecond();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(KzLogManagerEnableByte(second), 0);
    EXPECT_EQ(KzLogManagerThreadNameByte(second), 1);
    // The other direction: the second object is already live and is reached through the first
    // one's inspector.
    Inspector()->SetLogEnabled(1);
    EXPECT_EQ(KzLogManagerEnableByte(second), 1);
    EXPECT_TRUE(second->IsLogEnabled(1, 1, 1, 1));
    second->Release();
}

TEST_F(KzTestLogManager, EveryInstanceWritesIntoTheOneStore)
{
    IKzLogManager* second = CreateSecond();
    ASSERT_NE(second, nullptr);
    IKzTestLogInspector* secondInspector = nullptr;
    // Adds a reference of its own, so both pointers are released at the end.
    ASSERT_EQ(second->QueryInterface(IID_IKzTestLogInspector, reinterpret_cast<void**>(&secondInspector)), S_OK);
    EXPECT_EQ(secondInspector->GetInstanceSerial(), 2u);
    // Made outside the singletons: nobody initialised it.
    EXPECT_EQ(secondInspector->GetInitializeCount(), 0u);
    // The singletons initialise their log manager once; the count is kept per object and not in
    // the store.
    EXPECT_EQ(Inspector()->GetInitializeCount(), 1u);

    // One line from each object, the singletons' first, so the order of the records shows the
    // order of the requests.
    ASSERT_NE(Buffer(), nullptr);
    ASSERT_NE(second->GetLogBuffer(9, 1, 1, 1, "", 0, "", 1), nullptr);
    const std::vector<SKzTestLogRecord> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].instance, 1u);
    EXPECT_EQ(records[1].instance, 2u);
    EXPECT_EQ(records[1].moduleId, 9u);
    // The second object's inspector counts both lines, though only one was its own.
    EXPECT_EQ(secondInspector->GetRecordCount(), 2u);
    secondInspector->Release();
    second->Release();
}

TEST_F(KzTestLogManager, RefusedBuffersKeepNothing)
{
    Inspector()->SetRefuseBuffers(TRUE);
    EXPECT_EQ(Buffer(), nullptr);
    EXPECT_TRUE(Records().empty());
    Inspector()->SetRefuseBuffers(FALSE);
    // Refusal affects only requests made while it is on. The refused request left no entry behind,
    // so the count below is 1 and not 2.
    EXPECT_NE(Buffer(), nullptr);
    EXPECT_EQ(Records().size(), 1u);
}

TEST_F(KzTestLogManager, ClearedAreasStayWritable)
{
    // The pointer is kept across the clear, as a thread in the middle of a line would do.
    BYTE* text = Buffer();
    ASSERT_NE(text, nullptr);
    Inspector()->ClearRecords();
    EXPECT_EQ(Inspector()->GetRecordCount(), 0u);
    // A line being written while the records are cleared lands in memory that still exists.
    std::memset(text, 'a', KZ_LOG_TEXT_BYTES);
    KzCompleteLogRecord(text);
    // Completing a cleared line does not bring it back.
    EXPECT_TRUE(Records().empty());
    // The next line gets an entry of its own and becomes the only visible one.
    ASSERT_NE(Buffer(), nullptr);
    EXPECT_EQ(Records().size(), 1u);
}

TEST_F(KzTestLogManager, GetRecordRefusesBadArguments)
{
    ASSERT_NE(Buffer(), nullptr);
    SKzTestLogRecord record;
    EXPECT_EQ(Inspector()->GetRecord(0, nullptr), E_POINTER);
    // With one record, index 1 is the first beyond the end.
    EXPECT_EQ(Inspector()->GetRecord(1, &record), E_INVALIDARG);
    // The largest index is refused by comparison with the count before it is added to anything, so
    // it cannot wrap round to a valid entry.
    EXPECT_EQ(Inspector()->GetRecord(0xFFFFFFFF, &record), E_INVALIDARG);
    EXPECT_EQ(Inspector()->GetRecord(0, &record), S_OK);
}

TEST_F(KzTestLogManager, TraceValuesAreTheProcessAndThread)
{
    DWORD first = 0;
    DWORD second = 0;
    LogManager()->GetTraceValues(&first, &second);
    EXPECT_EQ(first, GetCurrentProcessId());
    EXPECT_EQ(second, GetCurrentThreadId());
    // Has no result to check; it passes by returning, since null pointers are skipped.
    LogManager()->GetTraceValues(nullptr, nullptr);
}

} // namespace
