// The folder view: descending by the list and by the chart, climbing by "..", Up and files.

#include <QTest>

#include "AppSupport.h"
#include "CurrentFolder.h"

namespace {
std::string Path(const TDirectoryList* list) {
  return list ? list->Path() : "(nil)";
}
}  // namespace

TEST_F(WindowTest, ListDoubleClickDescendsAndDotDotClimbsBack) {
  CreateWindows();
  Scan();
  DoubleClickLine("28.0   /sub");
  EXPECT_EQ(Path(form->CurrentList()), tree.Path() + "sub/");
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + "sub/"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"20.0   a.dat", "8.0   /deeper", "0.0   .."}));
  EXPECT_TRUE(form->btnUp->isEnabled());
  EXPECT_EQ(Summary(),
            QString::fromStdString(tree.Path() + "sub/ ... contains 28,672 bytes in 2 files and 1 "
                                                 "directories"));

  DoubleClickLine("0.0   ..");
  EXPECT_EQ(form->CurrentList(), form->RootList());
  EXPECT_FALSE(form->btnUp->isEnabled());
  EXPECT_EQ(Lines().size(), 4u);
}

TEST_F(WindowTest, ChartDoubleClickInsideASliceDescends) {
  CreateWindows();
  Scan();
  DoubleClickSlice("28.0   /sub");
  EXPECT_EQ(Path(form->CurrentList()), tree.Path() + "sub/");
  DoubleClickSlice("8.0   /deeper");
  EXPECT_EQ(Path(form->CurrentList()), tree.Path() + "sub/deeper/");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"8.0   z", "0.0   .."}));
  // A slice of a file climbs one level, as a file's line does.
  DoubleClickSlice("8.0   z");
  EXPECT_EQ(Path(form->CurrentList()), tree.Path() + "sub/");
  // A double-click that hits no slice does nothing.
  RealDoubleClick(form->PieChart1, QPoint(2, 2));
  EXPECT_EQ(Path(form->CurrentList()), tree.Path() + "sub/");
}

TEST_F(WindowTest, UpClimbsOneLevelAtATime) {
  CreateWindows();
  Scan();
  DoubleClickLine("28.0   /sub");
  DoubleClickLine("8.0   /deeper");
  ASSERT_EQ(Path(form->CurrentList()), tree.Path() + "sub/deeper/");
  QTest::mouseClick(form->btnUp, Qt::LeftButton);
  EXPECT_EQ(Path(form->CurrentList()), tree.Path() + "sub/");
  QTest::mouseClick(form->btnUp, Qt::LeftButton);
  EXPECT_EQ(form->CurrentList(), form->RootList());
  EXPECT_FALSE(form->btnUp->isEnabled());
  // At the root Up does nothing, even when called.
  form->btnUpClick();
  EXPECT_EQ(form->CurrentList(), form->RootList());
}

TEST_F(WindowTest, FileDoubleClickClimbsInASubFolderAndDoesNothingAtTheRoot) {
  CreateWindows();
  Scan();
  const QString rootSummary = Summary();
  DoubleClickLine("40.0   big.bin");
  EXPECT_EQ(form->CurrentList(), form->RootList());
  EXPECT_EQ(Summary(), rootSummary);
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));

  DoubleClickLine("28.0   /sub");
  DoubleClickLine("20.0   a.dat");
  EXPECT_EQ(form->CurrentList(), form->RootList());
}

TEST_F(WindowTest, EmptyFolderAndNothingSelected) {
  ASSERT_TRUE(SetCurrentFolder(tree.Path() + "empty/"));
  CreateWindows();
  Scan();
  EXPECT_EQ(form->ListBox1->Count(), 0);
  EXPECT_EQ(Summary(),
            QString::fromStdString(tree.Path() + "empty/ ... contains 0 bytes in 0 files and 0 "
                                                 "directories"));
  EXPECT_FALSE(form->btnUp->isEnabled());
  // A double-click on an empty list, and Up with an empty list, do nothing.
  RealDoubleClick(form->ListBox1->viewport(), QPoint(5, 5));
  form->btnUpClick();
  form->ShowDirectory(nullptr);
  form->OpenEntry(nullptr);
  EXPECT_EQ(form->CurrentList(), form->RootList());
}

TEST_F(WindowTest, DuringARescanTheListIsEmptyAndNavigationDoesNothing) {
  CreateWindows();
  Scan();
  DoubleClickLine("28.0   /sub");
  TDirectoryList* before = form->CurrentList();
  TPumpHook::Hook = [&](int pump) {
    if (pump != 1) return;
    EXPECT_EQ(form->ListBox1->Count(), 0);
    EXPECT_TRUE(form->btnUp->isEnabled()) << "Up keeps its state from the last view";
    form->btnUpClick();
    RealDoubleClick(form->ListBox1->viewport(), QPoint(5, 5));
    EXPECT_EQ(form->CurrentList(), before);
    EXPECT_EQ(Caption(), "Trellan");
  };
  Scan();
  EXPECT_EQ(form->CurrentList(), form->RootList());
}

TEST_F(WindowTest, NamesThatAreNotUtf8ShowWithReplacementCharacters) {
  // "CAFÉ" in UTF-8 with a stray byte: only A-Z are lowered, and the stray byte shows
  // as a replacement character in the list and in the caption.
  const std::string name = "CAF\xC3\x89\xFF";
  tree.Dir(name);
  tree.File(name + "/x", 4096);
  CreateWindows();
  Scan();
  const std::string line = "4.0   /caf\xC3\x89\xFF";
  const int row = Row(line);
  ASSERT_NE(row, -1);
  EXPECT_EQ(form->ListBox1->model()->index(row, 0).data().toString(),
            QString::fromUtf8("4.0   /caf\xC3\x89") + QChar(0xFFFD));
  DoubleClickLine(line);
  EXPECT_EQ(form->CurrentList()->Path(), tree.Path() + name + "/");
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + "CAF\xC3\x89") +
                           QChar(0xFFFD) + "/");
}

// Enter on a focused push button presses it, as on the original platform.
TEST_F(WindowTest, EnterOnAFocusedButtonPressesIt) {
  CreateWindows();
  Scan();
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    DoubleClickLine("28.0   /sub");
    ASSERT_EQ(form->CurrentList()->Path(), tree.Path() + "sub/");
    form->btnUp->setFocus();
    QTest::keyClick(form->btnUp, key);
    EXPECT_EQ(form->CurrentList(), form->RootList());
  }
}

// "[*]" is the toolkit's modified marker in a caption; a folder's name keeps it.
TEST_F(WindowTest, CaptionShowsThePathAsItIs) {
  const std::string names[] = {"a[*]b", "[*][*]", "[*]", "[[*]]"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    tree.Dir(name);
    ASSERT_TRUE(SetCurrentFolder(tree.Path() + name));
    CreateWindows();
    Scan();
    EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + name + "/"));
    TearDown();
  }
}
