#include "PainterCanvas.h"

#include <QFontMetrics>
#include <cmath>
#include <numbers>

namespace {
constexpr int kFullTurn16 = 360 * 16;

// A one-pixel pen; the cosmetic kind (width 0) takes Qt's fast outline path.
QPen Pen(TColor colour) {
  QPen pen(QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)), 0);
  pen.setCosmetic(true);
  return pen;
}

// Angle of the ellipse's own parameter at the point where the radial line through `p`
// meets it: drawPie measures its angles that way, while the wedge is bounded by radial
// lines. For a circle the two agree.
double ParametricDegrees(const QRectF& rect, QPoint p) {
  const QPointF c = rect.center();
  double dx = p.x() - c.x();
  double dy = c.y() - p.y();
  if (rect.width() > 0 && rect.height() > 0) {
    dx /= rect.width();
    dy /= rect.height();
  }
  return std::atan2(dy, dx) * 180.0 / std::numbers::pi;
}
}  // namespace

QColor ToQColor(TColor colour) {
  return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour));
}

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TPieAngles PieAngles(const QRectF& rect, QPoint from, QPoint to) {
  if (from == to) return {0, kFullTurn16};
  const double start = ParametricDegrees(rect, from);
  const double end = ParametricDegrees(rect, to);
  // Rounding both edges (not the span) keeps neighbouring wedges exactly adjacent.
  const int start16 = static_cast<int>(std::lround(start * 16));
  const int end16 = static_cast<int>(std::lround(end * 16));
  int span16 = ((end16 - start16) % kFullTurn16 + kFullTurn16) % kFullTurn16;
  if (span16 == 0) {
    // Two distinct points on (nearly) the same ray: a sliver, or all but a sliver.
    double span = std::fmod(end - start, 360.0);
    if (span < 0) span += 360.0;
    if (span > 180.0) span16 = kFullTurn16;
  }
  return {start16, span16};
}

TPainterCanvas::TPainterCanvas(QPainter& painter) : FPainter(painter) {
  FPainter.setPen(Pen(clBlack));
  FPainter.setBrush(QBrush(ToQColor(clWhite), Qt::SolidPattern));
  FPainter.setBackground(QBrush(ToQColor(clWhite)));
  // The opaque text cell is filled by TextOut itself.
  FPainter.setBackgroundMode(Qt::TransparentMode);
}

void TPainterCanvas::SetPenColor(TColor colour) {
  FPainter.setPen(Pen(colour));
}

void TPainterCanvas::SetBrushColor(TColor colour) {
  FPainter.setBrush(QBrush(ToQColor(colour), Qt::SolidPattern));
}

void TPainterCanvas::Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  // The figure stops short of the right and bottom edges, as GDI's does.
  const QRectF rect = QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized().adjusted(0, 0, -1, -1);
  const TPieAngles a = PieAngles(rect, QPoint(x3, y3), QPoint(x4, y4));
  FPainter.drawPie(rect, a.start16, a.span16);
}

void TPainterCanvas::AssignFont(const QFont& font) {
  FPainter.setFont(font);
}

void TPainterCanvas::SetFontColor(TColor colour) {
  FFontColour = colour;
}

int TPainterCanvas::TextWidth(std::string_view text) {
  return QFontMetrics(FPainter.font(), FPainter.device()).horizontalAdvance(ToQString(text));
}

int TPainterCanvas::TextHeight(std::string_view) {
  return QFontMetrics(FPainter.font(), FPainter.device()).height();
}

void TPainterCanvas::TextOut(int x, int y, std::string_view text) {
  const QFontMetrics metrics(FPainter.font(), FPainter.device());
  const QString s = ToQString(text);
  if (FBkMode == TBkMode::Opaque)
    FPainter.fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()),
                      FPainter.background());
  FPainter.save();
  FPainter.setPen(ToQColor(FFontColour));
  FPainter.drawText(QPoint(x, y + metrics.ascent()), s);
  FPainter.restore();
}

TBkMode TPainterCanvas::SetBkMode(TBkMode mode) {
  const TBkMode old = FBkMode;
  FBkMode = mode;
  return old;
}
