// Start-up: the windows, the one-shot start timer, the command line, the creation error.

#include <QMessageBox>
#include <QTest>
#include <filesystem>

#include "AppSupport.h"
#include "Application.h"
#include "CurrentFolder.h"

namespace {

// Processes events until `done` holds or a generous deadline passes.
template <class F>
bool WaitFor(F done) {
  // The condition is tested before each 10 ms wait, so one that already holds costs no time, while
  // 1000 rounds give at least ten seconds. QTest::qWait runs the event loop, which lets timers
  // fire meanwhile.
  for (int i = 0; i < 1000 && !done(); ++i) QTest::qWait(10);
  // Asked once more after the loop, so that a passed deadline comes back as false.
  return done();
}

}  // namespace

TEST_F(WindowTest, FirstScanRunsWhenTheTimerFiresAndOnlyOnce) {
  SetCommandLine({tree.Path()});
  // Starting in / gives the later check of the current folder its meaning: only the argument can
  // have led from there to the tree.
  ASSERT_TRUE(SetCurrentFolder("/"));
  CreateWindows();
  int ticks = 0;
  // Qt runs directly connected slots in the order of connection, so a handler the form connected
  // on creation has run by the time this counter rises.
  QObject::connect(form->Timer1, &QTimer::timeout, [&] { ++ticks; });

  // Starting: nothing scanned yet, the timer waiting.
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(form->Timer1->interval(), 500);
  EXPECT_EQ(Caption(), "Trellan");
  EXPECT_EQ(form->CurrentList(), nullptr);
  EXPECT_EQ(form->ListBox1->Count(), 0);
  EXPECT_FALSE(form->btnStop->isEnabled());
  EXPECT_EQ(form->focusWidget(), form->SpeedPanel);

  ASSERT_TRUE(WaitFor([&] { return ticks > 0; }));
  // The first argument became the current folder, and that folder was scanned.
  EXPECT_EQ(GetCurrentFolder(), tree.Path());
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));
  EXPECT_EQ(Summary(),
            QString::fromStdString(tree.Path() + " ... contains 73,728 bytes in 4 files and 3 "
                                                 "directories"));
  EXPECT_EQ(form->CurrentList(), form->RootList());
  EXPECT_FALSE(form->Timer1->isActive());
  // A tick already due would arrive in this wait; a later one is ruled out by the timer being
  // inactive.
  QTest::qWait(50);
  EXPECT_EQ(ticks, 1);
}

TEST_F(WindowTest, TimerFiresOnceEvenWhenTheFirstScanIsStoppedAtOnce) {
  CreateWindows();
  int ticks = 0;
  QObject::connect(form->Timer1, &QTimer::timeout, [&] { ++ticks; });
  // Every pump presses Stop, the first one included, so the scan ends before it has listed
  // anything.
  TPumpHook::Hook = [&](int) { form->btnStop->click(); };
  // At 1 ms a timer that went on repeating would tick many times in the 30 ms wait below.
  form->Timer1->setInterval(1);
  ASSERT_TRUE(WaitFor([&] { return ticks > 0; }));
  EXPECT_EQ(form->ListBox1->Count(), 0) << "stopped before the first entry";
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));
  QTest::qWait(30);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(form->Timer1->isActive());
}

TEST_F(WindowTest, FirstArgumentThatIsNotAFolderIsIgnored) {
  const std::string cases[] = {tree.Path() + "big.bin", tree.Path() + "missing/", ""};
  for (const std::string& argument : cases) {
    SCOPED_TRACE(argument);
    // A folder other than the tree's root, so that falling back to the current folder can be told
    // from scanning the root.
    ASSERT_TRUE(SetCurrentFolder(tree.Path() + "sub/"));
    SetCommandLine(std::vector<std::string>{argument});
    CreateWindows();
    form->Timer1Timer();  // as when the timer fires
    EXPECT_EQ(GetCurrentFolder(), tree.Path() + "sub/");
    EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + "sub/"));
    EXPECT_FALSE(form->btnUp->isEnabled()) << "the scanned folder is the root of the tree";
    // Each round creates its own windows, so the last round's go first. The fixture calls TearDown
    // again after the test, and the next round still uses the tree, so TearDown has to allow both.
    TearDown();
  }
}

TEST_F(WindowTest, OnlyTheFirstArgumentCounts) {
  SetCommandLine({tree.Path() + "sub", tree.Path() + "empty"});  // no trailing slash
  CreateWindows();
  form->Timer1Timer();
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + "sub/"));
}

// A failed write of the verb (a full disk, a folder standing where the Nautilus script
// goes) is shown, and the program goes on: the first scan starts with the timer.
TEST_F(WindowTest, FailedVerbWriteIsShownAndTheFirstScanStillStarts) {
  // The variable must be set and end in a slash, because the path below is simply appended to it.
  const std::string dataHome = std::getenv("XDG_DATA_HOME");
  const std::string scripts = dataHome + "nautilus/scripts/";
  // The inner folder keeps the outer one from being empty, so neither a plain remove nor a rename
  // can put a file in its place.
  std::filesystem::create_directories(scripts + "Davir Eda Rodoz/blocker");
  QString shown;
  // Set up before CreateWindows, which does not return until the message box it opens has been
  // closed.
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    shown = box->text();
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), "Trellan");
    box->accept();
  });
  CreateWindows();
  std::filesystem::remove_all(dataHome + "nautilus");
  EXPECT_EQ(shown, "Failed to set data for ''");
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->Timer1->isActive()) << "the first scan starts by itself";
  ASSERT_TRUE(WaitFor([&] { return form->CurrentList() != nullptr; }));
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));
}

TEST_F(WindowTest, ErrorBoxEndsTheMessageWithAFullStopUnlessPunctuated) {
  const std::pair<const char*, const char*> cases[] = {
      {"Disk full", "Disk full."},
      {"Failed to set data for ''", "Failed to set data for ''"},
      {"Done.", "Done."},
  };
  for (const auto& [message, shownText] : cases) {
    QString shown;
    WhenModal([&](QWidget* modal) {
      shown = qobject_cast<QMessageBox*>(modal)->text();
      // ShowException returns only when its box is closed; by then `shown` holds the text.
      modal->close();
    });
    ShowException(message);
    EXPECT_EQ(shown, shownText);
  }
}
