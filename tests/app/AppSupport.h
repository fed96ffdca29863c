#pragma once

// Shared fixtures of the window tests: one application, a temporary folder tree, the
// three windows as the entry makes them, and a message pump that tests can hook.

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "About.h"
#include "Logomain.h"
#include "OptnDlg.h"
#include "SavedVariable.h"

// A temporary folder, removed with everything in it.
class TFixtureFolder {
 public:
  TFixtureFolder();
  ~TFixtureFolder();
  TFixtureFolder(const TFixtureFolder&) = delete;
  TFixtureFolder& operator=(const TFixtureFolder&) = delete;
  // Ends in "/".
  const std::string& Path() const { return FPath; }
  void Dir(const std::string& relative) const;
  void File(const std::string& relative, long size) const;

 private:
  std::string FPath;
};

// The standard tree: sizes are whole multiples of 4096, so that allocated equals nominal
// on any file system with clusters of 4 KiB or less.
//   big.bin 40960, Small.TXT 4096, /sub (a.dat 20480, /deeper (z 8192)), /empty
void MakeStandardTree(const TFixtureFolder& f);

// The home folder of the test program: empty at start, and nothing of the program's
// but the verb's files (which go below XDG_DATA_HOME, elsewhere) may appear in it.
const std::string& TestHome();

// A double-click as the window system delivers it.
void RealDoubleClick(QWidget* widget, QPoint at);

// The pump the scan calls once per folder: counts, runs the hook, dispatches events.
// Pumps of a search waiting for its workers dispatch events only.
struct TPumpHook {
  static int Pumps;
  static std::function<void(int pump)> Hook;
  static void Install();
  static void Reset();
};

// Hands `args` to TakeCommandLine as argv (the program's name first).
std::optional<int> Take(std::vector<std::string> args);

// The window's scans walk entry by entry on the scan's thread (TRELLAN_SEARCH_THREADS=1)
// unless a test asks for the default search: one pump per folder, so that a hook steps
// through a scan folder by folder. The default search builds the tree on its workers,
// which announce only the folders the scan links or waits on.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The program's own search, with workers on every core, for the scans from now on.
  void UseDefaultSearch();

  // The three windows, as the entry creates them (the start timer left running).
  void CreateWindows();
  // A scan of the current folder, now (the start timer stopped first), pumps counted
  // from 1.
  void Scan();
  // The list box's lines, top to bottom.
  std::vector<std::string> Lines() const;
  int Row(const std::string& line) const;  // -1 when absent
  // A real double-click on a line of the list box / inside the slice of a line.
  void DoubleClickLine(const std::string& line);
  void DoubleClickSlice(const std::string& line);
  // The caption as the window system shows it.
  QString Caption() const;
  QString Summary() const { return form->StatusBar->PanelText(1); }
  // Runs `action` once the next modal dialog is up (call before opening it).
  static void WhenModal(std::function<void(QWidget*)> action);
  // Answers the next message box, keeping its text in `message`.
  void AnswerMessage();

  QString message;

  TFixtureFolder tree;
  std::string startFolder;
  TMainForm* form = nullptr;

 private:
  std::unique_ptr<TSavedVariable> FThreads;
};
