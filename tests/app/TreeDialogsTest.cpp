// View > Largest Files... and File Types...: what they list for the folder shown, and
// where a chosen file leads.

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <string>
#include <vector>

#include "AppSupport.h"
#include "PieChart.h"
#include "TreeDialogs.h"

namespace {

// Checks the two dialogs by comparing their whole tables, order included. Rows turns a table into
// one string per line, its columns joined by " | ", so a wrong cell, a missing line and a wrong
// order all show in one comparison. Each test prepares a callback with WhenModal before it
// triggers the menu action, because the dialog runs inside trigger(). The callback copies what it
// needs into variables of the test, which are compared once trigger() has returned.
std::vector<std::string> Rows(const QTreeWidget* table) {
  std::vector<std::string> rows;
  for (int i = 0; i < table->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = table->topLevelItem(i);
    std::string row;
    for (int c = 0; c < table->columnCount(); ++c) {
      if (c > 0) row += " | ";
      row += item->text(c).toStdString();
    }
    rows.push_back(row);
  }
  return rows;
}

class TreeDialogsTest : public WindowTest {};

TEST_F(TreeDialogsTest, LargestFilesBelowTheFolderShownAndWhereTheyLead) {
  CreateWindows();
  Scan();
  std::vector<std::string> rows;
  WhenModal([&rows](QWidget* modal) {
    auto* dialog = qobject_cast<TLargestFilesDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    rows = Rows(dialog->Files);
    dialog->reject();
  });
  form->LargestFiles1->trigger();
  // Sizes are in KB, as 40960 / 1024 = 40.0. Files of all depths stand in one list by size, named
  // by their path below the folder shown, with capitals kept.
  EXPECT_EQ(rows, (std::vector<std::string>{"40.0 | big.bin", "20.0 | sub/a.dat",
                                            "8.0 | sub/deeper/z", "4.0 | Small.TXT"}));
  // In bytes and nominal: the display and unit of the window.
  form->cbxUnits->setCurrentIndex(0);
  // Setting the index from code does not emit QComboBox::activated, so the handler is called here.
  form->cbxUnitsChange();
  DoubleClickLine("28672   /sub");
  WhenModal([&rows](QWidget* modal) {
    auto* dialog = qobject_cast<TLargestFilesDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    rows = Rows(dialog->Files);
    // Enter on a line shows that file's folder with its line chosen.
    dialog->Files->setCurrentItem(dialog->Files->topLevelItem(1));
    emit dialog->Files->itemActivated(dialog->Files->topLevelItem(1), 0);
  });
  form->LargestFiles1->trigger();
  EXPECT_EQ(rows, (std::vector<std::string>{"20480 | a.dat", "8192 | deeper/z"}));
  ASSERT_NE(form->CurrentList(), nullptr);
  EXPECT_EQ(form->CurrentList()->Path(), tree.Path() + "sub/deeper/");
  const int chosen = form->ListBox1->ItemIndex();
  ASSERT_GE(chosen, 0);
  EXPECT_EQ(std::string(form->ListBox1->Strings(chosen)), "8192   z");
}

TEST_F(TreeDialogsTest, FileTypesWithTheirSharesInTheChart) {
  CreateWindows();
  Scan();
  std::vector<std::string> rows;
  // No chart has -1 slices, so a callback that did not run fails the check.
  int slices = -1;
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<TFileTypesDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    rows = Rows(dialog->Kinds);
    slices = dialog->Chart->Values().Count();
    dialog->reject();
  });
  form->FileTypes1->trigger();
  // Small.TXT counts as txt, and z, which has no extension, as (none).
  EXPECT_EQ(rows, (std::vector<std::string>{"bin | 1 | 40.0", "dat | 1 | 20.0", "(none) | 1 | 8.0",
                                            "txt | 1 | 4.0"}));
  EXPECT_EQ(slices, 4);
}

}  // namespace
