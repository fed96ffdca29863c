#include "ReportText.h"

#include <wchar.h>

#include "NameText.h"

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
