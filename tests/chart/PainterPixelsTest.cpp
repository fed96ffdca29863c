// The QPainter canvas paints thin wedges itself: its pixels must be exactly those of
// QPainter::drawPie, wedge by wedge and for whole charts.

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "ChartSupport.h"
#include "PainterCanvas.h"

namespace {

// Draws the same thing twice into equal images, once through TPainterCanvas and once through a
// subclass that sends pies to QPainter::drawPie, and counts the pixels that differ. Render takes
// the canvas type as a template argument and the painting as a callable, so both images get the
// same background, font and calls. One test paints single thin wedges, the other whole charts with
// labels through PaintTo. The expected count is 0, with no tolerance.
class PainterPixelsTest : public ChartTest {};

// The canvas as it was before: every pie through drawPie.
class TDrawPieCanvas : public TPainterCanvas {
 public:
  // Keeps its own reference for Pie; everything else, text included, goes through the inherited
  // canvas, so a difference can come from the pies alone.
  explicit TDrawPieCanvas(QPainter& painter) : TPainterCanvas(painter), FPainter(painter) {}
  void Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) override {
    // The box excludes its right and bottom edge, while a one-pixel outline drawn by QPainter
    // reaches one pixel past the rectangle's width. Hence 0 to 297 becomes a rectangle 296 wide,
    // which covers pixels 0 to 296.
    const QRectF rect =
        QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized().adjusted(0, 0, -1, -1);
    // Angles are in sixteenths of a degree, the unit drawPie takes.
    const TPieAngles a = PieAngles(rect, QPoint(x3, y3), QPoint(x4, y4));
    FPainter.drawPie(rect, a.start16, a.span16);
  }

 private:
  QPainter& FPainter;
};

template <class Canvas, class Paint>
QImage Render(int width, int height, const Paint& paint) {
  QImage image(width, height, QImage::Format_RGB32);
  // A coloured ground makes a pixel that one canvas leaves unpainted, or blends differently at an
  // edge, count as a difference.
  image.fill(QColor(40, 90, 160));  // the parent's surface
  QPainter painter(&image);
  QFont font("Liberation Sans");
  font.setPixelSize(11);
  painter.setFont(font);
  {
    Canvas canvas(painter);
    paint(canvas);
  }
  return image;
}

// Walks the size of the first image, so both must have the same size. Equal images, the expected
// case, return without the slow loop over pixels.
int DifferingPixels(const QImage& a, const QImage& b) {
  if (a == b) return 0;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

// Gives a point 1000 from the centre, rounded as in a chart's own pies. Sine is subtracted because
// y grows downwards: from 148, 148 an angle of 0 gives 1148, 148 and a quarter turn gives 148,
// -852.
QPoint Radial(int cx, int cy, double angle) {
  return {cx + static_cast<int>(std::lround(std::cos(angle) * 1000)),
          cy - static_cast<int>(std::lround(std::sin(angle) * 1000))};
}

// Wedges from a hairline to about three degrees, starting all round the turn, on discs
// and ellipses: one at a time, so that nothing painted later hides a difference.
TEST_F(PainterPixelsTest, ThinWedgesAsDrawPie) {
  const struct { int width, height; } sizes[] = {{297, 297}, {400, 250}, {65, 65}, {31, 200}};
  // In radians. From start 0, the sweep 0.0004 moves the end by 0.4 and rounds back to the start
  // point, while 0.001 moves it one unit up to 1148, 147. So both equal and barely different ray
  // points are covered.
  const double sweeps[] = {0, 0.0004, 0.001, 0.002, 0.004, 0.007, 0.012, 0.02, 0.035, 0.055};
  for (const auto& s : sizes) {
    const int cx = s.width / 2, cy = s.height / 2;
    int failures = 0;
    // Stops starting new angles after three failures, to keep the log short when a whole size is
    // wrong.
    for (int i = 0; i < 360 && failures < 3; ++i) {
      // One degree apart, with an offset of up to 0.0066 that keeps most starts off whole degrees.
      const double start = i * 2 * std::numbers::pi / 360 + 0.0011 * (i % 7);
      for (const double sweep : sweeps) {
        const QPoint from = Radial(cx, cy, start), to = Radial(cx, cy, start + sweep);
        const auto paint = [&](TCanvas& canvas) {
          canvas.SetPenColor(clBlack);
          canvas.SetBrushColor(0xE0E0FF);
          canvas.Pie(0, 0, s.width, s.height, from.x(), from.y(), to.x(), to.y());
        };
        const int differing = DifferingPixels(Render<TPainterCanvas>(s.width, s.height, paint),
                                              Render<TDrawPieCanvas>(s.width, s.height, paint));
        if (differing) {
          ++failures;
          ADD_FAILURE() << s.width << "x" << s.height << " wedge from " << start << " sweeping "
                        << sweep << ": " << differing << " pixels differ";
        }
      }
    }
  }
}

struct TChartCase {
  std::string name;
  std::vector<std::string> lines;
  int width, height;
};

// A folder's sizes (a few large entries, a long tail) or all equal, in scan order.
std::vector<std::string> ManyLines(bool equal) {
  std::vector<double> values(100000);
  // The tail falls from 1000000001 for the first entry to 317 for the last, since 100000 to the
  // power 1.3 is about 3162278. Equal values of 4 give slices of 0.0036 degrees, about 16 of them
  // to one unit at distance 1000.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = equal ? 4.0 : std::floor(1e9 / std::pow(double(i) + 1, 1.3)) + 1;
  // The fixed seed repeats the same order from run to run, so a failure can be reproduced.
  std::shuffle(values.begin(), values.end(), std::mt19937(7));
  std::vector<std::string> lines;
  char line[64];
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The longest line, "1000000001 entry-000000.dat", has 27 characters and fits the buffer.
    std::snprintf(line, sizeof line, "%.0f entry-%06zu.dat", values[i], i);
    lines.emplace_back(line);
  }
  return lines;
}

TEST_F(PainterPixelsTest, ChartsAsDrawPie) {
  const TChartCase cases[] = {
      {"one line", {"5 Whole"}, 297, 297},
      {"two equal values", {"1 A", "1 B"}, 297, 297},
      {"3 and 1", {"3 Three", "1 One"}, 297, 297},
      {"seven slices", {"7 a", "6 b", "5 c", "4 d", "3 e", "2 f", "1 g"}, 297, 297},
      {"a few hairlines among wide slices",
       {"1000 big", "1 tiny", "700 mid", "2 small", "1 tiny2", "300 third"},
       297,
       297},
      {"not square", {"5 a", "3 b", "1 c", "0.01 d", "0.02 e"}, 400, 250},
      {"folder-like 100,000", ManyLines(false), 297, 297},
      {"equal 100,000", ManyLines(true), 297, 297},
      {"equal 100,000, not square", ManyLines(true), 250, 400},
  };
  for (const TChartCase& c : cases) {
    TStringList lines;
    for (const std::string& line : c.lines) lines.Add(line);
    TPieChart chart;
    chart.resize(c.width, c.height);
    chart.SetValues(lines);
    // One chart is painted through both canvases, so sorting and label layout are the same for the
    // two images.
    const auto paint = [&](TCanvas& canvas) { chart.PaintTo(canvas); };
    EXPECT_EQ(DifferingPixels(Render<TPainterCanvas>(c.width, c.height, paint),
                              Render<TDrawPieCanvas>(c.width, c.height, paint)),
              0)
        << c.name;
  }
}

}  // namespace
