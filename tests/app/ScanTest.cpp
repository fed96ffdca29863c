// The scan driver: Refresh, Stop, Open, close during a scan, and what runs in its pump.

#include <sched.h>
#include <sys/mount.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <new>

#include "AppSupport.h"
#include "Application.h"
#include "CurrentFolder.h"
#include "QtMessagePump.h"
#include "StatusBar.h"
#include "ViewText.h"

namespace {

// Every list's totals equal the sums over its lines, and the counts the lines below.
void ExpectConsistent(const TDirectoryList& list, TSize& files, TSize& dirs) {
  SCOPED_TRACE(list.Path());
  TSize nominal = 0, allocated = 0, slack = 0;
  files = 0;
  dirs = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const TDirectoryData* d = list.Data(i);
    if (list.Strings(i) == "..") continue;
    nominal += d->Nominal();
    allocated += d->Allocated();
    slack += d->Slack();
    if (d->SubList()) {
      TSize f = 0, s = 0;
      ExpectConsistent(*d->SubList(), f, s);
      EXPECT_EQ(d->Nominal(), d->SubList()->NominalTotal());
      files += f;
      dirs += s + 1;
    } else {
      ++files;
    }
  }
  EXPECT_EQ(list.NominalTotal(), nominal);
  EXPECT_EQ(list.AllocatedTotal(), allocated);
  EXPECT_EQ(list.SlackTotal(), slack);
  EXPECT_EQ(list.FileCount(), files);
  EXPECT_EQ(list.DirCount(), dirs);
}

// Ten folders of three files each, below the standard tree's "wide" folder.
void MakeWideTree(const TFixtureFolder& f) {
  f.Dir("wide");
  for (int i = 0; i < 10; ++i) {
    const std::string d = "wide/d" + std::to_string(i);
    f.Dir(d);
    for (int k = 0; k < 3; ++k) f.File(d + "/f" + std::to_string(k), 4096);
  }
}

}  // namespace

TEST_F(WindowTest, RefreshScansTheCurrentFolderAndShowsTheRoot) {
  CreateWindows();
  Scan();
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"40.0   big.bin", "28.0   /sub", "4.0   small.txt",
                                               "0.0   /empty"}));
  EXPECT_FALSE(form->btnUp->isEnabled());
  EXPECT_FALSE(form->btnStop->isEnabled());
  EXPECT_FALSE(form->Scanning());
  EXPECT_EQ(TPumpHook::Pumps, 4) << "one pump per folder";

  // F5 rescans the same folder from the start, even while a sub-folder is shown.
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  DoubleClickLine("28.0   /sub");
  ASSERT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + "sub/"));
  tree.File("new.bin", 8192);
  QTest::keyClick(form, Qt::Key_F5);
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));
  EXPECT_EQ(Row("8.0   new.bin"), 2);
  EXPECT_EQ(form->CurrentList(), form->RootList());
}

TEST_F(WindowTest, StatusBarShowsProgressWhileScanning) {
  CreateWindows();
  std::vector<QString> progress;
  TPumpHook::Hook = [&](int) {
    progress.push_back(Summary());
    EXPECT_EQ(Caption(), "Trellan");
    EXPECT_TRUE(form->btnStop->isEnabled());
    EXPECT_TRUE(form->Scanning());
    EXPECT_EQ(form->ListBox1->Count(), 0) << "the chart and the list are emptied";
  };
  Scan();
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[0], QString::fromStdString("Scanning " + tree.Path() + "..."));
  std::sort(progress.begin(), progress.end());
  EXPECT_EQ(progress[1], QString::fromStdString("Scanning " + tree.Path() + "empty/..."));
  EXPECT_EQ(progress[2], QString::fromStdString("Scanning " + tree.Path() + "sub/..."));
  EXPECT_EQ(progress[3], QString::fromStdString("Scanning " + tree.Path() + "sub/deeper/..."));
}

// The progress text of a deep folder runs to hundreds of kilobytes: the panel keeps only
// what it can show and shows it elided in the middle, the start and the innermost folder.
TEST_F(WindowTest, ProgressOfADeepFolderIsElidedToItsPanel) {
  CreateWindows();
  std::string path = "/top";
  for (int i = 0; i < 50000; ++i) path += "/d\xc3\xa9";  // two-byte characters on the way
  const std::string text = "Scanning " + path + "/innermost/...";
  ShowScanProgress(text);
  TStatusBar* bar = form->StatusBar;
  const QString kept = bar->PanelText(1);
  EXPECT_LT(kept.size(), 4000);
  EXPECT_TRUE(kept.startsWith("Scanning /top/d\u00e9/d\u00e9/")) << kept.left(40).toStdString();
  EXPECT_TRUE(kept.endsWith("/d\u00e9/innermost/...")) << kept.right(40).toStdString();
  const QString shown = bar->PanelShownText(1);
  EXPECT_TRUE(shown.startsWith("Scanning /")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("innermost/...")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
  EXPECT_LE(bar->fontMetrics().horizontalAdvance(shown), bar->PanelRect(1).width());

  // A text that fits is kept and shown whole, and bytes that are not UTF-8 show as
  // replacement characters.
  ShowScanProgress("Scanning /tmp/\xff/...");
  EXPECT_EQ(bar->PanelText(1), QString::fromUtf8("Scanning /tmp/\xef\xbf\xbd/..."));
  EXPECT_EQ(bar->PanelShownText(1), bar->PanelText(1));
  // A text set as such after it replaces it.
  bar->SetPanelText(1, "summary");
  EXPECT_EQ(bar->PanelText(1), "summary");
}

// Each panel fits its text its own way: the hints are clipped at the right, the progress
// loses its middle, and a summary too long keeps what the folder holds whole and loses the
// middle of the folder's path only.
TEST_F(WindowTest, StatusTextsAtTheirPanelWidths) {
  const std::string name(120, 'n');
  tree.Dir("Projects-2026-" + name);
  tree.File("Projects-2026-" + name + "/f.bin", 4096);
  CreateWindows();
  TStatusBar* bar = form->StatusBar;
  const auto fits = [&](int panel) {
    return bar->fontMetrics().horizontalAdvance(bar->PanelShownText(panel)) <=
           bar->PanelRect(panel).width();
  };
  const QString ellipsis(QChar(0x2026));

  for (const QString hint : {"Open", "Exit", "stop scan", "show bytes, kilobytes or megabytes"}) {
    bar->SetPanelText(0, hint);
    EXPECT_EQ(bar->PanelShownText(0).toStdString(), hint.toStdString());
  }

  const std::string progress = "Scanning " + tree.Path() + "Projects-2026-" + name + "/...";
  ShowScanProgress(progress);
  const QString shownProgress = bar->PanelShownText(1);
  EXPECT_TRUE(shownProgress.startsWith("Scanning /")) << shownProgress.toStdString();
  EXPECT_TRUE(shownProgress.endsWith("nnn/...")) << shownProgress.toStdString();
  EXPECT_TRUE(shownProgress.contains(ellipsis)) << shownProgress.toStdString();
  EXPECT_TRUE(fits(1));

  const struct {
    std::string folder;
    bool whole;
  } cases[] = {
      {tree.Path(), true},
      {tree.Path() + "Projects-2026-" + name + "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(SetCurrentFolder(c.folder));
    Scan();
    const QString holds = QString::fromStdString(
        " ... contains " + FormatWithThousands(ListTotal(*form->RootList(), sdAllocated), ",") +
        " bytes in " + FormatWithThousands(form->RootList()->FileCount(), ",") + " files and " +
        FormatWithThousands(form->RootList()->DirCount(), ",") + " directories");
    EXPECT_EQ(Summary(), QString::fromStdString(c.folder) + holds);
    const QString shown = bar->PanelShownText(1);
    EXPECT_TRUE(fits(1)) << shown.toStdString();
    if (c.whole) {
      // Unless the temporary folder's own path is too long for the panel.
      if (bar->fontMetrics().horizontalAdvance(Summary()) <= bar->PanelRect(1).width() - 5) {
        EXPECT_EQ(shown.toStdString(), Summary().toStdString());
      }
      continue;
    }
    EXPECT_TRUE(shown.endsWith("nnnn/" + holds)) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(tree.Path()).left(4)))
        << shown.toStdString();
    EXPECT_EQ(shown.count(ellipsis), 1) << shown.toStdString();
    EXPECT_LT(shown.indexOf(ellipsis), shown.size() - holds.size() - 4) << shown.toStdString();
  }
  // A hint set after the summary is clipped again.
  bar->SetPanelText(1, "clipped " + QString(200, 'x'));
  EXPECT_EQ(bar->PanelShownText(1).toStdString(), "clipped " + std::string(200, 'x'));
}

// The default search builds the tree on its workers: the same lines and summary as entry
// by entry, and a stop at the first pump leaves a consistent tree.
TEST_F(WindowTest, TheDefaultSearchShowsWhatTheScanEntryByEntryShows) {
  MakeWideTree(tree);
  for (int i = 0; i < 200; ++i) tree.File("wide/d3/many-" + std::to_string(i), 4096);
  CreateWindows();
  Scan();
  const std::vector<std::string> lines = Lines();
  const QString summary = Summary();
  UseDefaultSearch();
  Scan();
  EXPECT_EQ(Lines(), lines);
  EXPECT_EQ(Summary(), summary);
  TSize files = 0, dirs = 0;
  ExpectConsistent(*form->RootList(), files, dirs);
  EXPECT_EQ(files, 234);
  TPumpHook::Hook = [&](int pump) {
    if (pump == 1) QTest::mouseClick(form->btnStop, Qt::LeftButton);
  };
  Scan();
  EXPECT_FALSE(form->Scanning());
  ExpectConsistent(*form->RootList(), files, dirs);
  EXPECT_LE(files, 234);
  EXPECT_EQ(Summary(), QString::fromStdString(FolderSummary(*form->RootList(), sdAllocated, ",")));
}

TEST_F(WindowTest, StopDuringAScanShowsAPartialTreeWithMatchingTotals) {
  MakeWideTree(tree);
  CreateWindows();
  // Stop is clicked in the middle of the scan, at the sixth folder.
  TPumpHook::Hook = [&](int pump) {
    if (pump == 6) QTest::mouseClick(form->btnStop, Qt::LeftButton);
  };
  Scan();
  EXPECT_EQ(TPumpHook::Pumps, 6) << "no folder is read after the stop";
  EXPECT_FALSE(form->btnStop->isEnabled());
  EXPECT_FALSE(form->Scanning());
  EXPECT_FALSE(form->StopScan());
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));
  TSize files = 0, dirs = 0;
  ExpectConsistent(*form->RootList(), files, dirs);
  EXPECT_LT(files, 34);
  EXPECT_EQ(Summary(), QString::fromStdString(FolderSummary(*form->RootList(), sdAllocated, ",")));

  // A following Refresh scans everything from the start.
  TPumpHook::Reset();
  TPumpHook::Install();
  Scan();
  ExpectConsistent(*form->RootList(), files, dirs);
  EXPECT_EQ(files, 34);
  EXPECT_EQ(dirs, 14);
}

TEST_F(WindowTest, StopQueuedAsAnEventIsSeenByTheFirstPump) {
  // Through the real Qt pump: the click waits in the event queue until the scan pumps.
  InstallQtMessagePump(0);
  CreateWindows();
  form->Timer1->stop();
  QMetaObject::invokeMethod(form->btnStop, &QPushButton::click, Qt::QueuedConnection);
  form->Refresh1Click();
  EXPECT_EQ(form->ListBox1->Count(), 0);
  EXPECT_EQ(form->RootList()->FileCount(), 0);
  EXPECT_FALSE(form->btnStop->isEnabled());
  form->Refresh1Click();
  EXPECT_EQ(form->RootList()->FileCount(), 4);
}

TEST_F(WindowTest, RefreshDuringAScanIsTurnedAway) {
  CreateWindows();
  TPumpHook::Hook = [&](int pump) {
    if (pump == 2) {
      form->Refresh1->trigger();
      form->Refresh1Click();
    }
  };
  Scan();
  EXPECT_EQ(TPumpHook::Pumps, 4) << "no second scan ran inside the first";
  TSize files = 0, dirs = 0;
  ExpectConsistent(*form->RootList(), files, dirs);
  EXPECT_EQ(files, 4);
  EXPECT_EQ(Lines().size(), 4u);
}

TEST_F(WindowTest, ClosingDuringAScanStopsItAndClosesAfterItReturned) {
  MakeWideTree(tree);
  CreateWindows();
  bool visibleAfterClose = false;
  TPumpHook::Hook = [&](int pump) {
    if (pump == 3) {
      form->FileExit();
      visibleAfterClose = form->isVisible();
      EXPECT_TRUE(form->StopScan());
    }
  };
  Scan();
  EXPECT_TRUE(visibleAfterClose) << "the window stays until the scan has returned";
  EXPECT_EQ(TPumpHook::Pumps, 3);
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()))
      << "the partial result is shown";
  EXPECT_TRUE(form->isVisible());
  QCoreApplication::processEvents();
  EXPECT_FALSE(form->isVisible()) << "then the window closes";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no error";
}

TEST_F(WindowTest, CloseWithoutAScanClosesAtOnce) {
  CreateWindows();
  form->Timer1->stop();
  form->BitBtn1->click();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowTest, OpenDialogPicksTheFolderInWhichTheUserConfirmed) {
  CreateWindows();
  form->Timer1->stop();
  // Confirming any name in sub/ makes sub/ the current folder and scans it.
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath() + "/", QString::fromStdString(tree.Path()));
    dialog->setDirectory(QString::fromStdString(tree.Path() + "sub"));
    QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("no such file.txt");
    QTest::keyClick(name, Qt::Key_Return);
  });
  form->OpenBtn->click();
  EXPECT_EQ(GetCurrentFolder(), tree.Path() + "sub/");
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + "sub/"));
  EXPECT_FALSE(form->btnUp->isEnabled());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"20.0   a.dat", "8.0   /deeper"}));

  // Cancel changes nothing.
  WhenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  form->FileOpenItem->trigger();
  EXPECT_EQ(GetCurrentFolder(), tree.Path() + "sub/");
  EXPECT_EQ(Lines().size(), 2u);
}

// The folder last made current is scanned by its name: it reads as empty, and the caption
// and the summary say which folder that was.
TEST_F(WindowTest, CurrentFolderRemovedScansAsEmptyUnderItsName) {
  TFixtureFolder gone;
  gone.File("x", 4096);
  ASSERT_TRUE(SetCurrentFolder(gone.Path()));
  std::filesystem::remove_all(gone.Path());
  CreateWindows();
  Scan();
  EXPECT_EQ(form->ListBox1->Count(), 0);
  EXPECT_EQ(form->RootList()->FileCount(), 0);
  EXPECT_FALSE(form->Scanning());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + gone.Path()));
  EXPECT_EQ(Summary(), QString::fromStdString(
                           gone.Path() + " ... contains 0 bytes in 0 files and 0 directories"));
}

// The toolkit's file dialog writes its history to the per-user settings when it goes; no
// run may leave anything in the home folder.
TEST_F(WindowTest, NoRunWritesAnythingIntoTheHomeFolder) {
  CreateWindows();
  form->Timer1->stop();
  WhenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  form->OpenBtn->click();
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(tree.Path() + "sub"));
    QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("a.dat");
    QTest::keyClick(name, Qt::Key_Return);
  });
  form->OpenBtn->click();
  EXPECT_EQ(GetCurrentFolder(), tree.Path() + "sub/");
  delete form;  // the dialog goes with its window
  MainForm = form = nullptr;
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TestHome())) {
    written.push_back(entry.path().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{});
}

TEST_F(WindowTest, ModalDialogOpenedDuringAScanHoldsItUntilItCloses) {
  CreateWindows();
  int pumpsWhileOptions = -1, pumpsWhileAbout = -1;
  TPumpHook::Hook = [&](int pump) {
    if (pump == 2) {
      WhenModal([&](QWidget* modal) {
        pumpsWhileOptions = TPumpHook::Pumps;
        auto* d = qobject_cast<TOptionsDialog*>(modal);
        ASSERT_NE(d, nullptr);
        d->btnMB->click();
        d->Button1->click();
      });
      form->Options1->trigger();
    } else if (pump == 3) {
      WhenModal([&](QWidget* modal) {
        pumpsWhileAbout = TPumpHook::Pumps;
        EXPECT_EQ(modal, AboutBox);
        AboutBox->OKButton->click();
      });
      form->AboutItem->trigger();
    }
  };
  Scan();
  EXPECT_EQ(pumpsWhileOptions, 2) << "the scan waits while the dialog is open";
  EXPECT_EQ(pumpsWhileAbout, 3);
  EXPECT_EQ(TPumpHook::Pumps, 4) << "and then goes on to the end";
  EXPECT_EQ(form->SizeUnits(), suMB);
  EXPECT_EQ(form->ListBox1->Strings(0), "0.039   big.bin") << "the first view uses the new unit";
  TSize files = 0, dirs = 0;
  ExpectConsistent(*form->RootList(), files, dirs);
  EXPECT_EQ(files, 4);
}

// Memory that runs out during a rescan: the error box says so, and the window shows again
// what it showed before, whichever folder of the earlier tree that was.
TEST_F(WindowTest, OutOfMemoryShowsTheErrorAndKeepsWhatWasShown) {
  MakeWideTree(tree);
  CreateWindows();
  Scan();
  for (const std::string& shownLine : {std::string(), std::string("28.0   /sub")}) {
    SCOPED_TRACE(shownLine);
    if (!shownLine.empty()) DoubleClickLine(shownLine);
    const std::vector<std::string> lines = Lines();
    const QString caption = Caption();
    const QString summary = Summary();
    TDirectoryList* const shown = form->CurrentList();
    tree.File("new.bin", 8192);
    TPumpHook::Hook = [](int pump) {
      if (pump == 5) throw std::bad_alloc();
    };
    QString message;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      message = box->text();
      box->accept();
    });
    Scan();
    EXPECT_EQ(message, QString::fromStdString("Out of memory: the scan of " + tree.Path() +
                                              " was given up."));
    EXPECT_EQ(form->CurrentList(), shown);
    EXPECT_EQ(Lines(), lines);
    EXPECT_EQ(Caption(), caption);
    EXPECT_EQ(Summary(), summary);
    EXPECT_FALSE(form->Scanning());
    EXPECT_FALSE(form->btnStop->isEnabled());
    TSize files = 0, dirs = 0;
    ExpectConsistent(*form->RootList(), files, dirs);
    EXPECT_EQ(files, 34);
    EXPECT_EQ(form->RootList()->Path(), tree.Path());

    // Nothing is stuck: the next scan runs and sees the new file.
    TPumpHook::Hook = nullptr;
    Scan();
    ExpectConsistent(*form->RootList(), files, dirs);
    EXPECT_EQ(files, 35);
    std::filesystem::remove(tree.Path() + "new.bin");
    Scan();
  }
}

// The first scan running out of memory leaves the window as it started.
TEST_F(WindowTest, OutOfMemoryInTheFirstScanLeavesTheWindowEmpty) {
  CreateWindows();
  TPumpHook::Hook = [](int pump) {
    if (pump == 2) throw std::bad_alloc();
  };
  WhenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); });
  Scan();
  EXPECT_EQ(form->CurrentList(), nullptr);
  EXPECT_EQ(form->ListBox1->Count(), 0);
  EXPECT_EQ(Caption(), "Trellan");
  EXPECT_EQ(Summary(), "");
  EXPECT_EQ(form->RootList()->Count(), 0);
}

// trellan -x: a folder on another file system is listed and counts as empty. The mount is
// made in a mount namespace of this process alone, and undone at the end.
TEST_F(WindowTest, OneFileSystemListsAMountAsAnEmptyFolder) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot make a mount namespace here";
  tree.Dir("mnt");
  const std::string mnt = tree.Path() + "mnt";
  if (mount("none", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "may not mount";
  tree.File("mnt/inside", 8192);
  CreateWindows();
  for (const bool one : {true, false}) {
    SetOneFileSystem(one);
    Scan();
    EXPECT_NE(Row(one ? "0.0   /mnt" : "8.0   /mnt"), -1) << one;
    EXPECT_EQ(form->RootList()->FileCount(), one ? 4 : 5);
  }
  SetOneFileSystem(false);
  EXPECT_EQ(umount(mnt.c_str()), 0);
}
