#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <initializer_list>
#include <string>
#include <vector>

#include "PieChart.h"
#include "RecordingCanvas.h"

// One application for the whole test program; the platform is offscreen (trellan_test).
inline void EnsureApplication() {
  static int argc = 1;
  static char name[] = "chart_control_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
  (void)app;
}

class ChartTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureApplication(); }
};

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
