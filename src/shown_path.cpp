#include "shown_path.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace pairswap {

namespace {

// Characters that break the line, drive the terminal or turn the text
// around: C0 controls, DEL and C1 controls (some terminals act on them, as
// on CSI U+009B), the bidirectional controls and marks, and the line and
// paragraph separators.
bool MustEscape(std::uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
         code == 0x200F || (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// One character of the path, or one unit that is no part of a character.
struct Piece {
  std::size_t length;  // in units
  bool escaped;
};

// The valid UTF-8 sequence at `at` (no overlong form, no surrogate, nothing
// past U+10FFFF, nothing cut short), or one byte that is not one.
Piece NextPiece(std::string_view text, std::size_t at) {
  struct Form {
    unsigned mask, lead;  // the lead byte's marker bits
    std::size_t length;
    std::uint32_t least;  // the lowest code point of this length
  };
  static constexpr Form Forms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) {
    return {1, MustEscape(lead)};
  }
  const Form* form = std::find_if(std::begin(Forms), std::end(Forms),
                                  [&](const Form& each) { return (lead & each.mask) == each.lead; });
  if (form == std::end(Forms) || text.size() - at < form->length) {
    return {1, true};
  }
  std::uint32_t code = lead & ~form->mask & 0xFF;
  for (std::size_t next = 1; next < form->length; ++next) {
    if ((byte(at + next) & 0xC0) != 0x80) {
      return {1, true};
    }
    code = code << 6 | (byte(at + next) & 0x3F);
  }
  if (code < form->least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {1, true};
  }
  return {form->length, MustEscape(code)};
}

// A surrogate pair, or one unit; an unpaired surrogate is no character.
template <class Unit>
Piece NextPiece(std::basic_string_view<Unit> text, std::size_t at) {
  const auto unit = static_cast<std::uint32_t>(text[at]);
  const auto is_low = [](std::uint32_t each) { return each >= 0xDC00 && each <= 0xDFFF; };
  if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < text.size() &&
      is_low(static_cast<std::uint32_t>(text[at + 1]))) {
    return {2, false};  // no character past U+FFFF is escaped
  }
  return {1, (unit >= 0xD800 && unit <= 0xDFFF) || MustEscape(unit)};
}

template <class Unit>
void AppendEscape(std::basic_string<Unit>& shown, std::uint32_t unit) {
  static constexpr char Hex[] = "0123456789abcdef";
  shown += Unit{'\\'};
  switch (unit) {
    case '\n':
      shown += Unit{'n'};
      return;
    case '\t':
      shown += Unit{'t'};
      return;
    case '\r':
      shown += Unit{'r'};
      return;
    default:
      break;
  }
  const int digits = unit <= 0xFF ? 2 : 4;
  shown += digits == 2 ? Unit{'x'} : Unit{'u'};
  for (int digit = digits - 1; digit >= 0; --digit) {
    shown += static_cast<Unit>(Hex[(unit >> (4 * digit)) & 15]);
  }
}

template <class Unit>
bool NeedsQuotes(std::basic_string_view<Unit> path) {
  if (path.empty() || path.front() == Unit{'"'} || path.front() == Unit{' '} || path.back() == Unit{' '}) {
    return true;
  }
  for (std::size_t at = 0; at < path.size();) {
    const Piece piece = NextPiece(path, at);
    if (piece.escaped || (path[at] == Unit{':'} && at + 1 < path.size() && path[at + 1] == Unit{' '})) {
      return true;
    }
    at += piece.length;
  }
  return false;
}

template <class Unit>
std::basic_string<Unit> Shown(std::basic_string_view<Unit> path) {
  using Units = std::make_unsigned_t<Unit>;
  if (!NeedsQuotes(path)) {
    return std::basic_string<Unit>(path);
  }
  std::basic_string<Unit> shown(1, Unit{'"'});
  for (std::size_t at = 0; at < path.size();) {
    const Piece piece = NextPiece(path, at);
    for (const std::size_t end = at + piece.length; at < end; ++at) {
      if (piece.escaped) {
        AppendEscape(shown, static_cast<Units>(path[at]));
        continue;
      }
      if (path[at] == Unit{'\\'} || path[at] == Unit{'"'}) {
        shown += Unit{'\\'};
      }
      shown += path[at];
    }
  }
  shown += Unit{'"'};
  return shown;
}

}  // namespace

std::string ShownUtf8(std::string_view path) { return Shown(path); }

template <class Unit>
std::basic_string<Unit> ShownUtf16(std::basic_string_view<Unit> path) {
  static_assert(sizeof(Unit) == 2);
  return Shown(path);
}

template std::u16string ShownUtf16(std::u16string_view);
#ifdef _WIN32
template std::wstring ShownUtf16(std::wstring_view);
#endif

}  // namespace pairswap
