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
  s.sweep = SliceSweep(value, total);
  s.endAngle = SliceEnd(s.startAngle, s.sweep);
  if (!radialPoint) return;
  if (!std::isfinite(s.endAngle)) {
    s.endPoint = s.startPoint;
    return;
  }
  // A point on the ray moves at most kRay pixels per radian in each coordinate. The start
  // point is the rounded exact point (or equal to it), so while the angle stays within the
  // margin the end point is that same pixel.
  const long double moved = kRay * std::fabs(static_cast<long double>(s.endAngle) - s.exactAngle);
  if (s.exactMargin > 0 && moved + kMarginSlack < s.exactMargin) {
    s.endPoint = s.startPoint;
    return;
  }
  long double sine, cosine;
  SinCos(s.endAngle, sine, cosine);
  const long double x = cosine * kRay, y = sine * kRay;
  s.endPoint = {s.cx + RoundToInt(x), s.cy - RoundToInt(y)};
  s.exactAngle = s.endAngle;
  s.exactMargin = std::min(RoundingMargin(x), RoundingMargin(y));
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
