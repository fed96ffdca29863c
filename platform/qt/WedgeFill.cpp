#include "WedgeFill.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace {

constexpr long long kFar = std::numeric_limits<int>::max() / 2;  // beyond any buffer

long long Cross(TDirection a, TDirection b) {
  return a.x * b.y - a.y * b.x;
}

// The pixels of each row that satisfy ay*u <= ax*v, where u is the pixel's distance from
// the centre along the row (in half pixels) and v the row's height above it: one
// half-line of the row, as an inclusive range of pixel columns, walked row by row as the
// edge's bound moves. The bound is a fraction kept exactly, whole part and remainder, so
// that neighbouring wedges, which share an edge, meet without a gap or a stray pixel
// wherever either starts its walk.
template <class T>
class TEdgeWalk {
 public:
  TEdgeWalk(long long ay, long long ax, long long cx2, long long v)
      : FSign(ay > 0   ? 1
              : ay < 0 ? -1
                       : 0),
        FAx(ax),
        FV(v) {
    if (FSign == 0) return;
    T n, step;
    if (FSign > 0) {  // u <= ax v / ay: the last column is floor((cx2 ay + ax v) / 2ay)
      FDen = 2 * static_cast<T>(ay);
      n = static_cast<T>(cx2) * ay + static_cast<T>(ax) * v;
      step = -2 * static_cast<T>(ax);
    } else {  // u >= ax v / ay: the first is the ceiling of the same fraction
      FDen = -2 * static_cast<T>(ay);
      n = static_cast<T>(cx2) * -ay - static_cast<T>(ax) * v + FDen - 1;
      step = 2 * static_cast<T>(ax);
    }
    Divide(n, FQuotient, FRemainder);
    Divide(step, FStepQuotient, FStepRemainder);
  }

  // The columns of the current row.
  void Columns(long long& first, long long& last) const {
    if (FSign == 0) {
      const bool all = FAx * FV >= 0;
      first = all ? -kFar : kFar;
      last = all ? kFar : -kFar;
      return;
    }
    const long long bound = static_cast<long long>(
        std::clamp<T>(FQuotient, -static_cast<T>(kFar), static_cast<T>(kFar)));
    if (FSign > 0) {
      first = -kFar;
      last = bound;
    } else {
      first = bound;
      last = kFar;
    }
  }

  // On to the next row down.
  void Step() {
    FV -= 2;
    if (FSign == 0) return;
    FQuotient += FStepQuotient;
    FRemainder += FStepRemainder;
    if (FRemainder >= FDen) {
      FRemainder -= FDen;
      ++FQuotient;
    }
  }

 private:
  // Floor division by the positive denominator, with a remainder in [0, FDen).
  void Divide(T n, T& q, T& r) const {
    q = n / FDen;
    r = n % FDen;
    if (r < 0) {
      r += FDen;
      --q;
    }
  }

  int FSign;
  long long FAx;
  long long FV;  // the current row's height above the centre, in half pixels
  T FDen = 1, FQuotient = 0, FRemainder = 0, FStepQuotient = 0, FStepRemainder = 0;
};

void FillSpan(const TPixelBuffer& p, int y, long long first, long long last, std::uint32_t c) {
  first = std::max<long long>(first, 0);
  last = std::min<long long>(last, p.width - 1);
  if (first > last) return;
  std::uint32_t* row = p.bits + static_cast<std::ptrdiff_t>(y) * p.stride;
  std::fill(row + first, row + last + 1, c);
}

void Plot(const TPixelBuffer& p, long long x, long long y, std::uint32_t c) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
  p.bits[static_cast<std::ptrdiff_t>(y) * p.stride + x] = c;
}

// A line of pixels from (x0, y0) to (x1, y1), one per step along its longer axis, each
// the pixel nearest to the line there. Positions are kept in fixed point (16 bits of
// fraction), which is exact enough for any line that fits a screen.
void Line(const TPixelBuffer& p, double x0, double y0, double x1, double y1, std::uint32_t c) {
  constexpr double kOne = 65536.0;
  const double dx = x1 - x0, dy = y1 - y0;
  const double length = std::max(std::fabs(dx), std::fabs(dy));
  if (!(length < 1e6)) return;  // far beyond any buffer, or not a number
  const long long steps = static_cast<long long>(std::ceil(length));
  long long x = static_cast<long long>(std::floor(x0 * kOne + 0.5)) + 32768;
  long long y = static_cast<long long>(std::floor(y0 * kOne + 0.5)) + 32768;
  long long sx = 0, sy = 0;
  if (steps > 0) {
    sx = static_cast<long long>(std::floor(dx / static_cast<double>(steps) * kOne + 0.5));
    sy = static_cast<long long>(std::floor(dy / static_cast<double>(steps) * kOne + 0.5));
  }
  // A line inside the buffer needs no test per pixel; the pixels lie between its ends.
  const long long xEnd = x + sx * steps, yEnd = y + sy * steps;
  const auto inside = [&](long long px, long long py) {
    return px >= 0 && py >= 0 && (px >> 16) < p.width && (py >> 16) < p.height;
  };
  if (inside(x, y) && inside(xEnd, yEnd)) {
    for (long long k = 0; k <= steps; ++k, x += sx, y += sy)
      p.bits[(y >> 16) * p.stride + (x >> 16)] = c;
    return;
  }
  for (long long k = 0; k <= steps; ++k, x += sx, y += sy) Plot(p, x >> 16, y >> 16, c);
}

}  // namespace

void TWedgeFiller::Prepare(int left, int top, int right, int bottom) {
  if (FPrepared && left == FLeft && top == FTop && right == FRight && bottom == FBottom) return;
  FPrepared = true;
  FLeft = left, FTop = top, FRight = right, FBottom = bottom;
  FCx2 = static_cast<long long>(left) + right - 1;
  FCy2 = static_cast<long long>(top) + bottom - 1;
  FA2 = static_cast<long long>(right) - left - 1;
  FB2 = static_cast<long long>(bottom) - top - 1;
  const int rows = std::max(bottom - top, 0);
  FRowFirst.assign(static_cast<std::size_t>(rows), 0);
  FRowLast.assign(static_cast<std::size_t>(rows), -1);
  FRim.clear();
  if (rows == 0 || right <= left) return;

  // The figure is the pixels the ellipse's outline passes through and those inside it:
  // a pixel is in when its centre lies within the ellipse grown by half a pixel, (u/a)^2
  // + (v/b)^2 <= 1 with a and b in half pixels and one more. The slack takes in the
  // centres that lie on that ellipse itself.
  constexpr double kOnTheRim = 1e-9;
  const double a = static_cast<double>(FA2 + 1), b = static_cast<double>(FB2 + 1);
  for (int k = 0; k < rows; ++k) {
    const long long v = FCy2 - 2LL * (top + k);
    const double t = static_cast<double>(v) / b;
    const double half = a * std::sqrt(std::max(0.0, 1.0 - t * t));
    FRowFirst[static_cast<std::size_t>(k)] =
        static_cast<int>(std::ceil((static_cast<double>(FCx2) - half) * 0.5 - kOnTheRim));
    FRowLast[static_cast<std::size_t>(k)] =
        static_cast<int>(std::floor((static_cast<double>(FCx2) + half) * 0.5 + kOnTheRim));
  }

  // The rim: pixels inside whose row ends there or whose neighbour above or below is out.
  const auto inside = [&](int k, int x) {
    if (k < 0 || k >= rows) return false;
    return x >= FRowFirst[static_cast<std::size_t>(k)] &&
           x <= FRowLast[static_cast<std::size_t>(k)];
  };
  const auto rim = [&](int k, int x) {
    return x == FRowFirst[static_cast<std::size_t>(k)] ||
           x == FRowLast[static_cast<std::size_t>(k)] || !inside(k - 1, x) || !inside(k + 1, x);
  };
  const auto add = [&](int k, int x) {
    const long long u = 2LL * x - FCx2, v = FCy2 - 2LL * (top + k);
    FRim.push_back({std::atan2(static_cast<double>(v), static_cast<double>(u)), x, top + k, u, v});
  };
  for (int k = 0; k < rows; ++k) {
    const int first = FRowFirst[static_cast<std::size_t>(k)];
    const int last = FRowLast[static_cast<std::size_t>(k)];
    int x = first;
    for (; x <= last && rim(k, x); ++x) add(k, x);
    for (int y = last; y >= x && rim(k, y); --y) add(k, y);
  }
  std::sort(FRim.begin(), FRim.end(),
            [](const TRimPixel& a, const TRimPixel& b) { return a.angle < b.angle; });
}

template <class T>
void TWedgeFiller::FillRows(const TPixelBuffer& pixels, int kFirst, int kLast, long long vFirst,
                            TDirection d1, TDirection d2, bool whole, bool narrow,
                            std::uint32_t fill) const {
  TEdgeWalk<T> edge1(d1.y, d1.x, FCx2, vFirst);    // cross(d1, p) >= 0
  TEdgeWalk<T> edge2(-d2.y, -d2.x, FCx2, vFirst);  // cross(p, d2) >= 0
  for (int k = kFirst; k <= kLast; ++k, edge1.Step(), edge2.Step()) {
    const int y = FTop + k;
    const long long first = FRowFirst[static_cast<std::size_t>(k)];
    const long long last = FRowLast[static_cast<std::size_t>(k)];
    if (first > last) continue;
    if (whole) {
      FillSpan(pixels, y, first, last, fill);
      continue;
    }
    long long f1, l1, f2, l2;
    edge1.Columns(f1, l1);
    edge2.Columns(f2, l2);
    if (narrow) {
      FillSpan(pixels, y, std::max({first, f1, f2}), std::min({last, l1, l2}), fill);
    } else {
      FillSpan(pixels, y, std::max(first, f1), std::min(last, l1), fill);
      FillSpan(pixels, y, std::max(first, f2), std::min(last, l2), fill);
    }
  }
}

void TWedgeFiller::Pie(const TPixelBuffer& pixels, int x1, int y1, int x2, int y2, int x3, int y3,
                       int x4, int y4, std::uint32_t fill, std::uint32_t pen, bool outline) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  Prepare(x1, y1, x2, y2);
  const int rows = static_cast<int>(FRowFirst.size());
  if (rows == 0 || !pixels.bits) return;

  const bool whole = x3 == x4 && y3 == y4;
  const TDirection d1{2LL * x3 - FCx2, FCy2 - 2LL * y3};
  const TDirection d2{2LL * x4 - FCx2, FCy2 - 2LL * y4};
  // Up to half a turn the wedge is where both edges' half-planes meet; beyond, it is
  // where either holds.
  const bool narrow = Cross(d1, d2) >= 0;
  const auto inWedge = [&](long long u, long long v) {
    if (whole) return true;
    const TDirection p{u, v};
    const bool a = Cross(d1, p) >= 0, b = Cross(p, d2) >= 0;
    return narrow ? a && b : a || b;
  };

  // Where each edge meets the ellipse, in half pixels from the centre.
  const auto rimPoint = [&](TDirection d, double& u, double& v) {
    const double qx =
        FA2 > 0 ? static_cast<double>(d.x) / static_cast<double>(FA2) : (d.x != 0 ? HUGE_VAL : 0.0);
    const double qy =
        FB2 > 0 ? static_cast<double>(d.y) / static_cast<double>(FB2) : (d.y != 0 ? HUGE_VAL : 0.0);
    const double q = qx * qx + qy * qy;
    const double t = q > 0 ? 1.0 / std::sqrt(q) : 0.0;
    u = static_cast<double>(d.x) * t;
    v = static_cast<double>(d.y) * t;
  };
  double u1, v1, u2, v2;
  rimPoint(d1, u1, v1);
  rimPoint(d2, u2, v2);

  // The rows a narrow wedge can reach: those of its corners, and the ellipse's top or
  // bottom when the wedge takes it in.
  int kFirst = 0, kLast = rows - 1;
  if (!whole && narrow) {
    double vMax = std::max({0.0, v1, v2}), vMin = std::min({0.0, v1, v2});
    if (inWedge(0, 1)) vMax = static_cast<double>(FB2);
    if (inWedge(0, -1)) vMin = -static_cast<double>(FB2);
    const auto rowOf = [&](double v) { return (static_cast<double>(FCy2) - v) * 0.5 - FTop; };
    kFirst = std::max(kFirst, static_cast<int>(std::floor(rowOf(vMax))) - 1);
    kLast = std::min(kLast, static_cast<int>(std::ceil(rowOf(vMin))) + 1);
  }
  kFirst = std::max(kFirst, -FTop);
  kLast = std::min(kLast, pixels.height - 1 - FTop);

  const long long vFirst = FCy2 - 2LL * (FTop + kFirst);
  // 64 bits hold every product while the points lie within 2^28 half pixels of the centre
  // (any chart's); farther, 128.
  constexpr long long kNear = 1LL << 28;
  const bool near = std::max({std::llabs(d1.x), std::llabs(d1.y), std::llabs(d2.x),
                              std::llabs(d2.y), std::llabs(FCx2), std::llabs(vFirst)}) < kNear;
  if (near)
    FillRows<long long>(pixels, kFirst, kLast, vFirst, d1, d2, whole, narrow, fill);
  else
    FillRows<__int128>(pixels, kFirst, kLast, vFirst, d1, d2, whole, narrow, fill);

  // The outline: the rim inside the wedge, then both edges.
  if (!outline) return;
  const double cx = static_cast<double>(FCx2) * 0.5, cy = static_cast<double>(FCy2) * 0.5;
  if (whole) {
    // The two edges coincide: the whole rim, and one line out to it.
    for (const TRimPixel& r : FRim) Plot(pixels, r.x, r.y, pen);
    Line(pixels, cx, cy, cx + u1 * 0.5, cy - v1 * 0.5, pen);
    return;
  }
  if (!FRim.empty()) {
    constexpr double kTurn = 2 * std::numbers::pi;
    constexpr double kSlack = 1e-9;  // the exact test below decides
    const double a1 = std::atan2(static_cast<double>(d1.y), static_cast<double>(d1.x));
    double a2 = std::atan2(static_cast<double>(d2.y), static_cast<double>(d2.x));
    if (a2 < a1) a2 += kTurn;
    const std::size_t n = FRim.size();
    std::size_t i = static_cast<std::size_t>(
        std::lower_bound(FRim.begin(), FRim.end(), a1 - kSlack,
                         [](const TRimPixel& r, double a) { return r.angle < a; }) -
        FRim.begin());
    for (std::size_t seen = 0; seen < n; ++seen, ++i) {
      const bool wrapped = i >= n;
      const TRimPixel& r = FRim[wrapped ? i - n : i];
      if (wrapped && i - n >= n) break;
      const double angle = wrapped ? r.angle + kTurn : r.angle;
      if (angle > a2 + kSlack) break;
      if (inWedge(r.u, r.v)) Plot(pixels, r.x, r.y, pen);
    }
  }
  Line(pixels, cx, cy, cx + u1 * 0.5, cy - v1 * 0.5, pen);
  Line(pixels, cx, cy, cx + u2 * 0.5, cy - v2 * 0.5, pen);
}
