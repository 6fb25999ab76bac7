/*
 * Runs SplitCommandLine over a table of command lines and compares each result with the exact
 * argument list expected.
 */
#include <gtest/gtest.h>

#include "objects/command_line.h"

namespace {

using kzwin::objects::SplitCommandLine;
using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByTheWindowsRules)
{
    struct Case {
        const char* line;
        Args args;
    };
    // With the C++ escapes removed, the three-backslash row reads p a\\\"b: the first two
    // backslashes give one, the third makes the quote literal, so the argument is a\"b. An empty
    // line gives no arguments.
    const Case cases[] = {
        {"prog", {"prog"}},
        {"  prog   a  b ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\p.exe\" x", {"C:\\Program Files\\p.exe", "x"}},
        {"C:\\dir\\p.exe \\a\\b", {"C:\\dir\\p.exe", "\\a\\b"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\"b", {"p", "a\"b"}},              // 1 backslash + quote: literal quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},      // 2 backslashes + quote: one backslash, quoting
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},        // 3 backslashes + quote
        {"p \"\"", {"p", ""}},                    // empty argument
        {"p \"a\"\"b\"", {"p", "a\"b"}},          // doubled quote inside quotes
        {"p a\"b c\"d", {"p", "ab cd"}},          // quoting mid-word
        {"p\ta\tb", {"p", "a", "b"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // All rows share one check, so the trace tells which line failed.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.args);
    }
}

} // namespace
