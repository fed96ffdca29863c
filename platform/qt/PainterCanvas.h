#pragma once

#include <QPainter>

#include "Canvas.h"

// A canvas over a QPainter that is already active. It starts as a fresh device context
// does: black pen, white solid brush, opaque text background, black text, and the
// painter's font.
class TPainterCanvas : public TCanvas {
 public:
  explicit TPainterCanvas(QPainter& painter);

  void SetPenColor(TColor colour) override;
  void SetBrushColor(TColor colour) override;
  void Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) override;
  void AssignFont(const QFont& font) override;
  void SetFontColor(TColor colour) override;
  int TextWidth(std::string_view text) override;
  int TextHeight(std::string_view text) override;
  void TextOut(int x, int y, std::string_view text) override;
  TBkMode SetBkMode(TBkMode mode) override;

 private:
  QPainter& FPainter;
  TColor FFontColour = clBlack;
  TBkMode FBkMode = TBkMode::Opaque;
};

QColor ToQColor(TColor colour);
// Text of a byte string as shown on screen (invalid UTF-8 shows replacement characters).
QString ToQString(std::string_view text);

// The start angle and counter-clockwise span, in sixteenths of a degree as drawPie takes
// them, of the wedge of the ellipse in `rect` between the radial lines through `from` and
// `to`. Equal points give the whole ellipse.
struct TPieAngles {
  int start16;
  int span16;
};
TPieAngles PieAngles(const QRectF& rect, QPoint from, QPoint to);
