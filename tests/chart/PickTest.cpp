// Picking through the control's own mouse events, as the platform delivers them.

#include <QMouseEvent>

#include "ChartSupport.h"

namespace {

// Sends mouse events straight to a chart and checks which line's object ends up in Selected. Send
// delivers synchronously, so the result can be read on the next line; DoubleClick builds the full
// sequence from it. The first press stores the point, and the double-click picks at that stored
// point before it stores its own. A test loads lines first, then usually registers the counting
// handler with Listen, because without a handler nothing is picked.
void Send(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(at), QPointF(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &e);
}

// What Qt sends for a double-click: press, release, double-click, release.
void DoubleClick(QWidget& w, QPoint first, QPoint second) {
  Send(w, QEvent::MouseButtonPress, first, Qt::LeftButton, Qt::LeftButton);
  // The last argument is the set of buttons held after the event, so a release of the sole button
  // passes none.
  Send(w, QEvent::MouseButtonRelease, first, Qt::LeftButton, Qt::NoButton);
  // The double-click event takes the place of a second press; no ordinary press comes between.
  Send(w, QEvent::MouseButtonDblClick, second, Qt::LeftButton, Qt::LeftButton);
  Send(w, QEvent::MouseButtonRelease, second, Qt::LeftButton, Qt::NoButton);
}
void DoubleClick(QWidget& w, QPoint at) {
  DoubleClick(w, at, at);
}

class PickTest : public ChartTest {
 protected:
  // Lines with objects a, b, c... attached in input order.
  void Load(std::initializer_list<const char*> lines, int width = 297, int height = 297) {
    chart.resize(width, height);
    TStringList list;
    int i = 0;
    // There are eight objects, and the tests use the last one as a marker for an earlier
    // selection, so a list should have at most seven lines. The list gets plain pointers into the
    // fixture.
    for (const char* line : lines) list.AddObject(line, &objects[i++]);
    chart.SetValues(list);
  }
  void Listen() {
    // Setting the handler again replaces the former one, so calling this in a loop does not count
    // an event twice.
    chart.SetOnDblClick([this](QObject* sender) {
      ++events;
      senders.push_back(sender);
    });
  }
  // The object of the stored (sorted) line `i`.
  TObject* LineObject(int i) const { return chart.Values().Pair(i)->source_object; }

  TPieChart chart;
  TObject objects[8];
  int events = 0;
  std::vector<QObject*> senders;
};

TEST_F(PickTest, PicksTheSliceUnderTheFirstPress) {
  const struct {
    const char* name;
    QPoint at;
    int line;  // stored line picked, -1 for none
  } cases[] = {
      {"centre: straight up", {148, 148}, 0},   {"straight down", {148, 250}, 1},
      {"left boundary", {30, 148}, -1},         {"on the right-hand ray", {248, 148}, -1},
      {"just above the ray", {248, 147}, 0},    {"just below the ray", {248, 149}, 1},
      {"at r from the centre", {148, 296}, -1}, {"outside the circle", {5, 5}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load({"1 A", "1 B"});
    Listen();
    events = 0;
    // A marker that no line carries tells an untouched Selected from one set to null.
    chart.Selected = &objects[7];
    DoubleClick(chart, c.at);
    if (c.line < 0) {
      EXPECT_EQ(events, 0);
      EXPECT_EQ(chart.Selected, &objects[7]);
    } else {
      EXPECT_EQ(events, 1);
      EXPECT_EQ(chart.Selected, LineObject(c.line));
    }
  }
}

TEST_F(PickTest, TheSecondPressComesAfterThePick) {
  Load({"1 A", "1 B"});
  Listen();
  // The two presses lie in different slices, so the object shows which point was used.
  DoubleClick(chart, {148, 60}, {148, 250});  // up, then down
  EXPECT_EQ(chart.Selected, LineObject(0));
  EXPECT_EQ(chart.ClickX(), 148);
  EXPECT_EQ(chart.ClickY(), 250) << "the double-click's own press is stored afterwards";
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], &chart);
}

TEST_F(PickTest, AnyButtonPressMovesThePickPoint) {
  Load({"1 A", "1 B"});
  Listen();
  // A right press stores its point like a left one but raises no double-click event.
  Send(chart, QEvent::MouseButtonPress, {148, 250}, Qt::RightButton, Qt::RightButton);
  Send(chart, QEvent::MouseButtonRelease, {148, 250}, Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(chart.ClickY(), 250);
  EXPECT_EQ(events, 0);
}

TEST_F(PickTest, NothingToPick) {
  const struct {
    const char* name;
    std::initializer_list<const char*> lines;
    int width, height;
    // In the 1 x 1 chart the point is the centre itself, at distance 0, which is not less than an
    // r of 0.
    QPoint at;
  } cases[] = {
      {"total 0", {"0 a", "0 b"}, 297, 297, {148, 100}},
      {"no valid lines", {"x"}, 297, 297, {148, 100}},
      {"r = 0", {"1 a"}, 1, 1, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.lines, c.width, c.height);
    Listen();
    events = 0;
    chart.Selected = nullptr;
    DoubleClick(chart, c.at);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(chart.Selected, nullptr);
  }
}

TEST_F(PickTest, WithoutHandlerSelectedStays) {
  Load({"1 A", "1 B"});
  chart.Selected = &objects[7];
  DoubleClick(chart, {148, 100});
  EXPECT_EQ(chart.Selected, &objects[7]);
}

TEST_F(PickTest, SelectedOutlivesSetValuesAndClear) {
  Load({"3 A", "1 B"});
  Listen();
  // This point is up and to the left, at 135 degrees, inside the 270 degrees of "3 A".
  DoubleClick(chart, {100, 100});
  ASSERT_EQ(chart.Selected, &objects[0]);
  TStringList other;
  other.AddObject("2 C", &objects[5]);
  chart.SetValues(other);
  EXPECT_EQ(chart.Selected, &objects[0]);
  chart.Clear();
  EXPECT_EQ(chart.Selected, &objects[0]);
  DoubleClick(chart, {100, 100});  // empty: picks nothing
  EXPECT_EQ(chart.Selected, &objects[0]);
  EXPECT_EQ(events, 1);
}

TEST_F(PickTest, PickedLineMayHaveNoObject) {
  chart.resize(297, 297);
  TStringList list;
  list.Add("1 bare");
  chart.SetValues(list);
  Listen();
  chart.Selected = &objects[7];
  DoubleClick(chart, {100, 100});
  // The event still comes, and the null object replaces the marker: a null Selected can mean a
  // picked line without an object.
  EXPECT_EQ(events, 1);
  EXPECT_EQ(chart.Selected, nullptr);
}

TEST_F(PickTest, HandlerMayReplaceTheValuesAndItself) {
  Load({"1 A", "1 B"});
  chart.SetOnDblClick([this](QObject*) {
    ++events;
    chart.Clear();
    // Drops the handler while it is running. It comes last because the lambda and its captured
    // this may be gone afterwards; the chart must cope with both changes on return.
    chart.SetOnDblClick(nullptr);
  });
  DoubleClick(chart, {148, 100});
  EXPECT_EQ(events, 1);
  EXPECT_EQ(chart.Values().Count(), 0);
  EXPECT_FALSE(chart.OnDblClick());
}

TEST_F(PickTest, TallChartPicksBeyondTheEllipse) {
  // The centre is 30, 50, so the farthest corner is about 58 away and lies within an r of 100. The
  // corner 0, 0 is above the centre and falls in the upper slice.
  Load({"1 A", "1 B"}, 60, 100);  // r is the whole height: every point passes
  Listen();
  DoubleClick(chart, {0, 0});
  EXPECT_EQ(chart.Selected, LineObject(0));
}

}  // namespace
