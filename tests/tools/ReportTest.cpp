/*
 * Checks trellan-report from outside: a test typically builds a tree in a Scratch folder,
 * RunReport starts the program on it and brings back an Outcome, and the test compares exit
 * status, standard output and standard error with literal text or with what du and find say of the
 * same tree. The ReportText tests call the escaping functions directly instead. RunReport keeps
 * its output files in the folder it is given, so a tree to be scanned belongs in a folder below
 * that one, or the report would count them too. Tests take permissions away after the files are
 * made, and Scratch gives them back before it deletes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ReportText.h"

// POSIX leaves this declaration to the program. RunReport reads the list to build the child's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Follows the problem line in each bad command line's expected output. The comparison is byte for
// byte, so a change to the program's usage text has to be repeated here.
const std::string kUsage =
    "Usage: trellan-report [OPTION]... FOLDER\n"
    "  or:  trellan-report [OPTION]... --import FILE [--import FILE]...\n"
    "  or:  trellan-report [OPTION]... --compare OLD FOLDER|--import FILE...\n"
    "Try 'trellan-report --help' for more information.\n";

// What one run left behind. The defaults stand when the program could not be started at all, so a
// failed start cannot pass for a silent success.
struct Outcome {
  // The exit status, or 128 plus the signal's number when a signal ended the run: 139 for signal
  // 11. It stays at -1 when nothing was started.
  int exitCode = -1;
  std::string out;
  // Stays empty when the caller gave a descriptor of its own for standard error; what was written
  // has to be read from that descriptor then.
  std::string err;
};

// Gives the file's bytes unchanged. A file that is missing or cannot be opened reads as empty, the
// same as an empty one.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary folder for one test, removed with everything in it.
class Scratch {
 public:
  // mkdtemp makes the folder for its owner alone, hence the chmod below. A failure ends the whole
  // test program, since no test could go on without its folder.
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR set to an empty string counts as unset; otherwise the folder would be made directly
    // under the root. mkdtemp writes the final name over the X's, so the string has to be a
    // modifiable copy.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/trellan-report-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // Links in the path are resolved, because the report prints the resolved current folder when
    // it is given a relative FOLDER, and the tests compare that with paths built from Root().
    FRoot = fs::canonical(pattern);
    chmod(FRoot.c_str(), 0755);  // reachable by the unprivileged user of the permission test
  }
  // An ordinary user cannot list or empty a folder of mode 0, so the permissions come back before
  // the removal. Errors go to `ignored`, since an exception leaving a destructor would end the
  // program.
  ~Scratch() {
    std::error_code ignored;
    // The iterator hands out a folder before it goes into it, so the chmod in the body comes in
    // time for the step that opens that folder. Links are passed over, as chmod would follow them
    // to a target outside the tree.
    for (auto it = fs::recursive_directory_iterator(FRoot, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
    fs::remove_all(FRoot, ignored);
  }
  const fs::path& Root() const { return FRoot; }

 private:
  fs::path FRoot;
};

// An ordinary file of `size` bytes, every one written.
void MakeFile(const fs::path& path, std::int64_t size) {
  // Real zero bytes are written, not a hole, so the file holds blocks and its allocated size means
  // something. The stream is a temporary that closes at the end of the statement, so the size
  // checked next is final.
  std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(size), '\0');
  // A failed ASSERT returns from this helper only; the test that called it is marked as failed but
  // goes on.
  ASSERT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(size)) << path;
}

// Runs trellan-report with `args`, standard output and error in files (or standard error
// on `stderrFd` when given), in the C.UTF-8 locale. `prefix` goes before the program, for
// example to drop privileges.
Outcome RunReport(const std::vector<std::string>& args, const fs::path& scratch, int stderrFd = -1,
                  const std::vector<std::string>& prefix = {}) {
  // The prefix comes first, so its command is what gets started, and it has to start the program
  // named after it with the remaining words as arguments.
  std::vector<std::string> words = prefix;
  words.push_back(TRELLAN_REPORT);
  words.insert(words.end(), args.begin(), args.end());
  // argv points into the strings of `words`, which must not be changed or destroyed before the
  // spawn. The list ends in a null pointer, as exec requires.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::string> envText;
  // The locale variables of whoever runs the tests are dropped, so LC_ALL below decides alone.
  // LANGUAGE does not match "LANG=" and stays. Everything else, such as PATH and TMPDIR, is passed
  // on.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).substr(0, 3) != "LC_" && std::string_view(*e).substr(0, 5) != "LANG=")
      envText.emplace_back(*e);
  envText.emplace_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  const fs::path outPath = scratch / ".out";
  const fs::path errPath = scratch / ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input lets a run that reads it come to an end instead of waiting on the
  // tester's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A descriptor from the caller takes the place of the file, which is how a test puts a terminal
  // on standard error. It remains the caller's to close.
  if (stderrFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Outcome run;
  // posix_spawnp searches PATH, so prefixes such as "env" and "sh" need no full path. The output
  // files are opened before the prefix runs, so a prefix that gives up privileges still leaves the
  // program able to write to them.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit status is passed on as it is. Death by a signal becomes 128 plus its number, as a
  // shell would report it, so a crash cannot be taken for the program's own status 2.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(outPath);
  if (stderrFd < 0) run.err = ReadFile(errPath);
  // Nothing is left to turn up in a later run's scan. Removing the error file when none was made
  // is no error.
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

// The size of the blocks that files are allocated in, so that expected sizes fit the file system
// the tests happen to run on. f_frsize is the unit statvfs counts blocks in, with f_bsize as the
// stand-by when it is zero. A failed call gives 1, which keeps the divisions by it defined.
std::int64_t ClusterOf(const fs::path& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return 1;
  return info.f_frsize != 0 ? static_cast<std::int64_t>(info.f_frsize)
                            : static_cast<std::int64_t>(info.f_bsize);
}

// Files directly in the folder get a line each, while a sub-folder gets one line with the sum of
// everything below it: /sub is 5000 + 0 + 10 = 5010. The summary counts the nested files and
// folders too: 1536 + 100 + 700 + 5010 = 7,346 bytes. ASCII letters are lowered in the lines, but
// the two-byte letter that begins one name stays as it is.
TEST(Report, PrintsTheSummaryThenTheChartLinesLargestFirst) {
  Scratch scratch;
  const fs::path top = scratch.Root() / "top";
  fs::create_directories(top / "sub" / "inner");
  MakeFile(top / "a.txt", 1536);
  MakeFile(top / "README.TXT", 100);
  MakeFile(top / "\xC3\x84nderung.DOC", 700);
  MakeFile(top / "sub" / "x", 5000);
  MakeFile(top / "sub" / "y", 0);
  MakeFile(top / "sub" / "inner" / "z", 10);

  const Outcome run =
      RunReport({"--display", "nominal", "--units", "bytes", top.string()}, scratch.Root());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");  // standard error is not a terminal: no progress
  EXPECT_EQ(run.out, top.string() +
                         "/ ... contains 7,346 bytes in 6 files and 2 directories\n"
                         "5010   /sub\n"
                         "1536   a.txt\n"
                         "700   \xC3\x84nderung.doc\n"
                         "100   readme.txt\n");

  // A relative FOLDER is read back as the absolute current folder; the "=" form works.
  const Outcome relative = RunReport({"--units=MB", "--display=nominal", "top/sub/inner"},
                                     scratch.Root(), -1, {"env", "-C", scratch.Root().string()});
  EXPECT_EQ(relative.exitCode, 0);
  // 10 bytes are about 0.00001 MB, which three decimals show as 0.000; the summary stays in bytes
  // whatever the unit.
  EXPECT_EQ(relative.out, top.string() +
                              "/sub/inner/ ... contains 10 bytes in 1 files and 0 directories\n"
                              "0.000   z\n");
}

// On clusters of 4,096 bytes, 3c + 5 bytes take four clusters (16.0 KB), 2c take two (8.0), half a
// cluster takes a whole one (4.0) and the empty file takes none (0.0). That is 28,672 bytes
// together. The sizes are written in terms of c, so other clusters work as well.
TEST(Report, DefaultsToAllocatedSizesInKB) {
  Scratch scratch;
  const std::int64_t c = ClusterOf(scratch.Root());
  fs::create_directories(scratch.Root() / "d" / "f");
  MakeFile(scratch.Root() / "d" / "f" / "x", 3 * c + 5);
  MakeFile(scratch.Root() / "d" / "two", 2 * c);
  MakeFile(scratch.Root() / "d" / "half", c / 2);
  MakeFile(scratch.Root() / "d" / "none", 0);
  // Tenths of a KB in whole numbers, rounded to the nearest: 4,096 bytes give (40,960 + 512) /
  // 1,024 = 40 tenths, printed as "4.0". Floating point could round differently from the report.
  const auto kb = [](std::int64_t bytes) {
    // Every value here is a whole number of 512-byte halves, so this is exact.
    const std::int64_t tenths = (bytes * 10 + 512) / 1024;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  };
  // With a cluster of 1, c / 2 is 0, so "half" is an empty file that takes up nothing; hence the
  // condition.
  const std::int64_t total = 4 * c + 2 * c + (c > 1 ? c : 0);
  std::string totalText = std::to_string(total);
  // Commas go in from the right, so the places still to come do not move: "28672" gets one at 2
  // and becomes "28,672". Stopping above 0 keeps a comma from leading a number such as "123456".
  for (int k = static_cast<int>(totalText.size()) - 3; k > 0; k -= 3) totalText.insert(k, ",");
  const Outcome run = RunReport({(scratch.Root() / "d").string()}, scratch.Root());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, (scratch.Root() / "d").string() + "/ ... contains " + totalText +
                         " bytes in 4 files and 1 directories\n" + kb(4 * c) + "   /f\n" +
                         kb(2 * c) + "   two\n" + kb(c > 1 ? c : 0) + "   half\n" + kb(0) +
                         "   none\n")
      << "cluster " << c;
}

// A sparse file holds no block: it counts nothing allocated and wastes nothing, as du
// sees it, beside an ordinary file (8,192 and 3,192 bytes on clusters of 4 KiB).
TEST(Report, ASparseFileCountsTheBlocksItHolds) {
  Scratch scratch;
  const std::int64_t c = ClusterOf(scratch.Root());
  const fs::path top = scratch.Root() / "vm";
  fs::create_directories(top);
  // The file is made empty and then stretched to 1 GiB without writing a byte, so its length and
  // the blocks it holds are far apart. MakeFile would not do, as it writes every byte.
  std::ofstream(top / "disk.img").close();
  ASSERT_EQ(truncate((top / "disk.img").c_str(), std::int64_t{1} << 30), 0);
  MakeFile(top / "notes.txt", 5000);
  // 5,000 bytes rounded up to whole clusters: (5,000 + 4,095) / 4,096 * 4,096 = 8,192 on clusters
  // of 4 KiB.
  const std::int64_t held = (5000 + c - 1) / c * c;
  const auto grouped = [](std::int64_t n) {
    std::string text = std::to_string(n);
    for (int k = static_cast<int>(text.size()) - 3; k > 0; k -= 3) text.insert(k, ",");
    return text;
  };
  // The order of the two lines turns round between the displays: the sparse file is last with 0 in
  // two of them and first with its full length in "nominal". Its slack is 0 and not a negative
  // number, although it holds far less than its length.
  const struct {
    const char* display;
    std::int64_t total;
    std::string lines;
  } cases[] = {
      {"allocated", held, std::to_string(held) + "   notes.txt\n0   disk.img\n"},
      {"slack", held - 5000, std::to_string(held - 5000) + "   notes.txt\n0   disk.img\n"},
      {"nominal", (std::int64_t{1} << 30) + 5000, "1073741824   disk.img\n5000   notes.txt\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.display);
    const Outcome run =
        RunReport({"--units", "bytes", "--display", k.display, top.string()}, scratch.Root());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, top.string() + "/ ... contains " + grouped(k.total) +
                           " bytes in 2 files and 0 directories\n" + k.lines)
        << "cluster " << c;
  }
}

// The seven sizes all differ, so the lines have one possible order however the folder is listed.
// The folder's own name holds a newline as well, which would break the summary line in two if it
// were printed raw.
TEST(Report, EscapesControlBytesInvalidUtf8AndBackslashes) {
  Scratch scratch;
  const fs::path top = scratch.Root() / "odd\nname";
  fs::create_directory(top);
  MakeFile(top / "new\nline", 30);
  MakeFile(top / "\xff", 20);
  MakeFile(top / "back\\slash", 10);
  MakeFile(top / "tab\there", 40);
  MakeFile(top / "del\x7f", 50);
  MakeFile(top / "\xC3\xA9t\xC3\xA9", 60);
  MakeFile(top / "-rf", 70);
  const Outcome run =
      RunReport({"--display", "nominal", "--units", "bytes", "--", top.string()}, scratch.Root());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, scratch.Root().string() +
                         "/odd\\x0aname/ ... contains 280 bytes in 7 files and 0 directories\n"
                         "70   -rf\n"
                         "60   \xC3\xA9t\xC3\xA9\n"
                         "50   del\\x7f\n"
                         "40   tab\\x09here\n"
                         "30   new\\x0aline\n"
                         "20   \\xff\n"
                         "10   back\\\\slash\n");
}

// A byte that does not belong to an accepted character becomes \x and two lower-case hex digits,
// and a backslash is doubled so that it cannot be mistaken for the start of such an escape.
// Malformed sequences are escaped byte by byte, while valid characters beside them stay whole.
TEST(ReportText, EscapesExactlyWhatIsNotPrintableUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The string with a zero byte needs its length given, as the literal alone would end at that
  // byte. Some literals are split because a hex escape takes in every hex digit that follows:
  // "\x85b" would be read as one number.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},
      {"\\", "\\\\"},
      {"\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},                          // two-byte forms
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},  // euro, emoji
      {"\xC0\xAF", "\\xc0\\xaf"},                                        // overlong "/"
      {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},                               // overlong
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                               // a surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                      // past U+10FFFF
      {"\xE2\x82", "\\xe2\\x82"},                                        // cut short
      {"\xC3\xA9\xA9", "\xC3\xA9\\xa9"},                                 // a stray continuation
      // Line breaks for the tools that honour them: NEL, LINE and PARAGRAPH SEPARATOR.
      {"a\xC2\x85"
       "b",
       "a\\xc2\\x85b"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
      // Direction embeddings, overrides and isolates: "txt.exe" posing as "exe.txt".
      {"\xE2\x80\xAEtxt.exe", "\\xe2\\x80\\xaetxt.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
      // Their neighbours are ordinary characters.
      {"\xC2\x84\xC2\x86\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xC2\x84\xC2\x86\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
  };
  // The expected text is printed with a failure because the input may hold bytes that upset a
  // terminal.
  for (const Case& c : cases) EXPECT_EQ(Escaped(c.in), c.out) << c.out;
}

// Names that differ only in control bytes or blanks at their end, which the chart strips
// from its lines, each print as their own line.
TEST(Report, NamesKeepTheirLastControlBytesAndBlanks) {
  // Trailing blanks are written as \x20, which keeps "x", "x " and "x  " apart. A name that really
  // contains a backslash and "x20" has its backslash doubled, so it differs from the escaped blank
  // as well.
  Scratch scratch;
  const fs::path top = scratch.Root() / "top";
  fs::create_directory(top);
  MakeFile(top / "x", 10);
  MakeFile(top / "x ", 20);
  MakeFile(top / "x  ", 30);
  MakeFile(top / "x\\x20", 40);
  MakeFile(top / "w\a", 50);
  MakeFile(top / "w\t \r", 60);
  MakeFile(top / " ", 70);
  // The blank here comes before a control byte and so is not at the end of the name: it is printed
  // as a plain blank, unlike the one in "x ".
  fs::create_directory(top / "D \x1b");
  MakeFile(top / "D \x1b" / "in", 80);
  const Outcome run = RunReport({"-d", "nominal", "-u", "bytes", top.string()}, scratch.Root());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, top.string() +
                         "/ ... contains 360 bytes in 8 files and 1 directories\n"
                         "80   /d \\x1b\n"
                         "70   \\x20\n"
                         "60   w\\x09 \\x0d\n"
                         "50   w\\x07\n"
                         "40   x\\\\x20\n"
                         "30   x\\x20\\x20\n"
                         "20   x\\x20\n"
                         "10   x\n");
}

// Only the run of blanks at the very end is escaped. In "x \x07" the control byte ends that run
// before it starts, so the blank before it stays plain.
TEST(ReportText, ALabelsTrailingBlanksAreEscapedAsItsOtherBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"x", "x"},
      {"x ", "x\\x20"},
      {"  ", "\\x20\\x20"},
      {" x y", " x y"},  // blanks before the end are the name's own
      {"x \x07", "x \\x07"},
      {"x\\ ", "x\\\\\\x20"},
      {"\t ", "\\x09\\x20"},
  };
  for (const auto& [label, printed] : cases) {
    // The text already holds a size and three blanks. For a label of nothing but blanks, a search
    // for the trailing run that went back past the label's start would escape those three as well.
    std::string out = "1   ";
    AppendReportLabel(label, out);
    EXPECT_EQ(out, "1   " + printed);
  }
}

// The path is repeated as it was given, followed by the system's own text for the error. No usage
// follows, as the command line itself was in order, and standard output stays empty.
TEST(Report, MissingFolderOrFileIsAnErrorWithTheSystemsReason) {
  Scratch scratch;
  MakeFile(scratch.Root() / "file", 3);
  const std::string missing = (scratch.Root() / "missing").string();
  const std::string file = (scratch.Root() / "file").string();
  const Outcome gone = RunReport({missing}, scratch.Root());
  EXPECT_EQ(gone.exitCode, 2);
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(gone.err, "trellan-report: " + missing + ": No such file or directory\n");
  const Outcome notFolder = RunReport({file}, scratch.Root());
  EXPECT_EQ(notFolder.exitCode, 2);
  EXPECT_EQ(notFolder.out, "");
  EXPECT_EQ(notFolder.err, "trellan-report: " + file + ": Not a directory\n");
}

// Each row is expected to end with status 2 before anything reaches standard output. `dir` is a
// real folder, so a row that names it fails for its options and not for a missing folder. Standard
// input is /dev/null in these runs, so the rows with "-" could not hang even if they were
// accepted.
TEST(Report, BadCommandLinesSayWhatIsWrongAndPrintTheUsage) {
  Scratch scratch;
  const std::string dir = scratch.Root().string();
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{}, "no FOLDER given"},
      {{"--bogus", dir}, "unrecognized option '--bogus'"},
      {{"-q", dir}, "invalid option -- 'q'"},
      {{"--units", "GB", dir}, "unknown unit 'GB': the units are bytes, KB and MB"},
      {{"-u", "gb", dir}, "unknown unit 'gb': the units are bytes, KB and MB"},
      {{"--units=", dir}, "unknown unit '': the units are bytes, KB and MB"},
      {{"--display", "free", dir},
       "unknown display 'free': the displays are nominal, allocated and slack"},
      {{"--units"}, "option '--units' requires an argument"},
      {{"--display"}, "option '--display' requires an argument"},
      {{dir, dir}, "extra argument '" + dir + "'"},
      {{"--help=x", dir}, "option '--help' doesn't allow an argument"},
      {{"--compress=xz", "--export=-", dir},
       "unknown compression 'xz': the compressions are gz and zst"},
      {{"--compress=gz", dir}, "--compress needs --export"},
      {{"--compare=old.json", "--export=-", dir},
       "--compare and --export cannot be given together"},
      {{"--import=-", "--import=-"}, "standard input can be read only once"},
      {{"--compare=-", "--import=-"}, "standard input can be read only once"},
      {{"--compare=old.json"}, "no FOLDER given"},
      {{"--compare=old.json", "--top=3", dir}, "--top and --compare cannot be given together"},
      {{"--compare=old.json", "--types", dir}, "--types and --compare cannot be given together"},
  };
  for (const auto& c : cases) {
    const Outcome run = RunReport(c.args, scratch.Root());
    // The arguments are printed with each failure, since the rows share this code and the status
    // alone would not tell which one failed.
    EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(run.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "trellan-report: " + c.problem + "\n" + kUsage)
        << testing::PrintToString(c.args);
  }
}

// The bad unit after the help option shows that help is answered as soon as it is met: later
// arguments do not turn it into an error, and no FOLDER is needed.
TEST(Report, HelpAndVersionGoToStandardOutput) {
  Scratch scratch;
  for (const std::string option : {"--help", "-h"}) {
    const Outcome help = RunReport({option, "--units=GB"}, scratch.Root());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    // rfind from position 0 can match only at the very start, so this asks whether the text begins
    // with the usage line without searching the rest.
    EXPECT_EQ(help.out.rfind("Usage: trellan-report [OPTION]... FOLDER\n", 0), 0u) << help.out;
    for (const char* line :
         {"--display=SIZE", "--units=UNIT", "--one-file-system", "--version", "Exit status:"})
      EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }
  for (const std::string option : {"--version", "-v"}) {
    const Outcome version = RunReport({option}, scratch.Root());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.err, "");
    // The version is a string macro that the compiler joins with the literals beside it, so the
    // text expected follows the version the tests are built with.
    EXPECT_EQ(version.out.rfind("trellan-report " TRELLAN_VERSION "\n", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("The Trellan developers"), std::string::npos);
    EXPECT_NE(version.out.find("MIT"), std::string::npos);
  }
}

// The help and the version into a full standard output fail as other failed writes do.
TEST(Report, HelpOrVersionIntoAFullOutputExitsWith2) {
  // The shell in the prefix receives the program as $0 and its arguments as $@, and its
  // redirection replaces the output file RunReport had set up. Writes to /dev/full fail with "No
  // space left on device". exec puts the program in the shell's place, so the status is the
  // program's own.
  Scratch scratch;
  for (const std::string option : {"--help", "--version"}) {
    const Outcome run =
        RunReport({option}, scratch.Root(), -1, {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
    EXPECT_EQ(run.exitCode, 2) << option;
    // A failed write is no mistake in the command line, so the message stands alone without the
    // usage.
    EXPECT_EQ(run.err, "trellan-report: standard output: No space left on device\n") << option;
  }
}

// So do the report of a scan and that of a dump.
TEST(Report, AReportIntoAFullOutputExitsWith2) {
  Scratch scratch;
  const fs::path tree = scratch.Root() / "tree";
  fs::create_directory(tree);
  for (const char* name : {"a", "b", "c"}) MakeFile(tree / name, 100);
  const std::string dump = (scratch.Root() / "tree.json").string();
  // This run has a working output and makes the dump that the second case reads. The dump lies
  // beside the tree, not in it, so it is not scanned. Without ASSERT, a failed export would show
  // up as a confusing import error below.
  ASSERT_EQ(RunReport({"--export", dump, tree.string()}, scratch.Root()).exitCode, 0);
  const std::vector<std::vector<std::string>> cases = {{tree.string()}, {"--import", dump}};
  for (const std::vector<std::string>& args : cases) {
    const Outcome run =
        RunReport(args, scratch.Root(), -1, {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
    EXPECT_EQ(run.exitCode, 2) << args.back();
    EXPECT_EQ(run.err, "trellan-report: standard output: No space left on device\n") << args.back();
  }
}

TEST(Report, OptionsMayFollowTheFolderAndDashesEndThem) {
  Scratch scratch;
  // Given as an absolute path the name starts with a slash and needs no care; given as "-top" it
  // would be read as options unless "--" comes before it.
  const fs::path top = scratch.Root() / "-top";
  fs::create_directories(top);
  MakeFile(top / "f", 5);
  const std::string summary =
      top.string() + "/ ... contains 5 bytes in 1 files and 0 directories\n5   f\n";
  const Outcome after = RunReport({top.string(), "-d", "nominal", "--units=bytes"}, scratch.Root());
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(after.out, summary);
  // The child inherits the current folder, so the test moves its own for one run and moves back
  // before checking anything. Staying there would leave later tests in a folder that is about to
  // be deleted.
  const fs::path here = fs::current_path();
  fs::current_path(scratch.Root());  // the folder as a relative name that begins with a dash
  // The options are written with their values attached, "-dnominal" and "-ubytes", which has to
  // mean the same as the separate forms in the run above.
  const Outcome dashed = RunReport({"-dnominal", "-ubytes", "--", "-top"}, scratch.Root());
  fs::current_path(here);
  EXPECT_EQ(dashed.exitCode, 0) << dashed.err;
  EXPECT_EQ(dashed.out, summary);
}

// The 9,000 bytes of the hidden file appear nowhere: the locked folder counts as a directory, is
// listed with 0 and adds no files. Status 0 says that a partly unreadable tree is not a failure.
TEST(Report, UnreadableSubFolderCountsAsEmptyAndStillSucceeds) {
  Scratch scratch;
  const fs::path top = scratch.Root() / "top";
  fs::create_directories(top / "locked");
  MakeFile(top / "locked" / "hidden", 9000);
  MakeFile(top / "seen", 7);
  // The file inside had to be made first, because an ordinary user could not create it once the
  // folder is locked.
  ASSERT_EQ(chmod((top / "locked").c_str(), 0), 0);
  // Root reads every folder; run the report as nobody then.
  const std::vector<std::string> prefix =
      geteuid() == 0
          ? std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}
          : std::vector<std::string>{};
  const Outcome run =
      RunReport({"--display=nominal", "--units=bytes", top.string()}, scratch.Root(), -1, prefix);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, top.string() +
                         "/ ... contains 7 bytes in 1 files and 1 directories\n"
                         "7   seen\n"
                         "0   /locked\n");
}

// Root reads every folder: permission tests run the report as nobody.
std::vector<std::string> AsNobody() {
  // Permission bits do not stop root, so the run would find nothing unreadable. For an ordinary
  // user the prefix is empty and the program is started directly.
  return geteuid() == 0 ? std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534",
                                                   "--clear-groups"}
                        : std::vector<std::string>{};
}

// The total bytes of the summary line.
std::int64_t SummaryBytes(const std::string& out) {
  // Ten is the length of " contains ", so reading begins at the first digit and ends at the next
  // blank, leaving out the commas: "7,346" gives 7346. A text with no summary gives -1, which no
  // real total can equal.
  const std::size_t at = out.find(" contains ");
  if (at == std::string::npos) return -1;
  std::string digits;
  for (std::size_t k = at + 10; k < out.size() && out[k] != ' '; ++k)
    if (out[k] != ',') digits.push_back(out[k]);
  return std::stoll(digits);
}

// Gives the command's standard output, its last newline included, and drops its exit status. A
// command that cannot be run therefore looks like one that printed nothing. The text goes through
// the shell, so paths in it need quotes.
std::string Shell(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// f has ten names and g two, and with "single" that makes 13 files, but the bytes of each are
// counted once: 100,000 + 5,000 + 123 = 105,123. The test looks at totals alone and not at which
// of several names carries the bytes.
TEST(Report, HardLinksGiveDusNominalTotal) {
  Scratch scratch;
  const fs::path top = scratch.Root() / "top";
  fs::create_directories(top / "a");
  fs::create_directories(top / "b" / "deep");
  MakeFile(top / "a" / "f", 100000);
  for (int i = 0; i < 9; ++i) fs::create_hard_link(top / "a" / "f", top / "b" / std::to_string(i));
  MakeFile(top / "b" / "deep" / "g", 5000);
  fs::create_hard_link(top / "b" / "deep" / "g", top / "g");
  MakeFile(top / "single", 123);
  // du -sb counts each file once and each folder's own size as well.
  struct stat topStat {};
  ASSERT_EQ(lstat(top.c_str(), &topStat), 0);
  // The iterator below does not hand out the starting folder itself, so its size is taken here.
  std::int64_t folders = topStat.st_size;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (e.is_directory()) {
      struct stat st {};
      lstat(e.path().c_str(), &st);
      folders += st.st_size;
    }
  // du prints the number, a tab and the path; stoll stops at the tab.
  const std::int64_t du = std::stoll(Shell("du -sb '" + top.string() + "'"));
  // Several threads can meet names of the same file at the same time, and the total must still
  // count it once.
  for (const char* threads : {"1", "4"}) {
    const Outcome run = RunReport({"-d", "nominal", "-u", "bytes", top.string()}, scratch.Root(),
                                  -1, {"env", std::string("TRELLAN_SEARCH_THREADS=") + threads});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(SummaryBytes(run.out), 105123) << run.out;
    EXPECT_EQ(SummaryBytes(run.out), du - folders) << run.out;
    EXPECT_NE(run.out.find(" in 13 files and 3 directories\n"), std::string::npos) << run.out;
  }
}

// After the report, one line on standard error says how many folders could not be read
// (not opened, or their entries not looked at); the report and the status stay as they are.
TEST(Report, SaysHowManyFoldersCouldNotBeRead) {
  // Two ways of being unreadable. "locked" cannot be opened, so its file stays unknown. "listable"
  // has read but no search permission: the names h and inner can be seen, but not their sizes or
  // contents. Hence 2 files (h and seen), 3 directories and only the 7 bytes of seen.
  Scratch scratch;
  const fs::path top = scratch.Root() / "top";
  fs::create_directories(top / "locked");
  fs::create_directories(top / "listable" / "inner");
  MakeFile(top / "locked" / "hidden", 9000);
  MakeFile(top / "listable" / "h", 300);
  MakeFile(top / "seen", 7);
  ASSERT_EQ(chmod((top / "locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((top / "listable").c_str(), 0444), 0);
  // listable's inner cannot be entered either: three folders.
  const Outcome run =
      RunReport({"-d", "nominal", "-u", "bytes", top.string()}, scratch.Root(), -1, AsNobody());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            top.string() + "/ ... contains 7 bytes in 2 files and 3 directories")
      << run.out;
  EXPECT_EQ(run.err, "trellan-report: 3 folders could not be read\n");
  // With both folders readable again the same command must say nothing, so the line appears only
  // when there is something to report. "listable" needs this for inner as well.
  ASSERT_EQ(chmod((top / "listable").c_str(), 0755), 0);
  ASSERT_EQ(chmod((top / "locked").c_str(), 0755), 0);
  const Outcome readable = RunReport({top.string()}, scratch.Root(), -1, AsNobody());
  EXPECT_EQ(readable.exitCode, 0);
  EXPECT_EQ(readable.err, "");
}

// A folder whose path passes PATH_MAX, named relative to the current folder.
TEST(Report, FolderDeeperThanPathMaxGivesItsTrueTotals) {
  Scratch scratch;
  // The system refuses a path longer than PATH_MAX (4,096 bytes) in one call, so the chain is
  // built one level at a time from the descriptor of the folder above.
  int at = open(scratch.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int deep = -1;
  for (int level = 1; level <= 2100 && at >= 0; ++level) {
    ASSERT_EQ(mkdirat(at, "d", 0755), 0);
    const int next = openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // dup keeps this folder open after the loop closes its own descriptor. 2,050 levels of "/d"
    // are 4,100 bytes, already past the limit before the scratch folder's own path is added.
    if (level == 2050) deep = dup(next);
    // Files start above the scanned folder, at level 2003, and must not be counted there. From
    // level 2050 to 2100 there are 51 files of 10 bytes, 510 in all, and 50 folders below the top
    // one.
    if (level >= 2003) {
      const int file = openat(next, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_EQ(ftruncate(file, 10), 0);
      close(file);
    }
    // One level is let go as the next is taken, since 2,100 descriptors at once would pass the
    // usual limit for a process.
    close(at);
    at = next;
  }
  close(at);
  ASSERT_GE(deep, 0);
  // A descriptor for the way back. The child inherits the deep current folder and is given ".", as
  // that folder's full path is too long to be opened.
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(fchdir(deep), 0);
  const Outcome run = RunReport({"-d", "nominal", "-u", "bytes", "."}, scratch.Root());
  ASSERT_EQ(fchdir(here), 0);
  close(here);
  close(deep);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_GT(run.out.find(" ... contains 510 bytes in 51 files and 50 directories\n"), 4096u)
      << run.out.size();
  // The folder's own file is 10 bytes and its sub-folder holds the other 50, so /d is 500.
  EXPECT_NE(run.out.find("\n500   /d\n10   f\n"), std::string::npos);
}

// -x and --one-file-system list a mount point as an empty folder; without them the
// mount is entered. Runs in a private mount namespace, so the mount ends with the run.
TEST(Report, OneFileSystemListsOtherFileSystemsAsEmpty) {
  // Making a mount namespace takes privileges that many machines do not give, so it is tried first
  // and the test is skipped where it fails.
  if (Shell("unshare -m --propagation private echo ok 2>/dev/null") != "ok\n")
    GTEST_SKIP() << "cannot make a mount namespace here";
  Scratch scratch;
  const fs::path top = scratch.Root() / "top";
  fs::create_directories(top / "mnt");
  MakeFile(top / "here", 300);
  // The shell gets the mount point as $0 and the program with its arguments as $@. It mounts an
  // empty tmpfs, puts 5,000 bytes in it and then becomes the program. Status 77 means that the
  // mounting failed and the report was never started.
  const std::vector<std::string> mounted = {
      "unshare",
      "-m",
      "--propagation",
      "private",
      "sh",
      "-c",
      "mount -t tmpfs none \"$0\" && head -c 5000 /dev/zero > \"$0/inside\" || exit 77; "
      "exec \"$@\"",
      (top / "mnt").string()};
  const std::string all = top.string() +
                          "/ ... contains 5,300 bytes in 2 files and 1 directories\n"
                          "5000   /mnt\n"
                          "300   here\n";
  const std::string one = top.string() +
                          "/ ... contains 300 bytes in 1 files and 1 directories\n"
                          "300   here\n"
                          "0   /mnt\n";
  // Each run gets a namespace and a mount of its own, so one case cannot leave anything to the
  // next, and outside them "mnt" stays an empty folder that Scratch can remove.
  const struct {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {{{}, all}, {{"-x"}, one}, {{"--one-file-system"}, one}};
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    for (const char* a : {"-d", "nominal", "-u", "bytes"}) args.emplace_back(a);
    args.push_back(top.string());
    const Outcome run = RunReport(args, scratch.Root(), -1, mounted);
    // This has to come before the checks: a refused mount says nothing about the report and is not
    // a failure of it.
    if (run.exitCode == 77) GTEST_SKIP() << "may not mount here: " << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << testing::PrintToString(c.options);
    EXPECT_EQ(run.err, "");
  }
}

// Under an address-space limit too small for the tree: a message and status 2, nothing on
// standard output, no core file. (The sanitizers reserve more address space than any
// such limit leaves.)
TEST(Report, OutOfMemoryIsAnErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit leaves the sanitizers no room";
#endif
  // The shell prints the command's path when it is installed and nothing when it is not.
  if (Shell("command -v prlimit").empty()) GTEST_SKIP() << "prlimit is needed";
  Scratch scratch;
  const fs::path empty = scratch.Root() / "empty";
  const fs::path top = scratch.Root() / "top";
  fs::create_directories(empty);
  // Long names make the tree heavy: 20,000 files with about 240 bytes of name each are some 4.8
  // million bytes of names, well over the 2 MiB left to spare below. With the number added they
  // stay under the usual limit of 255 bytes for a name.
  const std::string name(240, 'n');
  for (int d = 0; d < 10; ++d) {
    const fs::path folder = top / std::to_string(d);
    fs::create_directories(folder);
    for (int f = 0; f < 2000; ++f) {
      const int fd =
          open((folder / (name + std::to_string(f))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
  }
  // The thread count goes through the environment and the limit through prlimit, which takes
  // bytes: shifting by 20 turns mebibytes into them.
  const auto limited = [&](long mib, const std::string& threads) {
    return std::vector<std::string>{"env", "TRELLAN_SEARCH_THREADS=" + threads, "prlimit",
                                    "--as=" + std::to_string(mib << 20)};
  };
  // The least limit under which an empty folder is scanned; the tree needs megabytes more.
  long low = 1, high = 1024;
  // Halves the range until it closes on the least limit that works, taking it that more room never
  // makes a run fail. A success keeps mid as a candidate, a failure rules it out. The first mid is
  // 512, and about ten runs are enough.
  while (low < high) {
    const long mid = (low + high) / 2;
    if (RunReport({empty.string()}, scratch.Root(), -1, limited(mid, "1")).exitCode == 0)
      high = mid;
    else
      low = mid + 1;
  }
  // 1024 itself was never tried, so ending there means that no limit worked and the result is of
  // no use.
  ASSERT_LT(low, 1024);
  // The limit was measured with one thread. Other settings may need more room of their own, and
  // must end in the same message and status wherever the memory gives out.
  for (const std::string threads : {"1", "4", "0"}) {
    const Outcome run = RunReport({top.string()}, scratch.Root(), -1, limited(low + 2, threads));
    EXPECT_EQ(run.exitCode, 2) << threads << ": " << run.err;
    EXPECT_EQ(run.out, "") << threads;
    EXPECT_EQ(run.err, "trellan-report: " + top.string() + ": out of memory\n") << threads;
    for (const auto& e : fs::directory_iterator(top))
      EXPECT_EQ(e.path().filename().string().rfind("core", 0), std::string::npos);
  }
  // With room enough, the same tree is scanned.
  EXPECT_EQ(RunReport({top.string()}, scratch.Root(), -1, limited(low + 256, "1")).exitCode, 0);
}

// Reads what the report wrote to a terminal.
std::string Drain(int master) {
  // Takes what is already waiting and does not wait for more, as poll is given no time. It is
  // therefore called once the program has ended, and with the test's own end of the terminal still
  // open, so that the read is not cut off by a hang-up.
  std::string text;
  char buffer[4096];
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(Report, ProgressOnATerminalIsOneEscapedLineClearedAtTheEnd) {
  Scratch scratch;
  const fs::path top = scratch.Root() / "odd\nname";
  fs::create_directories(top / "a");
  // One width that holds the whole line and one that is too narrow for it. The size has to be set
  // when the terminal is opened, before the program starts.
  for (const unsigned short columns : {400, 30}) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const Outcome run = RunReport({top.string()}, scratch.Root(), slave);
    // Read before either end is closed, since closing the terminal could lose what is waiting in
    // it.
    const std::string screen = Drain(master);
    close(slave);
    close(master);
    EXPECT_EQ(run.exitCode, 0);
    // Never a newline; every update starts at the line's start and clears its rest, and
    // the last write clears the line.
    EXPECT_EQ(screen.find('\n'), std::string::npos) << screen;
    ASSERT_GE(screen.size(), 4u);
    // Four bytes: a carriage return to go to the line's start, then the escape sequence that
    // clears from there to the line's end.
    EXPECT_EQ(screen.substr(screen.size() - 4), "\r\x1b[K");
    // The folder's newline appears in its escaped form, so it cannot break the progress line. At
    // 30 columns, 29 characters after the carriage return are kept and the three-byte clearing
    // sequence follows: 1 + 29 + 3 = 33 bytes, the 29 + 4 compared below.
    const std::string first = "\rScanning " + Escaped(top.string()) + "/...\x1b[K";
    if (columns == 400) {
      EXPECT_EQ(screen.substr(0, first.size()), first) << screen;
    } else {
      // Cut to one cell less than the terminal's width, so that it never wraps.
      EXPECT_EQ(screen.substr(0, 29 + 4), first.substr(0, 30) + "\x1b[K") << screen;
    }
  }
}

}  // namespace

namespace {

// The bytes of every folder's own entry below and at `top`, which du counts and a scan
// does not.
std::int64_t FolderBytes(const fs::path& top) {
  // Zeroed, so a top folder that cannot be looked at adds 0 and not a stray value.
  struct stat st {};
  lstat(top.c_str(), &st);
  std::int64_t bytes = st.st_size;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (e.is_directory() && !e.is_symlink() && lstat(e.path().c_str(), &st) == 0)
      bytes += st.st_size;
  return bytes;
}

}  // namespace

TEST(ReportExclude, BadPatternsAndFilesAreCommandLineErrors) {
  Scratch scratch;
  const std::string dir = scratch.Root().string();
  fs::create_directories(scratch.Root() / "folder");
  ASSERT_EQ(mkfifo((scratch.Root() / "fifo").c_str(), 0644), 0);  // no writer: no wait
  std::ofstream(scratch.Root() / "list") << "ok\n\n[[:bad:]]\n";
  // Patterns are printed escaped, so the one lone backslash in the argument shows as two in the
  // message. The unusable files are told apart by kind: missing, a folder, and a fifo.
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"--exclude", "abc\\", dir}, "bad pattern 'abc\\\\': it ends in a lone \\\\"},
      {{"--exclude=", dir}, "bad pattern '': an empty pattern"},
      {{"--exclude", "[[:nope:]]", dir},
       "bad pattern '[[:nope:]]': [:nope:] is not a character class"},
      {{"--exclude-from", dir + "/missing", dir}, dir + "/missing: No such file or directory"},
      {{"--exclude-from", dir + "/folder", dir}, dir + "/folder: Is a directory"},
      {{"--exclude-from", dir + "/fifo", dir}, dir + "/fifo: not a regular file"},
      {{"--exclude-from", dir + "/list", dir},
       dir + "/list: line 3: bad pattern '[[:bad:]]': [:bad:] is not a character class"},
      {{"--exclude"}, "option '--exclude' requires an argument"},
      {{"--exclude", "x", "--import", "-"},
       "--import reads a dump: nothing is scanned to leave out"},
  };
  for (const auto& c : cases) {
    const Outcome run = RunReport(c.args, scratch.Root());
    EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(run.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "trellan-report: " + c.problem + "\n" + kUsage)
        << testing::PrintToString(c.args);
  }
}

// The pattern has to match a whole name: disk.iso and other.iso go, while the folder "iso" and
// b.iso.part stay. That leaves 1,234 + 55 + 300 = 1,589 bytes. A file left out keeps its line,
// with 0 as its size.
TEST(ReportExclude, LeftOutAsDuLeavesThemOutAndListedAtZero) {
  Scratch scratch;
  const fs::path top = scratch.Root() / "top";
  fs::create_directories(top / "iso" / "deep");
  fs::create_directories(top / "keep");
  MakeFile(top / "disk.iso", 700000);
  MakeFile(top / "iso" / "deep" / "other.iso", 5000);
  MakeFile(top / "iso" / "deep" / "notes", 300);
  MakeFile(top / "keep" / "a", 1234);
  MakeFile(top / "keep" / "b.iso.part", 55);
  // The quotes inside the command keep the shell from expanding the pattern before du sees it.
  const std::int64_t du = std::stoll(Shell("du -sb --exclude='*.iso' '" + top.string() + "'"));
  for (const char* threads : {"1", "4"}) {
    const Outcome run =
        RunReport({"-d", "nominal", "-u", "bytes", "--exclude", "*.iso", top.string()},
                  scratch.Root(), -1, {"env", std::string("TRELLAN_SEARCH_THREADS=") + threads});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // du adds the size of every folder's own entry, which the report does not count, so that part
    // is taken off first.
    EXPECT_EQ(SummaryBytes(run.out), du - FolderBytes(top)) << run.out;
    EXPECT_EQ(SummaryBytes(run.out), 1234 + 55 + 300);
    EXPECT_NE(run.out.find("\n0   disk.iso\n"), std::string::npos) << run.out;
  }
}

// Trying to open the locked folder would fail and be reported on standard error. Silence there is
// therefore the proof that it was not tried, and the first run shows that the message does come
// without a pattern.
TEST(ReportExclude, AFolderLeftOutIsNeverOpened) {
  Scratch scratch;
  const fs::path top = scratch.Root() / "top";
  fs::create_directories(top / "locked" / "inside");
  fs::create_directories(top / "open");
  MakeFile(top / "open" / "f", 10);
  MakeFile(top / "locked" / "inside" / "g", 10);
  chmod((top / "locked").c_str(), 0);
  // Without the pattern the locked folder is said; with it, it is not even tried.
  const Outcome plain = RunReport({"-u", "bytes", top.string()}, scratch.Root(), -1, AsNobody());
  EXPECT_EQ(plain.err, "trellan-report: 1 folders could not be read\n");
  // A plain name, a name with a slash before it and a wildcard all have to reach the same folder,
  // which keeps its line with 0.
  for (const char* pattern : {"locked", "/locked", "lo*"}) {
    const Outcome run = RunReport({"-u", "bytes", "--exclude", pattern, top.string()},
                                  scratch.Root(), -1, AsNobody());
    EXPECT_EQ(run.exitCode, 0) << pattern;
    EXPECT_EQ(run.err, "") << pattern;
    EXPECT_NE(run.out.find("\n0   /locked\n"), std::string::npos) << run.out;
  }
}

// --top and --types against what find(1) lists of the same tree.
TEST(ReportTopAndTypes, WhatFindSays) {
  Scratch scratch;
  const fs::path top = scratch.Root() / "top";
  fs::create_directories(top / "a" / "b");
  fs::create_directories(top / "c");
  // The names cover the edges of an extension: upper and lower case together, two dots, a leading
  // dot, a dot at the end and no dot at all. The sizes all differ, so the largest five have one
  // order.
  const std::pair<const char*, std::int64_t> files[] = {
      {"one.ISO", 9000},   {"a/two.iso", 8000}, {"a/b/three.tar.gz", 7000},
      {"c/.hidden", 6000}, {"c/four.txt", 50},  {"a/b/Five.TXT", 40},
      {"plain", 30},       {"c/dot.", 20},      {"a/b/six.gz", 10},
  };
  for (const auto& [path, size] : files) MakeFile(top / path, size);
  // find's largest five, as "size   path".
  const std::string find = Shell("cd '" + top.string() +
                                 "' && find . -type f -printf '%s   %P\\n' | sort -rn | head -5");
  const Outcome run =
      RunReport({"-d", "nominal", "-u", "bytes", "--top", "5", top.string()}, scratch.Root());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The lines are all there is: no summary comes before them. They carry the path below the folder
  // in its own case, one.ISO and not one.iso.
  EXPECT_EQ(run.out, find);
  // The kinds, summed from find's list: extension after the last dot, lowered.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> kinds;  // files, bytes
  // The list is read word by word as a size and a name, which works because none of the names
  // above holds a blank.
  std::istringstream list(Shell("cd '" + top.string() + "' && find . -type f -printf '%s %f\\n'"));
  for (std::int64_t size; list >> size;) {
    std::string name;
    list >> name;
    // The last dot counts, so three.tar.gz is "gz". ".hidden", "dot." and "plain" all come under
    // "(none)": 6,000 + 20 + 30 = 6,050 bytes in 3 files.
    const std::size_t dot = name.rfind('.');
    std::string kind = dot == std::string::npos || dot == 0 || dot + 1 == name.size()
                           ? "(none)"
                           : name.substr(dot + 1);
    // tolower is undefined for a negative value other than EOF, and a plain char can be negative;
    // hence the cast.
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ++kinds[kind].first;
    kinds[kind].second += size;
  }
  std::vector<std::string> expected;
  for (const auto& [kind, sums] : kinds)
    expected.push_back(std::to_string(sums.second) + "   " + std::to_string(sums.first) + "   " +
                       kind);
  // stoll reads the bytes at the head of each line and stops at the blank after them. The four
  // totals differ (17000, 7010, 6050 and 90), so no rule for ties is needed.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return std::stoll(a) > std::stoll(b);
  });
  std::string text;
  for (const std::string& line : expected) text += line + "\n";
  const Outcome types =
      RunReport({"-d", "nominal", "-u", "bytes", "--types", top.string()}, scratch.Root());
  EXPECT_EQ(types.exitCode, 0) << types.err;
  EXPECT_EQ(types.out, text);
  // A fixed value beside the computed one: 9,000 + 8,000 bytes in two files whose extensions
  // differ only in case. It would catch an empty list from find that happened to match an empty
  // report.
  EXPECT_EQ(types.out.substr(0, types.out.find('\n')), "17000   2   iso");
}

TEST(ReportTopAndTypes, BadCountsAndCombinations) {
  Scratch scratch;
  const std::string dir = scratch.Root().string();
  // "-3" after --top is taken as its value and refused as a count, not read as an option of its
  // own. Trailing letters and numbers past the range get the same message, with the text quoted as
  // it was given.
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"--top", "0", dir}, "bad count '0' for --top: a whole number from 1 to 999999999"},
      {{"--top", "-3", dir}, "bad count '-3' for --top: a whole number from 1 to 999999999"},
      {{"--top=5x", dir}, "bad count '5x' for --top: a whole number from 1 to 999999999"},
      {{"--top", "99999999999", dir},
       "bad count '99999999999' for --top: a whole number from 1 to 999999999"},
      {{"--top", "3", "--types", dir}, "--top and --types cannot be given together"},
      {{"--types", "--export", "-", dir}, "--types and --export cannot be given together"},
  };
  for (const auto& c : cases) {
    const Outcome run = RunReport(c.args, scratch.Root());
    EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "trellan-report: " + c.problem + "\n" + kUsage)
        << testing::PrintToString(c.args);
  }
}
