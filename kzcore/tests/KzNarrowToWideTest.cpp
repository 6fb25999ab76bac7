// Narrow-to-wide conversion in a UTF-8 locale and in the C locale: plain, accented and
// supplementary characters, the empty text, an embedded null, and unconvertible bytes.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "KzNarrowToWide.h"

namespace {

// Sets LC_CTYPE for one test and puts the previous locale back.
class CLocaleScope
{
public:
    explicit CLocaleScope(const char* name) : m_previous(std::setlocale(LC_CTYPE, nullptr))
    {
        m_set = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CLocaleScope() { std::setlocale(LC_CTYPE, m_previous.c_str()); }
    bool IsSet() const { return m_set; }

private:
    std::string m_previous;
    bool m_set = false;
};

struct SConversionCase
{
    const char* name;
    std::string narrow;
    std::u16string wide;
};

void PrintTo(const SConversionCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzNarrowToWideUtf8 : public testing::TestWithParam<SConversionCase>
{
};

TEST_P(KzNarrowToWideUtf8, Converts)
{
    CLocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.IsSet());
    EXPECT_EQ(KzNarrowToWide(GetParam().narrow), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KzNarrowToWideUtf8,
    testing::Values(SConversionCase{"Plain", "bad slice header", u"bad slice header"},
                    SConversionCase{"Empty", "", u""},
                    SConversionCase{"Accented", "d\xC3\xA9" "faut", u"d\u00E9faut"},
                    SConversionCase{"Supplementary", "a\xF0\x9F\x98\x80" "b", u"a\U0001F600b"},
                    SConversionCase{"StopsAtNull", std::string("ab\0cd", 5), u"ab"},
                    SConversionCase{"InvalidByteGivesEmpty", "ab\xFF" "cd", u""},
                    SConversionCase{"TruncatedSequenceGivesEmpty", "ab\xC3", u""}),
    [](const testing::TestParamInfo<SConversionCase>& info) { return info.param.name; });

TEST(KzNarrowToWide, CLocaleTakesAsciiAndRefusesHighBytes)
{
    CLocaleScope locale("C");
    ASSERT_TRUE(locale.IsSet());
    EXPECT_EQ(KzNarrowToWide("error 42"), u"error 42");
    // glibc's C locale converts bytes above 0x7F as invalid.
    EXPECT_EQ(KzNarrowToWide("\xE9"), u"");
}

}  // namespace
