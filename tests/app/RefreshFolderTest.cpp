// View > Refresh Folder (Shift+F5): the folder shown scanned again alone, the totals above
// corrected, a folder that has gone climbed out of, a stop that keeps what was there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "AppSupport.h"
#include "DumpReader.h"
#include "DumpWriter.h"
#include "ScanFixtures.h"

namespace {

class RefreshFolderTest : public WindowTest {
 protected:
  // The lines of the root list, whatever is shown.
  std::vector<std::string> RootLines() const {
    std::vector<std::string> lines;
    const TDirectoryList& root = *form->RootList();
    for (int i = 0; i < root.Count(); ++i)
      lines.push_back(std::string(root.Strings(i)) + " " + std::to_string(root.Data(i)->Nominal()));
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TEST_F(RefreshFolderTest, OnlyTheFolderShownIsScannedAgain) {
  CreateWindows();
  Scan();
  DoubleClickLine("28.0   /sub");
  TDirectoryList* sub = form->CurrentList();
  // Changes below and outside the folder; only those below may show.
  tree.File("sub/new", 4096);
  tree.File("sub/deeper/more", 4096);
  tree.File("outside", 4096);
  QTest::keyClick(form, Qt::Key_F5, Qt::ShiftModifier);
  EXPECT_EQ(form->CurrentList(), sub);  // the view stays on the folder
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"20.0   a.dat", "12.0   /deeper", "4.0   new", "0.0   .."}))
      << testing::PrintToString(Lines());
  EXPECT_EQ(RootLines(),
            (std::vector<std::string>{"/empty 0", "/sub 36864", "Small.TXT 4096", "big.bin 40960"}))
      << testing::PrintToString(RootLines());
  EXPECT_EQ(form->RootList()->FileCount(), 6);
  CheckTree(*form->RootList());
  EXPECT_FALSE(form->Scanning());
  // The way up still leads to the same root, with its totals corrected.
  form->btnUpClick();
  EXPECT_EQ(form->CurrentList(), form->RootList());
  EXPECT_NE(Row("36.0   /sub"), -1);
  EXPECT_EQ(Row("4.0   outside"), -1);
}

TEST_F(RefreshFolderTest, AFolderThatHasGoneIsClimbedOutOfAndTakenOff) {
  CreateWindows();
  Scan();
  DoubleClickLine("28.0   /sub");
  DoubleClickLine("8.0   /deeper");
  std::filesystem::remove_all(tree.Path() + "sub");
  QString said;
  WhenModal([&said](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) said = box->text();
    modal->close();
  });
  form->RefreshFolder1->trigger();
  EXPECT_EQ(form->CurrentList(), form->RootList());
  EXPECT_NE(said.indexOf("sub/deeper/ is no longer there"), -1) << said.toStdString();
  EXPECT_EQ(RootLines(), (std::vector<std::string>{"/empty 0", "Small.TXT 4096", "big.bin 40960"}));
  EXPECT_EQ(form->RootList()->DirCount(), 1);
  CheckTree(*form->RootList());
}

TEST_F(RefreshFolderTest, AStopKeepsWhatTheFolderHeld) {
  CreateWindows();
  Scan();
  DoubleClickLine("28.0   /sub");
  tree.File("sub/new", 4096);
  TPumpHook::Hook = [this](int) { form->btnStopClick(); };
  form->RefreshFolder1->trigger();
  TPumpHook::Hook = nullptr;
  EXPECT_EQ(Lines(), (std::vector<std::string>{"20.0   a.dat", "8.0   /deeper", "0.0   .."}));
  EXPECT_FALSE(form->Scanning());
  EXPECT_TRUE(form->RefreshFolder1->isEnabled());
}

TEST_F(RefreshFolderTest, NotOfferedForAnImportedTree) {
  TFixtureFolder dumps;
  const std::string dump = dumps.Path() + "tree.json";
  const int fd = open(dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_TRUE(ExportDump(tree.Path(), 4096, *NewLocalFileSystem(), fd, "test", nullptr));
  close(fd);
  CreateWindows();
  form->Timer1->stop();
  form->ImportScan(dump);
  DoubleClickLine("28.0   /sub");
  EXPECT_FALSE(form->RefreshFolder1->isEnabled());
  const std::vector<std::string> before = Lines();
  tree.File("sub/new", 4096);
  form->RefreshFolder1Click();
  EXPECT_EQ(Lines(), before);
}

}  // namespace
