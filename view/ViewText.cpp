/*
 * Turns sizes into text and builds the chart's lines and the folder's summary. A size in a unit
 * goes through two steps: SizeDigits rounds it to a whole number of decimal steps, and
 * WriteSizeNumber places the sign and the point. Whole byte counts take another way, through
 * FormatWithThousands, which groups the digits. EntryValue and ListTotal choose the figure for a
 * display, and need to stay in step for shares of a folder to make sense.
 */
#include "ViewText.h"

#include <langinfo.h>

#include <charconv>
#include <cstdint>

namespace {

std::uint64_t Magnitude(TSize value) {
  // Two's complement negation in unsigned arithmetic: exact for the most negative value.
  return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                   : static_cast<std::uint64_t>(value);
}

void AppendUnsigned(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars always finds room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

// The result is an integer that still holds its decimals: 1280 bytes in KB is 1.25, kept as digits
// 13 with decimals 1, and written "1.3".
TSizeDigits SizeDigits(TSize value, TSizeUnits units) {
  TSizeDigits number;
  number.negative = value < 0;
  number.digits = Magnitude(value);
  if (units == suBytes) return number;
  // |value| / 2^10 or 2^20 with 1 or 3 decimals, an exact half away from zero. The divisor
  // is a power of two, so the quotient is decided exactly in integers.
  const unsigned shift = units == suKB ? 10 : 20;
  const std::uint64_t scale = units == suKB ? 10 : 1000;
  number.decimals = units == suKB ? 1 : 3;
  const std::uint64_t divisor = std::uint64_t{1} << shift;
  // The remainder is rounded apart from the whole part, and a carry passes on by the addition: for
  // 2047 bytes in KB, 10 + ((10230 + 512) >> 10) = 20, so "2.0".
  const std::uint64_t rest = number.digits & (divisor - 1);
  // rest * scale < 2^20 * 1000: no overflow; (|value| >> shift) * scale < 2^63 / 1024 *
  // 1000 neither.
  number.digits = (number.digits >> shift) * scale + ((rest * scale + divisor / 2) >> shift);
  return number;
}

// Returns the end of the text and writes no terminating zero; the caller takes the range between
// the two pointers.
char* WriteSizeNumber(char* to, const TSizeDigits& number) {
  if (number.negative) *to++ = '-';
  if (number.decimals == 0) return std::to_chars(to, to + kSizeNumberBytes, number.digits).ptr;
  std::uint64_t scale = 1;
  for (int k = 0; k < number.decimals; ++k) scale *= 10;
  to = std::to_chars(to, to + kSizeNumberBytes, number.digits / scale).ptr;
  *to++ = '.';
  std::uint64_t fraction = number.digits % scale;
  // Filled from the last decimal back, so that leading zeros are kept: digits 1005 with 3 decimals
  // is "1.005", not "1.5".
  for (int k = number.decimals; k-- > 0; fraction /= 10)
    to[k] = static_cast<char>('0' + fraction % 10);
  return to + number.decimals;
}

void AppendSizeNumber(std::string& out, TSize value, TSizeUnits units) {
  char text[kSizeNumberBytes];
  out.append(text, WriteSizeNumber(text, SizeDigits(value, units)));
}

TSize EntryValue(const TDirectoryData& entry, TSpaceDisplay display) {
  switch (display) {
    case sdNominal:
      return entry.Nominal();
    case sdSlack:
      return entry.Slack();
    case sdAllocated:
      break;
  }
  // Allocated is also the answer for a value outside the enum, here and in ListTotal alike.
  return entry.Allocated();
}

TSize ListTotal(const TDirectoryList& list, TSpaceDisplay display) {
  switch (display) {
    case sdNominal:
      return list.NominalTotal();
    case sdSlack:
      return list.SlackTotal();
    case sdAllocated:
      break;
  }
  return list.AllocatedTotal();
}

std::string FormatSizeNumber(TSize value, TSizeUnits units) {
  std::string out;
  AppendSizeNumber(out, value, units);
  return out;
}

// Adds one line per row, in the list's order, with the entry attached as the line's object. Every
// row must have a record, as it is read without a test.
void BuildChartLines(const TDirectoryList& list, TSpaceDisplay display, TSizeUnits units,
                     TStringList& lines, TAppendLabel appendLabel) {
  std::string line;
  std::string label;
  const int count = list.Count();
  for (int i = 0; i < count; ++i) {
    TDirectoryData* entry = list.Data(i);
    line.clear();
    AppendSizeNumber(line, EntryValue(*entry, display), units);
    line.append("   ");
    // With a callback the lowered name goes into a buffer of its own, and the callback decides
    // what joins the line; without one it is lowered in place behind the number.
    std::string& lowered = appendLabel ? label : line;
    if (appendLabel) label.clear();
    // Lowering starts here, past what the line already holds. Only A to Z change, so the bytes of
    // UTF-8 sequences stay whole.
    const std::size_t from = lowered.size();
    lowered.append(list.Strings(i));
    for (auto c = lowered.begin() + static_cast<std::ptrdiff_t>(from); c != lowered.end(); ++c)
      if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    if (appendLabel) appendLabel(label, line);
    lines.AddObject(line, entry);
  }
}

std::string ThousandsSeparatorFrom(const char* thousep) {
  if (thousep == nullptr || *thousep == '\0') return ",";
  return thousep;
}

const std::string& LocaleThousandsSeparator() {
  // Read once, at the first call: the locale has to be set before that, and a later change is not
  // seen. The copy is needed because nl_langinfo's text may be overwritten by later calls.
  static const std::string separator = ThousandsSeparatorFrom(nl_langinfo(THOUSEP));
  return separator;
}

std::string FormatWithThousands(TSize value, const std::string& separator) {
  std::string digits;
  AppendUnsigned(digits, Magnitude(value));
  std::string out;
  if (value < 0) out.push_back('-');
  // The first group takes what is left over from threes, or a full three, so no separator can
  // lead: "1234567" starts with "1" and gives "1,234,567", "123456" starts with "123".
  const std::size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, first);
  for (std::size_t k = first; k < digits.size(); k += 3) {
    out.append(separator);
    out.append(digits, k, 3);
  }
  return out;
}

std::string FolderSummary(const TDirectoryList& list, TSpaceDisplay display,
                          const std::string& separator) {
  std::string out = list.Path();
  out.append(" ... contains ");
  out.append(FormatWithThousands(ListTotal(list, display), separator));
  out.append(" bytes in ");
  out.append(FormatWithThousands(list.FileCount(), separator));
  out.append(" files and ");
  out.append(FormatWithThousands(list.DirCount(), separator));
  out.append(" directories");
  return out;
}
