#include "PieGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
constexpr long double kRay = 1000;
constexpr long double kNoLabel = 0.13L;
constexpr long double kHairline = 0.15L;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr long double kPiL = kTwoPi / 2;

// Sine and cosine at extended precision. On x86 the FPU's own instruction is both what
// the chart always used and some eight times faster than the C library's long double
// functions, which matters at 100,000 slices a paint.
void SinCos(long double x, long double& s, long double& c) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  if (std::fabs(x) < 0x1p62L) {  // fsincos leaves larger arguments unreduced
    __asm__("fsincos" : "=t"(c), "=u"(s) : "0"(x));
    return;
  }
#endif
  s = std::sin(x);
  c = std::cos(x);
}

TPoint RadialPoint(int cx, int cy, double angle, long double distance) {
  long double s, c;
  SinCos(angle, s, c);
  return {cx + RoundToInt(c * distance), cy - RoundToInt(s * distance)};
}

// How far x may move before it rounds to another integer.
long double RoundingMargin(long double x) {
  return 0.5L - std::fabs(x - static_cast<long double>(std::llrint(x)));
}

// Slack for the rounding of the sine and cosine themselves (a few units in the last
// place of a 1000-pixel ray), far above their real error.
constexpr long double kMarginSlack = 1e-9L;
// How far from the exact point the series below stand in for the sine and cosine, and
// how far from a half a coordinate they give must lie for its rounding to be sure.
constexpr double kNearTurn = 0.01;
constexpr double kSureMargin = 1e-9;

// To the nearest integer, halves to even, for |x| < 2^51: adding 1.5 * 2^52 leaves no bits
// below the point, and the sum rounds as the FPU does. nearbyint would save and restore
// the FPU state on every call.
double Nearest(double x) {
  constexpr double kShift = 0x1.8p52;
  volatile double sum = x + kShift;  // not folded away by the compiler
  return sum - kShift;
}

int Distance(int x, int y, int cx, int cy) {
  const long double dx = static_cast<long long>(x) - cx;
  const long double dy = static_cast<long long>(y) - cy;
  return RoundToInt(std::sqrt(dx * dx + dy * dy));  // the squares are exact at 64 bits
}
}  // namespace

int RoundToInt(long double x) {
  // Out of range only for sizes far beyond any screen; clamp rather than overflow.
  if (!(x > INT_MIN)) return INT_MIN;
  if (!(x < INT_MAX)) return INT_MAX;
  // lrint rounds in the current mode, which the program never changes from nearest-even;
  // nearbyint would save and restore the FPU state on every call.
  return static_cast<int>(std::llrint(x));
}

TSliceState FirstSlice(int width, int height) {
  TSliceState s;
  s.cx = width / 2;
  s.cy = height / 2;
  s.startPoint = {s.cx + static_cast<int>(kRay), s.cy};
  return s;
}

void AdvanceAngles(TSliceState& s, double value, double total, bool radialPoint) {
  // Equal values lie side by side in the sorted list (a folder holds many files of one
  // cluster): their sweep is worked out once.
  if (!(value == s.lastValue && total == s.lastTotal)) {
    s.lastValue = value;
    s.lastTotal = total;
    s.lastSweep = SliceSweep(value, total);
  }
  s.sweep = s.lastSweep;
  s.endAngle = SliceEnd(s.startAngle, s.sweep);
  if (!radialPoint) return;
  if (!std::isfinite(s.endAngle)) {
    s.endPoint = s.startPoint;
    return;
  }
  // Turned by d from the last exact point, x = kRay cos moves by at most
  // kRay (|d| |sin| + d^2 / 2), and y likewise with the cosine: while neither move reaches
  // its margin, the end point is the exact point's pixel. Doubles are exact enough for
  // the test: their rounding lies far below the slack.
  if (s.exactMargin > 0) {
    const double d = s.endAngle - s.exactAngle;
    const double size = std::fabs(d), bend = d * d * 0.5;
    constexpr double ray = static_cast<double>(kRay), slack = static_cast<double>(kMarginSlack);
    if (ray * (size * std::fabs(s.exactSine) + bend) + slack < s.exactMargin &&
        ray * (size * std::fabs(s.exactCosine) + bend) + slack < s.exactMarginY) {
      s.endPoint = s.exactPoint;
      return;
    }
    // A little further on, the sine and cosine follow from the exact point's by their
    // series (cut off below 1e-12 of a pixel); where a coordinate lands that near a half
    // the series cannot settle its rounding, and the point is worked out in full.
    if (size < kNearTurn) {
      const double d2 = d * d;
      const double c = 1 - d2 * (0.5 - d2 * (1.0 / 24 - d2 * (1.0 / 720)));
      const double t = d * (1 - d2 * (1.0 / 6 - d2 * (1.0 / 120 - d2 * (1.0 / 5040))));
      const double x = ray * (s.exactCosine * c - s.exactSine * t);
      const double y = ray * (s.exactSine * c + s.exactCosine * t);
      const double rx = Nearest(x), ry = Nearest(y);
      if (0.5 - std::fabs(x - rx) > kSureMargin && 0.5 - std::fabs(y - ry) > kSureMargin) {
        s.endPoint = {s.cx + static_cast<int>(rx), s.cy - static_cast<int>(ry)};
        return;
      }
    }
  }
  long double sine, cosine;
  SinCos(s.endAngle, sine, cosine);
  const long double x = cosine * kRay, y = sine * kRay;
  s.endPoint = {s.cx + RoundToInt(x), s.cy - RoundToInt(y)};
  s.exactAngle = s.endAngle;
  s.exactPoint = s.endPoint;
  s.exactMargin = static_cast<double>(RoundingMargin(x));
  s.exactMarginY = static_cast<double>(RoundingMargin(y));
  s.exactSine = static_cast<double>(sine);
  s.exactCosine = static_cast<double>(cosine);
}

void StepOn(TSliceState& s) {
  s.startAngle = s.endAngle;
  s.startPoint = s.endPoint;
}

bool SliceFinite(const TSliceState& s) {
  return std::isfinite(s.sweep) && std::isfinite(s.startAngle) && std::isfinite(s.endAngle);
}

bool SliceDrawn(const TSliceState& s) {
  if (!SliceFinite(s)) return false;
  return !(s.endPoint == s.startPoint && s.sweep <= kHairline);
}

bool LabelRoom(const TSliceState& s) {
  return SliceFinite(s) && !(s.sweep <= kNoLabel);
}

bool LabelDrawn(const TSliceState& s, std::string_view label) {
  return LabelRoom(s) && !label.empty();
}

TLabelPlace PlaceLabel(const TSliceState& s, int width, int height, int textWidth, int textHeight) {
  TLabelPlace p;
  const int r = std::min(width, height) / 2;
  const int hw = textWidth / 2;
  const int hh = textHeight / 2;
  const double middle =
      static_cast<double>((static_cast<long double>(s.startAngle) + s.endAngle) * 0.5L);
  p.first = RadialPoint(s.cx, s.cy, middle, r);
  const int left = p.first.x - hw, right = p.first.x + hw;
  const int top = p.first.y - hh, bottom = p.first.y + hh;
  p.distances[0] = Distance(left, top, s.cx, s.cy);
  p.distances[1] = Distance(right, top, s.cx, s.cy);
  p.distances[2] = Distance(left, bottom, s.cx, s.cy);
  p.distances[3] = Distance(right, bottom, s.cx, s.cy);
  p.dmax = 0.0;
  for (int d : p.distances) p.dmax = std::max(p.dmax, static_cast<double>(d));
  p.radius = static_cast<double>(2.0L * r - p.dmax);
  p.centre = RadialPoint(s.cx, s.cy, middle, p.radius);
  p.textOut = {p.centre.x - hw, p.centre.y - hh};
  return p;
}

double PointAngle(double dx, double dy) {
  if (dx == 0) return dy >= 0 ? kHalfPi : -kHalfPi;
  if (dy == 0) return dx > 0 ? 0.0 : kPi;
  const long double t = std::atan(std::fabs(static_cast<long double>(dy) / dx));
  if (dx > 0) return static_cast<double>(dy > 0 ? t : -t);
  return static_cast<double>(dy > 0 ? kPiL - t : -(kPiL - t));
}

bool PickAngle(int width, int height, int x, int y, double& angle) {
  const int cx = width / 2;
  const int cy = height / 2;
  const double dx = static_cast<double>(static_cast<long long>(x) - cx);
  const double dy = static_cast<double>(static_cast<long long>(cy) - y);
  const long double distance =
      std::sqrt(static_cast<long double>(dx) * dx + static_cast<long double>(dy) * dy);
  // A tall control tests against its whole height, as the chart always has.
  const int r = width >= height ? width / 2 : height;
  if (distance >= r) return false;
  angle = PointAngle(dx, dy);
  if (angle < 0) angle = static_cast<double>(angle + kTwoPi);
  return true;
}

TBounds SliceBounds(const TSliceState& s, int width, int height) {
  if (!SliceFinite(s) || width <= 0 || height <= 0) return {};
  const long double a = width / 2.0L, b = height / 2.0L;
  const long double cx = a, cy = b;  // the ellipse's own centre
  // Where the ray at `angle` leaves the ellipse.
  const auto edge = [&](long double angle, long double& x, long double& y) {
    long double sine, cosine;
    SinCos(angle, sine, cosine);
    const long double t = 1 / std::sqrt((cosine / a) * (cosine / a) + (sine / b) * (sine / b));
    x = cx + t * cosine;
    y = cy - t * sine;
  };
  long double left = cx, right = cx, top = cy, bottom = cy;
  const auto take = [&](long double x, long double y) {
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  };
  // The pie runs counter-clockwise from the start edge to the end edge, whatever the
  // sign of the sweep; equal edges paint the whole ellipse.
  long double run = std::fmod(static_cast<long double>(s.endAngle) - s.startAngle, kTwoPi);
  if (run < 0) run += kTwoPi;
  const bool whole = s.endPoint == s.startPoint && SliceDrawn(s);
  if (whole) run = kTwoPi;
  long double x, y;
  edge(s.startAngle, x, y);
  take(x, y);
  edge(static_cast<long double>(s.startAngle) + run, x, y);
  take(x, y);
  // The ends of the axes the run passes.
  long double first = std::fmod(static_cast<long double>(s.startAngle), kTwoPi);
  if (first < 0) first += kTwoPi;
  for (int k = 0; k < 8; ++k) {
    const long double axis = k * (kTwoPi / 4);
    if (axis > first && axis - first < run) {
      switch (k % 4) {
        case 0:
          take(cx + a, cy);
          break;
        case 1:
          take(cx, cy - b);
          break;
        case 2:
          take(cx - a, cy);
          break;
        case 3:
          take(cx, cy + b);
          break;
      }
    }
  }
  if (whole) take(0, 0), take(width, height);
  TBounds box;
  box.left = static_cast<int>(std::floor(left));
  box.top = static_cast<int>(std::floor(top));
  box.right = std::max(static_cast<int>(std::ceil(right)), box.left + 1);
  box.bottom = std::max(static_cast<int>(std::ceil(bottom)), box.top + 1);
  box.left = std::max(box.left, 0);
  box.top = std::max(box.top, 0);
  box.right = std::min(box.right, width);
  box.bottom = std::min(box.bottom, height);
  return box;
}
