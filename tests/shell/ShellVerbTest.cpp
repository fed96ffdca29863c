#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ShellVerb.h"

namespace fs = std::filesystem;

namespace {

const std::string kDolphinFolder = "kio/servicemenus";
const std::string kDolphinFile = "kio/servicemenus/trellan-davir-eda-rodoz.desktop";
const std::string kNemoFolder = "nemo/actions";
const std::string kNemoFile = "nemo/actions/trellan-davir-eda-rodoz.nemo_action";
const std::string kNautilusFolder = "nautilus/scripts";
const std::string kNautilusFile = "nautilus/scripts/Davir Eda Rodoz";
const std::string kError = "Failed to set data for ''";

const std::string kProgram = "/opt/trellan/bin/trellan";

const std::string kDolphinContent =
    "[Desktop Entry]\n"
    "Type=Service\n"
    "Name=Davir Eda Rodoz\n"
    "MimeType=inode/directory;\n"
    "Actions=DavirEdaRodoz;\n"
    "X-KDE-Priority=TopLevel\n"
    "X-KDE-Protocols=file\n"
    "\n"
    "[Desktop Action DavirEdaRodoz]\n"
    "Name=Davir Eda Rodoz\n"
    "Exec=\"/opt/trellan/bin/trellan\" %f\n";
const std::string kNemoContent =
    "[Nemo Action]\n"
    "Active=true\n"
    "Name=Davir Eda Rodoz\n"
    "Exec=\"/opt/trellan/bin/trellan\" %F\n"
    "Selection=s\n"
    "Extensions=dir;\n"
    "Quote=double\n";

std::string NautilusContent(const std::string& quotedProgram) {
  return "#!/bin/sh\n"
         "case $1 in\n"
         "/*) folder=$1 ;;\n"
         "*) folder=${PWD%/}/$1 ;;\n"
         "esac\n"
         "exec " +
         quotedProgram + " \"$folder\"\n";
}
const std::string kNautilusContent = NautilusContent("'/opt/trellan/bin/trellan'");

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

mode_t Mode(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// Every entry below `root`, relative to it; folders end in "/".
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> entries;
  if (!fs::exists(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    entries.insert(entry.is_directory() && !entry.is_symlink() ? name + "/" : name);
  }
  return entries;
}

// Runs `argv`, returning its exit status and everything it wrote to stdout and stderr.
// `cwd`, when given, is the folder it runs in; standard error is kept apart when
// `withStderr` is false.
std::pair<int, std::string> RunProgram(const std::vector<std::string>& argv,
                                       const std::string& cwd = "", bool withStderr = true) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    dup2(pipeFds[1], 1);
    if (withStderr) dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A desktop-entry reader: the value of `key` in `group`, with the string escapes undone.
std::optional<std::string> DesktopValue(const std::string& content, const std::string& group,
                                        const std::string& key) {
  std::istringstream in(content);
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    auto eq = line.find('=');
    if (current != group || eq == std::string::npos || line.substr(0, eq) != key) continue;
    std::string raw = line.substr(eq + 1), value;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        value += raw[i];
        continue;
      }
      if (++i == raw.size()) return std::nullopt;
      switch (raw[i]) {
        case 's':
          value += ' ';
          break;
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case 'r':
          value += '\r';
          break;
        case '\\':
          value += '\\';
          break;
        default:
          return std::nullopt;
      }
    }
    return value;
  }
  return std::nullopt;
}

// Splits an unescaped Exec value into its arguments as a desktop-entry launcher does.
// Strict: a reserved character outside quotes or an unknown escape inside them fails.
std::optional<std::vector<std::string>> ExecArguments(const std::string& exec) {
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> args;
  std::string current;
  bool inWord = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (c == ' ') {
      if (inWord) args.push_back(current);
      current.clear();
      inWord = false;
    } else if (c == '"') {
      inWord = true;
      for (++i;; ++i) {
        if (i == exec.size()) return std::nullopt;
        if (exec[i] == '"') break;
        if (exec[i] == '\\') {
          if (++i == exec.size() || std::string("\"`$\\").find(exec[i]) == std::string::npos)
            return std::nullopt;
        } else if (exec[i] == '`' || exec[i] == '$') {
          return std::nullopt;
        }
        current += exec[i];
      }
    } else if (reserved.find(c) != std::string::npos) {
      return std::nullopt;
    } else {
      inWord = true;
      current += c;
    }
  }
  if (inWord) args.push_back(current);
  return args;
}

class ShellVerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "trellan-shell-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FTemp = pattern;
    // Reachable by the unprivileged user of the permission tests.
    chmod(FTemp.c_str(), 0755);
    FData = FTemp / "data";
    fs::create_directory(FData);
  }

  void TearDown() override {
    if (FTemp.empty()) return;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(FTemp, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory() && !it->is_symlink()) chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(FTemp, ec);
  }

  void MakeFolders(const std::vector<std::string>& folders) {
    for (const auto& f : folders) fs::create_directories(FData / f);
  }

  fs::path FTemp;
  fs::path FData;
};

struct TFormat {
  std::string folder, file, content;
  mode_t mode;
};

const TFormat kFormats[] = {
    {kDolphinFolder, kDolphinFile, kDolphinContent, 0755},
    {kNemoFolder, kNemoFile, kNemoContent, 0644},
    {kNautilusFolder, kNautilusFile, kNautilusContent, 0755},
};

// Each menu folder alone and all three together: exactly their files, nothing else.
TEST_F(ShellVerbTest, WritesTheVerbIntoEachPresentFolder) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}};
  const mode_t oldMask = ::umask(077);  // the modes are the files' own, not the user's mask
  for (const auto& present : cases) {
    fs::path data =
        FTemp / ("case" + std::to_string(present.size()) + "-" + std::to_string(present.front()));
    fs::create_directory(data);
    std::set<std::string> expected;
    for (int i : present) {
      fs::create_directories(data / kFormats[i].folder);
      expected.insert(kFormats[i].folder.substr(0, kFormats[i].folder.find('/')) + "/");
      expected.insert(kFormats[i].folder + "/");
      expected.insert(kFormats[i].file);
    }
    SCOPED_TRACE(data.string());
    RegisterFolderVerb(data.string(), kProgram);
    for (int i : present) {
      EXPECT_EQ(ReadFile(data / kFormats[i].file), kFormats[i].content);
      EXPECT_EQ(Mode(data / kFormats[i].file), S_IFREG | kFormats[i].mode);
    }
    EXPECT_EQ(Tree(data), expected);
  }
  ::umask(oldMask);
}

TEST_F(ShellVerbTest, NoMenuFolderWritesNothingAndCreatesNoFolder) {
  // The parents exist, the menu folders do not, or are not folders.
  MakeFolders({"kio", "nemo", "nautilus"});
  std::ofstream(FData / kNemoFolder) << "not a folder";
  const auto before = Tree(FData);
  EXPECT_NO_THROW(RegisterFolderVerb(FData.string(), kProgram));
  EXPECT_EQ(Tree(FData), before);

  const fs::path missing = FTemp / "missing";
  EXPECT_NO_THROW(RegisterFolderVerb(missing.string(), kProgram));
  EXPECT_FALSE(fs::exists(missing));
}

// A folder this user may not write into is left alone, and nothing is reported. The
// helper runs as an unprivileged user when the tests run as root.
TEST_F(ShellVerbTest, UnwritableFolderIsSkippedSilently) {
  const bool root = geteuid() == 0;
  struct TCase {
    bool dolphinWritable;  // one writable folder shows the helper reached the tree
  };
  for (TCase c : {TCase{true}, TCase{false}}) {
    SCOPED_TRACE(c.dolphinWritable);
    fs::path data = FTemp / (c.dolphinWritable ? "mixed" : "none");
    for (const auto& f : kFormats) {
      fs::create_directories(data / f.folder);
      chmod((data / f.folder).c_str(), root ? 0755 : 0555);
    }
    for (auto dir : {data, data / "kio", data / "nemo", data / "nautilus"})
      chmod(dir.c_str(), 0755);
    if (c.dolphinWritable) {
      if (root) {
        ASSERT_EQ(chown((data / kDolphinFolder).c_str(), 65534, 65534), 0);
      } else {
        chmod((data / kDolphinFolder).c_str(), 0755);
      }
    }
    std::vector<std::string> argv = {SHELL_VERB_HELPER, data.string(), kProgram};
    if (root) {
      argv.insert(argv.begin(),
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    auto [status, output] = RunProgram(argv);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(fs::exists(data / kDolphinFile), c.dolphinWritable);
    if (c.dolphinWritable) {
      EXPECT_EQ(ReadFile(data / kDolphinFile), kDolphinContent);
    }
    EXPECT_TRUE(fs::is_empty(data / kNemoFolder));
    EXPECT_TRUE(fs::is_empty(data / kNautilusFolder));
  }
}

// A folder standing where a verb's file goes makes the write fail: the error is raised,
// nothing is left behind, and the other formats are written all the same.
TEST_F(ShellVerbTest, FailedWriteRaisesTheErrorAfterTheOtherFormats) {
  for (size_t failing = 0; failing < std::size(kFormats); ++failing) {
    fs::path data = FTemp / ("fail" + std::to_string(failing));
    for (const auto& f : kFormats) fs::create_directories(data / f.folder);
    fs::create_directory(data / kFormats[failing].file);
    SCOPED_TRACE(kFormats[failing].file);
    try {
      RegisterFolderVerb(data.string(), kProgram);
      ADD_FAILURE() << "no error raised";
    } catch (const ERegistryException& e) {
      EXPECT_STREQ(e.what(), kError.c_str());
    }
    for (size_t i = 0; i < std::size(kFormats); ++i) {
      fs::path file = data / kFormats[i].file;
      if (i == failing) {
        EXPECT_TRUE(fs::is_directory(file) && fs::is_empty(file));
      } else {
        EXPECT_EQ(ReadFile(file), kFormats[i].content);
      }
      // No temporary file remains.
      size_t entries = std::distance(fs::directory_iterator(data / kFormats[i].folder),
                                     fs::directory_iterator());
      EXPECT_EQ(entries, 1u);
    }
  }
}

TEST_F(ShellVerbTest, RegistryWithoutAnOpenFileKeyRaisesTheError) {
  TRegistry registry(FData.string());
  EXPECT_FALSE(registry.OpenOrCreateKey("verb"));
  EXPECT_THROW(registry.WriteDefaultValue("x", 0644), ERegistryException);
  EXPECT_THROW(registry.DeleteValue(), ERegistryException);
  MakeFolders({kNemoFolder});
  ASSERT_TRUE(registry.OpenKey(kNemoFolder));
  EXPECT_FALSE(registry.OpenOrCreateKey("../escape"));
  EXPECT_THROW(registry.WriteDefaultValue("x", 0644), ERegistryException);
  EXPECT_TRUE(fs::is_empty(FData / kNemoFolder));
}

// Every start writes the files anew, whatever an earlier start or the user left there.
TEST_F(ShellVerbTest, SecondStartRewritesTheFiles) {
  for (const auto& f : kFormats) fs::create_directories(FData / f.folder);
  RegisterFolderVerb(FData.string(), "/old/place/trellan");
  for (const auto& f : kFormats) {
    std::ofstream(FData / f.file, std::ios::app) << "tampered\n";
    chmod((FData / f.file).c_str(), 0600);
  }
  RegisterFolderVerb(FData.string(), kProgram);
  for (const auto& f : kFormats) {
    EXPECT_EQ(ReadFile(FData / f.file), f.content);
    EXPECT_EQ(Mode(FData / f.file), S_IFREG | f.mode);
    EXPECT_EQ(std::distance(fs::directory_iterator(FData / f.folder), fs::directory_iterator()), 1);
  }
}

// A reader that undoes the string escape and then the Exec quoting gets the path back.
TEST_F(ShellVerbTest, ExecQuotingRoundTrips) {
  const std::string paths[] = {
      "/opt/my apps/trellan",
      "/tmp/it's \"quoted\"/$HOME/`id`/back\\slash/trellan",
      "/tmp/\\\\\\\"/trellan\\",
      "/tmp/;#[]~&|<>()*?/trellan",
      "/opt/\xc3\x9cnicode \xf0\x9f\x93\x81/trellan",
  };
  MakeFolders({kDolphinFolder, kNemoFolder});
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    RegisterFolderVerb(FData.string(), path);
    struct TReader {
      std::string file, group, fieldCode;
    };
    for (const auto& r : {TReader{kDolphinFile, "Desktop Action DavirEdaRodoz", "%f"},
                          TReader{kNemoFile, "Nemo Action", "%F"}}) {
      std::string content = ReadFile(FData / r.file);
      auto exec = DesktopValue(content, r.group, "Exec");
      ASSERT_TRUE(exec.has_value()) << content;
      auto args = ExecArguments(*exec);
      ASSERT_TRUE(args.has_value()) << *exec;
      EXPECT_EQ(*args, (std::vector<std::string>{path, r.fieldCode}));
      EXPECT_EQ(exec->substr(exec->size() - 3), " " + r.fieldCode);  // never quoted
    }
  }
}

// The script's single quoting holds any path: run it and see what the program receives.
// Nautilus runs it in the folder on view with the selected names relative to it, so it
// passes an absolute path, which no name can turn into an option.
TEST_F(ShellVerbTest, ScriptPassesTheFolderToTheProgramAsAnAbsolutePath) {
  fs::path odd = FTemp / "it's \"odd\" $HOME `id` \\ % = \n\t\xff";
  fs::create_directories(odd);
  fs::path program = odd / "trellan";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$#\" \"$@\"\n";
  chmod(program.c_str(), 0755);
  MakeFolders({kNautilusFolder});
  RegisterFolderVerb(FData.string(), program.string());

  const fs::path onView = FTemp / "on view";
  struct TCase {
    std::vector<std::string> names;  // what Nautilus passes
    std::string cwd;
    std::string received;
  };
  const TCase cases[] = {
      {{"-stylesheet=evil.qss"}, onView.string(), onView.string() + "/-stylesheet=evil.qss"},
      {{"-reverse"}, onView.string(), onView.string() + "/-reverse"},
      {{"--", "x"}, onView.string(), onView.string() + "/--"},
      {{"my folder/it's"}, onView.string(), onView.string() + "/my folder/it's"},
      {{"/home/ann/my folder/it's"}, onView.string(), "/home/ann/my folder/it's"},
      {{"-r"}, "/", "/-r"},
      {{}, onView.string(), onView.string() + "/"},  // nothing selected: the folder on view
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    fs::create_directories(c.cwd);
    std::vector<std::string> argv = {(FData / kNautilusFile).string()};
    argv.insert(argv.end(), c.names.begin(), c.names.end());
    auto [status, output] = RunProgram(argv, c.cwd);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, program.string() + '\0' + "1" + '\0' + c.received + '\0');
  }
}

// Every path a desktop entry can hold is written; where a format cannot hold the path,
// the entry of an earlier start is removed rather than left naming another program.
TEST_F(ShellVerbTest, PathsTheFormatCannotHoldRemoveTheEarlierEntry) {
  struct TCase {
    std::string path;
    bool dolphin, nemo;
  };
  const TCase cases[] = {
      {"/opt/100%/trellan", true, false},  // Nemo has no escape for "%"
      {"/opt/%f %F %%/trellan", true, false},
      {"/opt/a=b/trellan", true, true},
      {"/opt/line\nbreak/trellan", true, true},
      {"/opt/tab\t/trellan", true, true},
      {"/opt/cr\r/trellan", true, true},
      {"/opt/c1\xc2\x85/trellan", true, true},
      {"/opt/caf\xc3\xa9 \xe2\x82\xac \xf4\x8f\xbf\xbf/trellan", true, true},
      {"/opt/bell\x07/trellan", false, false},  // no escape for other control characters
      {"/opt/escape\x1b/trellan", false, false},
      {"/opt/del\x7f/trellan", false, false},
      {"/opt/latin1\xff/trellan", false, false},
      {"/opt/overlong\xc0\xaf/trellan", false, false},
      {"/opt/overlong\xe0\x80\xaf/trellan", false, false},
      {"/opt/surrogate\xed\xa0\x80/trellan", false, false},
      {"/opt/too-high\xf4\x90\x80\x80/trellan", false, false},
      {"/opt/truncated\xc3", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::path data = FTemp / "stale";
    fs::remove_all(data);
    for (const auto& f : kFormats) fs::create_directories(data / f.folder);
    RegisterFolderVerb(data.string(), kProgram);  // an earlier start
    EXPECT_NO_THROW(RegisterFolderVerb(data.string(), c.path));
    EXPECT_EQ(fs::exists(data / kDolphinFile), c.dolphin);
    EXPECT_EQ(fs::exists(data / kNemoFile), c.nemo);
    EXPECT_NE(ReadFile(data / kNautilusFile), kNautilusContent);
    for (const auto& f : kFormats) {
      EXPECT_NE(ReadFile(data / f.file), f.content) << "stale " << f.file;
      EXPECT_LE(std::distance(fs::directory_iterator(data / f.folder), fs::directory_iterator()),
                1);
    }
  }
}

// What the file managers' own readers make of the entries: GLib's key-file reader, the
// field code put in as each file manager does, GLib's shell parser. The program and the
// folder must arrive as exactly two arguments, whatever they hold.
TEST_F(ShellVerbTest, EntriesGiveTheProgramAndTheFolderAsTwoArgumentsToGLibsReaders) {
  const std::string odd[] = {
      "/opt/my apps/trellan",
      "/tmp/it's \"quoted\"/$HOME/`id`/back\\slash/trellan\\",
      "/tmp/\\\\\\\"/\\$\\`/trellan",
      "/tmp/;#[]~&|<>()*?!/trellan",
      "/tmp/100% = %f %F %% %u/trellan",
      "/tmp/tab\there/line\nbreak/cr\r/trellan",
      "/opt/\xc3\x9cnicode \xf0\x9f\x93\x81/trellan",
  };
  const std::string folders[] = {"/home/ann/plain", "/home/ann/my folder/ with  blanks "};
  MakeFolders({kDolphinFolder, kNemoFolder});
  struct TReader {
    std::string file, format;
  };
  for (const auto& program : odd) {
    RegisterFolderVerb(FData.string(), program);
    for (const auto& r : {TReader{kDolphinFile, "dolphin"}, TReader{kNemoFile, "nemo"}}) {
      if (r.format == "nemo" && program.find('%') != std::string::npos) {
        EXPECT_FALSE(fs::exists(FData / r.file));
        continue;
      }
      for (const auto& folder : {folders[0], folders[1], program}) {
        SCOPED_TRACE(r.format + ": " + program + " on " + folder);
        auto [status, output] =
            RunProgram({VERB_EXEC_READER, (FData / r.file).string(), r.format, folder});
        ASSERT_EQ(status, 0) << output << "\n" << ReadFile(FData / r.file);
        EXPECT_EQ(output, program + '\0' + folder + '\0');
      }
    }
  }
}

// A strict desktop-entry parser finds nothing wrong in the Dolphin entry, except that it
// knows the keys of a service menu only for applications.
TEST_F(ShellVerbTest, DolphinEntryPassesAStrictDesktopEntryParser) {
  const std::string programs[] = {
      kProgram,
      "/tmp/it's \"quoted\"/$HOME/`id`/back\\slash/trellan",
      "/tmp/100% = %f/tab\there/line\nbreak/cr\r/trellan",
      "/opt/\xc3\x9cnicode \xf0\x9f\x93\x81/trellan",
  };
  MakeFolders({kDolphinFolder});
  for (const auto& program : programs) {
    SCOPED_TRACE(program);
    RegisterFolderVerb(FData.string(), program);
    auto [status, output] =
        RunProgram({"/usr/bin/desktop-file-validate", (FData / kDolphinFile).string()});
    std::istringstream lines(output);
    std::string line, complaints;
    while (std::getline(lines, line)) {
      if (line.find("but the type is \"Service\" while this key is only valid for type "
                    "\"Application\"") == std::string::npos) {
        complaints += line + "\n";
      }
    }
    EXPECT_EQ(complaints, "") << ReadFile(FData / kDolphinFile);
    EXPECT_NE(status, 127) << "desktop-file-validate is missing";
  }
}

// The entry point finds the data folder in the environment and names this very program.
TEST_F(ShellVerbTest, EntryPointUsesTheEnvironmentAndTheRunningProgram) {
  struct TSaved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<TSaved> saved;
  for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  const fs::path cwd = fs::current_path();
  fs::current_path(FTemp);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path home = FTemp / "home";
  const fs::path homeData = home / ".local/share";
  struct TCase {
    std::optional<std::string> home, xdg;
    std::optional<fs::path> expected;  // where the script lands; none: nowhere
  };
  const TCase cases[] = {
      {home.string(), std::nullopt, homeData},
      {home.string(), "", homeData},
      {home.string(), "relative/data", homeData},
      {home.string(), FData.string(), FData},
      // Relative folders would be taken from wherever the program was started (here: a
      // relative HOME would land in homeData).
      {"home", "relative/data", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  const fs::path relativeData = FTemp / "relative/data";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.xdg.value_or("(unset)"));
    for (const auto& dir : {FData, homeData, relativeData}) {
      fs::remove_all(dir);
      fs::create_directories(dir / kNautilusFolder);
    }
    c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    RegisterFolderVerb();
    for (const auto& dir : {FData, homeData, relativeData}) {
      bool here = c.expected && *c.expected == dir;
      EXPECT_EQ(fs::exists(dir / kNautilusFile), here) << dir;
      if (here) {
        EXPECT_EQ(ReadFile(dir / kNautilusFile), NautilusContent("'" + self + "'"));
      }
    }
  }

  fs::current_path(cwd);
  for (const auto& s : saved) {
    s.value ? setenv(s.name.c_str(), s.value->c_str(), 1) : unsetenv(s.name.c_str());
  }
}

}  // namespace
