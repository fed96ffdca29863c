/*
 * Words what the user reads about an entry: tooltip, chart slice, trash question and file URL.
 * Each text is built from its arguments alone, with no state kept between calls. Names go through
 * EscapedText first, so a newline in a name cannot add a line to a tooltip or a question. Values
 * come from EntryValue and folder totals from ListTotal, asked with the same display, so that a
 * share compares like with like.
 */
#include "EntryText.h"

#include <algorithm>
#include <cstdint>

#include "NameText.h"

namespace {

const char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char c, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : kHex;
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 15]);
}

// Only 1 takes the singular; 0 takes the plural, as in "0 files".
std::string Counted(TSize n, const char* one, const char* many, const std::string& separator) {
  return FormatWithThousands(n, separator) + " " + (n == 1 ? one : many);
}

// The entry's name: its line without the sub-folder marker.
std::string_view NameOf(const TDirectoryData& entry) {
  std::string_view line = EntryLine(entry);
  if (entry.SubList() && line.starts_with('/')) line.remove_prefix(1);
  return line;
}

}  // namespace

const char* DisplayName(TSpaceDisplay display) {
  switch (display) {
    case sdNominal:
      return "nominal";
    case sdAllocated:
      return "allocated";
    case sdSlack:
      return "slack";
  }
  // A value outside the cases above still gives a string, not null, so that the callers can append
  // the result unchecked.
  return "";
}

const char* UnitName(TSizeUnits units) {
  switch (units) {
    case suBytes:
      return "bytes";
    case suKB:
      return "KB";
    case suMB:
      return "MB";
  }
  return "";
}

std::string EscapedText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendEscapedName(bytes, out, true);
  return out;
}

// The share is worked out in tenths of a percent, in integers, so no floating-point error can tip
// a half the wrong way.
std::string PercentText(TSize part, TSize total) {
  if (total <= 0) return "0.0%";
  // Widened before the multiplication, because a large size times 1000 can pass 64 bits.
  const __int128 scaled = static_cast<__int128>(part) * 1000;
  const __int128 magnitude = scaled < 0 ? -scaled : scaled;
  // Adding half the divisor rounds to the nearest tenth: 1 of 16 gives (2000 + 16) / 32 = 63,
  // shown as "6.3%".
  const __int128 tenths = (magnitude * 2 + total) / (static_cast<__int128>(total) * 2);
  const long long whole = static_cast<long long>(tenths / 10);
  const int decimal = static_cast<int>(tenths % 10);
  // The division ran on the magnitude, so the sign is put back here, except where the share rounds
  // to zero: -1 of 1,000,000 reads "0.0%", not "-0.0%".
  std::string out = (scaled < 0 && tenths != 0) ? "-" : "";
  out += std::to_string(whole) + "." + std::to_string(decimal) + "%";
  return out;
}

std::string EntryTip(const TDirectoryData& entry, const TDirectoryList& list, TSpaceDisplay display,
                     const std::string& separator) {
  const TSize value = EntryValue(entry, display);
  std::string tip = EscapedText(EntryLine(entry));
  // Appended piece by piece: a literal put before a string (operator+) gets a false
  // -Wrestrict from GCC 12 in optimised builds.
  tip.append("\n").append(FormatWithThousands(value, separator)).append(" bytes (");
  tip.append(DisplayName(display)).append(")");
  tip.append("\n").append(PercentText(value, ListTotal(list, display))).append(" of the folder");
  // A null pointer adds no line; an empty reason gives the bare word "excluded".
  if (const std::string* reason = ExcludedBy(entry)) {
    tip += reason->empty() ? "\nexcluded" : "\nexcluded by " + EscapedText(*reason);
  }
  return tip;
}

std::string SliceText(const TDirectoryData& entry, const TDirectoryList& list,
                      TSpaceDisplay display, TSizeUnits units, const std::string& separator) {
  const TSize value = EntryValue(entry, display);
  // The digits before the point in groups of three.
  const std::string number = FormatSizeNumber(value, units);
  // A number in bytes has no point: find() then gives npos, and min() makes the whole text count
  // as digits.
  const std::size_t point = std::min(number.find('.'), number.size());
  const std::size_t first = number.starts_with('-') ? 1 : 0;
  std::string grouped = number.substr(0, first);
  for (std::size_t k = first; k < point; ++k) {
    // Groups are counted from the point leftwards: in "2375680.0" the point is at 7, so separators
    // go before positions 1 and 4. The k > first test keeps "-123.4" from becoming "-,123.4".
    if (k > first && (point - k) % 3 == 0) grouped += separator;
    grouped.push_back(number[k]);
  }
  grouped += number.substr(point);
  std::string share = PercentText(value, ListTotal(list, display));
  // Goes in just before the "%": "45.6%" becomes "45.6 %".
  share.insert(share.size() - 1, 1, ' ');
  return EscapedText(EntryLine(entry)) + ", " + grouped + " " + UnitName(units) + ", " + share;
}

std::string TrashQuestion(const TDirectoryData& entry, TSpaceDisplay display, TSizeUnits units,
                          const std::string& separator) {
  const std::string name = EscapedText(NameOf(entry));
  const std::string size = FormatSizeNumber(EntryValue(entry, display), units) + " " +
                           UnitName(units) + " " + DisplayName(display);
  if (const TDirectoryList* sub = entry.SubList()) {
    return "Move the folder \"" + name + "\" to the trash?\n\nIt holds " + size + " in " +
           Counted(sub->FileCount(), "file", "files", separator) + " and " +
           Counted(sub->DirCount(), "folder", "folders", separator) + ".";
  }
  return "Move the file \"" + name + "\" to the trash?\n\nIt holds " + size + ".";
}

std::string FileUrl(std::string_view path) {
  std::string url = "file://";
  for (const char ch : path) {
    // As a signed char, a byte from 0x80 up would be negative and index outside the digits in
    // AppendHexByte. "é" in UTF-8 becomes "%C3%A9", a space "%20".
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url.push_back(ch);
    } else {
      url.push_back('%');
      AppendHexByte(url, c, true);
    }
  }
  return url;
}
