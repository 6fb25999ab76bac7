/*
 * Walks the text once with a single index, taking the program name first and then one argument per
 * turn of the outer loop. The name has its own branch, as its quoting rules are simpler. Empty or
 * blank input gives an empty list, which callers must expect.
 */
#include "objects/command_line.h"

namespace kzwin::objects {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
} // namespace

std::vector<std::string> SplitCommandLine(std::string_view s)
{
    std::vector<std::string> args;
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    if (i >= s.size())
        return args;

    std::string program;
    if (s[i] == '"') {
        ++i;
        while (i < s.size() && s[i] != '"')
            program += s[i++];
        if (i < s.size())
            ++i;
    } else {
        while (i < s.size() && !IsBlank(s[i]))
            program += s[i++];
    }
    args.push_back(program);

    for (;;) {
        while (i < s.size() && IsBlank(s[i]))
            ++i;
        if (i >= s.size())
            break;
        std::string arg;
        bool quoted = false;
        while (i < s.size()) {
            char c = s[i];
            if (c == '\\') {
                size_t n = 0;
                while (i < s.size() && s[i] == '\\') {
                    ++n;
                    ++i;
                }
                // Three backslashes and a quote give one backslash and a literal quote. Two and a
                // quote give one backslash and leave the quote at i, where the next turn treats it
                // as a toggle.
                if (i < s.size() && s[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && IsBlank(c))
                break;
            arg += c;
            ++i;
        }
        // Pushed even when empty, so that a bare "" counts as an argument.
        args.push_back(arg);
    }
    return args;
}

} // namespace kzwin::objects
