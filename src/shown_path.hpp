// How a path is written in a message, so that a reader can tell every path
// from every other one and nothing in it drives the terminal.
//
// A path is shown as it is, unless it is empty, begins with a double quote
// or a space, ends with a space, holds ": " (the message's own separator),
// or holds a character that must be escaped: a C0 or C1 control or DEL, a
// bidirectional control or mark (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069), a line or paragraph separator (U+2028, U+2029), or what is
// not a character at all (bytes that are not UTF-8 on POSIX, an unpaired
// surrogate on Windows). Such a path is shown between double quotes, in
// which '\' is written "\\", '"' is written "\"", and each escaped
// character as "\n", "\t", "\r", or, unit by unit, "\xHH" (a byte of the
// path on POSIX, a UTF-16 unit up to 0xFF on Windows) or "\uHHHH" (a UTF-16
// unit past 0xFF), with lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

#include "os/path.hpp"

namespace pairswap {

// A POSIX path: bytes, read as UTF-8 where they are.
std::string ShownUtf8(std::string_view path);

// A Windows path: UTF-16 units (wchar_t on Windows, char16_t anywhere).
template <class Unit>
std::basic_string<Unit> ShownUtf16(std::basic_string_view<Unit> path);

// A path as the platform has it.
inline Path ShownPath(std::basic_string_view<PathChar> path) {
#ifdef _WIN32
  return ShownUtf16<PathChar>(path);
#else
  return ShownUtf8(path);
#endif
}

}  // namespace pairswap
