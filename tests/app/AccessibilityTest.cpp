// The window as assistive technology reads it in-process, through QAccessible: the
// chart's slices with the list's names, the named tool-bar buttons and the status bar's
// panels. (Qt's offscreen platform has no accessibility bridge, so what a reader hears of
// changes is tested through AT-SPI.)

#include <QAccessible>
#include <QTest>
#include <cmath>
#include <functional>

#include "AppSupport.h"

namespace {

QAccessibleInterface* Accessible(QObject* object) {
  return QAccessible::queryAccessibleInterface(object);
}

std::vector<QString> ChildNames(QAccessibleInterface* iface) {
  std::vector<QString> names;
  for (int i = 0; i < iface->childCount(); ++i)
    names.push_back(iface->child(i)->text(QAccessible::Name));
  return names;
}

// Every interface below `iface`, depth first.
void Walk(QAccessibleInterface* iface, const std::function<void(QAccessibleInterface*)>& visit) {
  visit(iface);
  for (int i = 0; i < iface->childCount(); ++i)
    if (QAccessibleInterface* child = iface->child(i)) Walk(child, visit);
}

}  // namespace

TEST_F(WindowTest, ChartSlicesReadAsTheListNamesTheirEntries) {
  CreateWindows();
  Scan();
  QAccessibleInterface* chart = Accessible(form->PieChart1);
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->role(), QAccessible::Chart);
  EXPECT_EQ(chart->parent()->object(), form->PieChart1->parentWidget());
  // Names as the tooltip shows them (capitals kept), in the list's order.
  EXPECT_EQ(ChildNames(chart), (std::vector<QString>{
                                   "big.bin, 40.0 KB, 55.6 %",
                                   "/sub, 28.0 KB, 38.9 %",
                                   "Small.TXT, 4.0 KB, 5.6 %",
                                   "/empty, 0.0 KB, 0.0 %",
                               }));
  for (int i = 0; i < chart->childCount(); ++i) {
    QAccessibleInterface* slice = chart->child(i);
    EXPECT_EQ(slice->parent(), chart);
    EXPECT_EQ(chart->indexOfChild(slice), i);
    EXPECT_EQ(slice->role(), QAccessible::Graphic);
    ASSERT_NE(slice->valueInterface(), nullptr);
    EXPECT_EQ(slice->valueInterface()->currentValue().toDouble(),
              form->PieChart1->Values().Value(i));
  }

  // The units and the display chosen are those read.
  form->cbxUnits->setCurrentIndex(0);
  form->cbxUnitsChange();
  form->cbxDisplay->setCurrentIndex(2);
  form->cbxDisplayChange();
  form->cbxDisplay->setCurrentIndex(0);
  form->cbxDisplayChange();
  EXPECT_EQ(chart->child(0)->text(QAccessible::Name), "big.bin, 40,960 bytes, 55.6 %");

  // A sub-folder's slices, ".." among them.
  DoubleClickLine("28672   /sub");
  EXPECT_EQ(ChildNames(chart),
            (std::vector<QString>{"a.dat, 20,480 bytes, 71.4 %", "/deeper, 8,192 bytes, 28.6 %",
                                  ".., 0 bytes, 0.0 %"}));
}

TEST_F(WindowTest, SliceBoxesLieOnTheScreenWhereTheSlicesArePaintedAndPick) {
  CreateWindows();
  Scan();
  TPieChart* chart = form->PieChart1;
  QAccessibleInterface* iface = Accessible(chart);
  const QRect chartOnScreen(chart->mapToGlobal(QPoint(0, 0)), chart->size());
  ASSERT_EQ(iface->rect(), chartOnScreen);
  // big.bin (55.6 %) runs from 3 o'clock past 9 o'clock: the whole upper half and a little
  // of the lower left; /sub the rest of the lower half but for Small.TXT's wedge.
  const QRect big = iface->child(0)->rect();
  EXPECT_EQ(big.top(), chartOnScreen.top());
  EXPECT_EQ(big.left(), chartOnScreen.left());
  EXPECT_EQ(big.right(), chartOnScreen.right());
  EXPECT_LT(big.bottom(), chartOnScreen.bottom());
  for (int i = 0; i < 3; ++i) {
    const QRect box = iface->child(i)->rect();
    EXPECT_TRUE(chartOnScreen.contains(box)) << i;
    // The middle of each slice's arc, a little inside, lies in its box and picks it.
    double start = 0;
    for (int k = 0; k < i; ++k) start += chart->Values().Value(k) * 2 * M_PI / chart->Total();
    const double middle = start + chart->Values().Value(i) * M_PI / chart->Total();
    const QPoint inside(chart->width() / 2 + static_cast<int>(100 * std::cos(middle)),
                        chart->height() / 2 - static_cast<int>(100 * std::sin(middle)));
    const QPoint onScreen = chart->mapToGlobal(inside);
    EXPECT_TRUE(box.contains(onScreen)) << i;
    EXPECT_EQ(iface->childAt(onScreen.x(), onScreen.y()), iface->child(i)) << i;
  }
  // The empty folder's slice has no width; outside the disc nothing is picked.
  const QPoint corner = chart->mapToGlobal(QPoint(1, 1));
  EXPECT_EQ(iface->childAt(corner.x(), corner.y()), nullptr);
}

TEST_F(WindowTest, ChartTakesNoFocusAndIsNotOnTheTabChain) {
  CreateWindows();
  Scan();
  EXPECT_EQ(form->PieChart1->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(Accessible(form->PieChart1)->state().focusable);
  EXPECT_FALSE(Accessible(form->PieChart1)->child(0)->state().focusable);
  // Tab from the list goes on to the buttons, never through the chart.
  form->ListBox1->setFocus();
  QWidget* w = form->ListBox1;
  for (int i = 0; i < 10; ++i) {
    w = w->nextInFocusChain();
    EXPECT_FALSE(w == form->PieChart1 && w->focusPolicy() != Qt::NoFocus);
  }
}

TEST_F(WindowTest, SlicesOfOldValuesTurnInvalidAndNewOnesAreRead) {
  CreateWindows();
  Scan();
  QAccessibleInterface* chart = Accessible(form->PieChart1);
  QAccessibleInterface* old = chart->child(0);
  ASSERT_TRUE(old->isValid());
  const QAccessible::Id oldId = QAccessible::uniqueId(old);
  DoubleClickLine("28.0   /sub");
  // The old slice is gone from the cache (a reader holding its id finds nothing).
  EXPECT_EQ(QAccessible::accessibleInterface(oldId), nullptr);
  EXPECT_EQ(chart->childCount(), 3);
  EXPECT_EQ(chart->child(0)->text(QAccessible::Name), "a.dat, 20.0 KB, 71.4 %");
  EXPECT_EQ(chart->child(3), nullptr);
  EXPECT_EQ(chart->child(-1), nullptr);
  // A rescan empties the chart while it runs.
  form->PieChart1->Clear();
  EXPECT_EQ(chart->childCount(), 0);
}

TEST_F(WindowTest, ToolBarButtonsAreNamedByTheirHints) {
  CreateWindows();
  struct {
    QWidget* button;
    const char* name;
  } const cases[] = {{form->OpenBtn, "Open"}, {form->ExitBtn, "Exit"}};
  for (const auto& c : cases) {
    QAccessibleInterface* iface = Accessible(c.button);
    EXPECT_EQ(iface->role(), QAccessible::Button) << c.name;
    EXPECT_EQ(iface->text(QAccessible::Name), c.name);
  }
  // Nowhere in the window is there a button without a name.
  Walk(Accessible(form), [](QAccessibleInterface* iface) {
    if (iface->role() == QAccessible::Button || iface->role() == QAccessible::PushButton) {
      EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty());
    }
  });
}

TEST_F(WindowTest, StatusBarPanelsReadTheirWholeTexts) {
  CreateWindows();
  Scan();
  QAccessibleInterface* bar = Accessible(form->StatusBar);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->role(), QAccessible::StatusBar);
  ASSERT_EQ(bar->childCount(), 2);
  EXPECT_EQ(bar->child(1)->role(), QAccessible::StaticText);
  EXPECT_EQ(bar->child(1)->text(QAccessible::Name), Summary());
  EXPECT_TRUE(bar->rect().contains(bar->child(0)->rect()));
  EXPECT_TRUE(bar->rect().contains(bar->child(1)->rect()));
  // The summary reads in full even where the panel shows it elided.
  const std::string longName(300, 'n');
  form->StatusBar->SetPanelUtf8(1, "Scanning /" + longName + "/...");
  EXPECT_EQ(bar->child(1)->text(QAccessible::Name),
            QString::fromStdString("Scanning /" + longName + "/..."));
  // The hint panel reads the hint.
  form->StatusBar->SetPanelText(0, QStringLiteral("Open"));
  EXPECT_EQ(bar->child(0)->text(QAccessible::Name), "Open");
  // The bar is found from the window down.
  bool found = false;
  Walk(Accessible(form), [&](QAccessibleInterface* iface) {
    if (iface->role() == QAccessible::StaticText && iface->text(QAccessible::Name) == "Open" &&
        iface->parent() && iface->parent()->role() == QAccessible::StatusBar)
      found = true;
  });
  EXPECT_TRUE(found);
}

TEST_F(WindowTest, SliceNamesFollowTheUnitsWithGroupedDigitsAndEscapedNames) {
  tree.File("Caf\xe9 Photos.RAW", 1234567890);  // sparse: counted by its nominal size
  CreateWindows();
  Scan();
  form->cbxDisplay->setCurrentIndex(0);  // nominal
  form->cbxDisplayChange();
  QAccessibleInterface* chart = Accessible(form->PieChart1);
  const struct {
    int units;
    const char* first;
    const char* second;
  } cases[] = {
      {0, "Caf\\xe9 Photos.RAW, 1,234,567,890 bytes, 100.0 %", "big.bin, 40,960 bytes, 0.0 %"},
      {1, "Caf\\xe9 Photos.RAW, 1,205,632.7 KB, 100.0 %", "big.bin, 40.0 KB, 0.0 %"},
      {2, "Caf\\xe9 Photos.RAW, 1,177.376 MB, 100.0 %", "big.bin, 0.039 MB, 0.0 %"},
  };
  for (const auto& c : cases) {
    form->cbxUnits->setCurrentIndex(c.units);
    form->cbxUnitsChange();
    ASSERT_GE(chart->childCount(), 2);
    EXPECT_EQ(chart->child(0)->text(QAccessible::Name).toStdString(), c.first);
    EXPECT_EQ(chart->child(1)->text(QAccessible::Name).toStdString(), c.second);
  }
}
