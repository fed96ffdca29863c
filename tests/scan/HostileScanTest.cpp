// Folders that fight back: no permission, entries that vanish, links and mounts that loop,
// depth past any stack or descriptor limit, odd names, huge sparse files, FIFOs.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FileInfo.h"
#include "ReadAhead.h"
#include "ScanFixtures.h"
#include "TempFolder.h"

namespace {

bool CanRun(const char* program) {
  return RunShell(std::string("command -v ") + program + " >/dev/null 2>&1").status == 0;
}

// "nominal allocated slack files dirs" as scan_probe prints it.
std::string FirstLine(const std::string& out) {
  return out.substr(0, out.find('\n'));
}

class HostileScan : public ::testing::Test {
 protected:
  TSize Scan(TDirectoryList& root, TFileSystem* fs = nullptr, TSize cluster = 4096) {
    root.ResetPath(FTemp.Path());
    const bool stop = false;
    if (fs)
      ScanDirectory(root, stop, cluster, nullptr, *fs);
    else
      ScanDirectory(root, stop, cluster, nullptr, *NewDefaultFileSystem());
    CheckTree(root);
    return root.NominalTotal();
  }
  TTempFolder FTemp;
};

// As root, permissions stop nobody: the scan runs in a child with privileges dropped.
TEST_F(HostileScan, FoldersWithoutPermission) {
  FTemp.Dir("ok");
  FTemp.File("ok/f", 100);
  FTemp.Dir("locked");
  FTemp.File("locked/g", 200);
  FTemp.Dir("listable");  // entries can be read, but not looked at nor entered
  FTemp.File("listable/h", 300);
  FTemp.Dir("listable/inner");
  FTemp.File("listable/inner/i", 400);
  ASSERT_EQ(fchmodat(FTemp.Fd(), "locked", 0, 0), 0);
  ASSERT_EQ(fchmodat(FTemp.Fd(), "listable", 0444, 0), 0);
  ASSERT_EQ(fchmod(FTemp.Fd(), 0755), 0);
  std::string command = std::string(SCAN_PROBE) + " --cluster 1 --lines " + FTemp.Path() + " 2>&1";
  TTempFolder bin;  // the probe, where the unprivileged user can reach it
  if (geteuid() == 0) {
    if (!CanRun("setpriv")) GTEST_SKIP() << "setpriv is needed to drop privileges";
    ASSERT_EQ(fchmod(bin.Fd(), 0755), 0);
    ASSERT_EQ(RunShell("cp " SCAN_PROBE " " + bin.Path() + "probe").status, 0);
    command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + bin.Path() +
              "probe --cluster 1 --lines " + FTemp.Path() + " 2>&1";
  }
  const TRun run = RunShell(command);
  ASSERT_EQ(run.status, 0) << run.out;
  // ok/f counts; locked counts as an empty folder; listable's entries keep what the
  // listing says (a file h, a folder inner) with size 0, and inner cannot be entered.
  EXPECT_EQ(FirstLine(run.out), "100 100 0 2 4") << run.out;
  EXPECT_NE(run.out.find("\n0 0\t/locked\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n0 0\t/listable\n"), std::string::npos) << run.out;
}

// Entries gone between the listing and their stat, files and folders, really and by
// injection: skipped files, folders counted empty; the scan goes on.
TEST_F(HostileScan, EntriesThatVanish) {
  FTemp.File("stays", 10);
  FTemp.File("injected", 20);
  FTemp.File("unlinked", 30);
  FTemp.Dir("gone-folder");
  FTemp.File("gone-folder/x", 40);
  FTemp.Dir("kept");
  FTemp.File("kept/y", 50);
  const int top = FTemp.Fd();
  TLocalFileSystemOptions options;
  options.Fault = [top](TFileOp op, std::string_view name) {
    if (op == TFileOp::Stat && name == "injected") return ENOENT;
    if (op == TFileOp::Stat && name == "unlinked") unlinkat(top, "unlinked", 0);
    if (op == TFileOp::Open && name == "gone-folder") {
      unlinkat(top, "gone-folder/x", 0);
      unlinkat(top, "gone-folder", AT_REMOVEDIR);
    }
    return 0;
  };
  auto fs = NewLocalFileSystem(options);
  TDirectoryList root(nullptr, ".");
  EXPECT_EQ(Scan(root, fs.get(), 1), 60);
  EXPECT_EQ(root.FileCount(), 2);
  EXPECT_EQ(root.DirCount(), 2);
  EXPECT_EQ(Line(root, "injected"), nullptr);
  EXPECT_EQ(Line(root, "unlinked"), nullptr);
  ASSERT_NE(SubFolder(root, "gone-folder"), nullptr);
  EXPECT_EQ(LinesOf(*SubFolder(root, "gone-folder")), (std::vector<std::string>{".."}));
}

// Links are entries of their own size; none is followed, whatever it points at.
TEST_F(HostileScan, LinksThatLoopOrDangle) {
  FTemp.Dir("sub");
  FTemp.File("sub/file", 1000);
  FTemp.Link(".", "self");
  FTemp.Link("..", "sub/up");
  FTemp.Link("ping", "pong");
  FTemp.Link("pong", "ping");
  FTemp.Link("/does/not/exist", "dangling");
  FTemp.Link(FTemp.Path(), "absolute-top");
  TDirectoryList root(nullptr, ".");
  const TSize links = 1 + 2 + 4 + 4 + 15 + static_cast<TSize>(FTemp.Path().size());
  EXPECT_EQ(Scan(root, nullptr, 1), 1000 + links);
  EXPECT_EQ(root.FileCount(), 7);
  EXPECT_EQ(root.DirCount(), 1);
  EXPECT_EQ(Line(root, "self")->Nominal(), 1);
  EXPECT_EQ(Line(*SubFolder(root, "sub"), "up")->Nominal(), 2);
  EXPECT_EQ(Line(root, "dangling")->Nominal(), 15);
}

// A bind mount of a folder below itself: listed, not descended. Needs a private mount
// namespace, so it runs where the test may mount and is skipped elsewhere.
TEST_F(HostileScan, BindMountLoop) {
  if (!CanRun("unshare") ||
      RunShell("unshare -m --propagation private true 2>/dev/null").status != 0)
    GTEST_SKIP() << "cannot make a mount namespace here";
  FTemp.Dir("a");
  FTemp.File("a/f", 10);
  FTemp.Dir("a/b");
  FTemp.Dir("a/b/loop");  // will show the top folder again, two levels down
  FTemp.Dir("near");      // will show the top folder again, one level down
  const std::string top = FTemp.Path();
  const TRun run = RunShell(
      "unshare -m --propagation private sh -c 'mount --bind \"$0\" \"$0/a/b/loop\" && "
      "mount --bind \"$0\" \"$0/near\" || exit 77; exec \"$1\" --cluster 1 \"$0\"' " +
      top + " " + SCAN_PROBE + " 2>&1");
  if (run.status == 77) GTEST_SKIP() << "mount --bind is not allowed here: " << run.out;
  ASSERT_EQ(run.status, 0) << run.out;
  // Only a/f: neither mount is entered. Folders: a, a/b, a/b/loop, near.
  EXPECT_EQ(FirstLine(run.out), "10 10 0 1 4");
}

int gDeepProgresses = 0;
std::string gDeepLastProgress;
void CountProgress(const std::string& text) {
  ++gDeepProgresses;
  gDeepLastProgress = text;
}

// 20,000 levels: far past PATH_MAX, the descriptors a process may hold, and what native
// recursion would stand.
TEST(HostileScanDeep, ChainTwentyThousandDeep) {
  constexpr int kDepth = 20000;
  TTempFolder FTemp("/dev/shm");
  TSize nominal = 0;
  int files = 0;
  FTemp.Chain("d", kDepth, [&](int level, int fd) {
    if (level % 1000 == 0 || level == kDepth) {
      const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(ftruncate(file, level), 0);
      close(file);
      nominal += level;
      ++files;
    }
  });
  const int descriptors = OpenDescriptors();
  // Entry by entry, every folder is announced; the default search builds on its workers
  // and announces those it waits on.
  for (const bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "default");
    gDeepProgresses = 0;
    TDirectoryList root(nullptr, FTemp.Path());
    const bool stop = false;
    ScanDirectory(root, stop, 1, &CountProgress,
                  local ? *NewLocalFileSystem() : *NewDefaultFileSystem());
    EXPECT_EQ(DescriptorsAfter(descriptors), descriptors);
    EXPECT_EQ(root.DirCount(), kDepth);
    EXPECT_EQ(root.FileCount(), files);
    EXPECT_EQ(root.NominalTotal(), nominal);
    if (local) {
      EXPECT_EQ(gDeepProgresses, kDepth + 1);
    } else {
      EXPECT_GE(gDeepProgresses, 1);
    }
    const TDirectoryList* deepest = &root;
    int depth = 0;
    while (const TDirectoryList* next = SubFolder(*deepest, "d")) {
      deepest = next;
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(deepest->Path().size(), FTemp.Path().size() + 2 * kDepth);
    EXPECT_EQ(Line(*deepest, "f")->Nominal(), kDepth);
    if (local) {
      EXPECT_EQ(gDeepLastProgress, "Scanning " + deepest->Path() + "...");
    }
  }
}

// Names are bytes, kept exactly: a newline, 0xFF, a leading dash, the longest name.
TEST_F(HostileScan, NamesKeptExactly) {
  const std::vector<std::string> names = {"new\nline",           "\xff",    "-rf",        "--",
                                          std::string(255, 'n'), " blank ", "back\\slash"};
  for (std::size_t i = 0; i < names.size(); ++i) FTemp.File(names[i], static_cast<off_t>(i + 1));
  FTemp.Dir("-dir\n");
  FTemp.File("-dir\n/\xfe", 7);
  TDirectoryList root(nullptr, ".");
  Scan(root, nullptr, 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const TDirectoryData* d = Line(root, names[i]);
    ASSERT_NE(d, nullptr) << i;
    EXPECT_EQ(d->Nominal(), static_cast<TSize>(i + 1));
  }
  const TDirectoryList* dir = SubFolder(root, "-dir\n");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->Path(), FTemp.Path() + "-dir\n/");
  EXPECT_EQ(LinesOf(*dir), (std::vector<std::string>{"..", "\xfe"}));
}

// Sizes past 32 bits, from files that take no disk space: they hold no block, so they
// count nothing allocated and waste nothing.
TEST_F(HostileScan, SparseFilesPastFourGiB) {
  constexpr TSize kGiB = TSize{1} << 30;
  FTemp.Sparse("three", 3 * kGiB);
  FTemp.Dir("sub");
  FTemp.Sparse("sub/five", 5 * kGiB);
  FTemp.Sparse("sub/odd", 2 * kGiB + 1);
  TDirectoryList root(nullptr, ".");
  EXPECT_EQ(Scan(root), 10 * kGiB + 1);
  EXPECT_EQ(root.AllocatedTotal(), 0);
  EXPECT_EQ(root.SlackTotal(), 0);
  EXPECT_EQ(Line(root, "/sub")->Nominal(), 7 * kGiB + 1);
  EXPECT_EQ(Line(*SubFolder(root, "sub"), "odd")->Allocated(), 0);
}

// A FIFO nobody writes to would block an open: it is a file of size 0, never opened.
TEST_F(HostileScan, FifoIsNeverOpened) {
  FTemp.Fifo("fifo");
  FTemp.Dir("sub");
  FTemp.Fifo("sub/fifo");
  FTemp.File("sub/file", 3);
  TDirectoryList root(nullptr, ".");
  EXPECT_EQ(Scan(root), 3);
  EXPECT_EQ(root.FileCount(), 3);
  EXPECT_EQ(Line(root, "fifo")->Nominal(), 0);
}

}  // namespace
