#include "ChartValues.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace {

bool IsStripped(char c) {
  return static_cast<unsigned char>(c) <= 32;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Exponent digits beyond this only push the value further out of range (or to zero), so
// the reader stops counting there instead of overflowing.
constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;

// Decimal exponents of the leading digit beyond which a double cannot hold the value
// (DBL_MAX is about 1.8e308) or rounds it to zero (the least subnormal is about 4.9e-324).
constexpr std::int64_t kMaxLeadingExponent = 308;
constexpr std::int64_t kMinLeadingExponent = -330;

}  // namespace

TStringListWithDouble::~TStringListWithDouble() = default;

void TStringListWithDouble::Empty() {
  TStringList::Clear();
  FBlocks.clear();
}

void TStringListWithDouble::AddBlock(std::size_t capacity) {
  Block block;
  block.pairs = std::make_unique<TObjectAndDouble[]>(capacity);
  block.capacity = capacity;
  FBlocks.push_back(std::move(block));
}

void TStringListWithDouble::Reserve(std::size_t lines, std::size_t textBytes) {
  TStringList::Reserve(static_cast<std::size_t>(Count()) + lines, textBytes);
  const std::size_t room = FBlocks.empty() ? 0 : FBlocks.back().capacity - FBlocks.back().used;
  if (room < lines) AddBlock(lines);
}

TObjectAndDouble* TStringListWithDouble::AddValue(std::string_view line, double value,
                                                  TObject* source) {
  if (FBlocks.empty() || FBlocks.back().used == FBlocks.back().capacity)
    AddBlock(FBlocks.empty() ? 64 : FBlocks.back().capacity * 2);
  Block& block = FBlocks.back();
  TObjectAndDouble* pair = &block.pairs[block.used];
  pair->source_object = source;
  pair->value = value;
  AddObject(line, pair);  // may throw: the pair then stays unused in its block
  ++block.used;
  return pair;
}

std::string_view StripChartLine(std::string_view line) {
  std::size_t begin = 0;
  std::size_t end = line.size();
  while (begin < end && IsStripped(line[begin])) ++begin;
  while (end > begin && IsStripped(line[end - 1])) --end;
  return line.substr(begin, end - begin);
}

std::string_view ChartNumberText(std::string_view stripped) {
  return stripped.substr(0, stripped.find(' '));
}

std::string_view ChartLabel(std::string_view stripped) {
  const std::size_t blank = stripped.find(' ');
  if (blank == std::string_view::npos) return {};
  return StripChartLine(stripped.substr(blank, 999));
}

bool ReadChartNumber(std::string_view text, double& value) {
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < n && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos == n) return false;  // empty, or nothing after the sign

  const std::size_t intBegin = pos;
  while (pos < n && IsDigit(text[pos])) ++pos;
  const std::size_t intEnd = pos;
  std::size_t fracBegin = pos;
  std::size_t fracEnd = pos;
  if (pos < n && text[pos] == '.') {
    ++pos;
    if (pos == n) return false;  // ends with the full stop
    fracBegin = pos;
    while (pos < n && IsDigit(text[pos])) ++pos;
    fracEnd = pos;
  }
  std::int64_t exponent = 0;
  const bool hasExponent = pos < n && (text[pos] == 'e' || text[pos] == 'E');
  if (hasExponent) {
    ++pos;
    bool exponentNegative = false;
    if (pos < n && (text[pos] == '-' || text[pos] == '+')) {
      exponentNegative = text[pos] == '-';
      ++pos;
    }
    if (pos == n) return false;
    while (pos < n && IsDigit(text[pos])) {
      exponent = std::min(exponent * 10 + (text[pos] - '0'), kExponentCap);
      ++pos;
    }
    if (exponentNegative) exponent = -exponent;
  }
  if (pos != n) return false;  // anything else, including exponent signs without digits

  // The common case, as the chart's own lines write it: at most 15 digits and no
  // exponent. Their integer and its power of ten are exact doubles, so the one division
  // rounds as the conversion below does.
  if (!hasExponent && (intEnd - intBegin) + (fracEnd - fracBegin) <= 15) {
    static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t whole = 0;
    for (std::size_t k = intBegin; k < intEnd; ++k)
      whole = whole * 10 + static_cast<std::uint64_t>(text[k] - '0');
    for (std::size_t k = fracBegin; k < fracEnd; ++k)
      whole = whole * 10 + static_cast<std::uint64_t>(text[k] - '0');
    const double magnitude = static_cast<double>(whole) / kTens[fracEnd - fracBegin];
    value = negative ? -magnitude : magnitude;
    return true;
  }

  // The integer and fraction digits form one decimal integer; keep only its significant
  // digits (positions lo..hi of the two runs joined) and fold the dropped trailing zeros
  // into the exponent.
  const std::string_view a = text.substr(intBegin, intEnd - intBegin);
  const std::string_view b = text.substr(fracBegin, fracEnd - fracBegin);
  const auto digitAt = [&](std::size_t k) { return k < a.size() ? a[k] : b[k - a.size()]; };
  const std::size_t all = a.size() + b.size();
  std::size_t lo = 0;
  std::size_t hi = all;
  while (lo < hi && digitAt(lo) == '0') ++lo;
  while (hi > lo && digitAt(hi - 1) == '0') --hi;
  const std::int64_t scale =
      exponent - static_cast<std::int64_t>(b.size()) + static_cast<std::int64_t>(all - hi);
  const std::size_t digits = hi - lo;
  if (digits == 0) {
    value = negative ? -0.0 : 0.0;
    return true;
  }
  const std::int64_t leadingExponent = static_cast<std::int64_t>(digits) - 1 + scale;
  if (leadingExponent > kMaxLeadingExponent) return false;
  if (leadingExponent < kMinLeadingExponent) {
    value = negative ? -0.0 : 0.0;
    return true;
  }

  // "DIGITSeSCALE" in a locale-free, correctly rounding conversion.
  char small[128];
  std::string large;
  char* buffer = small;
  const std::size_t need = digits + 24;
  if (need > sizeof small) {
    large.resize(need);
    buffer = large.data();
  }
  char* out = buffer;
  if (lo < a.size()) out = std::copy(a.begin() + lo, a.begin() + std::min(hi, a.size()), out);
  if (hi > a.size()) {
    const std::size_t from = std::max(lo, a.size()) - a.size();
    out = std::copy(b.begin() + from, b.begin() + (hi - a.size()), out);
  }
  *out++ = 'e';
  out = std::to_chars(out, buffer + need, scale).ptr;
  double magnitude = 0.0;
  const auto result = std::from_chars(buffer, out, magnitude, std::chars_format::scientific);
  if (result.ec == std::errc::result_out_of_range) {
    if (leadingExponent >= 0) return false;  // beyond the largest double
    magnitude = 0.0;                         // below the least subnormal
  } else if (result.ec != std::errc() || result.ptr != out) {
    return false;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

int LoadValues(const TStringList& lines, TStringListWithDouble& values, double& total) {
  values.Empty();
  total = 0.0;
  const int count = lines.Count();
  std::size_t textBytes = 0;
  for (int i = 0; i < count; ++i) textBytes += lines.Strings(i).size();
  values.Reserve(static_cast<std::size_t>(count), textBytes);
  for (int i = 0; i < count; ++i) {
    const std::string_view line = StripChartLine(lines.Strings(i));
    double value = 0.0;
    if (!ReadChartNumber(ChartNumberText(line), value)) continue;
    total += value;
    values.AddValue(line, value, lines.Objects(i));
  }
  if (values.Count() > 0) SortValues(values, 0, values.Count() - 1);
  return values.Count();
}

void SortValues(TStringListWithDouble& values, int L, int R) {
  PartitionSort(values, L, R);
}
