/*
 * Appends an entry to FCalls for each drawing, measuring or state call, in call order. The font
 * and background mode are also kept as current state, since later measurements and SetBkMode's
 * return value depend on them. Trace() replays the list afterwards and formats the pies and texts.
 */
#include "RecordingCanvas.h"

#include <QFontMetrics>
#include <cstdio>

#include "PainterCanvas.h"

void TRecordingCanvas::SetPenColor(TColor colour) {
  FCalls.push_back({TOp::PenColor, {}, colour, {}});
}

void TRecordingCanvas::SetBrushColor(TColor colour) {
  FCalls.push_back({TOp::BrushColor, {}, colour, {}});
}

void TRecordingCanvas::Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  FCalls.push_back({TOp::Pie, {x1, y1, x2, y2, x3, y3, x4, y4}, 0, {}});
}

void TRecordingCanvas::AssignFont(const QFont& font) {
  FFont = font;
  FCalls.push_back({TOp::Font, {}, 0, {}});
}

void TRecordingCanvas::SetFontColor(TColor colour) {
  FCalls.push_back({TOp::FontColor, {}, colour, {}});
}

int TRecordingCanvas::TextWidth(std::string_view text) {
  FCalls.push_back({TOp::TextWidth, {}, 0, std::string(text)});
  // A fixed extent ignores the text: with {40, 12} even an empty string measures 40 wide.
  if (FExtent) return (*FExtent)[0];
  return QFontMetrics(FFont).horizontalAdvance(ToQString(text));
}

int TRecordingCanvas::TextHeight(std::string_view text) {
  FCalls.push_back({TOp::TextHeight, {}, 0, std::string(text)});
  if (FExtent) return (*FExtent)[1];
  return QFontMetrics(FFont).height();
}

void TRecordingCanvas::TextOut(int x, int y, std::string_view text) {
  FCalls.push_back({TOp::TextOut, {x, y}, 0, std::string(text)});
}

TBkMode TRecordingCanvas::SetBkMode(TBkMode mode) {
  FCalls.push_back({TOp::BkMode, {static_cast<int>(mode)}, 0, {}});
  const TBkMode old = FBkMode;
  FBkMode = mode;
  return old;
}

std::vector<std::string> TRecordingCanvas::Trace() const {
  std::vector<std::string> lines;
  // Each pie takes the last brush colour recorded before it; white applies until one appears, also
  // when Forget() has dropped an earlier brush call.
  TColor brush = clWhite;
  char buffer[160];
  for (const TCall& call : FCalls) {
    if (call.op == TOp::BrushColor) {
      brush = call.colour;
    } else if (call.op == TOp::Pie) {
      const auto& a = call.args;
      std::snprintf(buffer, sizeof buffer, "pie %d %d %d %d %d %d %d %d #%02X%02X%02X", a[0], a[1],
                    a[2], a[3], a[4], a[5], a[6], a[7], RedOf(brush), GreenOf(brush),
                    BlueOf(brush));
      lines.emplace_back(buffer);
    } else if (call.op == TOp::TextOut) {
      std::snprintf(buffer, sizeof buffer, "text %d %d ", call.args[0], call.args[1]);
      // The label is appended outside the buffer, so a long one is not cut at its 160 bytes.
      lines.emplace_back(std::string(buffer) + call.text);
    }
  }
  return lines;
}
