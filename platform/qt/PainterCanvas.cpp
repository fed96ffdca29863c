#include "PainterCanvas.h"

#include <QFontMetrics>
#include <QPaintEngine>
#include <cmath>
#include <numbers>

#include "PainterThinWedge.h"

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

// The colour as an opaque 32-bit pixel.
std::uint32_t OpaquePixel(TColor colour) {
  return 0xFF000000u | (static_cast<std::uint32_t>(RedOf(colour)) << 16) |
         (static_cast<std::uint32_t>(GreenOf(colour)) << 8) |
         static_cast<std::uint32_t>(BlueOf(colour));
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
  FLayerUsable = LayerUsable();
}

TPainterCanvas::~TPainterCanvas() {
  FlushLayer();
}

// Only where the raster engine would paint the pies unscaled, aliased and opaque, so
// that the layer's pixels are exactly the ones it would have painted.
bool TPainterCanvas::LayerUsable() const {
  const QPaintDevice* device = FPainter.device();
  const QPaintEngine* engine = FPainter.paintEngine();
  if (!FPainter.isActive() || !device || !engine || engine->type() != QPaintEngine::Raster)
    return false;
  if (device->devType() == QInternal::Image) {
    const QImage::Format f = static_cast<const QImage*>(device)->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
        f != QImage::Format_ARGB32_Premultiplied)
      return false;
  }
  return device->devicePixelRatio() == 1.0 && device->width() > 0 && device->height() > 0 &&
         FPainter.transform().isIdentity() && !FPainter.testRenderHint(QPainter::Antialiasing) &&
         FPainter.compositionMode() == QPainter::CompositionMode_SourceOver &&
         FPainter.opacity() == 1.0;
}

void TPainterCanvas::BeginLayer() {
  if (!FLayer.isNull()) return;
  FLayer = QImage(FPainter.device()->width(), FPainter.device()->height(),
                  QImage::Format_ARGB32_Premultiplied);
  FLayer.fill(Qt::transparent);
  FLayerPixels = reinterpret_cast<std::uint32_t*>(FLayer.bits());
  FLayerDirty = QRect();
}

void TPainterCanvas::FlushLayer() {
  if (FLayer.isNull()) return;
  FLayerPainter.reset();
  if (FPainter.isActive() && !FLayerDirty.isEmpty())
    FPainter.drawImage(FLayerDirty.topLeft(), FLayer, FLayerDirty);
  FLayer = QImage();
}

void TPainterCanvas::SetPenColor(TColor colour) {
  FPenColour = colour;
  FPainter.setPen(Pen(colour));
}

void TPainterCanvas::SetBrushColor(TColor colour) {
  FBrushColour = colour;
  FPainter.setBrush(QBrush(ToQColor(colour), Qt::SolidPattern));
}

void TPainterCanvas::Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  // The figure stops short of the right and bottom edges, as GDI's does.
  const QRectF rect = QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized().adjusted(0, 0, -1, -1);
  const TPieAngles a = PieAngles(rect, QPoint(x3, y3), QPoint(x4, y4));
  if (FLayerUsable) {
    const int width = FPainter.device()->width(), height = FPainter.device()->height();
    const int start16 = ((a.start16 % kFullTurn16) + kFullTurn16) % kFullTurn16;
    TThinWedge wedge;
    const bool inside = rect.left() >= 0 && rect.top() >= 0 && rect.right() <= width - 1 &&
                        rect.bottom() <= height - 1;
    if (inside && MakeThinWedge(rect, start16, a.span16, wedge)) {
      BeginLayer();
      const int stride = static_cast<int>(FLayer.bytesPerLine() / 4);
      PaintThinWedge(wedge, FLayerPixels, stride, width, height, OpaquePixel(FBrushColour),
                     OpaquePixel(FPenColour));
      FLayerDirty |= rect.toAlignedRect().adjusted(0, 0, 1, 1) & FLayer.rect();
      return;
    }
    if (!FLayer.isNull()) {  // keep the order of what is already in the layer
      if (!FLayerPainter) FLayerPainter = std::make_unique<QPainter>(&FLayer);
      FLayerPainter->setPen(Pen(FPenColour));
      FLayerPainter->setBrush(QBrush(ToQColor(FBrushColour), Qt::SolidPattern));
      FLayerPainter->drawPie(rect, a.start16, a.span16);
      FLayerDirty |= rect.toAlignedRect().adjusted(0, 0, 1, 1) & FLayer.rect();
      return;
    }
  }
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
  FlushLayer();  // text goes over the pies, and blends with what lies under it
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
