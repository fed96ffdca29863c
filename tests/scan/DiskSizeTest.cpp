// Sizes as the disk holds them: what both searches report of each entry's identity, hard
// links counted once, files by the blocks they hold, every search giving the same tree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FileInfo.h"
#include "FileSearch.h"
#include "ReadAhead.h"
#include "ScanFixtures.h"
#include "TempFolder.h"

namespace {

struct TSearchCase {
  const char* label;
  std::function<std::unique_ptr<TFileSystem>()> make;
};

TReadAheadOptions TightReadAhead() {
  TReadAheadOptions o;
  o.Threads = 3;
  o.BufferBytes = 1;        // every worker pauses at each chunk ahead of the scan
  o.DescriptorBudget = 15;  // walks of two levels, which give back and reopen
  return o;
}

const TSearchCase kSearches[] = {
    {"Local", [] { return NewLocalFileSystem(); }},
    {"ReadAhead", [] { return std::unique_ptr<TFileSystem>(NewReadAheadFileSystem()); }},
    {"ReadAheadTight",
     [] { return std::unique_ptr<TFileSystem>(NewReadAheadFileSystem(TightReadAhead())); }},
};

void PrintTo(const TSearchCase& c, std::ostream* os) {
  *os << c.label;
}

void HardLink(const TTempFolder& t, const std::string& from, const std::string& to) {
  ASSERT_EQ(linkat(t.Fd(), from.c_str(), t.Fd(), to.c_str(), 0), 0) << to;
}

class EverySearch : public ::testing::TestWithParam<TSearchCase> {};

// Every entry's lstat identity, at every depth (the tight read-ahead hands its second
// level to the local search), and each folder's own device and the top's cluster size.
TEST_P(EverySearch, RecordsCarryTheEntrysIdentity) {
  TTempFolder t;
  t.File("one", 10);
  t.File("two", 20);
  HardLink(t, "two", "two-again");
  t.Link("one", "symlink");
  t.Dir("d");
  t.Dir("d/e");
  t.File("d/e/deep", 5);
  HardLink(t, "two", "d/e/two-deep");
  t.Fifo("d/fifo");

  const std::unique_ptr<TFileSystem> fs = GetParam().make();
  struct TLevel {
    std::unique_ptr<TFolderSearch> search;
    std::string path;  // relative to the top, "" or ending in "/"
  };
  std::vector<TLevel> chain;
  chain.push_back({fs->FindFirst(t.Path()), ""});
  ASSERT_TRUE(chain.back().search);
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(t.Path().c_str(), &vfs), 0);
  EXPECT_EQ(chain.back().search->ClusterSize(),
            static_cast<std::int64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize));
  int seen = 0;
  while (!chain.empty()) {
    TLevel& level = chain.back();
    struct stat folder {};
    ASSERT_EQ(fstatat(t.Fd(), level.path.empty() ? "." : level.path.c_str(), &folder, 0), 0);
    EXPECT_EQ(level.search->Device(), static_cast<std::uint64_t>(folder.st_dev)) << level.path;
    TSearchRec rec;
    if (!level.search->Next(rec)) {
      EXPECT_FALSE(level.search->Failed()) << level.path;
      chain.pop_back();
      continue;
    }
    ++seen;
    const std::string path = level.path + std::string(rec.Name);
    struct stat st {};
    ASSERT_EQ(fstatat(t.Fd(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << path;
    EXPECT_EQ(rec.Device, static_cast<std::uint64_t>(st.st_dev)) << path;
    EXPECT_EQ(rec.Inode, static_cast<std::uint64_t>(st.st_ino)) << path;
    EXPECT_EQ(rec.Links, static_cast<std::uint64_t>(st.st_nlink)) << path;
    EXPECT_FALSE(rec.StatFailed) << path;
    if (rec.IsDirectory) {
      std::unique_ptr<TFolderSearch> child = fs->FindFirstChild(*level.search);
      ASSERT_TRUE(child) << path;
      chain.push_back({std::move(child), path + "/"});
    }
  }
  EXPECT_EQ(seen, 9);
}

// An entry that cannot be statted says so; a listing that breaks off is a failure, not an
// end.
TEST_P(EverySearch, StatAndListingFailuresAreToldApart) {
  TTempFolder t;
  t.Dir("d");
  t.File("d/f", 1);
  t.File("no-stat", 3);
  const auto fault = [](TFileOp op, std::string_view name) {
    if (op == TFileOp::Stat && name == "no-stat") return EACCES;
    if (op == TFileOp::Read && name == "d") return EIO;
    return 0;
  };
  std::unique_ptr<TFileSystem> fs;
  if (std::string(GetParam().label) == "Local") {
    TLocalFileSystemOptions o;
    o.Fault = fault;
    fs = NewLocalFileSystem(o);
  } else {
    TReadAheadOptions o =
        std::string(GetParam().label) == "ReadAhead" ? TReadAheadOptions{} : TightReadAhead();
    o.Fault = fault;
    fs = NewReadAheadFileSystem(o);
  }
  const std::unique_ptr<TFolderSearch> top = fs->FindFirst(t.Path());
  ASSERT_TRUE(top);
  TSearchRec rec;
  int entries = 0;
  while (top->Next(rec)) {
    ++entries;
    if (rec.Name == "no-stat") {
      EXPECT_TRUE(rec.StatFailed);
      EXPECT_EQ(rec.Size, 0);
      EXPECT_EQ(rec.Links, 0u);
    } else {
      EXPECT_FALSE(rec.StatFailed);
      const std::unique_ptr<TFolderSearch> d = fs->FindFirstChild(*top);
      ASSERT_TRUE(d);
      TSearchRec inner;
      EXPECT_FALSE(d->Next(inner));
      EXPECT_TRUE(d->Failed());
    }
  }
  EXPECT_EQ(entries, 2);
  EXPECT_FALSE(top->Failed());
}

// A folder whose path is PATH_MAX bytes or longer scans to its true totals, as does the
// tree above it.
TEST_P(EverySearch, FoldersPastPathMaxScanToTheirTotals) {
  TTempFolder t("/dev/shm");
  t.Chain("d", 2100, [](int level, int fd) {
    if (level < 2003) return;
    const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, 10), 0);
    close(file);
  });
  std::string deep = t.Path();
  for (int i = 0; i < 2050; ++i) deep += "d/";
  ASSERT_GE(deep.size(), 4096u);
  const struct {
    std::string path;
    TSize files, dirs;
  } cases[] = {{t.Path(), 98, 2100}, {deep, 51, 50}};
  for (const auto& c : cases) {
    TDirectoryList root(nullptr, ".");
    root.ResetPath(c.path);
    const bool stop = false;
    const TScanResult result = ScanDirectory(root, stop, 1, nullptr, *GetParam().make());
    EXPECT_EQ(result.UnreadableFolders, 0) << c.path.size();
    EXPECT_EQ(root.FileCount(), c.files) << c.path.size();
    EXPECT_EQ(root.DirCount(), c.dirs) << c.path.size();
    EXPECT_EQ(root.NominalTotal(), 10 * c.files) << c.path.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Searches, EverySearch, ::testing::ValuesIn(kSearches),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Hard links ----

// "path nominal allocated" of every file line, in the scan's order (lines in their order,
// a folder's lines where its line stands).
std::vector<std::string> FilesInScanOrder(const TDirectoryList& list, const std::string& at = "") {
  std::vector<std::string> out;
  for (int i = list.ParentList() ? 1 : 0; i < list.Count(); ++i) {
    const std::string line(list.Strings(i));
    const TDirectoryData& d = *list.Data(i);
    if (d.SubList()) {
      for (std::string& s : FilesInScanOrder(*d.SubList(), at + line.substr(1) + "/"))
        out.push_back(std::move(s));
    } else {
      out.push_back(at + line + " " + std::to_string(d.Nominal()) + " " +
                    std::to_string(d.Allocated()));
    }
  }
  return out;
}

struct TLinkCase {
  const char* label;
  std::function<void(const TTempFolder& tree, const TTempFolder& outside)> build;
  // Per inode (by the name it was made as): the names it has in the tree.
  std::map<std::string, std::vector<std::string>> names;
  std::map<std::string, TSize> sizes;  // of each inode
  TSize files;
};

const TLinkCase kLinkCases[] = {
    {"InOneFolder",
     [](const TTempFolder& t, const TTempFolder&) {
       t.File("a", 100000);
       for (const char* n : {"b", "c", "d", "e", "f", "g", "h", "i", "j"}) HardLink(t, "a", n);
       t.File("single", 7);
     },
     {{"a", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}}, {"single", {"single"}}},
     {{"a", 100000}, {"single", 7}},
     11},
    {"AcrossFolders",
     [](const TTempFolder& t, const TTempFolder&) {
       for (const char* d : {"x", "y", "z", "z/deep"}) t.Dir(d);
       t.File("y/one", 5000);
       HardLink(t, "y/one", "x/one");
       HardLink(t, "y/one", "z/deep/one");
       HardLink(t, "y/one", "top-one");
       t.File("z/two", 1);
       HardLink(t, "z/two", "x/two");
     },
     {{"y/one", {"y/one", "x/one", "z/deep/one", "top-one"}}, {"z/two", {"z/two", "x/two"}}},
     {{"y/one", 5000}, {"z/two", 1}},
     6},
    {"OtherNamesOutside",
     [](const TTempFolder& t, const TTempFolder& out) {
       t.Dir("in");
       t.File("in/f", 3000);
       ASSERT_EQ(linkat(t.Fd(), "in/f", out.Fd(), "f-out", 0), 0);
       ASSERT_EQ(linkat(t.Fd(), "in/f", out.Fd(), "f-out2", 0), 0);
     },
     {{"in/f", {"in/f"}}},
     {{"in/f", 3000}},
     1},
};

// Many linked files, so that what remembers them must grow: 150 files, each also in b/ and
// c/.
TLinkCase ManyLinkedFiles() {
  TLinkCase c{"ManyFiles",
              [](const TTempFolder& t, const TTempFolder&) {
                for (const char* d : {"a", "b", "c"}) t.Dir(d);
                for (int i = 0; i < 150; ++i) {
                  const std::string name = "f" + std::to_string(i);
                  t.File("a/" + name, 10 + i);
                  HardLink(t, "a/" + name, "b/" + name);
                  HardLink(t, "a/" + name, "c/" + name);
                }
              },
              {},
              {},
              450};
  for (int i = 0; i < 150; ++i) {
    const std::string name = "f" + std::to_string(i);
    c.names["a/" + name] = {"a/" + name, "b/" + name, "c/" + name};
    c.sizes["a/" + name] = 10 + i;
  }
  return c;
}

void PrintTo(const TLinkCase& c, std::ostream* os) {
  *os << c.label;
}

class HardLinks : public ::testing::TestWithParam<std::tuple<TLinkCase, TSearchCase>> {};

// Exactly one name of each file carries its sizes, the first in the scan's order; the
// others are listed as files with nothing; totals are those of the distinct files.
TEST_P(HardLinks, CountOnceAtTheFirstName) {
  const auto& [c, search] = GetParam();
  TTempFolder tree("/dev/shm");
  TTempFolder outside("/dev/shm");
  c.build(tree, outside);
  TDirectoryList root(nullptr, ".");
  root.ResetPath(tree.Path());
  const bool stop = false;
  const TScanResult result =
      ScanDirectory(root, stop, 4096, nullptr, *search.make(), TScanOptions{});
  CheckTree(root);
  EXPECT_EQ(result.UnreadableFolders, 0);
  EXPECT_EQ(root.FileCount(), c.files);
  TSize nominal = 0, allocated = 0;
  for (const auto& [inode, size] : c.sizes) {
    nominal += size;
    allocated += RoundToCluster(size, 4096);
  }
  EXPECT_EQ(root.NominalTotal(), nominal);
  EXPECT_EQ(root.AllocatedTotal(), allocated);
  const std::vector<std::string> order = FilesInScanOrder(root);
  for (const auto& [inode, names] : c.names) {
    bool first = true;
    for (const std::string& line : order) {
      const std::string name = line.substr(0, line.find(' '));
      if (std::find(names.begin(), names.end(), name) == names.end()) continue;
      const TSize size = first ? c.sizes.at(inode) : 0;
      EXPECT_EQ(line, name + " " + std::to_string(size) + " " +
                          std::to_string(RoundToCluster(size, 4096)));
      first = false;
    }
    EXPECT_FALSE(first) << inode << " not listed";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HardLinks,
                         ::testing::Combine(::testing::Values(kLinkCases[0], kLinkCases[1],
                                                              kLinkCases[2], ManyLinkedFiles()),
                                            ::testing::ValuesIn(kSearches)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "_" +
                                  std::get<1>(info.param).label;
                         });

// ---- Other file systems inside the tree ----

TSize ClusterSizeOfTemp(const TTempFolder& t) {
  struct statvfs vfs {};
  if (fstatvfs(t.Fd(), &vfs) != 0) return 1;
  return static_cast<TSize>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
}

// ---- Files that hold fewer (or more) blocks than their size ----

// How a fixture file is made: its size, the ranges of it written, and space reserved past
// its end; everything else is a hole.
struct THeldCase {
  const char* label;
  std::function<TSize(TSize cluster)> size;
  std::function<std::vector<std::pair<TSize, TSize>>(TSize cluster)> written;  // offset, bytes
  TSize reserved;  // fallocate --keep-size, in bytes from 0
  // Allocated, as the cluster gives it.
  std::function<TSize(TSize cluster)> allocated;
  bool asDu;  // du's count of its blocks is the same
};

constexpr TSize kMiB = TSize{1} << 20;
constexpr TSize kGiB = TSize{1} << 30;

std::vector<std::pair<TSize, TSize>> All(TSize size) {
  return size > 0 ? std::vector<std::pair<TSize, TSize>>{{0, size}}
                  : std::vector<std::pair<TSize, TSize>>{};
}

const THeldCase kHeldCases[] = {
    {"empty", [](TSize) { return 0; }, [](TSize) { return All(0); }, 0, [](TSize) { return 0; },
     true},
    {"one-byte", [](TSize) { return 1; }, [](TSize) { return All(1); }, 0,
     [](TSize c) { return c; }, true},
    {"cluster-less-one", [](TSize c) { return c - 1; }, [](TSize c) { return All(c - 1); }, 0,
     [](TSize c) { return c; }, true},
    {"one-cluster", [](TSize c) { return c; }, [](TSize c) { return All(c); }, 0,
     [](TSize c) { return c; }, true},
    {"cluster-and-one", [](TSize c) { return c + 1; }, [](TSize c) { return All(c + 1); }, 0,
     [](TSize c) { return 2 * c; }, true},
    {"five-thousand", [](TSize) { return 5000; }, [](TSize) { return All(5000); }, 0,
     [](TSize c) { return RoundToCluster(5000, c); }, true},
    {"sparse-gib", [](TSize) { return kGiB; }, [](TSize) { return All(0); }, 0,
     [](TSize) { return 0; }, true},
    // A hole in the middle, a cluster of data at each end.
    {"hole-between-data", [](TSize) { return kMiB; },
     [](TSize c) {
       return std::vector<std::pair<TSize, TSize>>{{0, c}, {kMiB - c, c}};
     },
     0, [](TSize c) { return 2 * c; }, true},
    // Data, then a long hole up to the size.
    {"hole-at-the-end", [](TSize) { return kMiB + 10; }, [](TSize) { return All(100); }, 0,
     [](TSize c) { return c; }, true},
    // Space reserved past the size: more blocks than it needs, and it counts its size.
    {"reserved-past-size", [](TSize) { return 5000; }, [](TSize) { return All(5000); }, kMiB,
     [](TSize c) { return RoundToCluster(5000, c); }, false},
};

// Makes the file; false when the file system cannot reserve space (the case is left out).
bool MakeHeldFile(const TTempFolder& t, const std::string& name, const THeldCase& c,
                  TSize cluster) {
  const int fd = openat(t.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << name;
  if (fd < 0) return false;
  bool ok = true;
  for (const auto& [at, bytes] : c.written(cluster)) {
    const std::string data(static_cast<std::size_t>(bytes), 'x');
    ok = ok && pwrite(fd, data.data(), data.size(), at) == static_cast<ssize_t>(data.size());
  }
  ok = ok && ftruncate(fd, c.size(cluster)) == 0;
  EXPECT_TRUE(ok) << name;
  bool reserved = true;
  if (c.reserved > 0) reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, c.reserved) == 0;
  close(fd);
  return reserved;
}

// du's bytes of every file below `path` ("-a"), by its path from there.
std::map<std::string, TSize> DuBytes(const std::string& path) {
  std::map<std::string, TSize> out;
  std::istringstream in(RunShell("du -a -B1 '" + path + "' 2>/dev/null").out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string name = line.substr(tab + 1);
    if (name.size() > path.size()) out[name.substr(path.size())] = std::stoll(line.substr(0, tab));
  }
  return out;
}

struct TPlace {
  const char* label;
  const char* base;  // "" for $TMPDIR or /tmp
};
const TPlace kPlaces[] = {{"Tmp", ""}, {"Shm", "/dev/shm"}};
void PrintTo(const TPlace& p, std::ostream* os) {
  *os << p.label;
}

class HeldBlocks : public ::testing::TestWithParam<std::tuple<TPlace, TSearchCase>> {};

// Every case at the top and again one folder down: each file allocated what it holds on
// disk, or its size rounded to clusters when that is less; slack never below 0, and the
// totals the sums of their lines even where the nominal total exceeds the allocated one.
TEST_P(HeldBlocks, AFileCountsTheBlocksItHoldsAtMostItsRoundedSize) {
  const auto& [place, search] = GetParam();
  TTempFolder t(place.base);
  const TSize cluster = ClusterSizeOfTemp(t);
  t.Dir("sub");
  std::vector<const THeldCase*> made;
  for (const THeldCase& c : kHeldCases) {
    if (!MakeHeldFile(t, c.label, c, cluster)) continue;  // no reserving here
    ASSERT_TRUE(MakeHeldFile(t, std::string("sub/") + c.label, c, cluster));
    made.push_back(&c);
  }
  ASSERT_GE(made.size(), std::size(kHeldCases) - 1);
  const std::map<std::string, TSize> du = DuBytes(t.Path());

  TDirectoryList root(nullptr, ".");
  root.ResetPath(t.Path());
  const bool stop = false;
  const TScanResult result = ScanDirectory(root, stop, cluster, nullptr, *search.make());
  EXPECT_EQ(result.UnreadableFolders, 0);
  CheckTree(root);
  TSize nominal = 0, allocated = 0, slack = 0;
  for (const char* folder : {"", "sub/"}) {
    const TDirectoryList* list = *folder ? SubFolder(root, "sub") : &root;
    ASSERT_NE(list, nullptr);
    for (const THeldCase* c : made) {
      const std::string path = folder + std::string(c->label);
      SCOPED_TRACE(path);
      const TDirectoryData* d = Line(*list, c->label);
      ASSERT_NE(d, nullptr);
      const TSize size = c->size(cluster), want = c->allocated(cluster);
      EXPECT_EQ(d->Nominal(), size);
      EXPECT_EQ(d->Allocated(), want);
      EXPECT_EQ(d->Slack(), std::max<TSize>(0, want - size));
      if (c->asDu)
        EXPECT_EQ(d->Allocated(), du.at(path));
      else
        EXPECT_LT(d->Allocated(), du.at(path));
      nominal += size;
      allocated += want;
      slack += std::max<TSize>(0, want - size);
    }
  }
  EXPECT_EQ(root.NominalTotal(), nominal);
  EXPECT_EQ(root.AllocatedTotal(), allocated);
  EXPECT_EQ(root.SlackTotal(), slack);
  // The sparse files' shortfall is no negative slack.
  EXPECT_GT(root.SlackTotal(), root.AllocatedTotal() - root.NominalTotal());
}

INSTANTIATE_TEST_SUITE_P(Places, HeldBlocks,
                         ::testing::Combine(::testing::ValuesIn(kPlaces),
                                            ::testing::ValuesIn(kSearches)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "_" +
                                  std::get<1>(info.param).label;
                         });

// Runs scan_probe on `top` in a private mount namespace after `setup` (a shell script that
// mounts at "$T/mnt" and fills it; exit 77 when it may not mount). The mounts end with the
// namespace, whatever happens to the test.
TRun ProbeWithMount(const std::string& top, const std::string& setup, const std::string& args) {
  const std::string script = "T=\"$0\"; " + setup + "; exec \"$1\" " + args + " \"$T\"";
  return RunShell("unshare -m --propagation private sh -c '" + script + "' '" + top + "' " +
                  SCAN_PROBE + " 2>&1");
}

bool CanMount() {
  return RunShell("unshare -m --propagation private true 2>/dev/null").status == 0;
}

struct TMountCase {
  const char* label;
  const char* setup;   // mounts the file system at "$T/mnt"
  TSize topCluster;    // 0: the top folder's own
  TSize innerCluster;  // the mounted file system's
  TSize innerDirs;     // folders below mnt
};

const TMountCase kMounts[] = {
    // The top rounded to 1 byte, the memory file system below it to its pages.
    {"Tmpfs", "mount -t tmpfs -o size=4m none \"$T/mnt\" || exit 77", 1, 4096, 1},
    // A file system of 1 KiB blocks below one of (usually) 4 KiB; lost+found is a folder.
    {"Ext4OneKiB",
     "command -v mkfs.ext4 >/dev/null || exit 77; truncate -s 8M \"$T/../img-$$\" && "
     "mkfs.ext4 -q -F -b 1024 \"$T/../img-$$\" >/dev/null 2>&1 || exit 77; "
     "mount -o loop \"$T/../img-$$\" \"$T/mnt\"; ok=$?; rm -f \"$T/../img-$$\"; "
     "[ $ok -eq 0 ] || exit 77",
     0, 1024, 2},
};

void PrintTo(const TMountCase& c, std::ostream* os) {
  *os << c.label;
}

class MountedBelow : public ::testing::TestWithParam<std::tuple<TMountCase, const char*>> {};

// Files on the mounted file system are rounded to its own cluster; with OneFileSystem
// the mount point is listed, counts as a folder, and as empty.
TEST_P(MountedBelow, RoundsToItsOwnClusterOrIsLeftOut) {
  const auto& [c, threads] = GetParam();
  if (!CanMount()) GTEST_SKIP() << "cannot make a mount namespace here";
  TTempFolder t;
  t.Dir("mnt");
  t.File("top", 100);
  const TSize top = c.topCluster > 0 ? c.topCluster : ClusterSizeOfTemp(t);
  const std::string fill =
      std::string(c.setup) +
      "; head -c 5000 /dev/zero > \"$T/mnt/inside\" && mkdir \"$T/mnt/sub\" && "
      "head -c 1 /dev/zero > \"$T/mnt/sub/one\" || exit 78";
  const std::string cluster = " --cluster " + std::to_string(top);
  const std::string search = std::string(" --threads ") + threads;

  const TRun whole = ProbeWithMount(t.Path(), fill, "--lines" + cluster + search);
  if (whole.status == 77) GTEST_SKIP() << "may not mount " << c.label << " here: " << whole.out;
  ASSERT_EQ(whole.status, 0) << whole.out;
  const TSize inner = RoundToCluster(5000, c.innerCluster) + RoundToCluster(1, c.innerCluster);
  const TSize allocated = RoundToCluster(100, top) + inner;
  EXPECT_EQ(whole.out.substr(0, whole.out.find('\n')),
            std::to_string(5101) + " " + std::to_string(allocated) + " " +
                std::to_string(allocated - 5101) + " 3 " + std::to_string(1 + c.innerDirs))
      << whole.out;
  EXPECT_NE(whole.out.find("\n5001 " + std::to_string(inner) + "\t/mnt\n"), std::string::npos)
      << whole.out;

  const TRun one = ProbeWithMount(t.Path(), fill, "--lines --one-file-system" + cluster + search);
  ASSERT_EQ(one.status, 0) << one.out;
  const TSize topOnly = RoundToCluster(100, top);
  EXPECT_EQ(one.out.substr(0, one.out.find('\n')),
            "100 " + std::to_string(topOnly) + " " + std::to_string(topOnly - 100) + " 1 1")
      << one.out;
  EXPECT_NE(one.out.find("\n0 0\t/mnt\n"), std::string::npos) << one.out;
}

INSTANTIATE_TEST_SUITE_P(Mounts, MountedBelow,
                         ::testing::Combine(::testing::ValuesIn(kMounts),
                                            ::testing::Values("1", "4")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) +
                                  (std::string(std::get<1>(info.param)) == "1" ? "_Local"
                                                                               : "_ReadAhead");
                         });

}  // namespace
