// What the window leaves out: the command line's patterns, the user's exclude file (read,
// never written), and a file that cannot be used (named, then the scan goes on without it).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QMessageBox>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AppSupport.h"
#include "Application.h"
#include "CommandLine.h"
#include "EntryActions.h"
#include "Exclusion.h"

// Tests what is left out of a scan, first by parsing arguments with Take and asking the resulting
// exclusion directly, then through the window by scanning and reading the list's lines and
// tooltips. The parsed patterns and the problems met on the way are state shared by the whole
// program, so they outlast a test unless SetCommandLineExclusion clears them. In the window tests
// the arguments must be taken, and the exclude file written, before the scan that is to use them.
TEST(ExcludeCommandLine, PatternsFilesAndCaches) {
  TFixtureFolder folder;
  // The comment and the blank line take no number: *.bin is pattern 0 and sub is pattern 1.
  std::ofstream(folder.Path() + "list") << "# big ones\n*.bin\n\nsub\n";
  std::ofstream(folder.Path() + "bad") << "ok\nbad\\\n";
  const std::string list = folder.Path() + "list";
  const struct {
    std::vector<std::string> args;
    // Also true where no pattern could be used: a missing file still gives an exclusion, one that
    // matches nothing.
    bool excludes;  // something is left out
    const char* name;
    // Counted over all sources in the order given, or -1 for none. With x on the command line
    // before the list file, x is 0 and *.bin is 1, so a.bin gives 1. A bad pattern takes no
    // number: after 'abc\' is refused, sub is 0.
    int match;  // the pattern that leaves `name` out
    std::vector<std::string> problems;
  } cases[] = {
      {{"/tmp"}, false, "", -1, {}},
      {{"--exclude", "*.bin", "/tmp"}, true, "big.bin", 0, {}},
      {{"--exclude=*.bin", "--exclude", "sub"}, true, "sub", 1, {}},
      {{"--exclude-from", list}, true, "sub", 1, {}},
      {{"--exclude", "x", "--exclude-from=" + list}, true, "a.bin", 1, {}},
      {{"--exclude-caches"}, true, "sub", -1, {}},
      // What cannot be used is kept to be said; the rest still holds.
      {{"--exclude", "abc\\", "--exclude", "sub"},
       true,
       "sub",
       0,
       {"bad pattern 'abc\\': it ends in a lone \\"}},
      {{"--exclude", "[[:nope:]]"},
       true,
       "x",
       -1,
       {"bad pattern '[[:nope:]]': [:nope:] is not a character class"}},
      {{"--exclude-from", folder.Path() + "missing"},
       true,
       "",
       -1,
       {folder.Path() + "missing: No such file or directory"}},
      {{"--exclude-from", folder.Path()}, true, "", -1, {folder.Path() + ": Is a directory"}},
      {{"--exclude-from", folder.Path() + "bad", "--exclude", "z"},
       true,
       "ok",
       -1,
       {folder.Path() + "bad: line 2: bad pattern 'bad\\': it ends in a lone \\"}},
  };
  for (const auto& c : cases) {
    // Without this the patterns of the case before would still hold, and a case that gives none
    // could not expect a null exclusion.
    SetCommandLineExclusion(nullptr, true);
    EXPECT_EQ(Take(c.args), std::nullopt) << testing::PrintToString(c.args);
    const auto& exclusion = CommandLineExclusion();
    EXPECT_EQ(exclusion != nullptr, c.excludes) << testing::PrintToString(c.args);
    if (exclusion) {
      EXPECT_EQ(exclusion->Match("", c.name), c.match) << testing::PrintToString(c.args);
    }
    // Taking the problems also empties the list, which the second call checks; none are carried
    // into the next case.
    EXPECT_EQ(TakeExclusionProblems(), c.problems) << testing::PrintToString(c.args);
    EXPECT_TRUE(TakeExclusionProblems().empty()) << "said once";
  }
  EXPECT_EQ(Take({"--exclude-caches"}), std::nullopt);
  EXPECT_TRUE(CommandLineExclusion()->ExcludeCaches());
  EXPECT_TRUE(ReadsExcludeFile());
  EXPECT_EQ(Take({"--no-exclude-file"}), std::nullopt);
  EXPECT_FALSE(ReadsExcludeFile());
  SetCommandLineExclusion(nullptr, true);
}

TEST(ExcludeCommandLine, TheFileItReads) {
  const char* saved = getenv("XDG_CONFIG_HOME");
  // Copied before the first setenv, since the pointer from getenv may not stay valid once the
  // variable changes.
  const std::optional<std::string> config =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  const std::string home = getenv("HOME");
  setenv("XDG_CONFIG_HOME", "/etc/xdg-test", 1);
  EXPECT_EQ(ExcludeFilePath(), "/etc/xdg-test/trellan/exclude");
  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(ExcludeFilePath(), home + "/.config/trellan/exclude");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ExcludeFilePath(), home + "/.config/trellan/exclude");
  // If the variable was not set at the start, the unsetenv above has already put things back.
  if (config) setenv("XDG_CONFIG_HOME", config->c_str(), 1);
}

// Gives each test a configuration folder of its own, so the exclude file read is the one the test
// wrote.
class ExcludeWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    // An ofstream creates a file but not its folder, so WriteExcludeFile needs this one to exist.
    config.Dir("trellan");
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    SetCommandLineExclusion(nullptr, true);
    WindowTest::TearDown();
  }
  // Replaces the whole text at each call, and the stream closes at the end of the statement, so
  // the next scan reads the finished file.
  void WriteExcludeFile(const std::string& text) const {
    std::ofstream(config.Path() + "trellan/exclude") << text;
  }
  // A missing line is reported here, and the null string returned makes a search for "excluded by"
  // give -1 as well.
  QString TipOf(const std::string& line) {
    const int row = Row(line);
    EXPECT_GE(row, 0) << line;
    return row < 0 ? QString()
                   : form->EntryActions->TipFor(
                         static_cast<TDirectoryData*>(form->ListBox1->Objects(row)));
  }
  TFixtureFolder config;
};

TEST_F(ExcludeWindow, LeftOutEntriesAreListedAtZeroWithWhatLeftThemOut) {
  // The leading slash ties the second pattern to the top of the scanned tree, which the refreshes
  // below depend on.
  ASSERT_EQ(Take({"--exclude", "*.bin", "--exclude", "/sub/deeper"}), std::nullopt);
  CreateWindows();
  Scan();
  EXPECT_NE(Row("0.0   big.bin"), -1);
  // 28.0 less the 8.0 of deeper.
  EXPECT_NE(Row("20.0   /sub"), -1);  // its deeper folder left out
  EXPECT_NE(TipOf("0.0   big.bin").indexOf("excluded by *.bin"), -1)
      << TipOf("0.0   big.bin").toStdString();
  EXPECT_EQ(TipOf("4.0   small.txt").indexOf("excluded"), -1);
  DoubleClickLine("20.0   /sub");
  EXPECT_NE(Row("0.0   /deeper"), -1);
  EXPECT_NE(TipOf("0.0   /deeper").indexOf("excluded by /sub/deeper"), -1);
  // Refreshing the folder alone reads the patterns from the top folder still.
  form->RefreshFolder1->trigger();
  EXPECT_NE(Row("0.0   /deeper"), -1);
  // Matched from sub itself, /sub/deeper would find nothing and the folder would come back at 8.0.
  EXPECT_NE(TipOf("0.0   /deeper").indexOf("excluded by /sub/deeper"), -1);
  // And a folder left out stays empty when it is refreshed itself.
  DoubleClickLine("0.0   /deeper");
  form->RefreshFolder1->trigger();
  EXPECT_EQ(Lines(), std::vector<std::string>{"0.0   .."});
  form->btnUpClick();
  EXPECT_NE(Row("0.0   /deeper"), -1);
  EXPECT_NE(TipOf("0.0   /deeper").indexOf("excluded by /sub/deeper"), -1);
}

TEST_F(ExcludeWindow, TheUsersFileAddsPatternsUnlessTurnedOff) {
  WriteExcludeFile("# mine\nsub\n");
  ASSERT_EQ(Take({"--exclude", "*.bin"}), std::nullopt);
  CreateWindows();
  Scan();
  EXPECT_NE(Row("0.0   big.bin"), -1);
  EXPECT_NE(Row("0.0   /sub"), -1);
  // Read at every scan: an edit shows at the next Refresh.
  WriteExcludeFile("Small.TXT\n");  // names keep their case
  Scan();
  EXPECT_NE(Row("0.0   small.txt"), -1);
  // The new text no longer names sub, so its full size returns.
  EXPECT_NE(Row("28.0   /sub"), -1);
  // These arguments replace the earlier ones, so *.bin goes too and big.bin is back at 40.0;
  // Small.TXT returns although the file still names it.
  ASSERT_EQ(Take({"--no-exclude-file"}), std::nullopt);
  Scan();
  EXPECT_NE(Row("4.0   small.txt"), -1);
  EXPECT_NE(Row("40.0   big.bin"), -1);
}

TEST_F(ExcludeWindow, BadCommandLineExclusionsAreSaidOnceAndTheScanGoesOnWithoutThem) {
  ASSERT_EQ(Take({"--exclude", "[[:nope:]]", "--exclude", "*.bin", "--exclude-from",
                  config.Path() + "missing"}),
            std::nullopt);
  CreateWindows();
  QString said;
  // Must be set up before Scan, which shows the box and waits in it until it is closed.
  WhenModal([&said](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) said = box->text();
    modal->close();
  });
  Scan();
  // Both problems are looked for in the text of a single box.
  EXPECT_NE(said.indexOf("bad pattern '[[:nope:]]': [:nope:] is not a character class"), -1)
      << said.toStdString();
  EXPECT_NE(said.indexOf("missing: No such file or directory"), -1) << said.toStdString();
  EXPECT_NE(Row("0.0   big.bin"), -1);
  Scan();  // no box this time: a modal one would hold the test up
  EXPECT_NE(Row("0.0   big.bin"), -1);
}

TEST_F(ExcludeWindow, AFileThatCannotBeUsedIsNamedAndTheScanGoesOnWithoutIt) {
  // The first line is good and the second is not, to show that one bad line drops the whole file.
  WriteExcludeFile("sub\nbad\\\n");
  ASSERT_EQ(Take({"--exclude", "*.bin"}), std::nullopt);
  CreateWindows();
  QString said;
  WhenModal([&said](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) said = box->text();
    modal->close();
  });
  Scan();
  EXPECT_NE(said.indexOf(QString::fromStdString(config.Path() + "trellan/exclude")), -1)
      << said.toStdString();
  EXPECT_NE(said.indexOf("line 2"), -1) << said.toStdString();
  EXPECT_NE(Row("0.0   big.bin"), -1);  // the command line's patterns still hold
  EXPECT_NE(Row("28.0   /sub"), -1);    // the file's good lines are not used either
}
