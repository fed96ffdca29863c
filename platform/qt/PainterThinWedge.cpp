#include "PainterThinWedge.h"

#include <QtMath>
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

// Every step below repeats the raster engine's own arithmetic, in its order and its
// fixed-point formats: a different rounding anywhere moves pixels.

namespace {
constexpr double kKappa = 0.5522847498;  // Qt's Bezier circle constant

// Parameter on the quarter-ellipse Bezier whose point lies at `angle` degrees (0..90).
double BezierTForAngle(double angle) {
  if (qFuzzyIsNull(angle)) return 0;
  if (qFuzzyCompare(angle, 90.0)) return 1;
  const double radians = qDegreesToRadians(angle);
  const double cosAngle = qCos(radians);
  const double sinAngle = qSin(radians);
  const double k = kKappa;
  double tc = angle / 90;
  for (int i = 0; i < 2; ++i)
    tc -= ((((2 - 3 * k) * tc + 3 * (k - 1)) * tc) * tc + 1 - cosAngle) /
          (((6 - 9 * k) * tc + 6 * (k - 1)) * tc);
  double ts = tc;
  for (int i = 0; i < 2; ++i)
    ts -= ((((3 * k - 2) * ts - 6 * k + 3) * ts + 3 * k) * ts - sinAngle) /
          (((9 * k - 6) * ts + 12 * k - 6) * ts + 3 * k);
  return 0.5 * (tc + ts);
}

// The point of the Bezier ellipse in `r` at `angle` degrees.
QPointF EllipsePoint(const QRectF& r, double angle) {
  const double w2 = r.width() / 2;
  const double h2 = r.height() / 2;
  const double theta = angle - 360 * qFloor(angle / 360);
  double t = theta / 90;
  const int quadrant = int(t);
  t -= quadrant;
  t = BezierTForAngle(90 * t);
  if (quadrant & 1) t = 1 - t;
  const double mt = 1. - t;
  double b = mt * mt;
  double c = t * t;
  const double d = c * t;
  const double a = b * mt;
  b *= 3. * t;
  c *= 3. * mt;
  QPointF p(a + b + c * kKappa, d + c + b * kKappa);
  if (quadrant == 1 || quadrant == 2) p.rx() = -p.x();
  if (quadrant == 0 || quadrant == 1) p.ry() = -p.y();
  return r.center() + QPointF(w2 * p.x(), h2 * p.y());
}

struct TBezier {
  double x1, y1, x2, y2, x3, y3, x4, y4;
};

// Cuts `s` at `t`: `left` gets the part before, `s` keeps the part after.
void SplitAt(TBezier& s, double t, TBezier& left) {
  left.x1 = s.x1;
  left.y1 = s.y1;
  left.x2 = s.x1 + t * (s.x2 - s.x1);
  left.y2 = s.y1 + t * (s.y2 - s.y1);
  left.x3 = s.x2 + t * (s.x3 - s.x2);
  left.y3 = s.y2 + t * (s.y3 - s.y2);
  s.x3 = s.x3 + t * (s.x4 - s.x3);
  s.y3 = s.y3 + t * (s.y4 - s.y3);
  s.x2 = left.x3 + t * (s.x3 - left.x3);
  s.y2 = left.y3 + t * (s.y3 - left.y3);
  left.x3 = left.x2 + t * (left.x3 - left.x2);
  left.y3 = left.y2 + t * (left.y3 - left.y2);
  left.x4 = s.x1 = left.x3 + t * (s.x2 - left.x3);
  left.y4 = s.y1 = left.y3 + t * (s.y2 - left.y3);
}

TBezier OnInterval(TBezier b, double t0, double t1) {
  if (t0 == 0 && t1 == 1) return b;
  TBezier result;
  SplitAt(b, t0, result);
  SplitAt(b, (t1 - t0) / (1 - t0), result);
  return result;
}

std::pair<TBezier, TBezier> Halves(const TBezier& b) {
  const auto mid = [](double p, double q) { return (p + q) * .5; };
  const double x12 = mid(b.x1, b.x2), y12 = mid(b.y1, b.y2);
  const double x23 = mid(b.x2, b.x3), y23 = mid(b.y2, b.y3);
  const double x34 = mid(b.x3, b.x4), y34 = mid(b.y3, b.y4);
  const double x123 = mid(x12, x23), y123 = mid(y12, y23);
  const double x234 = mid(x23, x34), y234 = mid(y23, y34);
  const double xm = mid(x123, x234), ym = mid(y123, y234);
  return {TBezier{b.x1, b.y1, x12, y12, x123, y123, xm, ym},
          TBezier{xm, ym, x234, y234, x34, y34, b.x4, b.y4}};
}

// The fill's flattening of the arc: appends the end points of its pieces.
constexpr int kMaxPolygon = 520;  // 2 + 2^9 pieces + 1
struct TPoint {
  double x, y;
};
void Flatten(const TBezier& curve, TPoint* out, int& n) {
  TBezier stack[10];
  int levels[10];
  stack[0] = curve;
  levels[0] = 9;
  int top = 0;
  while (top >= 0) {
    TBezier* b = &stack[top];
    const double dy = b->y4 - b->y1;
    const double dx = b->x4 - b->x1;
    double l = std::abs(dx) + std::abs(dy);
    double d;
    if (l > 1.) {
      d = std::abs(dx * (b->y1 - b->y2) - dy * (b->x1 - b->x2)) +
          std::abs(dx * (b->y1 - b->y3) - dy * (b->x1 - b->x3));
    } else {
      d = std::abs(b->x1 - b->x2) + std::abs(b->y1 - b->y2) + std::abs(b->x1 - b->x3) +
          std::abs(b->y1 - b->y3);
      l = 1.;
    }
    if (d < 0.25 * l || levels[top] == 0) {
      out[n++] = {b->x4, b->y4};
      --top;
    } else {
      const auto [first, second] = Halves(*b);
      b[1] = first;
      b[0] = second;
      levels[top + 1] = --levels[top];
      ++top;
    }
  }
}

struct TFixedPoint {
  int x, y;
};

struct TEdge {
  std::int64_t x, delta;
  int top, bottom;
};

// The edge a-b as the scan converter keeps it: its rows (centres in (a.y, b.y]) and its x
// at the first of them. False when it crosses no row centre.
bool MakeEdge(TFixedPoint a, TFixedPoint b, int top, int bottom, TEdge& e) {
  if (a.y > b.y) std::swap(a, b);
  e.top = std::max(top, (a.y + 32) >> 6);
  e.bottom = std::min(bottom, (b.y - 32) >> 6);
  if (e.top > e.bottom) return false;
  e.x = 65536 / 2 + std::int64_t(a.x) * (1 << 10);
  e.delta = 0;
  if (b.x == a.x) return true;
  const double slope = (b.x - a.x) / double(b.y - a.y);
  e.delta = static_cast<std::int64_t>(slope * 65536.);
  const std::int64_t offset = std::int64_t(e.top) * 65536 + 65536 / 2 - std::int64_t(a.y) * 1024;
  e.x += (e.delta * offset) >> 16;
  return true;
}

// Row by row over all edges: for polygons with crossings the fast path has no room for.
void FillSlowly(const TFixedPoint* p, int n, int top, int bottom, std::uint32_t* pixels, int stride,
                std::uint32_t colour) {
  std::vector<TEdge> edges;
  for (int i = 0; i + 1 < n; ++i) {
    TEdge e;
    if (MakeEdge(p[i], p[i + 1], top, bottom, e)) edges.push_back(e);
  }
  std::vector<int> xs;
  for (int y = top; y <= bottom; ++y) {
    xs.clear();
    for (const TEdge& e : edges)
      if (e.top <= y && y <= e.bottom) xs.push_back(int((e.x + (y - e.top) * e.delta) >> 16));
    std::sort(xs.begin(), xs.end());
    std::uint32_t* row = pixels + std::ptrdiff_t(stride) * y;
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2)
      std::fill(row + xs[i], row + xs[i + 1], colour);
  }
}

// Odd-even scan conversion of the closed polygon `p` (26.6 points), sampled at pixel
// centres; edges hold x in 16.16 at each row, half a pixel added so that >> 16 rounds.
// Each edge writes its crossings into the rows it spans; a wedge's rows hold two or four.
void Fill(const TFixedPoint* p, int n, int height, std::uint32_t* pixels, int stride,
          std::uint32_t colour) {
  int minY = p[0].y, maxY = p[0].y;
  for (int i = 1; i < n; ++i) {
    minY = std::min(minY, p[i].y);
    maxY = std::max(maxY, p[i].y);
  }
  const int top = std::max(0, (minY + 32) >> 6);
  const int bottom = std::min(height - 1, (maxY - 32) >> 6);
  if (top > bottom) return;
  constexpr int kMaxRows = 2048, kMaxCrossings = 6;
  const int rows = bottom - top + 1;
  if (rows > kMaxRows) return FillSlowly(p, n, top, bottom, pixels, stride, colour);
  unsigned char counts[kMaxRows];
  int crossings[kMaxRows][kMaxCrossings];
  std::fill(counts, counts + rows, 0);
  for (int i = 0; i + 1 < n; ++i) {
    TEdge e;
    if (!MakeEdge(p[i], p[i + 1], top, bottom, e)) continue;
    for (int y = e.top; y <= e.bottom; ++y, e.x += e.delta) {
      unsigned char& k = counts[y - top];
      if (k == kMaxCrossings) return FillSlowly(p, n, top, bottom, pixels, stride, colour);
      crossings[y - top][k++] = int(e.x >> 16);
    }
  }
  for (int r = 0; r < rows; ++r) {
    int* xs = crossings[r];
    const int k = counts[r];
    for (int i = 1; i < k; ++i)  // a handful at most
      for (int j = i; j > 0 && xs[j] < xs[j - 1]; --j) std::swap(xs[j], xs[j - 1]);
    std::uint32_t* row = pixels + std::ptrdiff_t(stride) * (top + r);
    for (int i = 0; i + 1 < k; i += 2) std::fill(row + xs[i], row + xs[i + 1], colour);
  }
}

// The cosmetic stroker for one closed path of lines: 26.6 end points stepped in 16.16,
// one pixel a row (steep) or a column (flat), with its rules for the pixel where two
// segments meet.
class TOutline {
 public:
  TOutline(std::uint32_t* pixels, int stride, int width, int height, std::uint32_t colour)
      : FPixels(pixels), FStride(stride), FWidth(width), FHeight(height), FColour(colour) {}

  // Where the closing segment (x1, y1)-(x2, y2) ends, as the first segment must know.
  void ClosingSegment(double x1, double y1, double x2, double y2);
  void Segment(double x1, double y1, double x2, double y2);

 private:
  enum { kLeftToRight = 1, kRightToLeft = 2, kTopToBottom = 4, kBottomToTop = 8 };
  enum { kHorizontal = 3, kVertical = 12 };
  enum { kCapBegin = 1, kCapEnd = 2 };

  bool Clip(double& x1, double& y1, double& x2, double& y2);
  void Plot(int x, int y) {
    if (x < 0 || x >= FWidth || y < 0 || y >= FHeight) return;
    FPixels[x + std::ptrdiff_t(FStride) * y] = FColour;
  }
  static std::int64_t Div(int x, int y) { return std::int64_t(x) * (1 << 16) / y; }
  static int SwapCaps(int c) { return ((c & kCapBegin) << 1) | ((c & kCapEnd) >> 1); }

  std::uint32_t* FPixels;
  int FStride, FWidth, FHeight;
  std::uint32_t FColour;
  int FLastX = INT_MIN, FLastY = INT_MIN, FLastDir = 0;
  bool FLastAxisAligned = false;
};

// Rough clipping one pixel beyond the image, as the stroker does before stepping.
bool TOutline::Clip(double& x1, double& y1, double& x2, double& y2) {
  const double xmin = -1, xmax = FWidth + 1, ymin = -1, ymax = FHeight + 1;
  if (!qIsFinite(x1) || !qIsFinite(y1) || !qIsFinite(x2) || !qIsFinite(y2)) return true;
  if (x1 < xmin) {
    if (x2 <= xmin) return FLastX = INT_MIN, true;
    y1 += (y2 - y1) / (x2 - x1) * (xmin - x1);
    x1 = xmin;
  } else if (x1 > xmax) {
    if (x2 >= xmax) return FLastX = INT_MIN, true;
    y1 += (y2 - y1) / (x2 - x1) * (xmax - x1);
    x1 = xmax;
  }
  if (x2 < xmin) {
    FLastX = INT_MIN;
    y2 += (y2 - y1) / (x2 - x1) * (xmin - x2);
    x2 = xmin;
  } else if (x2 > xmax) {
    FLastX = INT_MIN;
    y2 += (y2 - y1) / (x2 - x1) * (xmax - x2);
    x2 = xmax;
  }
  if (y1 < ymin) {
    if (y2 <= ymin) return FLastX = INT_MIN, true;
    x1 += (x2 - x1) / (y2 - y1) * (ymin - y1);
    y1 = ymin;
  } else if (y1 > ymax) {
    if (y2 >= ymax) return FLastX = INT_MIN, true;
    x1 += (x2 - x1) / (y2 - y1) * (ymax - y1);
    y1 = ymax;
  }
  if (y2 < ymin) {
    FLastX = INT_MIN;
    x2 += (x2 - x1) / (y2 - y1) * (ymin - y2);
    y2 = ymin;
  } else if (y2 > ymax) {
    FLastX = INT_MIN;
    x2 += (x2 - x1) / (y2 - y1) * (ymax - y2);
    y2 = ymax;
  }
  return false;
}

void TOutline::ClosingSegment(double rx1, double ry1, double rx2, double ry2) {
  FLastX = INT_MIN;
  FLastY = INT_MIN;
  if (Clip(rx1, ry1, rx2, ry2)) return;
  int x1 = int(rx1 * 64.), y1 = int(ry1 * 64.), x2 = int(rx2 * 64.), y2 = int(ry2 * 64.);
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  if (dx < dy) {
    const bool swapped = y1 > y2;
    if (swapped) std::swap(y1, y2), std::swap(x1, x2);
    const std::int64_t xinc = Div(x2 - x1, y2 - y1);
    std::int64_t x = std::int64_t(x1) * (1 << 10);
    const int y = (y1 + 32) >> 6, ys = (y2 + 32) >> 6;
    const int round = xinc > 0 ? 32 : 0;
    if (y == ys) return;
    x += ((y * (1 << 6)) + round - y1) * xinc >> 6;
    if (swapped) {
      FLastX = int(x >> 16), FLastY = y, FLastDir = kBottomToTop;
    } else {
      FLastX = int((x + (ys - y - 1) * xinc) >> 16), FLastY = ys - 1, FLastDir = kTopToBottom;
    }
    FLastAxisAligned = std::abs(xinc) < (1 << 14);
  } else {
    if (!dx) return;
    const bool swapped = x1 > x2;
    if (swapped) std::swap(x1, x2), std::swap(y1, y2);
    const std::int64_t yinc = Div(y2 - y1, x2 - x1);
    std::int64_t y = std::int64_t(y1) * (1 << 10);
    const int x = (x1 + 32) >> 6, xs = (x2 + 32) >> 6;
    const int round = yinc > 0 ? 32 : 0;
    if (x == xs) return;
    y += ((x * (1 << 6)) + round - x1) * yinc >> 6;
    if (swapped) {
      FLastX = x, FLastY = int(y >> 16), FLastDir = kRightToLeft;
    } else {
      FLastX = xs - 1, FLastY = int((y + (xs - x - 1) * yinc) >> 16), FLastDir = kLeftToRight;
    }
    FLastAxisAligned = std::abs(yinc) < (1 << 14);
  }
}

void TOutline::Segment(double rx1, double ry1, double rx2, double ry2) {
  if (Clip(rx1, ry1, rx2, ry2)) return;
  int x1 = int(rx1 * 64.), y1 = int(ry1 * 64.), x2 = int(rx2 * 64.), y2 = int(ry2 * 64.);
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  int lastX = FLastX, lastY = FLastY;
  int caps = 0;
  // Both branches are one routine with x and y exchanged: `u` is the axis stepped one
  // pixel at a time, `v` the one that follows the slope.
  const bool steep = dx < dy;
  if (!steep && !dx) return;
  int u1 = steep ? y1 : x1, v1 = steep ? x1 : y1, u2 = steep ? y2 : x2, v2 = steep ? x2 : y2;
  int dir = steep ? kTopToBottom : kLeftToRight;
  const bool swapped = u1 > u2;
  if (swapped) {
    std::swap(u1, u2), std::swap(v1, v2);
    caps = SwapCaps(caps);
    dir = steep ? kBottomToTop : kRightToLeft;
  }
  const std::int64_t vinc = Div(v2 - v1, u2 - u1);
  std::int64_t v = std::int64_t(v1) * (1 << 10);
  if ((FLastDir ^ (steep ? kVertical : kHorizontal)) == dir)
    caps |= swapped ? kCapEnd : kCapBegin;  // the path turns back on itself here
  if (caps & kCapBegin) u1 -= 32, v -= vinc >> 1;
  if (caps & kCapEnd) u2 += 32;
  int u = (u1 + 32) >> 6, us = (u2 + 32) >> 6;
  const int round = vinc > 0 ? 32 : 0;
  const int lastU = steep ? FLastY : FLastX;
  if ((caps & kCapBegin) && lastU == u + 1) u++;
  if (u != us) {
    v += ((u * (1 << 6)) + round - u1) * vinc >> 6;
    int firstU = u, firstV = int(v >> 16);
    int endU = us - 1, endV = int((v + (us - u - 1) * vinc) >> 16);
    if (swapped) std::swap(firstU, endU), std::swap(firstV, endV);
    const int fx = steep ? firstV : firstU, fy = steep ? firstU : firstV;
    lastX = steep ? endV : endU;
    lastY = steep ? endU : endV;
    const bool axisAligned = std::abs(vinc) < (1 << 14);
    if (FLastX > INT_MIN) {
      if (fx == FLastX && fy == FLastY) {  // the joint's pixel is drawn once
        if (swapped)
          --us;
        else
          ++u, v += vinc;
      } else if (FLastDir != dir &&
                 (((axisAligned && FLastAxisAligned) && FLastX != fx && FLastY != fy) ||
                  (std::abs(FLastX - fx) > 1 || std::abs(FLastY - fy) > 1))) {
        if (swapped)  // a gap at the joint: one pixel more
          ++us;
        else
          --u, v -= vinc;
      } else if (FLastDir == dir && (std::abs(FLastX - fx) <= 1 && std::abs(FLastY - fy) > 1)) {
        v += vinc >> 1;
        const int movedV = swapped ? int(v >> 16) : int((v + (us - u - 1) * vinc) >> 16);
        (steep ? lastX : lastY) = movedV;
      }
    }
    FLastDir = dir;
    FLastAxisAligned = axisAligned;
    if (steep) {
      do Plot(int(v >> 16), u), v += vinc;
      while (++u < us);
    } else {
      do Plot(u, int(v >> 16)), v += vinc;
      while (++u < us);
    }
  }
  FLastX = lastX;
  FLastY = lastY;
}
}  // namespace

bool MakeThinWedge(const QRectF& rect, int start16, int span16, TThinWedge& wedge) {
  if (span16 < 0 || span16 > 32 || start16 < 0 || start16 >= 360 * 16) return false;
  if (rect.width() < 2 || rect.height() < 2) return false;
  const double start = start16 / 16.0;
  const double sweep = span16 / 16.0;
  wedge.centre = rect.center();
  wedge.arcStart = EllipsePoint(rect, start);
  wedge.arcEnd = wedge.arcStart;
  wedge.curve = false;
  if (span16 > 0) {
    const int segment = int(qFloor(start / 90));
    if (segment != int(qFloor((start + sweep) / 90))) return false;  // crosses a quadrant
    double startT = (start - segment * 90) / 90;
    double endT = (start + sweep - segment * 90) / 90;
    if (qFuzzyIsNull(startT - 1.0) || qFuzzyIsNull(endT)) return false;
    startT = BezierTForAngle(startT * 90);
    endT = BezierTForAngle(endT * 90);
    if (!qFuzzyCompare(startT, endT)) {
      const double x = rect.x(), y = rect.y();
      const double w = rect.width(), w2 = w / 2, w2k = w2 * kKappa;
      const double h = rect.height(), h2 = h / 2, h2k = h2 * kKappa;
      // The quarter's Bezier, from the quarter's first angle to its last.
      TBezier quarter;
      switch (((segment % 4) + 4) % 4) {
        case 0:
          quarter = {x + w, y + h2, x + w, y + h2 - h2k, x + w2 + w2k, y, x + w2, y};
          break;
        case 1:
          quarter = {x + w2, y, x + w2 - w2k, y, x, y + h2 - h2k, x, y + h2};
          break;
        case 2:
          quarter = {x, y + h2, x, y + h2 + h2k, x + w2 - w2k, y + h, x + w2, y + h};
          break;
        default:
          quarter = {x + w2, y + h, x + w2 + w2k, y + h, x + w, y + h2 + h2k, x + w, y + h2};
          break;
      }
      if (!qFuzzyIsNull(endT - 1.0))
        quarter = OnInterval(quarter, startT, endT);
      else if (!qFuzzyIsNull(startT))
        quarter = OnInterval(quarter, startT, 1);
      wedge.control1 = {quarter.x2, quarter.y2};
      wedge.control2 = {quarter.x3, quarter.y3};
      wedge.arcEnd = EllipsePoint(rect, start + sweep);
      wedge.curve = true;
      if (wedge.arcStart == wedge.control1 && wedge.control1 == wedge.control2 &&
          wedge.control2 == wedge.arcEnd)
        return false;  // the path drops such a curve
    }
  }
  // The path drops a line to a point (fuzzily) equal to the current one.
  if (wedge.arcStart == wedge.centre || wedge.arcEnd == wedge.centre) return false;
  if (wedge.curve) {
    // The stroker must draw the arc as one line, without subdividing it.
    const QPointF a = wedge.arcStart, b = wedge.arcEnd, c1 = wedge.control1, c2 = wedge.control2;
    const double dx = a.x() - b.x(), dy = a.y() - b.y();
    const double len = .25 * (std::abs(dx) + std::abs(dy));
    if (std::abs(dx * (b.y() - c1.y()) - dy * (b.x() - c1.x())) >= len ||
        std::abs(dx * (b.y() - c2.y()) - dy * (b.x() - c2.x())) >= len)
      return false;
  }
  return true;
}

void PaintThinWedge(const TThinWedge& wedge, std::uint32_t* pixels, int stride, int width,
                    int height, std::uint32_t brush, std::uint32_t pen) {
  // An empty arc leaves a polygon without area: nothing to fill.
  if (wedge.curve) {
    TPoint polygon[kMaxPolygon];
    int n = 0;
    polygon[n++] = {wedge.centre.x(), wedge.centre.y()};
    polygon[n++] = {wedge.arcStart.x(), wedge.arcStart.y()};
    Flatten({wedge.arcStart.x(), wedge.arcStart.y(), wedge.control1.x(), wedge.control1.y(),
             wedge.control2.x(), wedge.control2.y(), wedge.arcEnd.x(), wedge.arcEnd.y()},
            polygon, n);
    polygon[n++] = {wedge.centre.x(), wedge.centre.y()};
    TFixedPoint fixed[kMaxPolygon];
    for (int i = 0; i < n; ++i) fixed[i] = {qRound(polygon[i].x * 64), qRound(polygon[i].y * 64)};
    Fill(fixed, n, height, pixels, stride, brush);
  }

  TOutline outline(pixels, stride, width, height, pen);
  const QPointF c = wedge.centre, a = wedge.arcStart, b = wedge.arcEnd;
  outline.ClosingSegment(b.x(), b.y(), c.x(), c.y());
  outline.Segment(c.x(), c.y(), a.x(), a.y());
  if (wedge.curve) outline.Segment(a.x(), a.y(), b.x(), b.y());
  outline.Segment(b.x(), b.y(), c.x(), c.y());
}
