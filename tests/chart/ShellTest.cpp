// The control's shell: construction, SetValues and Clear with a list box, the colour and
// list-box properties and the repaint requests they make.

#include <QImage>
#include <QMouseEvent>
#include <functional>

#include "ChartSupport.h"
#include "PainterCanvas.h"

namespace {

// Checks what the control stores, passes on and asks to have repainted, mostly without painting.
// SetValues parses and sorts the lines, sums the total, refills the list box set at that moment
// and requests one repaint; Clear empties lines and list box but leaves the total. TCountingChart
// counts the repaint requests, and tests set the count to 0 after their preparation where it would
// disturb. The last test does paint, and uses Renders to tell a new drawing from a copy of the
// kept image.
class ShellTest : public ChartTest {};

// Copies the texts out by index so that a whole list can be compared, and printed on failure, in
// one expectation.
std::vector<std::string> Texts(const TListBox& box) {
  std::vector<std::string> texts;
  for (int i = 0; i < box.Count(); ++i) texts.emplace_back(box.Strings(i));
  return texts;
}

std::vector<std::string> Texts(const TStringListWithDouble& values) {
  std::vector<std::string> texts;
  for (int i = 0; i < values.Count(); ++i) texts.emplace_back(values.Strings(i));
  return texts;
}

using Texts_t = std::vector<std::string>;

TEST_F(ShellTest, NewChartOutsideDesignStateIsEmpty) {
  TPieChart chart;
  EXPECT_FALSE(chart.Designing());
  EXPECT_EQ(chart.Values().Count(), 0);
  EXPECT_EQ(chart.Total(), 0);
  EXPECT_EQ(chart.Width(), 65);
  EXPECT_EQ(chart.Height(), 65);
  EXPECT_EQ(chart.ListBox(), nullptr);
  EXPECT_FALSE(chart.OnDblClick());
  EXPECT_EQ(chart.Selected, nullptr);
  // Red is the low byte: 14737663 is 0xE0E0FF, painted as #FFE0E0.
  const TColor defaults[] = {14737663, 14745599, 14745568, 16777184, 16769248, 16769279};
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(chart.Colour(n), defaults[n - 1]) << n;
  // Colours are numbered from 1 to 6, and the numbers just outside throw instead of wrapping
  // round.
  EXPECT_THROW(chart.Colour(0), std::out_of_range);
  EXPECT_THROW(chart.SetColour(7, 0), std::out_of_range);
}

TEST_F(ShellTest, DesignStateShowsTheSample) {
  std::unique_ptr<TPieChart> chart;
  {
    // Charts constructed while this object lives are in the design state. The pointer is declared
    // outside the block so that the chart outlives it and can be shown to keep its state.
    TGraphicControl::TDesigning designing;
    chart = std::make_unique<TPieChart>();
  }
  EXPECT_TRUE(chart->Designing());
  EXPECT_EQ(Texts(chart->Values()),
            (Texts_t{"17 Largest", "14 Larger", "11 Large", "9 Small", "6 Smaller", "4 Smallest"}));
  EXPECT_EQ(chart->Total(), 61);
  TPieChart later;  // the flag belongs to construction, not to the program
  EXPECT_FALSE(later.Designing());
  EXPECT_EQ(later.Values().Count(), 0);
}

TEST_F(ShellTest, SetValuesMirrorsTheSortedLinesIntoTheListBox) {
  TCountingChart chart;
  TListBox box;
  chart.SetListBox(&box);
  TObject a, b, c;
  TStringList lines;
  // Four kinds of line: blanks inside that must survive, one without a number that is dropped,
  // blanks around that are trimmed, and a number without a label, which is valid.
  lines.AddObject("1   small", &a);
  lines.AddObject("not a number", &b);
  lines.AddObject(" \t17 Largest\t ", &c);
  lines.AddObject("12.5", nullptr);
  chart.SetValues(lines);

  const Texts_t expected{"17 Largest", "12.5", "1   small"};
  EXPECT_EQ(Texts(chart.Values()), expected);
  EXPECT_EQ(Texts(box), expected);
  // The objects have to move with their lines in the sort, and the dropped line must not shift
  // them: "17 Largest" came third and keeps c.
  EXPECT_EQ(box.Objects(0), &c);
  EXPECT_EQ(box.Objects(1), nullptr);
  EXPECT_EQ(box.Objects(2), &a);
  EXPECT_EQ(box.model()->rowCount(), 3) << "the view is told about every item";
  EXPECT_EQ(chart.Total(), 30.5);
  // One request for the whole call, not one for a line or for the list box.
  EXPECT_EQ(chart.repaints, 1);
  EXPECT_EQ(lines.Count(), 4) << "the argument stays the caller's";
}

TEST_F(ShellTest, SetValuesReplacesEverything) {
  TCountingChart chart;
  TListBox box;
  chart.SetListBox(&box);
  TStringList first;
  Fill(first, {"4 a", "6 b"});
  chart.SetValues(first);
  TStringList invalid;
  // None of these starts with a number the chart accepts: empty, a letter first, a decimal comma,
  // a point without digits after it, a lone sign.
  Fill(invalid, {"", "x 1", "1,5 c", "3. d", "-"});
  chart.SetValues(invalid);
  EXPECT_EQ(chart.Values().Count(), 0);
  EXPECT_EQ(chart.Total(), 0);
  EXPECT_EQ(box.Count(), 0) << "emptied even when no line is accepted";
  EXPECT_EQ(box.model()->rowCount(), 0);
  // One request per SetValues, even when the second leaves nothing to show.
  EXPECT_EQ(chart.repaints, 2);
}

TEST_F(ShellTest, ClearEmptiesValuesAndListBoxButKeepsTotalAndSelected) {
  TCountingChart chart;
  TListBox box;
  chart.SetListBox(&box);
  TObject o;
  TStringList lines;
  Fill(lines, {"4 a", "6 b"});
  chart.SetValues(lines);
  chart.Selected = &o;
  chart.repaints = 0;
  chart.Clear();
  EXPECT_EQ(chart.Values().Count(), 0);
  EXPECT_EQ(box.Count(), 0);
  // The total outlives Clear, so code that needs to know whether the chart is empty must look at
  // the number of lines.
  EXPECT_EQ(chart.Total(), 10);
  EXPECT_EQ(chart.Selected, &o);
  EXPECT_EQ(chart.repaints, 1);
  chart.SetValues(lines);
  // Still 10 and not 20: the sum starts afresh and does not add to the total that Clear left.
  EXPECT_EQ(chart.Total(), 10);
  EXPECT_EQ(box.Count(), 2);
}

TEST_F(ShellTest, WithoutListBoxOnlyTheChartChanges) {
  TPieChart chart;
  TStringList lines;
  Fill(lines, {"4 a", "6 b"});
  chart.SetValues(lines);
  // A null list box is a normal state; parsing and sorting do not depend on it.
  EXPECT_EQ(Texts(chart.Values()), (Texts_t{"6 b", "4 a"}));
  chart.Clear();
  EXPECT_EQ(chart.Values().Count(), 0);
}

TEST_F(ShellTest, ListBoxSetterOnlyStoresTheReference) {
  TCountingChart chart;
  TListBox oldBox, newBox;
  chart.SetListBox(&oldBox);
  TStringList lines;
  Fill(lines, {"4 a", "6 b"});
  chart.SetValues(lines);
  // An item put in directly, to show that the setter neither empties nor fills the new list box.
  newBox.AddObject("kept", nullptr);
  chart.repaints = 0;

  chart.SetListBox(&newBox);
  EXPECT_EQ(chart.ListBox(), &newBox);
  EXPECT_EQ(chart.repaints, 0);
  EXPECT_EQ(Texts(oldBox), (Texts_t{"6 b", "4 a"}));
  EXPECT_EQ(Texts(newBox), (Texts_t{"kept"}));

  chart.SetValues(lines);
  EXPECT_EQ(Texts(oldBox), (Texts_t{"6 b", "4 a"})) << "the old list box is left alone";
  // The item is gone now: the next SetValues, not the setter, takes over the new list box.
  EXPECT_EQ(Texts(newBox), (Texts_t{"6 b", "4 a"}));
}

TEST_F(ShellTest, ColourSettersRequestARepaintEvenWhenUnchanged) {
  TCountingChart chart;
  for (int n = 1; n <= 6; ++n) {
    chart.SetColour(n, chart.Colour(n));
    // Two requests for a colour: after the unchanged value the count is odd, after the new one
    // even, so 1 and 2 for the first colour and 11 and 12 for the sixth.
    EXPECT_EQ(chart.repaints, 2 * n - 1) << n;
    chart.SetColour(n, 0x123456);
    EXPECT_EQ(chart.Colour(n), 0x123456u);
    EXPECT_EQ(chart.repaints, 2 * n) << n;
  }
}

}  // namespace

namespace {

// What the chart painted is kept: a paint event draws it again only after a change of
// its values, colours, size or font.
TEST(KeptImageTest, RedrawnAfterEachKindOfChangeAndNotOtherwise) {
  TPieChart chart;
  chart.resize(120, 120);
  TStringList lines;
  Fill(lines, {"3 a", "1 b"});
  chart.SetValues(lines);
  // Larger than the chart, so that 150, 150 lies beyond its 120 x 120 and stays white.
  QImage target(200, 200, QImage::Format_ARGB32_Premultiplied);
  const auto paint = [&] {
    // Wiped before painting, so that a picture left from the call before cannot pass for a new
    // one.
    target.fill(Qt::white);
    // Paints the widget at once without a window; the count returned next already includes this
    // paint.
    chart.render(&target);
    return chart.Renders();
  };
  ASSERT_EQ(paint(), 1);
  // This point is straight above the centre at 60, 60, inside the 270 degrees of the first slice.
  EXPECT_EQ(target.pixelColor(60, 30), ToQColor(chart.Colour(1))) << "drawn from the kept image";
  EXPECT_EQ(target.pixelColor(150, 150), QColor(Qt::white)) << "the background shows through";

  // The steps build on one another, so their order matters: "the same size" repeats the resize
  // before it, and "Clear" needs the values set just before.
  const struct {
    const char* name;
    std::function<void()> change;
    bool redrawn;
  } steps[] = {
      {"a paint without change", [] {}, false},
      {"update", [&] { chart.update(); }, false},
      {"a move", [&] { chart.move(5, 5); }, false},
      {"a new list box", [&] { chart.SetListBox(nullptr); }, false},
      {"a press and a double-click",
       [&] {
         for (QEvent::Type type :
              {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick}) {
           // No handler is set, so these events store points and pick nothing, and must leave the
           // image as it is.
           QMouseEvent e(type, QPointF(30, 30), QPointF(30, 30), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
           QCoreApplication::sendEvent(&chart, &e);
         }
       },
       false},
      {"new values", [&] { chart.SetValues(lines); }, true},
      {"Clear", [&] { chart.Clear(); }, true},
      {"values again", [&] { chart.SetValues(lines); }, true},
      {"a colour", [&] { chart.SetColour(3, 0x123456); }, true},
      {"a resize", [&] { chart.resize(130, 120); }, true},
      {"the same size", [&] { chart.resize(130, 120); }, false},
      {"a font", [&] { chart.setFont(QFont("Liberation Sans", 17)); }, true},
  };
  // A starting count to compare with. It is carried from step to step, so a failure in one does
  // not make the later ones fail too.
  int renders = paint();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const int now = paint();
    EXPECT_EQ(now, renders + (step.redrawn ? 1 : 0));
    renders = now;
    // Shows that the change was used up by one drawing and does not force another at the next
    // paint.
    EXPECT_EQ(paint(), renders) << "a second paint only copies";
  }
}

}  // namespace
