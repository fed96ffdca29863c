// Chart benchmark: painting 100,000 lines (most too thin to draw) and SetValues of
// 100,000 lines with a list box set. Prints the best and the median of several runs.
//
// Painting is measured three ways: the chart's own paint (drawn into its kept image by
// its own wedges, then copied), a repaint with nothing changed (the copy alone), and, for
// comparison, the same calls through QPainter's drawPie onto an image.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ImageCanvas.h"
#include "PainterCanvas.h"
#include "PieChart.h"
#include "RecordingCanvas.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times in milliseconds, filled by Time and printed by Report.
struct TStats {
  double best, median;
};

// Calls setup before each run with the clock stopped, so only work is timed. Needs at least one
// run, since the best is the first element of the sorted times.
TStats Time(int runs, const std::function<void()>& setup, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    setup();
    const auto t0 = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 15 runs the median is ms[7], the middle one; with an even count it is the upper of the
  // two middle ones, ms[2] of 4.
  return {ms.front(), ms[ms.size() / 2]};
}

// The verdict goes by the median alone, and a median equal to the target counts as missed.
void Report(const char* what, TStats s, double target) {
  std::printf("%-58s best %8.2f ms  median %8.2f ms  (target < %.0f ms: %s)\n", what, s.best,
              s.median, target, s.median < target ? "met" : "MISSED");
}

// A folder's sizes: a few large entries and a long tail of small ones, in scan order.
// `equal` gives every line the same value instead: the most slices whose edges land on
// distinct radial points.
void MakeLines(TStringList& lines, int count, bool equal, std::vector<TObject>& objects) {
  // The fixed seed gives the same order on each run of a build, so timings can be compared.
  std::mt19937 random(7);
  std::vector<double> values(static_cast<std::size_t>(count));
  // Folder-like values fall from 1000000001 at i = 0 to 317 at i = 99999. The i + 1 avoids
  // dividing by zero, and the final + 1 keeps a value from rounding down to 0.
  for (int i = 0; i < count; ++i)
    values[static_cast<std::size_t>(i)] = equal ? 4.0 : std::floor(1e9 / std::pow(i + 1, 1.3)) + 1;
  std::shuffle(values.begin(), values.end(), random);
  // Sized in full before the loop takes addresses of its elements: growing the vector later could
  // move them and leave the lines with dangling pointers.
  objects.assign(static_cast<std::size_t>(count), TObject{});
  char line[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%.0f   entry-%06d.dat", values[static_cast<std::size_t>(i)],
                  i);
    lines.AddObject(line, &objects[static_cast<std::size_t>(i)]);
  }
}

// Sorts the recorded operations by first letter: those starting with 'p' count as pies, the rest
// as labels.
int CountPies(TPieChart& chart) {
  TRecordingCanvas canvas;
  canvas.SetTextExtent(40, 13);
  chart.PaintTo(canvas);
  int pies = 0, labels = 0;
  for (const std::string& op : canvas.Trace()) (op[0] == 'p' ? pies : labels)++;
  std::printf("  %d pies and %d labels drawn\n", pies, labels);
  return pies;
}

void BenchPaint(int count, int runs, bool equal) {
  TStringList lines;
  std::vector<TObject> objects;
  MakeLines(lines, count, equal, objects);
  TPieChart chart;
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  chart.setFont(font);
  chart.resize(297, 297);
  chart.SetValues(lines);
  std::printf("%d lines, %s:\n", count, equal ? "all equal" : "folder-like sizes");
  CountPies(chart);

  // Shows the chart and handles the pending events before any timing, so the first run does not
  // pay for opening the window.
  chart.show();
  QApplication::processEvents();
  // repaint() paints before it returns, so the drawing falls inside the timed part; update() would
  // only queue it.
  Report("  the chart's paint: its own wedges into its image, then the copy",
         Time(
             runs, [&] { chart.Invalidate(); }, [&] { chart.repaint(); }),
         20);
  // Taken after the invalidated runs: if the count has grown after the plain repaints, they were
  // not just copies of the kept image.
  const int renders = chart.Renders();
  Report("  a repaint with nothing changed",
         Time(
             runs, [] {}, [&] { chart.repaint(); }),
         2);
  if (chart.Renders() != renders) std::printf("  the repaints drew the chart again!\n");
  QImage own(297, 297, QImage::Format_ARGB32_Premultiplied);
  Report("  its own wedges alone, onto a 297x297 image",
         Time(
             runs, [&] { own.fill(Qt::transparent); },
             [&] {
               TImageCanvas canvas(own);
               canvas.AssignFont(chart.font());
               chart.PaintTo(canvas);
             }),
         20);

  // The painter is made and ended inside the timed part, so its set-up cost is included.
  QImage image(297, 297, QImage::Format_RGB32);
  Report("  for comparison: QPainter's drawPie onto a 297x297 image",
         Time(
             runs, [&] { image.fill(Qt::white); },
             [&] {
               QPainter painter(&image);
               painter.setFont(chart.font());
               TPainterCanvas canvas(painter);
               chart.PaintTo(canvas);
             }),
         20);
  TRecordingCanvas recorder;
  recorder.SetTextExtent(40, 13);
  Report("  geometry alone (recording canvas)",
         Time(
             runs, [&] { recorder.Forget(); }, [&] { chart.PaintTo(recorder); }),
         20);
}

void BenchSetValues(int count, int runs) {
  TStringList lines;
  std::vector<TObject> objects;
  MakeLines(lines, count, false, objects);
  TPieChart chart;
  TListBox box;
  box.resize(300, 400);
  box.show();
  chart.SetListBox(&box);
  std::printf("SetValues of %d lines with a shown list box:\n", count);
  // Clearing and handling events off the clock starts each run from an empty chart, without work
  // left over from the run before.
  Report("  SetValues (parse, sort, mirror)",
         Time(
             runs, [&] { chart.Clear(), QApplication::processEvents(); },
             [&] { chart.SetValues(lines); }),
         100);
  Report("  SetValues, then the list box's layout and paint",
         Time(
             runs, [&] { chart.Clear(), QApplication::processEvents(); },
             [&] {
               chart.SetValues(lines);
               QApplication::processEvents();
               box.repaint();
             }),
         100);
  // Compares the number of lines only, not their text or order.
  if (box.Count() != chart.Values().Count()) std::printf("  list box out of step!\n");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int count = 100000, runs = 15;
  const char* only = "";
  // Options are read in pairs, so a last option without its value is ignored, as is a pair with an
  // unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--lines") == 0) count = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];  // folder, equal or load
  }
  // An unknown name after --only matches none of the three, so nothing is measured.
  if (!*only || std::strcmp(only, "folder") == 0) BenchPaint(count, runs, false);
  if (!*only || std::strcmp(only, "equal") == 0) BenchPaint(count, runs, true);
  if (!*only || std::strcmp(only, "load") == 0) BenchSetValues(count, runs);
  return 0;
}
