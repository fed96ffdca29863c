// The display settings: the tool-bar lists and the options dialog.

#include <QTest>

#include "AppSupport.h"

namespace {
const char kMarker[] = "(not redrawn)";
}

class SettingsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    CreateWindows();
    Scan();
  }
  // Marks the view, so that a redraw shows as the marker's disappearance.
  void Mark() { form->StatusBar->SetPanelText(1, kMarker); }
  bool Redrawn() const { return Summary() != kMarker; }
  // Chooses item `index` of a tool-bar list as the user does.
  static void Choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
  }
  // Opens the options dialog and lets `act` set it up before it closes.
  int RunOptions(const std::function<void(TOptionsDialog*)>& act) {
    int result = -1;
    WhenModal([&](QWidget* modal) {
      EXPECT_EQ(modal, OptionsDialog);
      act(OptionsDialog);
    });
    form->Options1->trigger();
    result = OptionsDialog->result();
    return result;
  }
};

TEST_F(SettingsTest, ToolBarListsRedrawOnEveryChoice) {
  Choose(form->cbxUnits, 0);
  EXPECT_EQ(form->SizeUnits(), suBytes);
  EXPECT_EQ(form->ListBox1->Strings(0), "40960   big.bin");
  Choose(form->cbxUnits, 2);
  EXPECT_EQ(form->ListBox1->Strings(0), "0.039   big.bin");
  Choose(form->cbxDisplay, 2);
  EXPECT_EQ(form->SpaceDisplay(), sdSlack);
  EXPECT_NE(Row("0.000   big.bin"), -1);
  EXPECT_NE(Row("0.000   /sub"), -1);
  EXPECT_EQ(Summary(),
            QString::fromStdString(tree.Path() + " ... contains 0 bytes in 4 files and 3 "
                                                 "directories"));
  Choose(form->cbxDisplay, 0);
  EXPECT_EQ(form->SpaceDisplay(), sdNominal);

  // Choosing the item in force still redraws.
  Mark();
  Choose(form->cbxDisplay, 0);
  EXPECT_TRUE(Redrawn());
}

// After OK the tool-bar lists show the settings in force: "KB" above values in MB would
// misread every number by 1,024.
TEST_F(SettingsTest, OkWithAChangeRedrawsAndTheToolBarListsFollow) {
  int changes = 0;
  for (QComboBox* list : {form->cbxUnits, form->cbxDisplay}) {
    QObject::connect(list, &QComboBox::activated, [&] { ++changes; });
  }
  const int result = RunOptions([](TOptionsDialog* d) {
    EXPECT_TRUE(d->btnKB->isChecked());
    EXPECT_TRUE(d->btnAllocated->isChecked());
    d->btnMB->click();
    d->btnSlack->click();
    d->Button1->click();
  });
  EXPECT_EQ(result, TOptionsDialog::ResultOK);
  EXPECT_EQ(form->SizeUnits(), suMB);
  EXPECT_EQ(form->SpaceDisplay(), sdSlack);
  EXPECT_NE(Row("0.000   big.bin"), -1);
  EXPECT_EQ(form->cbxUnits->currentText(), "MB");
  EXPECT_EQ(form->cbxDisplay->currentText(), "slack only");
  EXPECT_EQ(changes, 0) << "selecting from the program runs no change handler";

  // Choosing MB in the list, which is already in force, redraws the same view.
  Mark();
  Choose(form->cbxUnits, 2);
  EXPECT_TRUE(Redrawn());
  EXPECT_NE(Row("0.000   big.bin"), -1);
}

// Enter presses the focused push button; where no button has the focus, it is OK.
TEST_F(SettingsTest, EnterPressesTheFocusedButtonElseOk) {
  struct TCase {
    const char* focus;  // the control given the focus
    Qt::Key key;
    int result;
  };
  const TCase cases[] = {
      {"Button2", Qt::Key_Return, TOptionsDialog::ResultCancel},
      {"Button2", Qt::Key_Enter, TOptionsDialog::ResultCancel},
      {"Button1", Qt::Key_Return, TOptionsDialog::ResultOK},
      {"btnMB", Qt::Key_Return, TOptionsDialog::ResultOK},
      {"PageControl1", Qt::Key_Enter, TOptionsDialog::ResultOK},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " " + std::to_string(c.key));
    const TSizeUnits before = form->SizeUnits();
    const TSizeUnits chosen = before == suMB ? suBytes : suMB;
    const int result = RunOptions([&](TOptionsDialog* d) {
      (chosen == suMB ? d->btnMB : d->btnBytes)->click();
      QWidget* target = d->findChild<QWidget*>(c.focus);
      ASSERT_NE(target, nullptr);
      target->setFocus();
      QTest::keyClick(target, c.key);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(form->SizeUnits(), c.result == TOptionsDialog::ResultOK ? chosen : before);
  }
}

TEST_F(SettingsTest, OkWithoutAChangeRedrawsNothing) {
  Mark();
  const int result = RunOptions([](TOptionsDialog* d) {
    d->btnKB->click();  // what is in force already
    QTest::keyClick(d, Qt::Key_Return);
  });
  EXPECT_EQ(result, TOptionsDialog::ResultOK);
  EXPECT_FALSE(Redrawn());
}

TEST_F(SettingsTest, CancelEscapeAndCloseBoxChangeNothing) {
  const std::function<void(TOptionsDialog*)> closers[] = {
      [](TOptionsDialog* d) { d->Button2->click(); },
      [](TOptionsDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
      [](TOptionsDialog* d) { d->close(); },
  };
  for (const auto& closeIt : closers) {
    Mark();
    const int result = RunOptions([&](TOptionsDialog* d) {
      d->btnBytes->click();
      d->btnSlack->click();
      closeIt(d);
    });
    EXPECT_EQ(result, TOptionsDialog::ResultCancel);
    EXPECT_FALSE(Redrawn());
    EXPECT_EQ(form->SizeUnits(), suKB);
    EXPECT_EQ(form->SpaceDisplay(), sdAllocated);
  }
}

TEST_F(SettingsTest, DialogShowsTheSettingsInForceAndRemembersItsSheet) {
  Choose(form->cbxUnits, 0);
  Choose(form->cbxDisplay, 2);
  RunOptions([](TOptionsDialog* d) {
    EXPECT_EQ(d->PageControl1->currentWidget(), d->UnitsSheet) << "Units first";
    EXPECT_TRUE(d->btnBytes->isChecked());
    EXPECT_FALSE(d->btnKB->isChecked());
    EXPECT_FALSE(d->btnMB->isChecked());
    EXPECT_TRUE(d->btnSlack->isChecked());
    EXPECT_FALSE(d->btnAllocated->isChecked());
    EXPECT_FALSE(d->btnActual->isChecked());
    d->PageControl1->setCurrentWidget(d->SpaceSheet);
    d->btnActual->click();
    d->Button1->click();
  });
  EXPECT_EQ(form->SpaceDisplay(), sdNominal);
  EXPECT_EQ(form->cbxDisplay->currentText(), "nominal");
  RunOptions([](TOptionsDialog* d) {
    EXPECT_EQ(d->PageControl1->currentWidget(), d->SpaceSheet) << "the sheet last shown";
    EXPECT_TRUE(d->btnActual->isChecked());
    d->reject();
  });
}

TEST_F(SettingsTest, DisplayChangeDuringAScanRedrawsTheListOnDisplay) {
  DoubleClickLine("28.0   /sub");
  TDirectoryList* shown = form->CurrentList();
  tree.File("sub/late.bin", 4096);
  std::vector<std::string> during;
  TPumpHook::Hook = [&](int pump) {
    if (pump == 1) {
      Choose(form->cbxUnits, 0);  // the sub-folder of the earlier tree, in bytes
      during = Lines();
      EXPECT_EQ(form->CurrentList(), shown);
      EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + "sub/"));
      // Navigating in the earlier tree still works while the scan runs.
      DoubleClickLine("8192   /deeper");
      EXPECT_EQ(form->CurrentList()->Path(), tree.Path() + "sub/deeper/");
    }
    if (pump == 3) {
      // The root list while it is being refilled: only complete folder lines so far.
      form->ShowDirectory(form->RootList());
      Choose(form->cbxDisplay, 0);
      EXPECT_EQ(form->CurrentList(), form->RootList());
    }
  };
  Scan();
  EXPECT_EQ(during, (std::vector<std::string>{"20480   a.dat", "8192   /deeper", "0   .."}));
  // The new tree is shown in the settings chosen during the scan; the earlier one is gone.
  EXPECT_EQ(form->CurrentList(), form->RootList());
  EXPECT_EQ(form->ListBox1->Strings(0), "40960   big.bin");
  DoubleClickLine("32768   /sub");
  EXPECT_NE(Row("4096   late.bin"), -1);
}

TEST_F(SettingsTest, ChangeBeforeTheFirstScanDrawsNothingAndTheFirstViewUsesIt) {
  TearDown();
  WindowTest::SetUp();
  CreateWindows();
  Choose(form->cbxUnits, 0);
  RunOptions([](TOptionsDialog* d) {
    d->btnSlack->click();
    d->Button1->click();
  });
  EXPECT_EQ(Caption(), "Trellan");
  EXPECT_EQ(form->ListBox1->Count(), 0);
  EXPECT_EQ(form->CurrentList(), nullptr);
  Scan();
  EXPECT_NE(Row("0   big.bin"), -1);
}
