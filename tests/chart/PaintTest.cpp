// Painting through the recording canvas: the worked examples, drawing order and the
// canvas state that painting relies on.

#include <vector>

#include "ChartSupport.h"

namespace {

using Trace = std::vector<std::string>;
using TOp = TRecordingCanvas::TOp;

// Gives a TPieChart some lines of text, paints it into a canvas that records the calls, and
// compares the recording with the expected one. SetValues has to come before painting, because the
// chart paints the lines it parsed and sorted then. PaintTrace turns a painting into strings, one
// for a pie and one for a label; CallSequenceOfOneLine reads the raw calls instead, to see pen,
// font and background mode too. Charts are local to the tests or to a case, so no chart state
// passes from one to the next.
class PaintTest : public ChartTest {};

TEST_F(PaintTest, WorkedExamples) {
  // The lines stand in the caller's order, the trace in stored order with larger values first. For
  // "1 Small", "3 Big" the chart paints Big first, 270 degrees counter-clockwise from the
  // right-hand ray to straight down, and Small takes the remaining quarter.
  const struct {
    const char* name;
    std::vector<const char*> lines;
    // The text size is what the canvas reports for a label, so the expected positions do not
    // depend on the installed fonts. With 40 x 13, Big's label at 37, 51 has its middle near 57,
    // 57: up and left of the centre 148, 148, along the middle of its 270 degrees.
    int width, height, textWidth, textHeight;
    // A pie string holds the box, a point on the start ray, a point on the end ray and the brush
    // colour. The ray points lie 1000 from the centre and are rounded. 100 of 101 ends at -3.56
    // degrees, which is 148 + 998 and 148 + 62, so 1146 210. One part in 100001 moves the end by
    // 0.06, which rounds away.
    Trace trace;
  } cases[] = {
      {"one line: the whole disc",
       {"5 Whole"},
       297,
       297,
       40,
       13,
       {"pie 0 0 297 297 1148 148 1148 148 #FFE0E0", "text 0 142 Whole"}},
      // Equal values come out of the sort swapped: B is the first line.
      {"two equal values",
       {"1 A", "1 B"},
       297,
       297,
       40,
       13,
       {"pie 0 0 297 297 1148 148 -852 148 #FFE0E0", "pie 0 0 297 297 -852 148 1148 148 #FFFFE0",
        "text 128 1 B", "text 128 283 A"}},
      {"values 3 and 1",
       {"1 Small", "3 Big"},
       297,
       297,
       40,
       13,
       {"pie 0 0 297 297 1148 148 148 1148 #FFE0E0", "pie 0 0 297 297 148 1148 1148 148 #FFFFE0",
        "text 37 51 Big", "text 219 233 Small"}},
      // The zero line advances nothing and takes no colour: the last slice gets Colour2.
      // The negative line runs back clockwise; the pie runs counter-clockwise regardless
      // and paints the lower half. A negative sweep gets no label.
      {"a zero value and a negative one",
       {"-1 Back", "0 Zero", "3 Big"},
       297,
       297,
       40,
       13,
       {"pie 0 0 297 297 1148 148 -852 148 #FFE0E0", "pie 0 0 297 297 -852 148 1148 148 #FFFFE0",
        "text 128 283 Big"}},
      {"a thin wedge without a label",
       {"100 Big", "1 Thin"},
       297,
       297,
       40,
       13,
       {"pie 0 0 297 297 1148 148 1146 210 #FFE0E0", "pie 0 0 297 297 1146 210 1148 148 #FFFFE0",
        "text 0 138 Big"}},
      {"a hairline is neither drawn nor labelled",
       {"100000 Big", "1 Hair"},
       297,
       297,
       40,
       13,
       {"pie 0 0 297 297 1148 148 1148 148 #FFE0E0", "text 0 142 Big"}},
      {"a line without a blank has no label",
       {"7"},
       297,
       297,
       40,
       13,
       {"pie 0 0 297 297 1148 148 1148 148 #FFE0E0"}},
      {"a wide chart: slices fill the ellipse, labels sit on the smaller circle",
       {"1 A", "1 B"},
       200,
       100,
       40,
       13,
       {"pie 0 0 200 100 1100 50 -900 50 #FFE0E0", "pie 0 0 200 100 -900 50 1100 50 #FFFFE0",
        "text 80 3 B", "text 80 85 A"}},
      {"a label pushed past the centre",
       {"1 Wide"},
       297,
       297,
       400,
       13,
       {"pie 0 0 297 297 1148 148 1148 148 #FFE0E0", "text 0 142 Wide"}},
      {"total 0 paints nothing", {"0 a", "0 b"}, 297, 297, 40, 13, {}},
      {"a negative total paints nothing", {"-2 a", "1 b"}, 297, 297, 40, 13, {}},
      {"no valid line paints nothing", {"x y", ""}, 297, 297, 40, 13, {}},
      {"a non-finite sweep paints nothing",
       {"1e308 a", "-1e308 b", "1e-300 c"},
       297,
       297,
       40,
       13,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPieChart chart;
    chart.resize(c.width, c.height);
    TStringList lines;
    for (const char* line : c.lines) lines.Add(line);
    chart.SetValues(lines);
    EXPECT_EQ(PaintTrace(chart, c.textWidth, c.textHeight), c.trace);
  }
}

TEST_F(PaintTest, SevenSlicesWrapToTheFirstColour) {
  TPieChart chart;
  chart.resize(297, 297);
  TStringList lines;
  // One line more than there are colours. The sort may swap equal values, but colours go by
  // position, so the expected list does not depend on that order.
  Fill(lines, {"1 a", "1 b", "1 c", "1 d", "1 e", "1 f", "1 g"});
  chart.SetValues(lines);
  std::vector<std::string> colours;
  // Label strings carry no colour and are skipped; a pie string ends in its seven-character
  // #RRGGBB.
  for (const std::string& op : PaintTrace(chart))
    if (op.starts_with("pie")) colours.push_back(op.substr(op.size() - 7));
  EXPECT_EQ(colours, (std::vector<std::string>{"#FFE0E0", "#FFFFE0", "#E0FFE0", "#E0FFFF",
                                               "#E0E0FF", "#FFE0FF", "#FFE0E0"}));
}

TEST_F(PaintTest, ColoursComeFromTheProperties) {
  TPieChart chart;
  chart.resize(297, 297);
  // Three different bytes, so that red and blue exchanged would show in the trace, which prints
  // red first.
  chart.SetColour(1, 0x563412);  // red 0x12, green 0x34, blue 0x56
  TStringList lines;
  Fill(lines, {"1 a"});
  chart.SetValues(lines);
  EXPECT_EQ(PaintTrace(chart)[0], "pie 0 0 297 297 1148 148 1148 148 #123456");
}

// Every call of one paint, in order: black pen, slices, then the font in black and each
// label drawn on a transparent background that is put back afterwards.
TEST_F(PaintTest, CallSequenceOfOneLine) {
  TPieChart chart;
  chart.resize(297, 297);
  QFont font("Liberation Sans");
  font.setPixelSize(17);
  chart.setFont(font);
  TStringList lines;
  // Blanks around the line and the run after the number are dropped, while the blank inside the
  // label stays.
  Fill(lines, {" \t5   Whole thing \t"});
  chart.SetValues(lines);
  TRecordingCanvas canvas;
  canvas.SetTextExtent(40, 13);
  chart.PaintTo(canvas);

  // The order of the calls is compared first, without arguments; the indexes used below rely on
  // exactly this order.
  std::vector<TOp> ops;
  for (const auto& call : canvas.Calls()) ops.push_back(call.op);
  EXPECT_EQ(ops, (std::vector<TOp>{TOp::PenColor, TOp::BrushColor, TOp::Pie, TOp::Font,
                                   TOp::FontColor, TOp::BkMode, TOp::TextWidth, TOp::TextHeight,
                                   TOp::TextOut, TOp::BkMode}));
  const auto& calls = canvas.Calls();
  EXPECT_EQ(calls[0].colour, clBlack);
  EXPECT_EQ(calls[4].colour, clBlack);
  EXPECT_EQ(calls[5].args[0], static_cast<int>(TBkMode::Transparent));
  EXPECT_EQ(calls[8].text, "Whole thing");
  EXPECT_EQ(calls[9].args[0], static_cast<int>(TBkMode::Opaque)) << "the kept mode comes back";
  EXPECT_EQ(canvas.Font().pixelSize(), 17) << "labels use the control's font";
}

TEST_F(PaintTest, AfterClearNothingIsDrawnWhateverTheTotal) {
  TPieChart chart;
  chart.resize(297, 297);
  TStringList lines;
  Fill(lines, {"5 a"});
  chart.SetValues(lines);
  chart.Clear();
  // The total is still 5, so the empty trace must come from the missing lines and not from the
  // rule that a total of 0 paints nothing.
  ASSERT_EQ(chart.Total(), 5);
  EXPECT_EQ(PaintTrace(chart), Trace{});
}

TEST_F(PaintTest, PaintingChangesNothing) {
  TPieChart chart;
  chart.resize(297, 297);
  TStringList lines;
  Fill(lines, {"3 a", "1 b"});
  chart.SetValues(lines);
  // A second painting has to start from the same angle and colour as the first, so nothing may be
  // carried over in the chart.
  const Trace first = PaintTrace(chart);
  EXPECT_EQ(PaintTrace(chart), first);
  EXPECT_EQ(chart.Values().Count(), 2);
  EXPECT_EQ(chart.Total(), 4);
}

}  // namespace
