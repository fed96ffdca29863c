#include "ReportText.h"

#include <wchar.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ChartValues.h"
#include "NameText.h"

namespace {

using TKey = TReportLines::TKey;

// Lines of a folder this large are formatted and sorted on several threads: the output
// of a huge folder would cost more than its scan.
constexpr int kSliceLines = 16384;
constexpr unsigned kThreadsAtMost = 8;

unsigned Helpers(int lines) {
  if (lines < 2 * kSliceLines) return 0;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({cores, kThreadsAtMost, static_cast<unsigned>(lines / kSliceLines)}) - 1;
}

// The chart's Partition over [L, R], exchange for exchange; `even` tells whether every key
// there equals the pivot (none was stepped over, none exchanged differs from it), whose
// value is `p`.
std::pair<int, int> PartitionKeys(TKey* keys, int L, int R, bool& even, double& p) {
  int i = L;
  int j = R;
  p = keys[L + (R - L) / 2].value;
  even = true;
  do {
    while (keys[i].value > p) {
      ++i;
      even = false;
    }
    while (keys[j].value < p) {
      --j;
      even = false;
    }
    if (i <= j) {
      if (keys[i].value < p || keys[j].value > p) even = false;
      std::swap(keys[i], keys[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  return {i, j};
}

// What the partition sort leaves of n equal keys: the places it puts at out[0..n), from
// the places kept in the values of from[0], from[step], from[2 * step]... Each partition
// of equal keys reverses them (the middle one stays when n is odd) and leaves two halves
// of n / 2, so each place is put once instead of being exchanged at every level.
void PlaceEven(TKey* out, const TKey* from, std::ptrdiff_t step, int n) {
  while (n > 1) {
    const int half = n / 2;
    // The reversed keys' first half, then their middle, then their second half.
    PlaceEven(out, from + (n - 1) * step, -step, half);
    if (n % 2 != 0) out[half].place = std::bit_cast<std::uint64_t>(from[half * step].value);
    out += n - half;
    from += (half - 1) * step;
    step = -step;
    n = half;
  }
  if (n == 1) out->place = std::bit_cast<std::uint64_t>(from->value);
}

// Sorts [L, R], which holds keys equal to `value` only, as the partition sort does. In
// place: the values, all alike, keep the places while they are put, and are then
// written back.
void SortEven(TKey* keys, int L, int R, double value) {
  if (R <= L) return;
  for (int k = L; k <= R; ++k) keys[k].value = std::bit_cast<double>(keys[k].place);
  PlaceEven(keys + L, keys + L, 1, R - L + 1);
  for (int k = L; k <= R; ++k) keys[k].value = value;
}

// One partition of [L, R] into [L, j] and [i, R]; true when its keys were all equal, and
// both halves are then placed already.
bool PartitionOrPlace(TKey* keys, int L, int R, int& i, int& j) {
  bool even;
  double value;
  std::tie(i, j) = PartitionKeys(keys, L, R, even, value);
  if (!even) return false;
  SortEven(keys, L, j, value);
  SortEven(keys, i, R, value);
  return true;
}

// PartitionSort's exchanges over the keys. The halves of a partition of equal keys hold
// equal keys alone, and are placed at once.
void SortKeys(TKey* keys, int L, int R) {
  while (L < R) {
    int i, j;
    if (PartitionOrPlace(keys, L, R, i, j)) return;
    // The smaller half by recursion, the larger in this loop: the halves are disjoint, so
    // the exchanges are the same as in order, with a depth of at most log2 of the lines.
    if (j - L < R - i) {
      if (L < j) SortKeys(keys, L, j);
      L = i;
    } else {
      if (i < R) SortKeys(keys, i, R);
      R = j;
    }
  }
}

// SortKeys, with the halves of the first partitions sorted on threads of their own
// (`spare` of them at most): the halves are disjoint, so the order is the same whichever
// thread sorts which.
void SortLines(TKey* keys, int L, int R, unsigned spare) {
  std::vector<std::thread> helpers;
  helpers.reserve(spare);
  while (L < R) {
    if (spare == 0 || R - L < 2 * kSliceLines) {
      SortKeys(keys, L, R);
      break;
    }
    int i, j;
    // Placing is cheaper than starting a thread.
    if (PartitionOrPlace(keys, L, R, i, j)) break;
    --spare;
    const unsigned theirs = spare / 2;
    spare -= theirs;
    if (L < j) {
      // Short of threads or memory, this thread sorts that half itself.
      try {
        helpers.emplace_back(SortLines, keys, L, j, theirs);
      } catch (const std::exception&) {
        SortLines(keys, L, j, 0);
      }
    }
    L = i;
  }
  for (std::thread& helper : helpers) helper.join();
}

// Runs `work(k)` for each k below `count`, the first on this thread and the others on
// threads of their own where they start. Every thread is joined before the first failure
// is thrown again.
void OnThreads(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::vector<std::exception_ptr> errors(count);
  const auto guarded = [&](std::size_t k) {
    try {
      work(k);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(count);
  std::size_t started = 1;
  for (; started < count; ++started) {
    try {
      threads.emplace_back(guarded, started);
    } catch (const std::exception&) {
      break;
    }
  }
  guarded(0);
  for (std::size_t k = started; k < count; ++k) guarded(k);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace

void AppendEscaped(std::string_view text, std::string& out) {
  AppendEscapedName(text, out, true);
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(text, out);
  return out;
}

void AppendReportLabel(std::string_view label, std::string& out) {
  const std::size_t end = label.find_last_not_of(' ') + 1;  // 0 when all are blanks
  AppendEscaped(label.substr(0, end), out);
  for (std::size_t k = end; k < label.size(); ++k) out.append("\\x20");
}

std::string_view FitToColumns(std::string_view escaped, std::size_t columns) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < escaped.size()) {
    std::size_t length = Utf8Length(escaped, pos);
    if (length == 0) length = 1;
    const int width =
        length == 1 ? 1 : wcwidth(static_cast<wchar_t>(Utf8Decode(escaped, pos, length)));
    const std::size_t cells = width < 0 ? 1 : static_cast<std::size_t>(width);
    if (used + cells > columns) break;
    used += cells;
    pos += length;
  }
  return escaped.substr(0, pos);
}

// A run of a list's lines, formatted by one thread, each followed by its "\n". Its keys
// go straight to the run's own place in the order: one for each of lines from..to, or
// fewer (kept) when some are left out.
struct TReportLines::TSlice {
  int from = 0, to = 0;
  int kept = 0;
  // Written in place, as std::string cannot be written past its size.
  std::unique_ptr<char[]> text;
  std::size_t size = 0, capacity = 0;

  void Reserve(std::size_t bytes) {
    text.reset(new char[bytes]);
    capacity = bytes;
  }
  // Room for `n` more bytes after the text.
  char* Room(std::size_t n) {
    if (capacity - size < n) {
      const std::size_t grown = std::max(size + n, 2 * capacity);
      std::unique_ptr<char[]> more(new char[grown]);
      std::copy_n(text.get(), size, more.get());
      text = std::move(more);
      capacity = grown;
    }
    return text.get() + size;
  }

  // `slice`: its number, which its keys carry.
  void Format(const TDirectoryList& list, TSpaceDisplay display, TSizeUnits units, TKey* keys,
              unsigned slice);
};

namespace {

// Copies the `n` bytes at `from` to `to` lowered when they are all printable ASCII other
// than the backslash, which are their own escape; false when one is not (`to` then holds
// a part of them). Eight bytes at a time, the last word overlapping the one before (to
// lower a byte twice changes nothing); read from the source, as a word read back from the
// copy would wait for the copy's stores.
bool CopyPlainLowered(char* to, const char* from, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, from + at, sizeof w);
    // Bytes of 0x80 and above, below 0x20, 0x7F and the backslash: a byte found as a
    // word's zero is (exact for whether there is one).
    const std::uint64_t del = w ^ (kOnes * 0x7F), backslash = w ^ (kOnes * '\\');
    if (((w | ((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del) |
          ((backslash - kOnes) & ~backslash)) &
         kHighs) != 0)
      return false;
    // ASCII alone: each byte plus 0x3F (or 0x25) stays below 0x100, so that its high bit
    // says whether it is at least 'A' (or above 'Z').
    const std::uint64_t upper =
        ((w + kOnes * (0x80 - 'A')) ^ (w + kOnes * (0x80 - 'Z' - 1))) & kHighs;
    w |= upper >> 2;
    std::memcpy(to + at, &w, sizeof w);
    return true;
  };
  if (n < 8) {
    for (std::size_t k = 0; k < n; ++k) {
      char c = from[k];
      if (c < 0x20 || c >= 0x7F || c == '\\') return false;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      to[k] = c;
    }
    return true;
  }
  for (std::size_t at = 0; at + 8 < n; at += 8)
    if (!word(at)) return false;
  return word(n - 8);
}

}  // namespace

// AppendSizeNumber's text of `value` at `to`, which it returns the end of; `value` is then
// the value that ReadChartNumber reads from the text, unless `exact` is false (a number of
// more than 15 digits: the text is to be read).
char* PutSizeNumber(char* to, TSize value, TSizeUnits units, double& read, bool& exact) {
  static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3};
  const TSizeDigits number = SizeDigits(value, units);
  // As ReadChartNumber reads up to 15 digits: their integer over a power of ten.
  exact = number.digits < 1'000'000'000'000'000u;
  const double magnitudeRead = static_cast<double>(number.digits) / kTens[number.decimals];
  read = number.negative ? -magnitudeRead : magnitudeRead;
  return WriteSizeNumber(to, number);
}

void TReportLines::TSlice::Format(const TDirectoryList& list, TSpaceDisplay display,
                                  TSizeUnits units, TKey* keys, unsigned slice) {
  // Offsets until the text is whole, then places.
  TKey* const first = keys;
  std::string label, line;
  for (int i = from; i < to; ++i) {
    const std::string_view name = list.Strings(i);
    const TSize size = EntryValue(*list.Data(i), display);
    const std::size_t begin = this->size;
    char* const start = Room(kSizeNumberBytes + 3 + name.size() + 1);
    double value = 0.0;
    bool exact = false;
    char* at = PutSizeNumber(start, size, units, value, exact);
    const std::string_view number(start, static_cast<std::size_t>(at - start));
    std::memcpy(at, "   ", 3);
    at += 3;
    // Most names are printable ASCII without a backslash, and end in no blank: lowered as
    // they are copied, they are their label, and the line needs no stripping (the
    // number's first byte is a digit or a minus).
    if (!name.empty() && name.back() != ' ' && CopyPlainLowered(at, name.data(), name.size())) {
      at += name.size();
    } else {
      line.assign(number).append("   ");
      label.assign(name);
      for (char& c : label)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      AppendReportLabel(label, line);
      // Taken as the chart takes its lines: stripped.
      const std::string_view stripped = StripChartLine(line);
      exact = false;
      at = std::copy(stripped.begin(), stripped.end(), Room(stripped.size() + 1));
    }
    // Left out when the number is none.
    if (!exact) {
      const char* const lineStart = text.get() + begin;
      const std::string_view whole(lineStart, static_cast<std::size_t>(at - lineStart));
      if (!ReadChartNumber(ChartNumberText(whole), value)) continue;
    }
    *at++ = '\n';
    this->size = static_cast<std::size_t>(at - text.get());
    *keys++ = {value, begin};
  }
  kept = static_cast<int>(keys - first);
  // A text beyond the offsets a key holds could not be in memory.
  if (this->size > kOffsetMask) throw std::bad_alloc();
  // Each line runs to the next one's begin, the last to the text's end.
  for (TKey* key = first; key != keys; ++key) {
    const std::uint64_t lineBegin = key->place;
    const std::uint64_t end = key + 1 != keys ? key[1].place : this->size;
    key->place = lineBegin | std::uint64_t{slice} << kSliceShift |
                 std::min<std::uint64_t>(end - lineBegin, kLong) << kLengthShift;
  }
}

TReportLines::TReportLines(const TDirectoryList& list, TSpaceDisplay display, TSizeUnits units) {
  const int count = list.Count();
  const unsigned helpers = Helpers(count);
  static_assert(kThreadsAtMost <= kSliceMask + 1);
  FSlices.resize(helpers + 1);
  for (std::size_t k = 0; k < FSlices.size(); ++k) {
    FSlices[k].from = static_cast<int>(static_cast<long long>(count) * k / FSlices.size());
    FSlices[k].to = static_cast<int>(static_cast<long long>(count) * (k + 1) / FSlices.size());
  }
  FOrder.reset(new TKey[static_cast<std::size_t>(count)]);
  // Each slice's text, made here: the threads then only fill memory (no allocator arena
  // of their own), and a text grows only for long numbers or escaped names.
  for (TSlice& slice : FSlices)
    slice.Reserve(list.TextBytes(slice.from, slice.to) +
                  static_cast<std::size_t>(slice.to - slice.from) * (kSizeNumberBytes + 4));
  OnThreads(FSlices.size(), [&](std::size_t k) {
    TSlice& slice = FSlices[k];
    slice.Format(list, display, units, FOrder.get() + slice.from, static_cast<unsigned>(k));
  });
  // Lines left out leave gaps, which the keys after them close, in their order.
  for (const TSlice& slice : FSlices) {
    if (static_cast<std::size_t>(slice.from) != FCount)
      std::copy_n(FOrder.get() + slice.from, slice.kept, FOrder.get() + FCount);
    FCount += static_cast<std::size_t>(slice.kept);
    FBytes += slice.size;
    FTexts.emplace_back(slice.text.get(), slice.size);
  }
  if (FCount > 0) SortLines(FOrder.get(), 0, static_cast<int>(FCount) - 1, helpers);
}

TReportLines::~TReportLines() = default;

void AppendReportLines(const TDirectoryList& list, TSpaceDisplay display, TSizeUnits units,
                       std::string& out) {
  const TReportLines lines(list, display, units);
  out.reserve(out.size() + lines.Bytes());
  for (std::size_t i = 0; i < lines.Count(); ++i) out.append(lines.Line(i));
}
