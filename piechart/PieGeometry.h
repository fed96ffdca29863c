#pragma once

// Where the slices and labels of a chart lie and which slice a point picks: plain
// functions of the values, the total, the control's size and the labels' extent, shared
// by painting and picking so that both see the same boundaries.
//
// Expressions are evaluated in long double (x87 extended precision on x86-64); values
// that a step keeps are stored as double, as the chart has always computed them.

#include <cmath>
#include <string_view>

inline constexpr long double kTwoPi = 6.283185307179586477L;

// To the nearest integer, halves to the even neighbour.
int RoundToInt(long double x);

struct TPoint {
  int x = 0;
  int y = 0;
  bool operator==(const TPoint&) const = default;
};

// The state of one paint pass, advanced line by line.
struct TSliceState {
  int cx = 0;
  int cy = 0;
  double startAngle = 0.0;
  double sweep = 0.0;
  double endAngle = 0.0;
  TPoint startPoint;  // radial points: 1000 pixels from the centre along an edge
  TPoint endPoint;
  // The last radial point worked out in full: its angle, its pixel, its sine and cosine,
  // and how far each unrounded coordinate lies from changing its rounding. Until the
  // angle has moved far enough to cross either, every later point rounds to the same
  // pixel, and a little beyond, the point follows from this one without a sine or cosine
  // of its own: hairlines need none.
  double exactAngle = 0.0;
  TPoint exactPoint;
  double exactMargin = -1;  // of x; negative: no point worked out yet
  double exactMarginY = -1;
  double exactSine = 0, exactCosine = 0;
  // The last value and total seen, and the sweep they give.
  double lastValue = std::nan("");
  double lastTotal = std::nan("");
  double lastSweep = 0.0;
};

// The state at the start of a pass over a control of this size.
TSliceState FirstSlice(int width, int height);
// The angular size of a line's slice: 2*pi * value / total.
inline double SliceSweep(double value, double total) {
  return static_cast<double>(kTwoPi * value / total);
}
inline double SliceEnd(double start, double sweep) {
  return static_cast<double>(static_cast<long double>(start) + sweep);
}
// Moves `s` onto the next line's slice: its sweep, end angle and end point. Labels need
// no radial points: a label pass may leave them out (they cost most of a pass).
void AdvanceAngles(TSliceState& s, double value, double total, bool radialPoint = true);
// Makes the current slice's end the next one's start.
void StepOn(TSliceState& s);

// A slice whose angles are not finite (values of both signs nearly cancelling) is
// neither drawn nor labelled.
bool SliceFinite(const TSliceState& s);
// A slice is drawn unless its edges meet on one radial point and it is no wider than
// 0.15 rad: a single full-turn slice is drawn (as the whole ellipse), a hairline is not.
bool SliceDrawn(const TSliceState& s);
// Slices wider than 0.13 rad have room for a label; those with a non-empty one get it.
bool LabelRoom(const TSliceState& s);
bool LabelDrawn(const TSliceState& s, std::string_view label);

struct TLabelPlace {
  TPoint first;        // on the circle of radius r, mid-slice
  int distances[4]{};  // of the box corners (left top, right top, left bottom, right bottom)
  double dmax = 0.0;
  double radius = 0.0;  // r' = 2r - dmax: the box pulled in by its farthest overhang
  TPoint centre;
  TPoint textOut;  // top-left of the text cell
};
// Where the label of the current slice goes, for a text of that extent.
TLabelPlace PlaceLabel(const TSliceState& s, int width, int height, int textWidth, int textHeight);

struct TBounds {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool Empty() const { return right <= left || bottom <= top; }
  bool operator==(const TBounds&) const = default;
};
// The smallest box of whole pixels around the wedge the current slice paints in the
// ellipse of a control of this size, counter-clockwise from its start edge to its end
// edge as the pie runs (a slice drawn whole gets the whole ellipse); empty for a slice
// that is not finite. A hairline's box is that of its edge.
TBounds SliceBounds(const TSliceState& s, int width, int height);

// Direction of (dx, dy) (y up) in (-pi, pi]; straight up at the origin.
double PointAngle(double dx, double dy);

// The angle in [0, 2*pi) at which a press at (x, y) of a control of this size lies from
// its centre; false when the point is not inside the picking circle.
bool PickAngle(int width, int height, int x, int y, double& angle);

// The line whose slice holds a press at (x, y), or -1. `values` offers Count() and
// Value(i) in display order.
template <class Values>
int PickLine(const Values& values, double total, int width, int height, int x, int y) {
  double angle;
  if (!PickAngle(width, height, x, y, angle)) return -1;
  if (values.Count() == 0 || total == 0) return -1;
  double start = 0.0;
  for (int i = 0; i < values.Count(); ++i) {
    const double end = SliceEnd(start, SliceSweep(values.Value(i), total));
    // An unbounded slice is not drawn (see SliceFinite), so it cannot be picked either.
    if (start < angle && angle < end && std::isfinite(end)) return i;
    start = end;
  }
  return -1;
}
