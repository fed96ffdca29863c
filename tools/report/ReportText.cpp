#include "ReportText.h"

#include <wchar.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "ChartValues.h"
#include "NameText.h"

namespace {

// The lines in texts of their own, ordered apart from them, so that 200,000 of them cost
// no list of strings and no second copy: each text is written once, in the scan's order.
struct TReportLines {
  struct TLine {
    double value;
    const char* text;  // without the "\n", in one of the slices' texts
    std::size_t length;
  };
  std::vector<TLine> lines;
  double Value(int i) const { return lines[static_cast<std::size_t>(i)].value; }
  void Exchange(int i, int j) {
    std::swap(lines[static_cast<std::size_t>(i)], lines[static_cast<std::size_t>(j)]);
  }
};

// A run of a list's lines, formatted by one thread.
struct TSlice {
  int from = 0, to = 0;
  std::string text;
  struct TPlace {
    double value;
    std::size_t begin, end;
  };
  std::vector<TPlace> places;
};

// Lines of a folder this large are formatted and sorted on several threads: the output
// of a huge folder would cost more than its scan.
constexpr int kSliceLines = 16384;
constexpr unsigned kThreadsAtMost = 8;

unsigned Helpers(int lines) {
  if (lines < 2 * kSliceLines) return 0;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({cores, kThreadsAtMost, static_cast<unsigned>(lines / kSliceLines)}) - 1;
}

void FormatSlice(const TDirectoryList& list, TSpaceDisplay display, TSizeUnits units,
                 TSlice& slice) {
  // A name, its number and the blanks: grown once, not doubled from small.
  std::size_t names = 0;
  for (int i = slice.from; i < slice.to; ++i) names += list.Strings(i).size();
  slice.text.reserve(names + static_cast<std::size_t>(slice.to - slice.from) * 16);
  slice.places.reserve(static_cast<std::size_t>(slice.to - slice.from));
  std::string& text = slice.text;
  std::string label;
  for (int i = slice.from; i < slice.to; ++i) {
    const std::size_t begin = text.size();
    AppendSizeNumber(text, EntryValue(*list.Data(i), display), units);
    text.append("   ");
    label.assign(list.Strings(i));
    for (char& c : label)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    AppendReportLabel(label, text);
    // Taken as the chart takes its lines: stripped, and left out when the number is none.
    const std::string_view whole = std::string_view(text).substr(begin);
    const std::string_view line = StripChartLine(whole);
    double value = 0.0;
    if (!ReadChartNumber(ChartNumberText(line), value)) {
      text.resize(begin);
      continue;
    }
    const std::size_t lineBegin = begin + static_cast<std::size_t>(line.data() - whole.data());
    slice.places.push_back({value, lineBegin, lineBegin + line.size()});
  }
}

// PartitionSort's exchanges, with the halves of the first partitions sorted on threads
// of their own (`spare` of them at most): the halves are disjoint, so the order is the
// same whichever thread sorts which.
void SortLines(TReportLines& lines, int L, int R, unsigned spare) {
  std::vector<std::thread> helpers;
  helpers.reserve(spare);
  while (L < R) {
    if (spare == 0 || R - L < 2 * kSliceLines) {
      PartitionSort(lines, L, R);
      break;
    }
    const auto [i, j] = Partition(lines, L, R);
    --spare;
    const unsigned theirs = spare / 2;
    spare -= theirs;
    if (L < j) {
      // Short of threads or memory, this thread sorts that half itself.
      try {
        helpers.emplace_back(SortLines, std::ref(lines), L, j, theirs);
      } catch (const std::exception&) {
        SortLines(lines, L, j, 0);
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

void AppendReportLines(const TDirectoryList& list, TSpaceDisplay display, TSizeUnits units,
                       std::string& out) {
  const int count = list.Count();
  const unsigned helpers = Helpers(count);
  std::vector<TSlice> slices(helpers + 1);
  for (std::size_t k = 0; k < slices.size(); ++k) {
    slices[k].from = static_cast<int>(static_cast<long long>(count) * k / slices.size());
    slices[k].to = static_cast<int>(static_cast<long long>(count) * (k + 1) / slices.size());
  }
  OnThreads(slices.size(), [&](std::size_t k) { FormatSlice(list, display, units, slices[k]); });
  TReportLines sorted;
  std::size_t lines = 0, bytes = 0;
  for (const TSlice& slice : slices) {
    lines += slice.places.size();
    bytes += slice.text.size();
  }
  sorted.lines.reserve(lines);
  for (const TSlice& slice : slices)
    for (const TSlice::TPlace& place : slice.places)
      sorted.lines.push_back(
          {place.value, slice.text.data() + place.begin, place.end - place.begin});
  if (!sorted.lines.empty())
    SortLines(sorted, 0, static_cast<int>(sorted.lines.size()) - 1, helpers);
  out.reserve(out.size() + bytes + sorted.lines.size());
  for (const TReportLines::TLine& l : sorted.lines) {
    out.append(l.text, l.length);
    out.push_back('\n');
  }
}
