// The chart through Qt's accessibility interfaces, without the window: its slices as
// children in the order of its lines, read by the chart's own texts unless told others.

#include <QAccessible>

#include "ChartSupport.h"

namespace {

class AccessibleTest : public ChartTest {};

std::vector<std::string> SliceNames(TPieChart& chart) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&chart);
  std::vector<std::string> names;
  for (int i = 0; i < iface->childCount(); ++i)
    names.push_back(iface->child(i)->text(QAccessible::Name).toStdString());
  return names;
}

}  // namespace

TEST_F(AccessibleTest, SlicesReadTheirLabelNumberAndShareInTheLinesOrder) {
  const struct {
    const char* what;
    std::vector<const char*> lines;
    std::vector<std::string> names;
  } cases[] = {
      {"sorted largest first",
       {"1 small", "3   big one"},
       {"big one, 3, 75.0 %", "small, 1, 25.0 %"}},
      // Equal values in the order the chart's sort leaves them, as the list shows them.
      {"no label", {"2", "2 x"}, {"x, 2, 50.0 %", ", 2, 50.0 %"}},
      {"a total of zero", {"0 a", "0 b"}, {"b, 0, 0.0 %", "a, 0, 0.0 %"}},
      {"invalid lines are no slices", {"x y", "5 five"}, {"five, 5, 100.0 %"}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    TPieChart chart;
    TStringList lines;
    for (const char* line : c.lines) lines.Add(line);
    chart.SetValues(lines);
    EXPECT_EQ(SliceNames(chart), c.names) << c.what;
  }
}

TEST_F(AccessibleTest, TheOwnersTextsReplaceTheChartsOwn) {
  TPieChart chart;
  TStringList lines;
  Fill(lines, {"1 a", "2 b"});
  chart.SetValues(lines);
  chart.SetSliceText([&chart](int line) {
    return QStringLiteral("line %1 of %2").arg(line).arg(chart.Values().Count());
  });
  EXPECT_EQ(SliceNames(chart), (std::vector<std::string>{"line 0 of 2", "line 1 of 2"}));
}

TEST_F(AccessibleTest, AChartOfManySlicesIsReadOnceThrough) {
  // Together the boxes of all slices, hairlines and all, cover the disc and no more.
  TPieChart chart;
  chart.resize(297, 297);
  TStringList lines;
  for (int i = 0; i < 20000; ++i) lines.Add("1 f" + std::to_string(i));
  chart.SetValues(lines);
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&chart);
  ASSERT_EQ(iface->childCount(), 20000);
  QRect all;
  for (int i = 0; i < iface->childCount(); ++i) all |= iface->child(i)->rect();
  EXPECT_EQ(all, QRect(chart.mapToGlobal(QPoint(0, 0)), QSize(297, 297)));
}
