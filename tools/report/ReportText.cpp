#include "ReportText.h"

#include <wchar.h>

#include <utility>
#include <vector>

#include "ChartValues.h"
#include "NameText.h"

namespace {

// The lines in one text, ordered apart from it, so that 200,000 of them cost no list of
// strings and no second copy: the text is written once, in the scan's order.
struct TReportLines {
  struct TLine {
    double value;
    std::size_t begin, end;  // in `text`, without the "\n"
  };
  std::vector<TLine> lines;
  double Value(int i) const { return lines[static_cast<std::size_t>(i)].value; }
  void Exchange(int i, int j) {
    std::swap(lines[static_cast<std::size_t>(i)], lines[static_cast<std::size_t>(j)]);
  }
};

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
  TReportLines sorted;
  sorted.lines.reserve(static_cast<std::size_t>(count));
  std::string text;
  // A name, its number and the blanks: grown once, not doubled from small.
  std::size_t names = 0;
  for (int i = 0; i < count; ++i) names += list.Strings(i).size();
  text.reserve(names + static_cast<std::size_t>(count) * 16);
  std::string label;
  for (int i = 0; i < count; ++i) {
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
    sorted.lines.push_back({value, lineBegin, lineBegin + line.size()});
  }
  if (!sorted.lines.empty()) PartitionSort(sorted, 0, static_cast<int>(sorted.lines.size()) - 1);
  out.reserve(out.size() + text.size() + sorted.lines.size());
  for (const TReportLines::TLine& l : sorted.lines) {
    out.append(text, l.begin, l.end - l.begin);
    out.push_back('\n');
  }
}
