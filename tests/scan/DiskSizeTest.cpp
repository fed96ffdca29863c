// Sizes as the disk holds them: what both searches report of each entry's identity, hard
// links counted once, every search giving the same tree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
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
  o.BufferBytes = 0;
  o.FolderBudget = 1;
  o.DescriptorBudget = 0;
  o.DepthAhead = 1;  // the second level down is the local search inside the read-ahead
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
                         ::testing::Combine(::testing::ValuesIn(kLinkCases),
                                            ::testing::ValuesIn(kSearches)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "_" +
                                  std::get<1>(info.param).label;
                         });

}  // namespace
