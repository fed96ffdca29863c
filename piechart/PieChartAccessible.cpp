/*
 * Presents the chart to Qt's accessibility layer as a widget with one child for each value line.
 * The factory makes the chart's interface, which creates slice interfaces on request, registers
 * them with Qt and keeps their ids by line index. Slices store no text or geometry: they ask the
 * chart for texts and values, and a shared table of angles for their bounds. Ids, angles and
 * slices are all tied to the chart's generation, so a change of values makes them stale together.
 */
#include "PieChartAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>
#include <vector>

#include "PieChart.h"

namespace {

// Where each line's slice starts and how far it sweeps, worked out once per set of values
// (and size) as the paint works them out: a reader that visits all 100,000 slices walks
// the lines once, not once per slice.
class TSliceAngles {
 public:
  // Returns the state of one line, rebuilding the whole table first when the values or the size
  // have changed. `line` is not checked here, so the caller must know it is below the value count;
  // rect() does so through isValid(). The reference holds only until the next rebuild.
  const TSliceState& At(const TPieChart& chart, int line) {
    if (FGeneration != chart.Generation() || FWidth != chart.Width() || FHeight != chart.Height() ||
        FStates.empty()) {
      FGeneration = chart.Generation();
      FWidth = chart.Width();
      FHeight = chart.Height();
      FStates.clear();
      const TStringListWithDouble& values = chart.Values();
      FStates.reserve(static_cast<std::size_t>(values.Count()));
      TSliceState state = FirstSlice(FWidth, FHeight);
      for (int i = 0; i < values.Count(); ++i) {
        AdvanceAngles(state, values.Value(i), chart.Total(), true);
        // Stored between AdvanceAngles and StepOn, the same point at which the paint draws the
        // slice, so the bounds match what is on the screen.
        FStates.push_back(state);
        StepOn(state);
      }
    }
    return FStates[static_cast<std::size_t>(line)];
  }

 private:
  unsigned FGeneration = 0;
  int FWidth = -1, FHeight = -1;
  std::vector<TSliceState> FStates;
};

// Stands for one line of one generation of values. Once the generation moves on it stays invalid,
// even if the new values also have a line with that index, and its text, bounds and value come
// back empty.
class TSliceAccessible : public QAccessibleInterface, public QAccessibleValueInterface {
 public:
  TSliceAccessible(TPieChart* chart, TSliceAngles* angles, int line)
      : FChart(chart), FAngles(angles), FLine(line), FGeneration(chart->Generation()) {}

  bool isValid() const override {
    // FChart becomes null when the chart is destroyed, so it has to be tested before the
    // generation and the count.
    return FChart && FChart->Generation() == FGeneration && FLine < FChart->Values().Count();
  }
  // A slice has no QObject of its own, which is why it is registered and found by id.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return FChart ? FChart->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(FChart.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !isValid()) return {};
    return FChart->SliceText(FLine);
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    // The bounds are in the chart's coordinates, while Qt expects screen coordinates, hence the
    // mapping below. Right and bottom are exclusive: left 10 and right 30 give a width of 20.
    const TBounds b = SliceBounds(FAngles->At(*FChart, FLine), FChart->Width(), FChart->Height());
    if (b.Empty()) return {};
    return QRect(FChart->mapToGlobal(QPoint(b.left, b.top)),
                 QSize(b.right - b.left, b.bottom - b.top));
  }
  QAccessible::Role role() const override { return QAccessible::Graphic; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.invisible = !isValid() || !FChart->isVisible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters because the result is a void pointer: the value interface is the second
    // base, so its address differs from that of `this`.
    return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this)
                                               : nullptr;
  }

  // The slice's value, in the chart's own numbers; read-only.
  QVariant currentValue() const override {
    return isValid() ? QVariant(FChart->Values().Value(FLine)) : QVariant();
  }
  void setCurrentValue(const QVariant&) override {}
  // With the total as maximum, a reader can work out the share, such as 17 of 61.
  QVariant maximumValue() const override { return FChart ? FChart->Total() : 0.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }

 private:
  QPointer<TPieChart> FChart;
  TSliceAngles* FAngles;  // the chart interface's, which outlives this one
  int FLine;
  unsigned FGeneration;  // of the values this slice belongs to
};

class TPieChartAccessible : public QAccessibleWidget {
 public:
  explicit TPieChartAccessible(TPieChart* chart) : QAccessibleWidget(chart, QAccessible::Chart) {
    // A reader holding a slice of the values replaced finds it gone, not renamed.
    FReplaced = QObject::connect(chart, &TPieChart::ValuesReplaced, [this] { DropSlices(); });
  }
  ~TPieChartAccessible() override {
    // The lambda captures `this`, which is no QObject, so Qt cannot break the connection by
    // itself; left in place, it would call into a destroyed interface.
    QObject::disconnect(FReplaced);
    // The slices point to FAngles, so they must go while that member still exists.
    DropSlices();
  }

  // Counts every line, including those whose slice is too thin to be drawn.
  int childCount() const override { return Chart()->Values().Count(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // Also true on the first call, as FGeneration starts at 0 and the chart's at 1. Old slices are
    // dropped before the new generation is noted, so ids of two generations never share the
    // vector.
    if (FGeneration != Chart()->Generation()) {
      DropSlices();
      FGeneration = Chart()->Generation();
    }
    if (FSlices.size() != static_cast<std::size_t>(childCount()))
      FSlices.resize(static_cast<std::size_t>(childCount()), 0);
    // Filled on first request; asking again for the same index returns the same interface until
    // the values change.
    QAccessible::Id& id = FSlices[static_cast<std::size_t>(index)];
    // The cache owns the slices, as a reader of the bridge would register them anyway.
    if (!id)
      id = QAccessible::registerAccessibleInterface(new TSliceAccessible(Chart(), &FAngles, index));
    return QAccessible::accessibleInterface(id);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    // Searches only slices already made and creates none, so an interface that child() did not
    // hand out gives -1.
    for (int i = 0; i < childCount() && static_cast<std::size_t>(i) < FSlices.size(); ++i) {
      if (FSlices[static_cast<std::size_t>(i)] &&
          QAccessible::accessibleInterface(FSlices[static_cast<std::size_t>(i)]) == child)
        return i;
    }
    return -1;
  }
  // The slice a point of the screen picks, as a double-click there would.
  QAccessibleInterface* childAt(int x, int y) const override {
    const TPieChart* chart = Chart();
    // PickLine works in the chart's own coordinates, as it does for the stored click position.
    const QPoint at = chart->mapFromGlobal(QPoint(x, y));
    const int line =
        PickLine(chart->Values(), chart->Total(), chart->Width(), chart->Height(), at.x(), at.y());
    return line < 0 ? nullptr : child(line);
  }
  QString text(QAccessible::Text t) const override {
    QString s = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && s.isEmpty()) s = QStringLiteral("Pie chart");
    return s;
  }

 private:
  TPieChart* Chart() const { return static_cast<TPieChart*>(widget()); }
  // Const, with mutable members behind it, because child() has to call it. Deleting by id removes
  // the interface from Qt's cache as well, and the emptied vector makes child() start afresh.
  void DropSlices() const {
    for (QAccessible::Id id : FSlices)
      if (id) QAccessible::deleteAccessibleInterface(id);
    FSlices.clear();
  }

  QMetaObject::Connection FReplaced;
  mutable std::vector<QAccessible::Id> FSlices;  // 0: not asked for yet
  mutable unsigned FGeneration = 0;
  mutable TSliceAngles FAngles;
};

}  // namespace

// Qt tries the class names of an object from the most derived upwards, so a subclass of the chart
// arrives here too and the cast still holds. Null leaves the object to other factories.
QAccessibleInterface* PieChartAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("TPieChart") && object && object->isWidgetType())
    return new TPieChartAccessible(static_cast<TPieChart*>(object));
  return nullptr;
}
