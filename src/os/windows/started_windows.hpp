// How the tool was started on Windows, decided from plain facts so that the
// rules can be checked anywhere.
#pragma once

#include <cwctype>
#include <string_view>

namespace pairswap {

// Explorer starts a program that files were dropped on with a console of its
// own. `start`, the Run dialog, a scheduled task or a program that asks for a
// new console or none give it a console of its own too: only Explorer as the
// parent makes it a drop. `parent` is the parent's file name.
inline bool LooksLikeDrop(bool console_is_own, std::wstring_view parent) {
  constexpr std::wstring_view Explorer = L"explorer.exe";
  if (!console_is_own || parent.size() != Explorer.size()) {
    return false;
  }
  for (std::size_t at = 0; at < parent.size(); ++at) {
    if (std::towlower(static_cast<std::wint_t>(parent[at])) != static_cast<std::wint_t>(Explorer[at])) {
      return false;
    }
  }
  return true;
}

// A failure waits for Enter only where somebody can read it and answer: the
// console is the tool's own, its window is visible, and its input is that
// console. Otherwise a hidden console (CREATE_NO_WINDOW) would wait for ever.
inline bool WaitsForEnter(bool console_is_own, bool window_visible, bool input_is_console) {
  return console_is_own && window_visible && input_is_console;
}

}  // namespace pairswap
