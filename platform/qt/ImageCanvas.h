#pragma once

#include <QImage>
#include <QPainter>
#include <memory>

#include "Canvas.h"
#include "WedgeFill.h"

// A canvas over an image of 32-bit pixels (RGB32 or premultiplied ARGB32). Wedges are
// filled straight into the pixels; text goes through a painter, begun when the first text
// operation comes and ended before the next wedge or at the end. Coordinates are the
// image's logical pixels (its device pixel ratio applies). It starts as a fresh
// device context does: black pen, white solid brush, opaque text background, black text.
class TImageCanvas : public TCanvas {
 public:
  // `image` stays the caller's and must outlive the canvas.
  explicit TImageCanvas(QImage& image);
  ~TImageCanvas() override;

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
  QPainter& Painter();
  void EndPainter();

  QImage& FImage;
  std::unique_ptr<QPainter> FPainter;  // while text is being drawn
  TWedgeFiller FFiller;
  QFont FFont;
  TColor FPen = clBlack;
  TColor FBrush = clWhite;
  TColor FFontColour = clBlack;
  TBkMode FBkMode = TBkMode::Opaque;
};
