// The image canvas's own wedges against QPainter's pies: the same figure, but for pixels
// within one pixel of an edge.

#include <QImage>
#include <QPainter>
#include <cmath>

#include "ChartSupport.h"
#include "ImageCanvas.h"
#include "PainterCanvas.h"
#include "WedgeFill.h"

namespace {

class WedgeTest : public ChartTest {};

struct TWedge {
  int x1, y1, x2, y2, x3, y3, x4, y4;
  TColor brush;
};

void Draw(TCanvas& canvas, const std::vector<TWedge>& wedges) {
  canvas.SetPenColor(clBlack);
  for (const TWedge& w : wedges) {
    canvas.SetBrushColor(w.brush);
    canvas.Pie(w.x1, w.y1, w.x2, w.y2, w.x3, w.y3, w.x4, w.y4);
  }
}

QImage WithPainter(QSize size, const std::vector<TWedge>& wedges) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  TPainterCanvas canvas(painter);
  Draw(canvas, wedges);
  return image;
}

QImage WithImageCanvas(QSize size, const std::vector<TWedge>& wedges) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  TImageCanvas canvas(image);
  Draw(canvas, wedges);
  return image;
}

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// How far the centre of pixel (x, y) lies from the nearest edge of any wedge as the
// painter draws it: its two radial lines, and the part of its ellipse's outline between
// them. The painter's pixel centres lie at half-pixel coordinates, and its ellipse is the
// one inscribed in (x1, y1)-(x2 - 1, y2 - 1).
double EdgeDistance(const std::vector<TWedge>& wedges, int x, int y) {
  const double px = x + 0.5, py = y + 0.5;
  double nearest = HUGE_VAL;
  for (const TWedge& w : wedges) {
    const double cx = (w.x1 + w.x2 - 1) / 2.0, cy = (w.y1 + w.y2 - 1) / 2.0;
    const double a = (w.x2 - w.x1 - 1) / 2.0, b = (w.y2 - w.y1 - 1) / 2.0;
    const auto rim = [&](double dx, double dy, double& rx, double& ry) {
      const double t = 1 / std::sqrt(dx * dx / (a * a) + dy * dy / (b * b));
      rx = cx + dx * t, ry = cy + dy * t;
    };
    double r1x, r1y, r2x, r2y;
    rim(w.x3 - cx, w.y3 - cy, r1x, r1y);
    rim(w.x4 - cx, w.y4 - cy, r2x, r2y);
    nearest = std::min({nearest, SegmentDistance(px, py, cx, cy, r1x, r1y),
                        SegmentDistance(px, py, cx, cy, r2x, r2y)});
    // The outline: by the first-order distance to the ellipse, where the pixel lies
    // between the edges (y up for the turn).
    const double u = px - cx, v = cy - py;
    const double d1x = r1x - cx, d1y = cy - r1y, d2x = r2x - cx, d2y = cy - r2y;
    const bool whole = w.x3 == w.x4 && w.y3 == w.y4;
    const bool a1 = d1x * v - d1y * u >= -1e-9 * std::hypot(u, v) * 1000;
    const bool a2 = u * d2y - v * d2x >= -1e-9 * std::hypot(u, v) * 1000;
    const bool narrow = d1x * d2y - d1y * d2x >= 0;
    // Near the edges' ends the arc counts as well: a pixel beside an edge's rim point.
    if (whole || (narrow ? a1 && a2 : a1 || a2) || std::hypot(px - r1x, py - r1y) < 2 ||
        std::hypot(px - r2x, py - r2y) < 2) {
      const double f = u * u / (a * a) + v * v / (b * b) - 1;
      const double g = 2 * std::hypot(u / (a * a), v / (b * b));
      if (g > 0) nearest = std::min(nearest, std::fabs(f) / g);
    }
  }
  return nearest;
}

bool Near(const QImage& image, int x, int y, QRgb colour) {
  for (int j = std::max(0, y - 1); j <= std::min(image.height() - 1, y + 1); ++j)
    for (int i = std::max(0, x - 1); i <= std::min(image.width() - 1, x + 1); ++i)
      if (image.pixel(i, j) == colour) return true;
  return false;
}

// Pixels that differ farther than a pixel from every edge: an edge's own pixel and its
// neighbours may differ, and so may a pixel where the two images' edges lie a pixel
// apart (each one's colour shows in the other next to it: the painter's own outline
// strays from its ellipse by a pixel or two on tiny arcs), nothing else.
struct TDifference {
  int differing = 0;
  int beyondOnePixel = 0;
  std::string first;
};
TDifference Compare(const QImage& mine, const QImage& reference,
                    const std::vector<TWedge>& wedges) {
  TDifference d;
  for (int y = 0; y < mine.height(); ++y) {
    for (int x = 0; x < mine.width(); ++x) {
      const QRgb a = mine.pixel(x, y), b = reference.pixel(x, y);
      if (a == b) continue;
      ++d.differing;
      const double distance = EdgeDistance(wedges, x, y);
      if (distance <= 1.5 || (Near(reference, x, y, a) && Near(mine, x, y, b))) continue;
      if (d.beyondOnePixel++ == 0) {
        char text[128];
        std::snprintf(text, sizeof text, "(%d, %d): %08X where the painter has %08X, %.2f px off",
                      x, y, a, b, distance);
        d.first = text;
      }
    }
  }
  return d;
}

void ExpectSameFigure(QSize size, const std::vector<TWedge>& wedges) {
  const QImage mine = WithImageCanvas(size, wedges);
  const QImage reference = WithPainter(size, wedges);
  const TDifference d = Compare(mine, reference, wedges);
  EXPECT_EQ(d.beyondOnePixel, 0) << d.first << " (" << d.differing << " pixels differ)";
  if (const char* folder = getenv("TRELLAN_WEDGE_SHOTS")) {
    static int n = 0;
    ++n;
    mine.save(QString("%1/wedge-%2-mine.png").arg(folder).arg(n));
    reference.save(QString("%1/wedge-%2-painter.png").arg(folder).arg(n));
  }
}

TEST_F(WedgeTest, WedgesMatchThePaintersPiesWithinAPixel) {
  const struct {
    const char* name;
    int width, height;
    std::vector<std::array<int, 4>> points;  // x3 y3 x4 y4 of each wedge
  } cases[] = {
      {"the whole disc", 297, 297, {{1148, 148, 1148, 148}}},
      {"two halves", 297, 297, {{1148, 148, -852, 148}, {-852, 148, 1148, 148}}},
      {"three quarters and one", 297, 297, {{1148, 148, 148, 1148}, {148, 1148, 1148, 148}}},
      {"a thin wedge", 297, 297, {{1148, 148, 1146, 210}, {1146, 210, 1148, 148}}},
      {"narrow wedges in every octant",
       297,
       297,
       {{1148, 148, 1100, 450},
        {800, 900, 700, 950},
        {148, -852, 100, -852},
        {-500, -600, -600, -500},
        {-852, 160, -852, 200},
        {-400, 900, -300, 960},
        {400, 1100, 500, 1050},
        {1100, -100, 1148, 140}}},
      {"more than half a turn", 297, 297, {{148, -852, 1148, 148}}},
      {"a wide chart",
       200,
       100,
       {{1100, 50, -900, 50}, {-900, 50, 300, 1050}, {300, 1050, 1100, 50}}},
      {"a tall chart", 60, 100, {{1030, 50, 30, -950}, {30, -950, 1030, 50}}},
      {"an even size",
       200,
       200,
       {{1100, 100, 100, -900}, {100, -900, -900, 400}, {-900, 400, 1100, 100}}},
  };
  const TColor colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0xFF00FF};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A margin all round, so that an edge may move out by a pixel.
    std::vector<TWedge> wedges;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      const auto& p = c.points[i];
      wedges.push_back({2, 2, c.width + 2, c.height + 2, p[0] + 2, p[1] + 2, p[2] + 2, p[3] + 2,
                        colours[i % 6]});
    }
    ExpectSameFigure(QSize(c.width + 4, c.height + 4), wedges);
  }
}

// A chart of many slices, as it paints them.
TEST_F(WedgeTest, AChartOfThousandsOfSlicesMatchesWithinAPixel) {
  for (int count : {12, 600, 5000}) {
    SCOPED_TRACE(count);
    TPieChart chart;
    chart.resize(297, 297);
    TStringList lines;
    for (int i = 0; i < count; ++i) lines.Add(std::to_string(1 + i % 7) + " x");
    chart.SetValues(lines);
    TRecordingCanvas recording;
    chart.PaintTo(recording);
    std::vector<TWedge> wedges;
    TColor brush = clWhite;
    for (const auto& call : recording.Calls()) {
      if (call.op == TRecordingCanvas::TOp::BrushColor) brush = call.colour;
      if (call.op != TRecordingCanvas::TOp::Pie) continue;
      const auto& a = call.args;
      wedges.push_back({a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], brush});
    }
    ASSERT_GT(wedges.size(), 6u);
    ExpectSameFigure(chart.size(), wedges);
  }
}

}  // namespace

namespace {

// Neighbouring wedges share their edge: their fills together cover the ellipse without a
// gap, however thin they are.
TEST(WedgeFill, NeighboursLeaveNoGap) {
  for (const int size : {297, 200, 61}) {
    for (const int count : {3, 97, 1000, 7888}) {
      SCOPED_TRACE(std::to_string(size) + " px, " + std::to_string(count) + " wedges");
      std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size * size), 0);
      const TPixelBuffer buffer{pixels.data(), size, size, size};
      TWedgeFiller filler;
      const int c = size / 2;
      int x3 = c + 1000, y3 = c;
      for (int k = 1; k <= count; ++k) {
        const double angle = 2 * M_PI * k / count;
        const int x4 = c + static_cast<int>(std::lrint(1000 * std::cos(angle)));
        const int y4 = c - static_cast<int>(std::lrint(1000 * std::sin(angle)));
        if (x4 == x3 && y4 == y3) continue;
        // The fill alone: the outline would hide a gap along an edge.
        const std::uint32_t colour = 0xFF000000u | static_cast<std::uint32_t>(k);
        filler.Pie(buffer, 0, 0, size, size, x3, y3, x4, y4, colour, 0, false);
        x3 = x4, y3 = y4;
      }
      // Every pixel whose centre lies inside the ellipse is covered.
      int holes = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          const double u = x - (size - 1) / 2.0, v = y - (size - 1) / 2.0, r = size / 2.0;
          if (u * u + v * v < r * r && pixels[static_cast<std::size_t>(y * size + x)] == 0) ++holes;
        }
      EXPECT_EQ(holes, 0);
    }
  }
}

}  // namespace
