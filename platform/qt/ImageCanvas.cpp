/*
 * Draws wedges and text into one QImage by two routes that must not overlap: Pie writes the pixel
 * memory itself, while TextOut works through a QPainter. Painter() begins that painter on demand
 * and EndPainter() closes it, so Pie calls the latter first. Colours, font and background mode are
 * held in the canvas and so outlast each painter.
 */
#include "ImageCanvas.h"

#include <QFontMetrics>
#include <cmath>

#include "PainterCanvas.h"

namespace {
std::uint32_t Pixel(TColor c) {
  // Alpha is always 255, so the value is the same premultiplied or not: red 255, green 128, blue 0
  // gives 0xFFFF8000.
  return 0xFF000000u | static_cast<std::uint32_t>(RedOf(c)) << 16 |
         static_cast<std::uint32_t>(GreenOf(c)) << 8 | static_cast<std::uint32_t>(BlueOf(c));
}
}  // namespace

TImageCanvas::TImageCanvas(QImage& image) : FImage(image) {}

TImageCanvas::~TImageCanvas() {
  EndPainter();
}

QPainter& TImageCanvas::Painter() {
  if (!FPainter) {
    FPainter = std::make_unique<QPainter>(&FImage);
    FPainter->setFont(FFont);
  }
  return *FPainter;
}

void TImageCanvas::EndPainter() {
  FPainter.reset();
}

void TImageCanvas::SetPenColor(TColor colour) {
  FPen = colour;
}

void TImageCanvas::SetBrushColor(TColor colour) {
  FBrush = colour;
}

void TImageCanvas::Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  EndPainter();  // the pixels are written directly
  // Pixels are written as 32-bit words, so an image of another depth is left untouched.
  if (FImage.depth() != 32) return;
  TPixelBuffer pixels;
  pixels.bits = reinterpret_cast<std::uint32_t*>(FImage.bits());
  pixels.width = FImage.width();
  pixels.height = FImage.height();
  pixels.stride = FImage.bytesPerLine() / 4;
  // Coordinates are the image's logical pixels; a high-density image has more of its own.
  const double scale = FImage.devicePixelRatio();
  // At a ratio of 1.5, 5 becomes 7.5 and rounds to 8.
  const auto device = [scale](int v) {
    return scale == 1 ? v : static_cast<int>(std::lround(v * scale));
  };
  FFiller.Pie(pixels, device(x1), device(y1), device(x2), device(y2), device(x3), device(y3),
              device(x4), device(y4), Pixel(FBrush), Pixel(FPen));
}

void TImageCanvas::AssignFont(const QFont& font) {
  FFont = font;
  if (FPainter) FPainter->setFont(font);
}

void TImageCanvas::SetFontColor(TColor colour) {
  FFontColour = colour;
}

int TImageCanvas::TextWidth(std::string_view text) {
  return QFontMetrics(FFont, &FImage).horizontalAdvance(ToQString(text));
}

int TImageCanvas::TextHeight(std::string_view) {
  return QFontMetrics(FFont, &FImage).height();
}

void TImageCanvas::TextOut(int x, int y, std::string_view text) {
  QPainter& painter = Painter();
  const QFontMetrics metrics(FFont, &FImage);
  const QString s = ToQString(text);
  if (FBkMode == TBkMode::Opaque)
    painter.fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()),
                     ToQColor(clWhite));
  painter.setPen(ToQColor(FFontColour));
  // drawText takes the baseline, while y is the top of the text: with y 10 and ascent 12 the
  // baseline is at 22.
  painter.drawText(QPoint(x, y + metrics.ascent()), s);
}

TBkMode TImageCanvas::SetBkMode(TBkMode mode) {
  const TBkMode old = FBkMode;
  FBkMode = mode;
  return old;
}
