// The registry text format, line by line (UTF-8):
//
//   kzreg 1                            first line: the format and its version
//   ; comment                          blank lines and lines starting with ';' are skipped
//   [HKEY_CURRENT_USER\Software\X]     a key; every key is listed, parents first
//   @=sz:"default\0"                   the default value of the key above
//   "Name"=dword:0000002a              REG_DWORD, 8 hex digits
//   "Big"=qword:00000000000000ff       REG_QWORD, 16 hex digits
//   "Text"=sz:"C:\\dir\0"              REG_SZ: the stored UTF-16 text, its terminator shown as \0
//   "Path"=expand:"%HOME%\0"           REG_EXPAND_SZ
//   "List"=multi:"one\0two\0\0"        REG_MULTI_SZ
//   "Blob"=hex:00,ff,10                REG_BINARY
//   "Raw"=hex(5):00,00,00,01           any other type, or data the forms above cannot carry
//
// Quoted texts escape \\ \" \0 \n \r \t, other control characters as \xHH and unpaired
// surrogates as \uHHHH. In key lines a level escapes '%' and control characters as %HH.
// Names keep their case and strings their stored terminators, so a store exported,
// imported into an empty store and exported again gives the same text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kzwin/types.h"

namespace kzregtool {

inline constexpr std::string_view kHeader = "kzreg 1";

// A quoted text: "..." with escapes.
std::string QuoteText(std::u16string_view text);
// Reads a quoted text at line[pos], leaving pos after the closing quote.
bool ParseQuoted(std::string_view line, size_t& pos, std::u16string& out, std::string& error);

// One key level in a key line.
std::string EscapeKeyLevel(std::u16string_view level);
// A key line's path (between the brackets) as its root name and the rest, in UTF-16.
bool ParseKeyPath(std::string_view path, std::string& root, std::u16string& subKey, std::string& error);

// A value's data as text after the '=' (type prefix included).
std::string FormatValue(DWORD type, const std::vector<BYTE>& data);
// The reverse; an unknown type or malformed data gives false with a message.
bool ParseValue(std::string_view text, DWORD& type, std::vector<BYTE>& data, std::string& error);

}  // namespace kzregtool
