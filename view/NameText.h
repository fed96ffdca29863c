#pragma once

// Names as bytes, written so that any of them reads as one line of text. Qt-free.

#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence at text[pos], 0 when none starts there: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8Length(std::string_view text, std::size_t pos);

// The code point of the valid sequence of `length` bytes at text[pos].
char32_t Utf8Decode(std::string_view text, std::size_t pos, std::size_t length);

// Appends `text` to `out` with bytes below 0x20, the byte 0x7F and bytes that are not part
// of valid UTF-8 written as \xHH (lower-case hex), and the backslash as \\. With
// `lineAndDirectionControls`, so are the bytes of U+0085, U+2028, U+2029, U+202A to U+202E
// and U+2066 to U+2069, which break a line or turn the text's direction on a terminal.
void AppendEscapedName(std::string_view text, std::string& out, bool lineAndDirectionControls);
