#include "NameText.h"

#include <array>

namespace {

// Characters that break a line for the tools that honour them (NEL, LINE SEPARATOR,
// PARAGRAPH SEPARATOR), or change the direction of what follows on a terminal (the
// embeddings, overrides and isolates), so that a name could pose as another.
bool LineOrDirectionControl(char32_t c) {
  return c == 0x85 || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Printable ASCII but the backslash: written as it is.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = c != '\\';
  return plain;
}();

void AppendHexByte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\x");
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace

std::size_t Utf8Length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t k) {
    return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0u;
  };
  const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  const unsigned b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (in(b0, 0xE0, 0xEF)) {
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(b0, 0xF0, 0xF4)) {
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

char32_t Utf8Decode(std::string_view text, std::size_t pos, std::size_t length) {
  const auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[pos + k]));
  };
  switch (length) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

void AppendEscapedName(std::string_view text, std::string& out, bool lineAndDirectionControls) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Most names are printable ASCII throughout: such a run goes out in one piece.
    const auto* const data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t plain = pos;
    while (plain < text.size() && kPlain[data[plain]]) ++plain;
    if (plain > pos) {
      out.append(text.data() + pos, plain - pos);
      pos = plain;
      if (pos == text.size()) break;
    }
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '\\') {
      out.append("\\\\");
      ++pos;
      continue;
    }
    const std::size_t length = (c < 0x20 || c == 0x7F) ? 0 : Utf8Length(text, pos);
    const bool control = lineAndDirectionControls && length > 1 &&
                         LineOrDirectionControl(Utf8Decode(text, pos, length));
    if (length == 0 || control) {
      // A control character is written byte by byte, as a stray byte is.
      const std::size_t end = pos + (length == 0 ? 1 : length);
      for (; pos < end; ++pos) AppendHexByte(out, static_cast<unsigned char>(text[pos]));
      continue;
    }
    out.append(text.substr(pos, length));
    pos += length;
  }
}
