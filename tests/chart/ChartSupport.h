#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <initializer_list>
#include <string>
#include <vector>

#include "PieChart.h"
#include "RecordingCanvas.h"

// One application for the whole test program, made before the first test and destroyed
// after the last (the font database lets go of fontconfig's memory only then). The
// platform is offscreen (trellan_test).
class TApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "chart_control_test";
    static char* argv[] = {name, nullptr};
    FApp = new QApplication(argc, argv);
  }
  void TearDown() override { delete FApp; }

 private:
  QApplication* FApp = nullptr;
};
inline ::testing::Environment* const gApplication =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

class ChartTest : public ::testing::Test {};

inline void Fill(TStringList& list, std::initializer_list<const char*> lines) {
  for (const char* line : lines) list.Add(line);
}

// The drawing operations of one paint of a chart of `lines`, labels measuring 40 x 13.
inline std::vector<std::string> PaintTrace(TPieChart& chart, int textWidth = 40,
                                           int textHeight = 13) {
  TRecordingCanvas canvas;
  canvas.SetTextExtent(textWidth, textHeight);
  chart.PaintTo(canvas);
  return canvas.Trace();
}

// Counts the chart's repaint requests.
class TCountingChart : public TPieChart {
 public:
  using TPieChart::TPieChart;
  int repaints = 0;
  void Invalidate() override {
    ++repaints;
    TPieChart::Invalidate();
  }
};
