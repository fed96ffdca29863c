// The command line: --help and --version without a display, unknown options, and the
// arguments the window takes, byte for byte.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Application.h"
#include "CommandLine.h"
#include "ScanFixtures.h"

namespace {

struct TOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args` (plain words, no quoting needed) under `env`, a prefix of
// variable settings for env(1).
TOutcome RunTrellan(const std::string& env, const std::string& args) {
  const std::string errPath =
      (std::filesystem::temp_directory_path() / ("trellan-cl-" + std::to_string(getpid())))
          .string();
  const std::string command =
      "env " + env + " " + TRELLAN_PROGRAM + " " + args + " </dev/null 2>" + errPath;
  const TRun shell = RunShell(command);
  TOutcome run;
  run.status = shell.status;
  run.out = shell.out;
  std::stringstream err;
  err << std::ifstream(errPath).rdbuf();
  run.err = err.str();
  std::filesystem::remove(errPath);
  return run;
}

// No display at all: a program that started its window system would fail here.
const std::string kNoDisplay = "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb";

const std::string kUsage =
    "Usage: trellan [options] [FOLDER]\n"
    "Try 'trellan --help' for more information.\n";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Hands `args` to TakeCommandLine as argv (the program's name first).
std::optional<int> Take(std::vector<std::string> args) {
  args.insert(args.begin(), "trellan");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return TakeCommandLine(static_cast<int>(args.size()), argv.data());
}

std::vector<std::string> Params() {
  std::vector<std::string> params;
  for (int i = 1; i <= ParamCount(); ++i) params.push_back(ParamStr(i));
  return params;
}

}  // namespace

TEST(CommandLine, HelpAndVersionPrintWithoutADisplay) {
  for (const char* args : {"--help", "-h", "/tmp --help", "-platform offscreen -h"}) {
    const TOutcome help = RunTrellan(kNoDisplay, args);
    EXPECT_EQ(help.status, 0) << args << ": " << help.err;
    EXPECT_TRUE(StartsWith(help.out, "Usage: trellan [options] [FOLDER]\n")) << help.out;
    for (const char* line : {"--version", "FOLDER", "-platform"})
      EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }
  for (const char* args : {"--version", "-v", "-style fusion --version"}) {
    const TOutcome version = RunTrellan(kNoDisplay, args);
    EXPECT_EQ(version.status, 0) << args << ": " << version.err;
    EXPECT_EQ(version.out, VersionText()) << args;
    EXPECT_TRUE(StartsWith(version.out, "trellan " TRELLAN_VERSION "\n")) << version.out;
    EXPECT_NE(version.out.find("The Trellan developers"), std::string::npos);
    EXPECT_NE(version.out.find("MIT"), std::string::npos);
  }
  // Into a full standard output: said, and not a success.
  for (const char* args : {"--help >/dev/full", "--version >/dev/full"}) {
    const TOutcome full = RunTrellan(kNoDisplay, args);
    EXPECT_EQ(full.status, 2) << args;
    EXPECT_EQ(full.err, "trellan: standard output: No space left on device\n") << args;
  }
}

TEST(CommandLine, UnknownOptionsPrintTheUsageOnStandardErrorAndExitWith2) {
  const struct {
    const char* args;
    const char* problem;
  } cases[] = {
      {"--bogus", "Unknown option 'bogus'."},
      {"/tmp -q", "Unknown option 'q'."},
      {"-platform offscreen --no-such-thing /tmp", "Unknown option 'no-such-thing'."},
  };
  for (const auto& c : cases) {
    const TOutcome run = RunTrellan("QT_QPA_PLATFORM=offscreen", c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    // Qt may warn about its own surroundings before: the last lines are ours.
    const std::string expected = std::string("trellan: ") + c.problem + "\n" + kUsage;
    ASSERT_GE(run.err.size(), expected.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - expected.size()), expected) << c.args;
  }
}

TEST(CommandLine, ArgumentsReachTheWindowByteForByte) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> params;
  } cases[] = {
      {{}, {}},
      {{"/tmp/a b"}, {"/tmp/a b"}},
      {{"first", "second"}, {"first", "second"}},
      {{"\xff\xfe not UTF-8 \xc3"}, {"\xff\xfe not UTF-8 \xc3"}},
      {{"--", "-dash", "--help"}, {"-dash", "--help"}},
      {{"-"}, {"-"}},
      {{"\xc3\x84nderung", "--", "--"}, {"\xc3\x84nderung", "--"}},
  };
  for (const auto& c : cases) {
    SetCommandLine({"left over"});
    EXPECT_EQ(Take(c.args), std::nullopt) << testing::PrintToString(c.args);
    EXPECT_EQ(Params(), c.params) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, ARejectedCommandLineLeavesTheParametersAlone) {
  SetCommandLine({"kept"});
  EXPECT_EQ(Take({"/tmp", "--bogus"}), 2);
  EXPECT_EQ(Params(), std::vector<std::string>{"kept"});
}

TEST(CommandLine, OneFileSystemIsAnOptionAndTheFolderKeepsItsPlace) {
  const struct {
    std::vector<std::string> args;
    bool one;
    std::vector<std::string> params;
  } cases[] = {
      {{"-x", "/tmp"}, true, {"/tmp"}},
      {{"/tmp", "-x"}, true, {"/tmp"}},
      {{"--one-file-system", "/tmp"}, true, {"/tmp"}},
      {{"/tmp"}, false, {"/tmp"}},
      {{"--", "-x"}, false, {"-x"}},
  };
  for (const auto& c : cases) {
    SetOneFileSystem(!c.one);
    EXPECT_EQ(Take(c.args), std::nullopt) << testing::PrintToString(c.args);
    EXPECT_EQ(OneFileSystem(), c.one) << testing::PrintToString(c.args);
    EXPECT_EQ(Params(), c.params) << testing::PrintToString(c.args);
  }
  SetOneFileSystem(false);
  const TOutcome help = RunTrellan(kNoDisplay, "--help");
  EXPECT_NE(help.out.find("--one-file-system"), std::string::npos) << help.out;
}
