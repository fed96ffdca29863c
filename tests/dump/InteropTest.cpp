// trellan-report's dumps against the programs that write and read the same format: ncdu
// and gdu, run as programs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/TempFolder.h"
#include "../scan/ScanFixtures.h"

namespace {

const std::string kReport = TRELLAN_REPORT;

// As root, the programs that scan run as nobody, so that the locked folder is unreadable
// to them too.
std::string AsUser() {
  return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

TRun Shell(const std::string& command) {
  return RunShell("LC_ALL=C.UTF-8 " + command + " 2>/dev/null");
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The numbers of a report's summary: bytes, files, directories.
std::vector<long long> SummaryNumbers(const std::string& report) {
  std::string first = report.substr(0, report.find('\n'));
  first = first.substr(first.find(" ... contains "));
  std::vector<long long> numbers;
  std::string digits;
  for (const char c : first + " ") {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != ',' && !digits.empty()) {
      numbers.push_back(std::stoll(digits));
      digits.clear();
    }
  }
  return numbers;
}

// A tree with what dumps must carry: two names of one file, an unreadable folder, a FIFO,
// a symbolic link, names with quotes, backslashes, control bytes, UTF-8 and bytes that
// are not UTF-8. The two names of the file share a folder: gdu reads a folder's entries
// in order but folders in parallel, so which name it counts is only fixed within one.
class DumpInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"ncdu", "gdu"}) {
      if (Shell(std::string("command -v ") + program).status == 0) continue;
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
        FAIL() << program << " is missing";
      GTEST_SKIP() << program << " is not installed";
    }
    chmod(FTemp.Path().c_str(), 0755);
    FTemp.Dir("tree");
    FTemp.Dir("tree/sub");
    FTemp.Dir("tree/sub/deep");
    FTemp.Dir("tree/locked");
    FTemp.File("tree/locked/hidden", 100);
    FTemp.File("tree/a.txt", 5);
    FTemp.File("tree/sub/b.bin", 5000);
    FTemp.File("tree/sub/deep/c", 7);
    ASSERT_EQ(linkat(FTemp.Fd(), "tree/sub/b.bin", FTemp.Fd(), "tree/sub/second", 0), 0);
    FTemp.Link("a.txt", "tree/link");
    FTemp.Fifo("tree/fifo");
    FTemp.File("tree/odd\xff\tname\"\\", 1);
    FTemp.File("tree/\xc3\xa9t\xc3\xa9", 2);
    chmod((Tree() + "locked").c_str(), 0);
  }
  std::string Tree() const { return FTemp.Path() + "tree/"; }
  std::string File(const std::string& name) const { return FTemp.Path() + name; }
  std::string Scan(const std::string& options) const {
    const TRun run = Shell(AsUser() + kReport + " " + options + " " + Tree());
    EXPECT_EQ(run.status, 0);
    return run.out;
  }
  std::string Import(const std::string& options, const std::string& dump) const {
    const TRun run = Shell(kReport + " " + options + " --import " + dump);
    EXPECT_EQ(run.status, 0) << dump;
    return run.out;
  }

  TTempFolder FTemp;
};

TEST_F(DumpInterop, OurExportReadByNcduGivesTheSameTree) {
  ASSERT_EQ(Shell(AsUser() + kReport + " --export - " + Tree() + " > " + File("ours.json")).status,
            0);
  ASSERT_EQ(
      Shell("ncdu --ignore-config -f " + File("ours.json") + " -o " + File("again.json")).status,
      0);
  for (const char* display : {"nominal", "allocated", "slack"}) {
    SCOPED_TRACE(display);
    const std::string options = std::string("-u bytes -d ") + display;
    EXPECT_EQ(Import(options, File("again.json")), Scan(options));
  }
}

TEST_F(DumpInterop, OurExportReadByGduGivesTheSameTotalsAndNames) {
  ASSERT_EQ(Shell(AsUser() + kReport + " --export - " + Tree() + " > " + File("ours.json")).status,
            0);
  const std::vector<long long> nominal = SummaryNumbers(Scan("-d nominal"));
  const std::vector<long long> allocated = SummaryNumbers(Scan("-d allocated"));
  ASSERT_EQ(nominal.size(), 3u);
  ASSERT_EQ(allocated.size(), 3u);
  // gdu counts 4096 bytes of its own for every folder of a dump it reads.
  const long long folders = nominal[2] + 1;
  const TRun apparent = Shell("gdu -f " + File("ours.json") + " -n -s -a --no-prefix");
  const TRun disk = Shell("gdu -f " + File("ours.json") + " -n -s --no-prefix");
  EXPECT_EQ(std::stoll(apparent.out), nominal[0] + 4096 * folders) << apparent.out;
  EXPECT_EQ(std::stoll(disk.out), allocated[0] + 4096 * folders) << disk.out;

  // Its listing of the top folder: a flag column, the size, the name ("/name": a folder).
  std::vector<std::string> names;
  std::istringstream listing(Shell("gdu -f " + File("ours.json") + " -n -a --no-prefix").out);
  for (std::string line; std::getline(listing, line);) {
    const std::size_t number = line.find_first_of("0123456789");
    names.push_back(line.substr(line.find(' ', number) + 1));
  }
  std::sort(names.begin(), names.end());
  // gdu shows a byte that is not UTF-8 as U+FFFD.
  EXPECT_EQ(names, (std::vector<std::string>{"/locked", "/sub", "a.txt", "fifo", "link",
                                             "odd\xef\xbf\xbd\tname\"\\", "\xc3\xa9t\xc3\xa9"}));
}

TEST_F(DumpInterop, NcduAndGduDumpsGiveTheReportOfOurScan) {
  ASSERT_EQ(
      Shell(AsUser() + "ncdu --ignore-config -o - " + Tree() + " > " + File("ncdu.json")).status,
      0);
  ASSERT_EQ(Shell(AsUser() + "gdu -o - " + Tree() + " > " + File("gdu.json")).status, 0);
  // Their disk usage is their own (blocks), so nominal sizes and counts are compared; lines
  // of equal value may come in another order.
  const std::string ours = Scan("-d nominal -u bytes");
  EXPECT_EQ(SortedLines(Import("-d nominal -u bytes", File("ncdu.json"))), SortedLines(ours));
  EXPECT_EQ(SortedLines(Import("-d nominal -u bytes", File("gdu.json"))),
            SortedLines(Replaced(ours, "\\xff", "\xef\xbf\xbd")));
}

TEST_F(DumpInterop, OurExportImportedGivesOurReportExactly) {
  for (const char* options : {"-d nominal -u bytes", "-d allocated -u KB", "-d slack -u MB"}) {
    SCOPED_TRACE(options);
    const TRun piped = Shell(AsUser() + kReport + " --export - " + Tree() + " | " + kReport + " " +
                             options + " --import -");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, Scan(options));
  }
}

// Entries left out by a pattern or a cache tag: listed at 0 in our scan, in our export read
// back, and in ncdu's dump of the same exclusion.
TEST_F(DumpInterop, LeftOutEntriesTravelAsNcduWritesThem) {
  FTemp.Dir("tree/cache");
  FTemp.File("tree/cache/big", 9000);
  std::ofstream(Tree() + "cache/CACHEDIR.TAG") << "Signature: 8a477f597d28d172789f06886806bc55\n";
  const std::string exclude = "--exclude '*.txt' --exclude-caches ";
  const std::string options = "-d nominal -u bytes";
  const std::string ours = Scan(exclude + options);
  EXPECT_NE(ours.find("\n0   a.txt\n"), std::string::npos) << ours;
  EXPECT_NE(ours.find("\n0   /cache\n"), std::string::npos) << ours;
  ASSERT_EQ(
      Shell(AsUser() + kReport + " --export - " + exclude + Tree() + " > " + File("ours.json"))
          .status,
      0);
  std::stringstream dump;
  dump << std::ifstream(File("ours.json")).rdbuf();
  EXPECT_NE(
      dump.str().find("{\"name\":\"a.txt\",\"asize\":0,\"dsize\":0,\"excluded\":\"pattern\"}"),
      std::string::npos);
  EXPECT_NE(dump.str().find("[{\"name\":\"cache\",\"excluded\":\"pattern\"}]"), std::string::npos);
  EXPECT_EQ(Import(options, File("ours.json")), ours);
  ASSERT_EQ(
      Shell(AsUser() + "ncdu --ignore-config -o - " + exclude + Tree() + " > " + File("ncdu.json"))
          .status,
      0);
  EXPECT_EQ(SortedLines(Import(options, File("ncdu.json"))), SortedLines(ours));
}

// The sizes of the file `name` in a dump: "asize dsize", each 0 when left out, as ncdu
// leaves out a size of 0.
std::string SizesIn(const std::string& dump, const std::string& name) {
  const std::size_t at = dump.find("{\"name\":\"" + name + "\"");
  if (at == std::string::npos) return "missing";
  const std::string entry = dump.substr(at, dump.find('}', at) - at);
  const auto field = [&](const std::string& key) {
    const std::size_t k = entry.find("\"" + key + "\":");
    return k == std::string::npos ? std::string("0")
                                  : std::to_string(std::stoll(entry.substr(k + key.size() + 3)));
  };
  return field("asize") + " " + field("dsize");
}

// Files that hold fewer blocks than their size, or more: what our export says of each is
// what ncdu reads of it, and what its own scan says, but for the space reserved past the
// end, which counts the size rounded to clusters; our import reads it back as scanned.
TEST(ReportDump, ExportedDiskUsageIsWhatNcduReadsAndMeasures) {
  if (Shell("command -v ncdu && command -v fallocate").status != 0) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
      FAIL() << "ncdu or fallocate is missing";
    GTEST_SKIP() << "ncdu or fallocate is not installed";
  }
  TTempFolder temp;
  temp.Dir("tree");
  const std::string tree = temp.Path() + "tree/";
  const struct {
    const char* name;
    const char* make;  // in the tree
    bool asNcdu;       // its disk usage is ncdu's own too
  } cases[] = {
      {"sparse.img", "truncate -s 1G sparse.img", true},
      {"both-ends",
       "head -c 8192 /dev/urandom > both-ends && truncate -s 1M both-ends && "
       "head -c 8192 /dev/urandom | dd of=both-ends bs=8192 seek=127 conv=notrunc",
       true},
      {"reserved", "head -c 5000 /dev/urandom > reserved && fallocate --keep-size -l 1M reserved",
       false},
      {"empty", ": > empty", true},
      {"one", "head -c 1 /dev/urandom > one", true},
      {"five-thousand", "head -c 5000 /dev/urandom > five-thousand", true},
      {"hundred-k", "head -c 100000 /dev/urandom > hundred-k", true},
  };
  for (const auto& c : cases) ASSERT_EQ(Shell("cd " + tree + " && " + c.make).status, 0) << c.make;
  ASSERT_EQ(Shell(kReport + " --export " + temp.Path() + "ours.json" + " " + tree).status, 0);
  ASSERT_EQ(Shell("ncdu --ignore-config -f " + temp.Path() + "ours.json" + " -o " + temp.Path() +
                  "again.json")
                .status,
            0);
  ASSERT_EQ(Shell("ncdu --ignore-config -o " + temp.Path() + "ncdu.json" + " " + tree).status, 0);
  const auto text = [&](const std::string& name) {
    std::ifstream in(temp.Path() + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string ours = text("ours.json"), again = text("again.json"), own = text("ncdu.json");
  // Our scan's sizes of each line, from the report.
  std::map<std::string, std::string> nominal, allocated;
  for (const auto& [display, into] : {std::pair{"nominal", &nominal}, {"allocated", &allocated}}) {
    std::istringstream lines(Shell(kReport + " -u bytes -d " + display + " " + tree).out);
    std::string line;
    std::getline(lines, line);  // the summary
    while (std::getline(lines, line))
      (*into)[line.substr(line.find("   ") + 3)] = line.substr(0, line.find(' '));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scanned = nominal[c.name] + " " + allocated[c.name];
    EXPECT_EQ(SizesIn(ours, c.name), scanned);
    EXPECT_EQ(SizesIn(again, c.name), scanned);
    const std::string measured = SizesIn(own, c.name);
    if (c.asNcdu) {
      EXPECT_EQ(measured, scanned);
    } else {
      EXPECT_LT(std::stoll(allocated[c.name]), std::stoll(measured.substr(measured.find(' '))))
          << measured;
    }
  }
  EXPECT_EQ(allocated["sparse.img"], "0");
  // And imported, the dump gives our scan's report: no slack below 0 anywhere.
  for (const char* display : {"nominal", "allocated", "slack"}) {
    SCOPED_TRACE(display);
    const std::string options = std::string(" -u bytes -d ") + display + " ";
    EXPECT_EQ(Shell(kReport + options + "--import " + temp.Path() + "ours.json").out,
              Shell(kReport + options + tree).out);
  }
}

// ncdu and gdu leave out the dsize of a file with no blocks (a sparse one, an empty one) and
// read it as none: so does the import, whichever of them wrote the dump.
TEST_F(DumpInterop, FilesWithoutBlocksHaveNothingOnDiskAsNcduAndGduReadThem) {
  FTemp.Dir("holes");
  FTemp.Sparse("holes/vm.img", off_t{1} << 30);
  FTemp.File("holes/empty");
  { std::ofstream(File("holes/small")) << "abc"; }
  const std::string holes = File("holes");
  std::vector<std::string> expected;
  long long total = 0;
  for (const char* name : {"vm.img", "empty", "small"}) {
    struct stat st {};
    ASSERT_EQ(stat((holes + "/" + name).c_str(), &st), 0);
    total += st.st_blocks * 512;
    expected.push_back(std::to_string(st.st_blocks * 512) + "   " + name);
  }
  if (expected[0] != "0   vm.img") GTEST_SKIP() << "this file system has no holes";
  std::sort(expected.begin(), expected.end());
  for (const char* writer : {"ncdu --ignore-config -o", "gdu -o"}) {
    SCOPED_TRACE(writer);
    const std::string dump = File("holes.json");
    ASSERT_EQ(Shell(std::string(writer) + " " + dump + " " + holes).status, 0);
    const std::string report = Import("-d allocated -u bytes", dump);
    EXPECT_EQ(SortedLines(report.substr(report.find('\n') + 1)), expected) << report;
    ASSERT_EQ(SummaryNumbers(report).size(), 3u) << report;
    EXPECT_EQ(SummaryNumbers(report)[0], total);
    // gdu reads the same dump to the same disk usage, and 4096 bytes for the folder.
    const TRun gdu = Shell("gdu -f " + dump + " -n -s --no-prefix");
    EXPECT_EQ(std::stoll(gdu.out), total + 4096) << gdu.out;
  }
}

// What the command line says about dumps it cannot read or write.
TEST(ReportDump, ErrorsNameTheFileAndWhatIsWrong) {
  TTempFolder temp;
  temp.Dir("tree");
  temp.File("tree/f", 3);
  { std::ofstream(temp.Path() + "short.json") << "[1,2,{}]"; }
  const std::string err = temp.Path() + "err";
  struct TCase {
    std::string command;
    std::string err;
  } cases[] = {
      {kReport + " --import short.json",
       "trellan-report: short.json: offset 7: the dump ends before its root folder\n"},
      {"printf '' | " + kReport + " --import -",
       "trellan-report: standard input: offset 0: empty, not a dump\n"},
      {kReport + " --import missing.json",
       "trellan-report: missing.json: No such file or directory\n"},
      {kReport + " --import tree", "trellan-report: tree: Is a directory\n"},
      {kReport + " --export /dev/full tree",
       "trellan-report: /dev/full: No space left on device\n"},
      {kReport + " --export out.json gone", "trellan-report: gone: No such file or directory\n"},
      // A compressed dump cut short: the offset is in the text it holds.
      {"printf '[1,2,{},[{\"name\":\"/r\"}]]' | gzip | head -c 20 | " + kReport + " --import -",
       "trellan-report: standard input: offset 9: truncated: the compressed stream ends early\n"},
      {"printf '[1,2,{},[{\"name\":\"/r\"}' | zstd -q | " + kReport + " --import -",
       "trellan-report: standard input: offset 22: truncated: the dump ends early\n"},
      {kReport + " --import tree/f --import short.json",
       "trellan-report: tree/f: offset 0: not JSON: a NUL byte\n"},
      {kReport + " --compare short.json tree",
       "trellan-report: short.json: offset 7: the dump ends before its root folder\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.command);
    const TRun run = RunShell("cd " + temp.Path() + " && " + c.command + " 2>" + err);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    std::ifstream in(err);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.err);
  }
  // Nothing was made for the export of a folder that is not there.
  EXPECT_NE(access((temp.Path() + "out.json").c_str(), F_OK), 0);
  for (const std::string& wrong : {std::string(" --import short.json tree"),
                                   std::string(" --import short.json --export x.json")}) {
    EXPECT_EQ(RunShell("cd " + temp.Path() + " && " + kReport + wrong + " 2>/dev/null").status, 2)
        << wrong;
  }
}

TEST_F(DumpInterop, CompressedExportsAreReadByNcduAndGduOnceDecompressed) {
  if (Shell("command -v zstd && command -v gzip").status != 0) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
      FAIL() << "zstd or gzip is missing";
    GTEST_SKIP() << "zstd or gzip is not installed";
  }
  const std::string ours = Scan("-d nominal -u bytes");
  const struct {
    std::string exportTo;  // after --export
    std::string decompress;
  } cases[] = {
      {File("tree.json.zst"), "zstd -dc " + File("tree.json.zst")},
      {File("tree.json.gz"), "gzip -dc " + File("tree.json.gz")},
      {"- --compress zst > " + File("piped.zst"), "zstd -dc " + File("piped.zst")},
      {"- --compress gz > " + File("piped.gz"), "gzip -dc " + File("piped.gz")},
  };
  // The exports named here are written by the scan's user.
  for (const char* name : {"tree.json.zst", "tree.json.gz"})
    ASSERT_EQ(Shell("touch " + File(name) + " && chmod 666 " + File(name)).status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exportTo);
    ASSERT_EQ(Shell(AsUser() + kReport + " --export " + c.exportTo + " " + Tree()).status, 0);
    // Told by the bytes: a compressed dump under a plain name is read just the same.
    ASSERT_EQ(
        Shell("cp " + c.exportTo.substr(c.exportTo.rfind(' ') + 1) + " " + File("renamed.json"))
            .status,
        0);
    EXPECT_EQ(Import("-d nominal -u bytes", File("renamed.json")), ours);
    EXPECT_EQ(Shell(c.decompress + " | " + kReport + " -d nominal -u bytes --import -").out, ours);
    EXPECT_EQ(Shell(c.decompress + " | ncdu -f - -o " + File("ncdu-again.json")).status, 0);
    EXPECT_EQ(Import("-d nominal -u bytes", File("ncdu-again.json")), ours);
    EXPECT_EQ(
        Shell(c.decompress + " > " + File("plain.json") + " && gdu -n -p -f " + File("plain.json"))
            .status,
        0);
  }
  // ncdu's own dump through zstd, as a server would send it.
  ASSERT_EQ(Shell(AsUser() + "ncdu --ignore-config -o- " + Tree() + " | zstd -q > " +
                  File("ncdu.json.zst"))
                .status,
            0);
  EXPECT_EQ(SortedLines(Import("-d nominal -u bytes", File("ncdu.json.zst"))), SortedLines(ours));
}

TEST(ReportCompare, AnAddedFileComesFirstAndAGoneFolderLast) {
  TTempFolder temp;
  temp.Dir("tree");
  temp.Dir("tree/cache");
  temp.File("tree/cache/a", 30000);
  temp.File("tree/cache/b", 20000);
  temp.File("tree/kept", 777);
  temp.File("tree/grows", 100);
  const std::string tree = temp.Path() + "tree";
  const std::string old = temp.Path() + "old.json";
  ASSERT_EQ(Shell(kReport + " --export " + old + " " + tree).status, 0);
  temp.File("tree/big", 1048576);
  ASSERT_EQ(Shell("rm -r " + tree + "/cache && head -c 150 /dev/zero >> " + tree + "/grows").status,
            0);
  ASSERT_EQ(Shell(kReport + " --export " + temp.Path() + "new.json.zst " + tree).status, 0);
  for (const std::string& newSide : {tree, "--import " + temp.Path() + "new.json.zst"}) {
    SCOPED_TRACE(newSide);
    const TRun run = Shell(kReport + " -d nominal -u bytes --compare " + old + " " + newSide);
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0].rfind(tree + "/ grew by 998,726 bytes since ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "1048576   big");
    EXPECT_EQ(lines[2], "150   grows");
    EXPECT_EQ(lines[3], "-50000   /cache (gone)");
  }
  // With itself: no lines.
  const TRun same = Shell(kReport + " --compare " + old + " --import " + old);
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out.find('\n'), same.out.size() - 1) << same.out;
  EXPECT_NE(same.out.find(" grew by 0 bytes since "), std::string::npos) << same.out;
}

TEST(ReportMerge, SeveralDumpsAreOneTreeOfTheirSum) {
  TTempFolder temp;
  temp.Dir("web");
  temp.File("web/index", 5000);
  temp.Dir("db");
  temp.File("db/table", 70000);
  temp.File("db/log", 3);
  ASSERT_EQ(Shell(kReport + " --export " + temp.Path() + "web1.json " + temp.Path() + "web").status,
            0);
  ASSERT_EQ(
      Shell(kReport + " --export " + temp.Path() + "db.json.zst " + temp.Path() + "db").status, 0);
  const std::string options = " -d nominal -u bytes --import ";
  const TRun web = Shell(kReport + options + temp.Path() + "web1.json");
  const TRun db = Shell(kReport + options + temp.Path() + "db.json.zst");
  const TRun both = Shell(kReport + options + temp.Path() + "web1.json" + options + temp.Path() +
                          "db.json.zst" + " --import " + temp.Path() + "web1.json");
  ASSERT_EQ(both.status, 0);
  const std::vector<long long> webNumbers = SummaryNumbers(web.out);
  const std::vector<long long> dbNumbers = SummaryNumbers(db.out);
  const std::vector<long long> sum = SummaryNumbers(both.out);
  ASSERT_EQ(sum.size(), 3u) << both.out;
  EXPECT_EQ(sum[0], 2 * webNumbers[0] + dbNumbers[0]);
  EXPECT_EQ(sum[1], 2 * webNumbers[1] + dbNumbers[1]);
  EXPECT_EQ(sum[2], 2 * webNumbers[2] + dbNumbers[2] + 3);
  EXPECT_EQ(both.out.substr(0, both.out.find('\n')).rfind("/ ... contains ", 0), 0u);
  const std::vector<std::string> lines = SortedLines(both.out.substr(both.out.find('\n') + 1));
  EXPECT_EQ(lines, (std::vector<std::string>{"5000   /web1", "5000   /web1 (2)", "70003   /db"}));
}

// In a private mount namespace: a memory file system and a kernel one below the top.
TEST(ReportDump, OtherAndKernelFileSystemsAreMarked) {
  if (RunShell("unshare -m --propagation private true 2>/dev/null").status != 0)
    GTEST_SKIP() << "cannot make a mount namespace here";
  TTempFolder temp;
  temp.Dir("tree");
  temp.Dir("tree/mnt");
  temp.Dir("tree/kern");
  temp.File("tree/top", 3);
  // Each run: the dump of the tree, a line "--", the report of the dump, "--", the report
  // of the scan.
  const auto run = [&](const std::string& options) {
    const std::string script =
        "T=\"$0\"; mount -t tmpfs -o size=4m none \"$T/mnt\" && "
        "mount -t proc proc \"$T/kern\" || exit 77; "
        "head -c 5000 /dev/zero > \"$T/mnt/inside\" && mkdir \"$T/mnt/sub\" || exit 78; "
        "\"$1\" --export - " +
        options +
        " \"$T\" > \"$T/../dump.json\" && "
        "cat \"$T/../dump.json\" && echo -- && \"$1\" -u bytes --import \"$T/../dump.json\" && "
        "echo -- && \"$1\" -u bytes " +
        options + " \"$T\"";
    return RunShell("unshare -m --propagation private sh -c '" + script + "' '" + temp.Path() +
                    "tree' " + kReport + " 2>&1");
  };
  for (const std::string options : {"", "-x"}) {
    SCOPED_TRACE(options);
    const TRun out = run(options);
    if (out.status == 77) GTEST_SKIP() << "may not mount here: " << out.out;
    ASSERT_EQ(out.status, 0) << out.out;
    const std::size_t first = out.out.find("\n--\n");
    const std::size_t second = out.out.find("\n--\n", first + 4);
    ASSERT_NE(second, std::string::npos) << out.out;
    const std::string dump = out.out.substr(0, first);
    EXPECT_EQ(out.out.substr(first + 4, second - first - 3), out.out.substr(second + 4));
    EXPECT_NE(dump.find("[{\"name\":\"kern\",\"dev\":"), std::string::npos) << dump;
    EXPECT_NE(dump.find(",\"excluded\":\"kernfs\"}]"), std::string::npos) << dump;
    if (options.empty()) {
      EXPECT_EQ(dump.find("othfs"), std::string::npos) << dump;
      EXPECT_NE(dump.find("{\"name\":\"inside\",\"asize\":5000,\"dsize\":8192}"), std::string::npos)
          << dump;
    } else {
      EXPECT_NE(dump.find(",\"excluded\":\"othfs\"}]"), std::string::npos) << dump;
      EXPECT_EQ(dump.find("inside"), std::string::npos) << dump;
    }
  }
}

TEST(ReportDump, ARelativeExportFileIsNamedFromWhereTheUserStands) {
  TTempFolder temp;
  temp.Dir("tree");
  temp.File("tree/f", 3);
  const TRun run = RunShell("cd " + temp.Path() + " && " + kReport + " --export out.json tree");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");  // the report is not printed
  EXPECT_EQ(access((temp.Path() + "tree/out.json").c_str(), F_OK), -1);
  const TRun back =
      RunShell("cd " + temp.Path() + " && " + kReport + " -u bytes -d nominal --import out.json");
  EXPECT_EQ(back.out,
            temp.Path() + "tree/ ... contains 3 bytes in 1 files and 0 directories\n" + "3   f\n");
}

}  // namespace
