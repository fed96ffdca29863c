// The layouts: every control's name, place, size, text and hint, the tab order, the menu.

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QRadioButton>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTest>

#include "AppSupport.h"
#include "Application.h"

namespace {

// One expected control, found by object name. The geometry is what QWidget::geometry gives, so it
// counts from the control's parent and not from the window. In the text field, nullptr and ""
// differ: nullptr skips the check, while "" demands a control without a caption, as for OpenBtn.
struct TPlace {
  const char* name;
  QRect geometry;
  const char* text;  // caption, title or item texts joined by "|"; nullptr: none to check
  const char* hint;  // tooltip and status hint; nullptr: none
};

// Tries the widget classes in turn and returns the text of the first that matches; radio buttons
// are QAbstractButtons and so take the first branch. A combo box gives all its items joined, so
// cbxUnits yields "bytes|KB|MB" and a changed order or a missing item shows up too. Any other
// class gives an empty string, which is why panels and lists carry nullptr as their text in the
// tables.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    return items.join(u'|');
  }
  return {};
}

// The search by name goes through all descendants, so controls on a tab sheet that is not in front
// are found as well. A missing control ends this function only: the places after it go unchecked,
// and the calling test carries on with its next statement.
void CheckPlaces(QWidget* window, const std::vector<TPlace>& places) {
  for (const TPlace& p : places) {
    SCOPED_TRACE(p.name);
    auto* w = window->findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), p.geometry);
    if (p.text) {
      EXPECT_EQ(TextOf(w), QString::fromUtf8(p.text));
    }
    // Unlike a null text, a null hint is not skipped: it demands that both the tooltip and the
    // status hint are empty.
    EXPECT_EQ(w->toolTip(), QString::fromUtf8(p.hint ? p.hint : ""));
    EXPECT_EQ(w->statusTip(), QString::fromUtf8(p.hint ? p.hint : ""));
  }
}

// Every text must fit its control in the font that stands in for MS Sans Serif.
void CheckTextsFit(QWidget* window) {
  // Walks every descendant, including children that Qt creates inside its own controls. Labels and
  // buttons without text fall through all the branches and are not measured.
  for (auto* w : window->findChildren<QWidget*>()) {
    SCOPED_TRACE(w->objectName().toStdString());
    const QFontMetrics fm(w->font());
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
      // Trailing blanks only pad a right-aligned caption; the glyphs must fit.
      QString text = l->text();
      while (text.endsWith(u' ')) text.chop(1);
      // A wrapping label is measured at its own width, so text that is too long shows up as too
      // much height. A label that does not wrap gets 10000 pixels, which keeps it on one line, so
      // that excess shows up as width.
      const QRect need = fm.boundingRect(QRect(0, 0, l->wordWrap() ? l->width() : 10000, 10000),
                                         Qt::TextWordWrap, text);
      EXPECT_LE(need.width(), l->width());
      EXPECT_LE(need.height(), l->height());
      // A label must stay inside its parent, too.
      EXPECT_TRUE(l->parentWidget()->rect().contains(l->geometry())) << l->text().toStdString();
    } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
      // This must come before the measure for other buttons, since a radio button is a
      // QAbstractButton too. It needs room for its indicator and the gap beside it, both taken
      // from the style, and none for a picture.
      if (qobject_cast<QRadioButton*>(b)) {
        const int indicator = b->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                              b->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
        EXPECT_LE(indicator + fm.horizontalAdvance(b->text()), b->width())
            << b->text().toStdString() << " " << indicator;
        continue;
      }
      // The caption (less its access-key marker) and the picture beside it, with a margin.
      const int picture = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
      // An icon takes its width and 4 pixels more, and another 8 are kept as margin. A button 75
      // pixels wide without an icon thus has 67 left for its caption.
      EXPECT_LE(fm.horizontalAdvance(QString(b->text()).remove(u'&')) + picture + 8, b->width())
          << b->text().toStdString();
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < c->count(); ++i) {
        // Each item must fit, not just the selected one, with 20 pixels to spare. At its width of
        // 57, cbxUnits leaves 37 for "bytes".
        EXPECT_LE(fm.horizontalAdvance(c->itemText(i)) + 20, c->width());
      }
    }
  }
}

}  // namespace

TEST_F(WindowTest, MainWindowLayout) {
  CreateWindows();
  EXPECT_EQ(form->objectName(), "MainForm");
  EXPECT_EQ(form->windowTitle(), "Trellan");
  EXPECT_EQ(form->centralwidget->size(), QSize(542, 364));
  // Equal minimum and maximum sizes are what stop the user from resizing the window, on which the
  // fixed coordinates below depend.
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed size";
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(form->windowIcon().isNull());
  // pixelSize() is -1 for a font set in points, so this also demands a size in pixels, which keeps
  // the texts in step with a layout given in pixels.
  EXPECT_EQ(form->font().pixelSize(), 11);

  // The status bar closes the window exactly: it starts at 345 and is 19 high, which ends at the
  // 364 of the central widget. Changing the height of one means changing the other.
  CheckPlaces(
      form, {
                {"SpeedPanel", {0, 0, 542, 30}, nullptr, nullptr},
                {"OpenBtn", {10, 3, 25, 25}, "", "Open"},
                {"ExitBtn", {42, 3, 25, 25}, "", "Exit"},
                {"Label1", {85, 8, 36, 13}, "Units:  ", nullptr},
                {"cbxUnits", {120, 5, 57, 21}, "bytes|KB|MB", "show bytes, kilobytes or megabytes"},
                {"Label2", {194, 8, 62, 13}, "Disk space:  ", nullptr},
                {"cbxDisplay",
                 {256, 5, 81, 21},
                 "nominal|allocated|slack only",
                 "choose how to include the slack space"},
                {"PieChart1", {8, 40, 297, 297}, nullptr, nullptr},
                {"ListBox1", {320, 40, 209, 265}, nullptr, nullptr},
                {"btnStop", {320, 312, 49, 25}, "Stop", "stop scan"},
                {"btnUp", {392, 312, 49, 25}, "Up", "previous folder"},
                {"BitBtn1", {464, 312, 65, 25}, "&Close", "Exit"},
                {"StatusBar", {0, 345, 542, 19}, nullptr, nullptr},
            });
  // alignment() also holds the vertical flags; the mask leaves just the horizontal part to
  // compare.
  EXPECT_EQ(form->Label1->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(form->Label2->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(form->OpenBtn->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form->ExitBtn->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form->OpenBtn->iconSize(), QSize(20, 20));
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(form->OpenBtn),
                             static_cast<QAbstractButton*>(form->ExitBtn)}) {
    EXPECT_FALSE(b->icon().pixmap(20, 20, QIcon::Normal).isNull());
    // The pictures are compared as QImage because QPixmap has no comparison by content.
    EXPECT_NE(b->icon().pixmap(20, 20, QIcon::Normal).toImage(),
              b->icon().pixmap(20, 20, QIcon::Disabled).toImage())
        << "a disabled look of its own";
  }
  EXPECT_FALSE(form->BitBtn1->icon().isNull());
  EXPECT_FALSE(form->btnStop->isEnabled());
  EXPECT_EQ(form->PieChart1->ListBox(), form->ListBox1);
  const TColor colours[] = {14737663, 14745599, 14745568, 16777184, 16769248, 16769279};
  // The chart numbers its colours from 1 and the array from 0, so Colour(6) is checked against
  // colours[5].
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(form->PieChart1->Colour(n), colours[n - 1]);
  EXPECT_EQ(form->cbxUnits->currentText(), "KB");
  EXPECT_EQ(form->cbxDisplay->currentText(), "allocated");
  ASSERT_EQ(form->StatusBar->PanelCount(), 2);
  EXPECT_EQ(form->StatusBar->PanelRect(0).width(), 40);
  // QRect::right() is the last column inside the rectangle, not the one after it. On a bar 542
  // wide the second panel must therefore end at 541, leaving no gap.
  EXPECT_EQ(form->StatusBar->PanelRect(1).right(), form->StatusBar->width() - 1);
  EXPECT_EQ(form->Timer1->interval(), 500);
  CheckTextsFit(form);

  // Tab order: the two lists, the list box, Stop, Close, Up; the chart takes no focus.
  form->btnStop->setEnabled(true);  // so that Tab can land on it
  std::vector<QString> order;
  QWidget* w = form->cbxUnits;
  // The focus chain is a ring through all the window's widgets, including ones that Tab passes
  // over, so the inner loop moves on until it meets an enabled widget that accepts Tab. The walk
  // starts at cbxUnits itself, which is why that is the first name recorded; the loop's own step
  // then leaves the widget just recorded.
  for (int i = 0; i < 6; ++i, w = w->nextInFocusChain()) {
    while (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled()) w = w->nextInFocusChain();
    order.push_back(w->objectName());
  }
  // Close precedes Up although it stands to the right of it (x 464 against 392), so the order must
  // be set explicitly and does not follow from the places.
  EXPECT_EQ(order, (std::vector<QString>{"cbxUnits", "cbxDisplay", "ListBox1", "btnStop", "BitBtn1",
                                         "btnUp"}));
  EXPECT_EQ(form->PieChart1->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowTest, MenuTreeWithShortcutsAndHints) {
  CreateWindows();
  // One expected menu entry. An empty shortcut is compared like any other, so {} demands that the
  // item has none.
  struct TItem {
    const char* name;
    const char* text;
    const char* hint;
    QKeySequence shortcut;
  };
  // The items are compared by position, so each list must be complete and in menu order,
  // separators included. A new menu item needs its row at the matching place.
  const std::vector<std::pair<QMenu*, std::vector<TItem>>> menus = {
      {form->FileMenu,
       {{"FileOpenItem", "&Open...", "Open a file", {}},
        {"FileImportItem",
         "&Import Scan...",
         "Open a scan saved by ncdu, gdu or trellan-report",
         {}},
        {"FileCompareItem", "&Compare with Scan...", "Show what grew since an earlier scan", {}},
        {"FileRemoteItem",
         "Scan &Remote Folder...",
         "Scan a folder on another machine over ssh",
         {}},
        {"N1", "", "", {}},
        {"FileExitItem", "E&xit", "Exit application", QKeySequence(Qt::ALT | Qt::Key_X)}}},
      {form->View1,
       {{"Refresh1", "&Refresh", "", QKeySequence(Qt::Key_F5)},
        {"StopComparingItem", "&Stop Comparing", "", {}},
        {"RefreshFolder1", "Refresh &Folder", "Scan the folder shown again, and only it",
         QKeySequence(Qt::SHIFT | Qt::Key_F5)},
        {"LargestFiles1", "&Largest Files...", "The largest files below the folder shown", {}},
        {"FileTypes1", "File &Types...", "The files below the folder shown by type", {}},
        {"N2", "", "", {}},
        {"Options1", "&Options...", "", {}}}},
      {form->Help1, {{"AboutItem", "&About...", "", {}}}},
  };
  QStringList titles;
  for (QAction* a : form->MainMenu->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&View", "&Help"}));
  EXPECT_EQ(form->FileMenu->objectName(), "FileMenu");
  EXPECT_EQ(form->View1->objectName(), "View1");
  EXPECT_EQ(form->Help1->objectName(), "Help1");
  for (const auto& [menu, items] : menus) {
    const QList<QAction*> actions = menu->actions();
    // Has to stop the test on a difference, since the loop below uses one index for both lists and
    // would run past the end of the shorter menu.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(items[i].name);
      QAction* a = actions[static_cast<qsizetype>(i)];
      EXPECT_EQ(a->objectName(), items[i].name);
      // Separators are told by the first letter of their name, N1 and N2 here. An ordinary item
      // whose name begins with a capital N would fail this check.
      EXPECT_EQ(a->isSeparator(), items[i].name[0] == 'N');
      EXPECT_EQ(a->text(), items[i].text);
      EXPECT_EQ(a->statusTip(), items[i].hint);
      EXPECT_EQ(a->shortcut(), items[i].shortcut);
    }
  }
}

TEST_F(WindowTest, HintLineFollowsControlsAndMenuItems) {
  CreateWindows();
  form->Timer1->stop();
  // sendEvent delivers the event before it returns, so the hint can be checked at once without
  // running the event loop. It does not take ownership either, which allows an event on the stack.
  auto enter = [](QWidget* w) {
    QEvent e(QEvent::Enter);
    QApplication::sendEvent(w, &e);
  };
  auto leave = [](QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
  };
  const struct {
    QWidget* control;
    const char* hint;
  } cases[] = {
      {form->OpenBtn, "Open"},
      {form->ExitBtn, "Exit"},
      {form->cbxUnits, "show bytes, kilobytes or megabytes"},
      {form->cbxDisplay, "choose how to include the slack space"},
      {form->btnStop, "stop scan"},
      {form->btnUp, "previous folder"},
      {form->BitBtn1, "Exit"},
  };
  for (const auto& c : cases) {
    enter(c.control);
    EXPECT_EQ(form->StatusBar->PanelText(0), c.hint);
    // The hint has to reach both the first panel and ApplicationHint(). For btnUp both read
    // "previous folder" until the leave event, after which the panel must be empty again.
    EXPECT_EQ(form->ApplicationHint(), c.hint);
    leave(c.control);
    EXPECT_EQ(form->StatusBar->PanelText(0), "") << c.hint;
  }
  // A highlighted menu item shows its hint; one without a hint empties the line.
  form->FileExitItem->showStatusText(form->MainMenu);
  EXPECT_EQ(form->StatusBar->PanelText(0), "Exit application");
  // The order matters: the panel still holds "Exit application" from the item before, so an empty
  // panel afterwards shows that the old hint was cleared and not merely that none was set.
  form->Refresh1->showStatusText(form->MainMenu);
  EXPECT_EQ(form->StatusBar->PanelText(0), "");
  form->FileOpenItem->showStatusText(form->MainMenu);
  EXPECT_EQ(form->StatusBar->PanelText(0), "Open a file");
}

TEST_F(WindowTest, OptionsDialogLayout) {
  CreateWindows();
  TOptionsDialog* d = OptionsDialog;
  EXPECT_EQ(d->objectName(), "OptionsDialog");
  EXPECT_EQ(d->windowTitle(), "Trellan Options");
  EXPECT_EQ(d->size(), QSize(390, 221));
  EXPECT_EQ(d->minimumSize(), d->maximumSize());
  EXPECT_EQ(d->PageControl1->geometry(), QRect(0, 0, 390, 221));
  EXPECT_EQ(d->PageControl1->count(), 2);
  EXPECT_EQ(d->PageControl1->widget(0), d->SpaceSheet);
  EXPECT_EQ(d->PageControl1->tabText(0), "Space");
  EXPECT_EQ(d->PageControl1->widget(1), d->UnitsSheet);
  EXPECT_EQ(d->PageControl1->tabText(1), "Units");
  EXPECT_EQ(d->PageControl1->currentWidget(), d->UnitsSheet);
  // Both sheets are checked in one go although only Units is in front. Controls on a sheet are
  // placed relative to it, frames and buttons alike: RadioGroup1 spans x 16 to 257, and btnActual,
  // from 32 to 241, lies within it.
  CheckPlaces(
      d, {
             {"RadioGroup1", {16, 8, 241, 89}, " Space Display ", nullptr},
             {"btnActual", {32, 24, 209, 25}, "Only show nominal bytes, ignore slack", nullptr},
             {"btnAllocated", {32, 44, 209, 25}, "Show actual space on disk, with slack", nullptr},
             {"btnSlack", {32, 64, 209, 25}, "Show only the slack space", nullptr},
             {"Label1",
              {16, 112, 353, 41},
              "Space on the disk is allocated in fixed size clusters, thus wasting space if "
              "these clusters are not completely filled.  Choose whether you wish to "
              "include the wasted slack space in the display and see a true picture.",
              nullptr},
             {"RadioGroup2", {16, 8, 129, 89}, " Units ", nullptr},
             {"btnBytes", {32, 24, 97, 25}, "bytes", nullptr},
             {"btnKB", {32, 44, 97, 25}, "KB", nullptr},
             {"btnMB", {32, 64, 105, 25}, "MB", nullptr},
             {"Label2",
              {16, 104, 353, 52},
              "Choose whether the display will be in bytes, kilobytes (KB) or megabytes "
              "(MB).  The definitions used are 1024 bytes = 1 KB, 1024 KB = 1MB.",
              nullptr},
             {"Button1", {211, 184, 75, 25}, "OK", nullptr},
             {"Button2", {299, 184, 75, 25}, "Cancel", nullptr},
         });
  // The radio buttons belong to their sheet, not to the frames drawn behind them.
  for (QWidget* b : {d->btnActual, d->btnAllocated, d->btnSlack}) {
    EXPECT_EQ(b->parentWidget(), d->SpaceSheet);
  }
  // Radio buttons exclude each other among those with the same parent. With one sheet as the
  // parent of each set, choosing a unit leaves the choice of space display alone.
  for (QWidget* b : {d->btnBytes, d->btnKB, d->btnMB}) EXPECT_EQ(b->parentWidget(), d->UnitsSheet);
  EXPECT_TRUE(d->btnAllocated->isChecked());
  EXPECT_TRUE(d->Button1->isDefault());
  // OK belongs to the dialog and not to a sheet, so it stays in view whichever tab is in front,
  // though the tab control covers the whole dialog.
  EXPECT_EQ(d->Button1->parentWidget(), d);
  CheckTextsFit(d);
}

TEST_F(WindowTest, AboutBoxTextsAndLayout) {
  CreateWindows();
  // The open dialog runs an event loop, in which the 500 ms timer could fire and start a scan in
  // the middle of the test.
  form->Timer1->stop();
  int shown = 0;
  // Has to be set up before the trigger, which does not return until the box is closed. The
  // counter shows that the action really ran: without it, the checks inside could be skipped
  // unnoticed.
  WhenModal([&](QWidget* modal) {
    ++shown;
    EXPECT_EQ(modal, AboutBox);
    EXPECT_EQ(QApplication::focusWidget(), AboutBox->OKButton);
    QTest::keyClick(AboutBox->OKButton, Qt::Key_Return);  // Enter closes it with OK
  });
  form->AboutItem->trigger();
  EXPECT_EQ(shown, 1);
  // 1 is QDialog::Accepted, so Enter must have gone through OK and not just closed the box.
  EXPECT_EQ(AboutBox->result(), 1);

  TAboutBox* a = AboutBox;
  EXPECT_EQ(a->windowTitle(), "About");
  EXPECT_EQ(a->size(), QSize(298, 209));
  EXPECT_EQ(a->Panel1->geometry(), QRect(8, 8, 281, 161));
  EXPECT_EQ(a->Panel1->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(a->ProgramIcon->geometry(), QRect(8, 8, 65, 57));
  EXPECT_EQ(a->OKButton->geometry(), QRect(118, 178, 65, 26));
  // For these four labels only the position is fixed; whether their size holds the text is left to
  // CheckTextsFit at the end of the layout checks.
  EXPECT_EQ(a->ProductName->pos(), QPoint(88, 16));
  EXPECT_EQ(a->Version->pos(), QPoint(88, 40));
  EXPECT_EQ(a->Copyright->pos(), QPoint(8, 80));
  EXPECT_EQ(a->Comments->pos(), QPoint(8, 104));
  EXPECT_TRUE(a->ProductName->text().contains("Trellan developers"));
  EXPECT_TRUE(a->ProductName->text().startsWith("Trellan"));
  EXPECT_EQ(a->Version->text(), "Version " TRELLAN_VERSION);
  EXPECT_TRUE(a->Copyright->text().contains("the Trellan developers"));
  const QStringList note = a->Comments->text().split(u'\n');
  ASSERT_EQ(note.size(), 2);
  // QT_VERSION_STR is the version of the Qt headers this test was compiled with, not that of the
  // library loaded at run time.
  EXPECT_TRUE(note[0].contains("Qt " QT_VERSION_STR)) << note[0].toStdString();
  EXPECT_TRUE(note[0].contains("GCC") || note[0].contains("Clang")) << note[0].toStdString();
  EXPECT_EQ(note[1], TRELLAN_CONTACT);
  // Demands a picture that is not null, and stops the test before its size is looked at.
  ASSERT_NE(a->ProgramIcon->pixmap().isNull(), true);
  EXPECT_EQ(a->ProgramIcon->pixmap().size(), QSize(32, 32));
  CheckTextsFit(a);

  // Every opening shows the same box.
  const QString first = a->ProductName->text() + a->Comments->text();
  WhenModal([](QWidget* modal) { modal->close(); });  // the close box
  form->About();
  // Text that was added to the labels on each opening, instead of being set, would have doubled by
  // now and fail here.
  EXPECT_EQ(a->ProductName->text() + a->Comments->text(), first);
}

// The window keeps its designed place where it fits on the screen and moves the least
// needed where it does not.
TEST(WindowPlace, FitsOnTheScreenMovedTheLeast) {
  struct TCase {
    QRect frame, available;
    QPoint place;
  };
  const QRect screen(0, 0, 1280, 1024);
  // Each axis is judged by itself. On a 640x512 screen, a 550x420 frame at 192,108 would end at
  // 742,528, so it moves to 640-550=90 and 512-420=92. Below a panel 30 high the area ends at 490,
  // which gives 490-420=70 while x stays. Where the frame is larger than the area, the left or top
  // edge wins: 1100 wide on 640 gives 0, not -460.
  const TCase cases[] = {
      {{192, 108, 550, 420}, screen, {192, 108}},                  // fits: stays
      {{192, 108, 1100, 420}, {0, 0, 640, 512}, {0, 92}},          // too wide and too tall
      {{192, 108, 550, 420}, {0, 0, 640, 512}, {90, 92}},          // moved left and up
      {{192, 108, 550, 420}, {0, 0, 742, 528}, {192, 108}},        // exactly fits
      {{192, 108, 550, 420}, {0, 30, 1280, 460}, {192, 70}},       // a panel at the top
      {{192, 108, 550, 420}, {1280, 200, 800, 600}, {1280, 200}},  // a screen to the right
      {{192, 108, 2000, 2000}, {0, 24, 640, 512}, {0, 24}},        // larger than the screen
      {{-50, -20, 550, 420}, screen, {0, 0}},                      // off the top left
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FitOnScreen(c.frame, c.available), c.place)
        << c.frame.x() << "," << c.frame.y() << " " << c.available.width() << "x"
        << c.available.height();
  }
}
