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

#include "AppSupport.h"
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

// With no display at all, as a terminal without X11 or Wayland is: the toolkit cannot
// start there, so what is wrong must be found before it does.
TEST(CommandLine, ErrorsAreSaidWithoutADisplay) {
  const struct {
    const char* args;
    const char* problem;
  } cases[] = {
      {"--no-such-option", "Unknown option 'no-such-option'."},
      {"/tmp -q", "Unknown option 'q'."},
      {"-style fusion --bogus /tmp", "Unknown option 'bogus'."},
      {"--reverse -x --nope", "Unknown option 'nope'."},
      {"--import", "Missing value after '--import'."},
      {"--import d.json /tmp", "--import and FOLDER cannot be given together"},
      {"-qwindowtitle T --import d.json /tmp", "--import and FOLDER cannot be given together"},
      {"--remote host", "--remote takes HOST:FOLDER"},
      {"--remote host:", "--remote takes HOST:FOLDER"},
      {"--remote=-oProxyCommand=x:/", "--remote takes HOST:FOLDER"},
      {"--remote h:/srv /tmp", "--remote cannot be given with --import or FOLDER"},
      {"--remote h:/srv --import d.json", "--remote cannot be given with --import or FOLDER"},
      {"--import - --import -", "standard input can be read only once"},
      {"--compare - --import -", "standard input can be read only once"},
      // The toolkit leaves a -style without its value.
      {"/tmp -style", "Unknown option 'style'."},
  };
  for (const auto& c : cases) {
    const TOutcome run = RunTrellan("-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, std::string("trellan: ") + c.problem + "\n" + kUsage) << c.args;
  }
}

// The check before the toolkit starts sets the toolkit's options aside as it takes them:
// with their values, in either dash form, anywhere on the line.
TEST(CommandLine, TheToolkitsOptionsPassTheEarlyCheck) {
  const std::vector<std::string> lines[] = {
      {"-platform", "offscreen", "--import", "d.json"},
      {"--import", "-", "-qwindowtitle", "Title"},
      {"--platform", "offscreen", "--style=fusion", "/tmp"},
      {"/tmp", "-style", "fusion", "-stylesheet", "a.qss", "-reverse"},
      {"-geometry", "100x100", "-display", ":0", "-name", "n", "--import=d.json"},
      {"-x", "-qwindowgeometry", "1x1", "-widgetcount", "--", "-dash"},
  };
  for (std::vector<std::string> line : lines) {
    line.insert(line.begin(), "trellan");
    std::vector<char*> argv;
    for (auto& a : line) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(CheckCommandLine(static_cast<int>(line.size()), argv.data()), std::nullopt)
        << testing::PrintToString(line);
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

TEST(CommandLine, TheDumpKeepsItsBytesInEveryForm) {
  const struct {
    std::vector<std::string> args;
    std::string import;
  } cases[] = {
      {{"--import=\xff.json"}, "\xff.json"},
      {{"--import", "\xff.json"}, "\xff.json"},
      {{"--import", "-\xfe"}, "-\xfe"},
      {{"--import=-"}, "-"},
      {{"--import=a=b"}, "a=b"},
      {{"--import=\xed\xa0\x80 \xc3\x84 \xf0\x9f\x98\x80"},
       "\xed\xa0\x80 \xc3\x84 \xf0\x9f\x98\x80"},
      {{"-x", "--import=\xef\xbf\xbd"}, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Take(c.args), std::nullopt) << testing::PrintToString(c.args);
    ASSERT_TRUE(ImportArgument().has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(*ImportArgument(), c.import) << testing::PrintToString(c.args);
  }
  Take({});
}

// Every byte string survives the trip through the parser's text; what is UTF-8 reads as
// such, and what is not cannot be mistaken for a character that is.
TEST(CommandLine, ArgumentsTravelAsTextAndComeBackAsTheirBytes) {
  const struct {
    const char* bytes;
    bool utf8;
  } cases[] = {
      {"plain /tmp/a b", true},
      {"\xc3\x84 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true},
      {"\xef\xbf\xbd", true},
      {"\xff", false},
      {"\xc0\x80", false},                  // an overlong NUL
      {"\xe0\x80\xaf", false},              // an overlong slash
      {"\xed\xa0\x80\xed\xb0\x80", false},  // a surrogate pair, each half encoded
      {"\xf4\x90\x80\x80", false},          // past U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"a\xc3", false},       // cut short at the end
      {"\xe2\x82 x", false},  // and in the middle
      {"\x80\xbf", false},    // continuations without a lead
  };
  for (const auto& c : cases) {
    const std::string bytes = c.bytes;
    const QString text = DecodeArgument(bytes);
    EXPECT_EQ(EncodeArgument(text), bytes) << testing::PrintToString(bytes);
    if (c.utf8) {
      EXPECT_EQ(text, QString::fromUtf8(bytes)) << testing::PrintToString(bytes);
    } else {
      EXPECT_NE(text, QString::fromUtf8(bytes)) << testing::PrintToString(bytes);
      EXPECT_FALSE(text.contains(QChar(0xFFFD))) << testing::PrintToString(bytes);
    }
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
