// Debug managers and sections: registration, the line format and its limits.
#include <cstring>
#include <string>
#include <new>

#include "KzkDebug.h"
#include "KzkTestMachine.h"

namespace {

// Every comparison in these tests is against the whole log, so the fixture empties it after
// booting; lines logged during start-up would otherwise break the exact matches.
class DebugTest : public CKzkMachineTest {
protected:
    void SetUp() override
    {
        CKzkMachineTest::SetUp();
        Boot();
        KzWdmDebugLogClear();
    }
};

struct SLineCase {
    ULONG prefixMask;
    const char* expected;
};

class DebugLineTest : public DebugTest, public testing::WithParamInterface<SLineCase> {};

TEST_P(DebugLineTest, PrefixMaskShapesTheLine)
{
    // The section is declared after its manager and so is destroyed first. The other way round,
    // the manager would log a warning for the section still registered.
    CKzkDebugManager manager("Mgr", 7, GetParam().prefixMask, 0);
    CKzkKernelDebugSection section(&manager, "Sect");
    section.Print(1, "value %d", 42);
    EXPECT_EQ(KzWdmDebugLogText(), GetParam().expected);
}

// Bit 0 adds the manager's name, bit 1 the section's and bit 2 the "I:" figure, while 0x20 gives
// the bar alone. Mask 3 is 1 + 2, so both names appear, each padded to ten characters.
INSTANTIATE_TEST_SUITE_P(Cases, DebugLineTest,
                         testing::Values(SLineCase{0, "value 42\n"}, SLineCase{0x20, "| value 42\n"},
                                         SLineCase{1, "M:Mgr        | value 42\n"},
                                         SLineCase{3, "M:Mgr        S:Sect       | value 42\n"},
                                         SLineCase{4, "I: 1 | value 42\n"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(DebugTest, LinesPrintedUnderASpinLockShowTheDispatchLevel)
{
    // The "I:" figure is not the first argument of Print: that is 1 here as in the mask test, yet
    // the lock turns the figure into 2.
    CKzkDebugManager manager("Mgr", 7, 4, 0);
    CKzkKernelDebugSection section(&manager, "Sect");
    CKzkLock lock(keKzkLockSpin);
    {
        CKzkLockGuard guard(lock);
        section.Print(1, "locked");
    }
    EXPECT_EQ(KzWdmDebugLogText(), "I: 2 | locked\n");
}

TEST_F(DebugTest, MaskedLevelsAndAnOutputSelectorPrintNothing)
{
    // Levels are tested as bits: level 1 against mask 2 gives 0, so the first line is dropped.
    CKzkDebugManager manager("Mgr", 2, 3, 0);
    CKzkKernelDebugSection section(&manager, "Sect");
    section.Print(1, "masked");
    // Mask 7 lets level 1 through again, which leaves the output selector as the only thing that
    // can hold back the second line.
    section.m_levelMask = 7;
    section.m_output = 1;
    section.Print(1, "elsewhere");
    EXPECT_EQ(KzWdmDebugLogText(), "");
}

TEST_F(DebugTest, MessageIsCutAt120AndTheLineAt171)
{
    CKzkDebugManager manager("Mgr", 7, 0, 0);
    CKzkKernelDebugSection section(&manager, "Sect");
    std::string longText(200, 'x');
    section.Print(1, "%s", longText.c_str());
    EXPECT_EQ(KzWdmDebugLogText(), std::string(120, 'x') + "\n");
    KzWdmDebugLogClear();
    // Output cuts the whole line, newline included: 200 characters become 171 with no line end,
    // whereas Print cuts the message to 120 and still ends the line.
    section.Output(1, longText.c_str());
    EXPECT_EQ(KzWdmDebugLogText(), std::string(171, 'x'));
}

TEST_F(DebugTest, PercentSignsPrintAsThemselves)
{
    CKzkDebugManager manager("Mgr", 7, 0, 0);
    CKzkKernelDebugSection section(&manager, "Sect");
    // Output must take its text literally. Treated as a format, "%s" and "%n" would fetch
    // arguments that were never passed.
    section.Output(1, "100% %s %n");
    EXPECT_EQ(KzWdmDebugLogText(), "100% %s %n\n");
}

TEST_F(DebugTest, SecondSectionOfTheSameNameStaysUnregistered)
{
    CKzkDebugManager manager("Mgr", 5, 1, 0);
    CKzkKernelDebugSection first(&manager, "Same");
    {
        CKzkKernelDebugSection second(&manager, "Same");
        EXPECT_FALSE(second.IsRegistered());
        EXPECT_EQ(second.m_levelMask, 7u); // its own defaults, not the manager's
        EXPECT_EQ(manager.SectionCount(), 1u);
    }
    // The refused section has been destroyed by now, and that must not remove the entry its
    // namesake holds.
    EXPECT_TRUE(first.IsRegistered());
    EXPECT_EQ(first.m_levelMask, 5u);
    EXPECT_EQ(manager.SectionCount(), 1u);
}

TEST_F(DebugTest, ManagerDeletedWithSectionsWarnsOncePerSection)
{
    // The manager lives on the heap so that it can go before the two sections, which last until
    // the end of the test.
    auto* manager = new CKzkDebugManager("Mgr", 7, 0, 0);
    CKzkKernelDebugSection a(manager, "A");
    CKzkKernelDebugSection b(manager, "B");
    delete manager;
    std::string log = KzWdmDebugLogText();
    EXPECT_EQ(log, "This debug section has not been released!!!\nThis debug section has not been released!!!\n");
    // The sections outlive their manager without reaching it again.
    EXPECT_FALSE(a.IsRegistered());
    EXPECT_FALSE(b.IsRegistered());
}

TEST_F(DebugTest, ManagerNamesAreCutAtTenCharacters)
{
    CKzkDebugManager manager("ABCDEFGHIJKLMN", 7, 1, 0);
    EXPECT_STREQ(manager.Name(), "ABCDEFGHIJ");
    manager.SetName("Short");
    EXPECT_STREQ(manager.Name(), "Short");
}

} // namespace
