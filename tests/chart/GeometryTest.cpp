// Slice geometry, label placement and picking as plain functions (no widget).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "PainterCanvas.h"
#include "PieGeometry.h"

namespace {

// Checks the arithmetic behind the pie chart against worked numbers. TValues offers the Count and
// Value that PickLine reads its lines through. SliceOf repeats a paint pass: FirstSlice starts the
// state, AdvanceAngles works out a line's sweep and edges, and StepOn makes its end the start of
// the next, so a slice depends on all lines before it. The label, box and picking tests build on
// that state. Most results are compared exactly, because one pixel or one last digit decides which
// slice is drawn or picked.
struct TValues {
  std::vector<double> v;
  int Count() const { return static_cast<int>(v.size()); }
  double Value(int i) const { return v[static_cast<std::size_t>(i)]; }
};

// A signed sum in line order: {3, -1} gives 2, of which the first line alone is one and a half
// turns.
double Total(const TValues& values) {
  double t = 0;
  for (double x : values.v) t += x;
  return t;
}

// The state of line `index` of a pass over `values`, as Paint reaches it.
TSliceState SliceOf(const TValues& values, int index, int width = 297, int height = 297) {
  TSliceState s = FirstSlice(width, height);
  const double total = Total(values);
  for (int i = 0;; ++i) {
    AdvanceAngles(s, values.Value(i), total);
    // Returned before StepOn, while start and end still belong to this line. The loop has no other
    // exit, so `index` must be a line of `values`.
    if (i == index) return s;
    StepOn(s);
  }
}

// 1.5 and 2.5 both give 2. A value too large for an int, such as 1e30, gives INT_MAX.
TEST(RoundToInt, GoesToNearestWithHalvesToEven) {
  const struct {
    long double in;
    int out;
  } cases[] = {{0.5L, 0},   {1.5L, 2},    {2.5L, 2},    {-0.5L, 0},       {-1.5L, -2},
               {-2.5L, -2}, {2.4999L, 2}, {2.5001L, 3}, {-147.93L, -148}, {1e30L, INT_MAX}};
  for (const auto& c : cases) EXPECT_EQ(RoundToInt(c.in), c.out) << static_cast<double>(c.in);
}

// Angles are in radians with dy positive upwards, and lie between -pi and pi. The centre itself,
// which has no direction, counts as straight up.
TEST(PointAngle, AxesAndQuadrants) {
  constexpr double pi = std::numbers::pi;
  const struct {
    double dx, dy, angle;
  } cases[] = {{0, 0, 1.5707963267948966},
               {0, 5, 1.5707963267948966},
               {0, -5, -1.5707963267948966},
               {7, 0, 0.0},
               {-7, 0, 3.141592653589793},
               {1, 1, pi / 4},
               {1, -1, -pi / 4},
               {-1, 1, 3 * pi / 4},
               {-1, -1, -3 * pi / 4},
               {100, 1, std::atan2(1, 100)}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(PointAngle(c.dx, c.dy), c.angle) << c.dx << "," << c.dy;
  // The axis cases are exact, not merely close.
  EXPECT_EQ(PointAngle(0, 0), 1.5707963267948966);
  // Exactness matters on the left: two equal slices meet at this very double, and PickLine gives
  // that direction to neither.
  EXPECT_EQ(PointAngle(-3, 0), 3.141592653589793);
}

// SliceSweep is a value's share of the full turn: 1 of 2 gives pi, 5 of 5 gives 2 pi. SliceEnd
// adds a sweep to a start.
TEST(SliceSweep, UsesTheExtendedFullTurn) {
  EXPECT_EQ(SliceSweep(1, 2), 3.141592653589793);
  EXPECT_EQ(SliceSweep(5, 5), 6.283185307179586);
  EXPECT_EQ(SliceEnd(3.141592653589793, 3.141592653589793), 6.283185307179586);
}

// The thresholds sit a hair off the doubles 0.15 and 0.13: a hairline exactly 0.15 wide
// is still skipped, a label on a slice exactly 0.13 wide is still drawn.
TEST(SliceThresholds, CompareAtExtendedPrecision) {
  TSliceState s;  // start and end point equal
  s.sweep = 0.15;
  EXPECT_FALSE(SliceDrawn(s));
  // The next double above 0.15 is already enough.
  s.sweep = std::nextafter(0.15, 1.0);
  EXPECT_TRUE(SliceDrawn(s));
  // With different edge points the width no longer counts, so 0.001 is drawn too.
  s.endPoint = {1, 0};
  s.sweep = 0.001;
  EXPECT_TRUE(SliceDrawn(s)) << "distinct edges draw a thin wedge";

  s.sweep = 0.13;
  EXPECT_TRUE(LabelDrawn(s, "x"));
  // An empty label is not drawn, however wide the slice.
  EXPECT_FALSE(LabelDrawn(s, ""));
  s.sweep = std::nextafter(0.13, 0.0);
  EXPECT_FALSE(LabelDrawn(s, "x"));
}

TEST(SliceThresholds, NonFiniteSweepDrawsAndLabelsNothing) {
  TSliceState s = FirstSlice(297, 297);
  // Values of both signs nearly cancel: the total is tiny beside each of them.
  AdvanceAngles(s, 1e308, 1e-300);
  // 1e308 / 1e-300 is far beyond the range of a double, so the sweep becomes infinite.
  EXPECT_FALSE(std::isfinite(s.sweep));
  EXPECT_FALSE(SliceDrawn(s));
  EXPECT_FALSE(LabelDrawn(s, "x"));
  // The infinite end becomes the start of the next slice, which spoils that one although its own
  // sweep is finite.
  StepOn(s);
  AdvanceAngles(s, 1, 1e-300);  // a finite sweep from an unbounded start
  EXPECT_FALSE(SliceDrawn(s));
  EXPECT_FALSE(LabelDrawn(s, "x"));
}

// Edge points lie 1000 pixels from the centre (148, 148) of a 297 x 297 chart: 1148 to the right,
// -852 to the left. Screen y grows downwards, so three quarters of a turn counter-clockwise end at
// (148, 1148), below the centre. A single line ends where it started, and Pie takes equal points
// as the whole ellipse.
TEST(AdvanceAngles, RadialPointsOfTheWorkedExamples) {
  const struct {
    TValues values;
    int index;
    TPoint start, end;
  } cases[] = {
      {{{1}}, 0, {1148, 148}, {1148, 148}},    {{{1, 1}}, 0, {1148, 148}, {-852, 148}},
      {{{1, 1}}, 1, {-852, 148}, {1148, 148}}, {{{3, 1}}, 0, {1148, 148}, {148, 1148}},
      {{{3, 1}}, 1, {148, 1148}, {1148, 148}},
  };
  for (const auto& c : cases) {
    const TSliceState s = SliceOf(c.values, c.index);
    EXPECT_EQ(s.startPoint, c.start) << c.index;
    EXPECT_EQ(s.endPoint, c.end) << c.index;
  }
}

// Hairlines reuse the last point worked out in full while the angle cannot have moved
// it a pixel; every end point must still be the one the sine and cosine give.
TEST(AdvanceAngles, HairlinesKeepTheirExactEndPoints) {
  // A fixed seed gives the same charts on every run.
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The upper 53 bits divided by 2 to the 53rd, which gives a double from 0 up to but not
    // including 1.
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  // 20000 equal lines turn the edge by about 0.0003 each, a third of a pixel at 1000 pixels from
  // the centre. The second chart has 20 large lines before many tiny ones, and in the third
  // negative values turn the edge back now and then.
  const struct {
    const char* name;
    int lines;
    double (*shape)(double u, int i);
  } charts[] = {
      {"equal", 20000, [](double, int) { return 1.0; }},
      {"folder-like", 20000,
       [](double u, int i) { return i < 20 ? 1e6 * u : std::pow(u, 6) * 50; }},
      {"signs", 5000, [](double u, int) { return u - 0.45; }},
  };
  for (const auto& chart : charts) {
    std::vector<double> values;
    double total = 0;
    for (int i = 0; i < chart.lines; ++i) total += values.emplace_back(chart.shape(next(), i));
    TSliceState fast = FirstSlice(297, 297);
    int computed = 0;
    for (double value : values) {
      // Copied from `fast` at each line, so both start from the same angle and can differ only in
      // how the end point is found.
      TSliceState full = fast;
      full.exactMargin = -1;  // no point to reuse: sine and cosine every time
      AdvanceAngles(full, value, total);
      AdvanceAngles(fast, value, total);
      // The two angles are equal where the point was worked out for this very line, and differ
      // where an earlier one was reused.
      computed += fast.exactAngle == fast.endAngle;
      ASSERT_EQ(fast.endPoint, full.endPoint) << chart.name;
      StepOn(fast);
    }
    // Without this the test would also pass if each point were computed, and would say nothing
    // about reuse.
    EXPECT_LT(computed, chart.lines) << chart.name << ": no point was reused";
  }
}

// The label's box is first centred on the rim in the slice's middle direction, then moved along
// that direction to 2r minus its largest corner distance from the centre. For one line the box 40
// wide sits around (0, 148), its far corners are 168 away, and 296 - 168 = 128 puts its centre at
// x = 148 - 128 = 20. The text starts half a box further left and up, at (0, 142), as half of 13
// counts as 6.
TEST(PlaceLabel, WorkedExamples) {
  const struct {
    const char* name;
    TValues values;
    int index;
    int width, height, textWidth, textHeight;
    TPoint first;
    // From the chart's centre to the box's corners: top left, top right, bottom left, bottom
    // right.
    int distances[4];
    double radius;
    TPoint centre, textOut;
  } cases[] = {
      {"one line",
       {{1}},
       0,
       297,
       297,
       40,
       13,
       {0, 148},
       {168, 128, 168, 128},
       128,
       {20, 148},
       {0, 142}},
      {"two equal, first",
       {{1, 1}},
       0,
       297,
       297,
       40,
       13,
       {148, 0},
       {155, 155, 143, 143},
       141,
       {148, 7},
       {128, 1}},
      {"two equal, second",
       {{1, 1}},
       1,
       297,
       297,
       40,
       13,
       {148, 296},
       {143, 143, 155, 155},
       141,
       {148, 289},
       {128, 283}},
      {"three of four",
       {{3, 1}},
       0,
       297,
       297,
       40,
       13,
       {43, 43},
       {167, 140, 159, 130},
       129,
       {57, 57},
       {37, 51}},
      {"one of four",
       {{3, 1}},
       1,
       297,
       297,
       40,
       13,
       {253, 253},
       {130, 159, 140, 167},
       129,
       {239, 239},
       {219, 233}},
      // Labels go on the circle of the smaller half-side around the centre.
      {"wide chart",
       {{1, 1}},
       0,
       200,
       100,
       40,
       13,
       {100, 0},
       {59, 59, 48, 48},
       41,
       {100, 9},
       {80, 3}},
      // The box's far corner lies beyond 2r: the label crosses to the other side.
      {"pushed past the centre",
       {{1}},
       0,
       297,
       297,
       400,
       13,
       {0, 148},
       {348, 52, 348, 52},
       -52,
       {200, 148},
       {0, 142}},
      {"unmeasured text",
       {{1}},
       0,
       297,
       297,
       0,
       0,
       {0, 148},
       {148, 148, 148, 148},
       148,
       {0, 148},
       {0, 148}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TSliceState s = SliceOf(c.values, c.index, c.width, c.height);
    const TLabelPlace p = PlaceLabel(s, c.width, c.height, c.textWidth, c.textHeight);
    EXPECT_EQ(p.first, c.first);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p.distances[k], c.distances[k]) << k;
    EXPECT_EQ(p.radius, c.radius);
    EXPECT_EQ(p.centre, c.centre);
    EXPECT_EQ(p.textOut, c.textOut);
  }
}

TEST(PickLine, DirectionsAndBoundaries) {
  const TValues two{{1, 1}};
  const TValues one{{42}};
  const struct {
    const char* name;
    TValues values;
    int width, height, x, y, line;
  } cases[] = {
      {"centre points straight up", two, 297, 297, 148, 148, 0},
      {"straight down", two, 297, 297, 148, 250, 1},
      {"left boundary between the halves", two, 297, 297, 20, 148, -1},
      {"right-hand ray: the first slice starts there", two, 297, 297, 248, 148, -1},
      {"just above the ray", two, 297, 297, 248, 147, 0},
      {"just below the ray", two, 297, 297, 248, 149, 1},
      {"distance equal to r is outside", two, 297, 297, 148, 0, -1},
      {"just inside r", two, 297, 297, 148, 1, 0},
      {"corner", two, 297, 297, 0, 0, -1},
      {"single line anywhere", one, 297, 297, 100, 200, 0},
      {"single line, right-hand ray", one, 297, 297, 200, 148, -1},
      {"wide: r is half the width", two, 100, 60, 50, 0, 0},
      {"wide: at r", two, 100, 60, 0, 30, -1},
      {"tall: r is the whole height", two, 60, 100, 0, 0, 0},
      {"width 1: r = 0", one, 1, 1, 0, 0, -1},
      {"width 0: r = 0", one, 0, 0, 0, 0, -1},
      {"no lines", TValues{}, 297, 297, 148, 100, -1},
      {"total 0", TValues{{0, 0}}, 297, 297, 148, 100, -1},
      // The second slice runs back clockwise over the first's end (3 of a total of 2 is
      // one and a half turns): the first wins every direction it covers.
      {"negative value", TValues{{3, -1}}, 297, 297, 148, 250, 0},
      {"non-finite span", TValues{{1e308, -1e308, 1e-300}}, 297, 297, 148, 100, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PickLine(c.values, Total(c.values), c.width, c.height, c.x, c.y), c.line);
  }
}

// Angles are in sixteenths of a degree, as QPainter::drawPie takes them, so 5760 is the full
// circle. One pixel at a distance of 1000 is about 0.92 of a unit: it rounds to a span of 1, and
// the rest of the circle to 5759. On the ellipse atan(2) is 63.43 degrees, or 1015 units, which
// leaves 2880 - 1015 = 1865 up to the left.
TEST(PieAngles, RadialPointsBecomeStartAndCounterClockwiseSpan) {
  const QRectF circle(0, 0, 296, 296);
  const struct {
    const char* name;
    QRectF rect;
    QPoint from, to;
    int start16, span16;
  } cases[] = {
      {"equal points: whole ellipse", circle, {1148, 148}, {1148, 148}, 0, 5760},
      {"upper half", circle, {1148, 148}, {-852, 148}, 0, 2880},
      {"lower half", circle, {-852, 148}, {1148, 148}, 2880, 2880},
      {"three quarters", circle, {1148, 148}, {148, 1148}, 0, 4320},
      {"last quarter", circle, {148, 1148}, {1148, 148}, -1440, 1440},
      {"sliver", circle, {1148, 148}, {1148, 147}, 0, 1},
      {"all but a sliver", circle, {1148, 148}, {1148, 149}, 0, 5759},
      // drawPie measures the ellipse's own parameter: the radial line at 45 degrees meets
      // an ellipse twice as wide as high at its parameter atan(2).
      {"ellipse", QRectF(0, 0, 200, 100), {1100, -950}, {-900, 50}, 1015, 1865},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TPieAngles a = PieAngles(c.rect, c.from, c.to);
    EXPECT_EQ(a.start16, c.start16);
    EXPECT_EQ(a.span16, c.span16);
  }
}

}  // namespace

// Left and top belong to a box, right and bottom do not. Both halves therefore hold row 148: the
// upper ends before 149, the lower begins at 148. A zero value keeps a box one row high, from the
// centre to the right edge.
TEST(SliceBounds, BoxesOfTheWorkedExamples) {
  // Infinity plus minus infinity is not a number, so no angle can be worked out and the box is
  // empty.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    std::vector<double> values;
    int index, width, height;
    TBounds box;
  } cases[] = {
      {"one line: the whole disc", {1}, 0, 297, 297, {0, 0, 297, 297}},
      {"halves: upper", {1, 1}, 0, 297, 297, {0, 0, 297, 149}},
      {"halves: lower", {1, 1}, 1, 297, 297, {0, 148, 297, 297}},
      {"three quarters to 6 o'clock", {3, 1}, 0, 297, 297, {0, 0, 297, 297}},
      {"the last quarter", {3, 1}, 1, 297, 297, {148, 148, 297, 297}},
      {"a zero value: its edge at 3 o'clock", {1, 0}, 1, 297, 297, {148, 148, 297, 149}},
      {"negative: the pie still runs counter-clockwise", {3, -1}, 1, 297, 297, {0, 148, 297, 297}},
      {"an ellipse: the upper half", {1, 1}, 0, 200, 100, {0, 0, 200, 50}},
      {"an ellipse: a quarter", {1, 3}, 0, 200, 100, {100, 0, 200, 50}},
      {"not finite", {inf, -inf}, 0, 297, 297, {}},
  };
  for (const auto& c : cases) {
    const TValues values{c.values};
    EXPECT_EQ(SliceBounds(SliceOf(values, c.index, c.width, c.height), c.width, c.height), c.box)
        << c.what;
  }
}

// Ties the boxes to the picking: a pixel that picks a line must lie in that line's box. The
// reverse is not asked, since a box also covers pixels beside its slice.
TEST(SliceBounds, HoldEveryPointThatPicksTheSlice) {
  // Falling values, one slice beside three slivers, a single line, and thirteen equal lines whose
  // edges mostly fall between the axes.
  const std::vector<std::vector<double>> sets = {
      {5, 4, 3, 2, 1}, {100, 1, 1, 1}, {7}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  const int size = 151;
  for (const auto& set : sets) {
    const TValues values{set};
    std::vector<TBounds> boxes;
    for (int i = 0; i < values.Count(); ++i)
      boxes.push_back(SliceBounds(SliceOf(values, i, size, size), size, size));
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const int line = PickLine(values, Total(values), size, size, x, y);
        // Outside the disc or exactly on an edge no slice is picked, and there is no box to
        // compare.
        if (line < 0) continue;
        const TBounds& b = boxes[static_cast<std::size_t>(line)];
        // An assertion, so the first pixel outside its box ends the test instead of thousands
        // being reported.
        ASSERT_TRUE(x >= b.left && x < b.right && y >= b.top && y < b.bottom)
            << "(" << x << ", " << y << ") picks line " << line << " of " << set.size();
      }
    }
  }
}
