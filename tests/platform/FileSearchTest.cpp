/*
 * Checks how folders are listed and descended into, with real files and with failures injected at
 * chosen moments. FindFirst opens a top folder, Next hands out one entry at a time, and
 * FindFirstChild opens the folder that Next gave last. The Fault option is asked before an
 * operation with its kind and a name; it returns an errno to make the operation fail or 0 to let
 * it run, and may change the disk first. The last tests walk a chain of folders deeper than the
 * number of descriptors allowed, so that levels have to be closed and reopened.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FileSearch.h"
#include "TempFolder.h"

namespace {

// A copy of what Next reported, kept because the record is filled again for each entry. The
// defaulted comparison lets whole lists be checked with one EXPECT_EQ.
struct TEntry {
  std::string name;
  bool isDirectory;
  std::int64_t size;
  bool operator==(const TEntry&) const = default;
};

std::vector<TEntry> ReadAll(TFolderSearch& search) {
  std::vector<TEntry> entries;
  TSearchRec rec;
  while (search.Next(rec)) entries.push_back({std::string(rec.Name), rec.IsDirectory, rec.Size});
  return entries;
}

std::vector<std::string> Names(const std::vector<TEntry>& entries) {
  std::vector<std::string> names;
  for (const TEntry& e : entries) names.push_back(e.name);
  return names;
}

// The order readdir gives, "." and ".." left out.
std::vector<std::string> ReaddirOrder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  // If the folder does not open, the null stands in for the end of the list: the result is empty
  // and closedir is skipped.
  while (dirent* e = dir ? readdir(dir) : nullptr)
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  if (dir) closedir(dir);
  return names;
}

// Walks a whole tree through the interface, as the scan does; collects "path" -> size of
// every file and the most descriptors open at once.
struct TWalkResult {
  // Paths are relative to the top folder, and those of folders end in "/".
  std::map<std::string, std::int64_t> files;
  // Noted before the folder is opened, so one that fails to open is in here too.
  std::set<std::string> folders;
  int mostDescriptors = 0;
};

// Recursive, with a record for each level. The child has to be opened before the next call of Next
// on its parent, as it belongs to the entry given last, and it is gone again before the parent's
// loop goes on.
void Walk(TFileSystem& fs, TFolderSearch& search, const std::string& at, TWalkResult& result) {
  TSearchRec rec;
  while (search.Next(rec)) {
    const std::string path = at + std::string(rec.Name);
    if (!rec.IsDirectory) {
      result.files[path] = rec.Size;
      continue;
    }
    result.folders.insert(path + "/");
    if (auto child = fs.FindFirstChild(search)) {
      // Counted right after the child opens, while every level above it is still in use, so the
      // peak is seen at whatever depth it occurs.
      result.mostDescriptors = std::max(result.mostDescriptors, OpenDescriptors());
      Walk(fs, *child, path + "/", result);
    }
  }
}

// EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. A top folder that does not open gives an empty result.
TWalkResult WalkAll(TFileSystem& fs, const std::string& top) {
  TWalkResult result;
  auto search = fs.FindFirst(top);
  EXPECT_NE(search, nullptr);
  if (search) Walk(fs, *search, "", result);
  return result;
}

// Googletest makes a new fixture object for each test, so each starts with a temporary folder of
// its own.
class FileSearch : public ::testing::Test {
 protected:
  TTempFolder FTemp;
};

TEST_F(FileSearch, EntriesInFileSystemOrderFromLstat) {
  FTemp.File("empty", 0);
  FTemp.File("big", 5000);
  FTemp.Dir("folder");
  FTemp.File("folder/inner", 3);
  FTemp.Link("folder", "link-to-folder");
  FTemp.Link("/nowhere/at/all", "dangling");
  FTemp.Fifo("fifo");  // never opened, so the search cannot hang on it
  const std::string socketPath = FTemp.Path() + "socket";
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array, and a long temporary path would run over its end in the
  // strcpy.
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  strcpy(address.sun_path, socketPath.c_str());
  // Binding is what creates the socket's entry in the folder. Closing the descriptor later does
  // not remove it, so the listing made for comparison after the close still has it.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  auto fs = NewLocalFileSystem();
  auto search = fs->FindFirst(FTemp.Path());
  ASSERT_NE(search, nullptr);
  const std::vector<TEntry> entries = ReadAll(*search);
  close(sock);
  EXPECT_EQ(Names(entries), ReaddirOrder(FTemp.Path()));
  std::map<std::string, TEntry> byName;
  for (const TEntry& e : entries) byName.emplace(e.name, e);
  // Seven entries at the top; "folder/inner" is one level down and must not show up.
  ASSERT_EQ(byName.size(), 7u);
  for (const auto& [name, entry] : byName) {
    struct stat st;
    // Links are compared as themselves, not as what they point to.
    ASSERT_EQ(fstatat(FTemp.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(entry.size, st.st_size) << name;
    EXPECT_EQ(entry.isDirectory, S_ISDIR(st.st_mode)) << name;
  }
  EXPECT_TRUE(byName.at("folder").isDirectory);
  EXPECT_FALSE(byName.at("link-to-folder").isDirectory);
  // The size of a link is the length of its target's text: "folder" has 6 characters,
  // "/nowhere/at/all" has 15.
  EXPECT_EQ(byName.at("link-to-folder").size, 6);
  EXPECT_EQ(byName.at("dangling").size, 15);
  EXPECT_EQ(byName.at("big").size, 5000);
}

// Each folder holds one file named after it ("a/aa", "b/bb"), so an entry reported under the wrong
// parent would show. "top" and the later folders also need the parent's search to go on correctly
// after a child has ended.
TEST_F(FileSearch, ChildSearchLivesInsideItsParents) {
  for (const char* name : {"a", "b", "c"}) {
    FTemp.Dir(name);
    FTemp.File(std::string(name) + "/f", 1);
    FTemp.File(std::string(name) + "/" + name + name, 2);
  }
  FTemp.File("top", 9);
  auto fs = NewLocalFileSystem();
  const TWalkResult result = WalkAll(*fs, FTemp.Path());
  const std::map<std::string, std::int64_t> files{{"a/f", 1}, {"a/aa", 2}, {"b/f", 1}, {"b/bb", 2},
                                                  {"c/f", 1}, {"c/cc", 2}, {"top", 9}};
  EXPECT_EQ(result.files, files);
  EXPECT_EQ(result.folders, (std::set<std::string>{"a/", "b/", "c/"}));
}

TEST_F(FileSearch, FoldersThatCannotBeSearched) {
  FTemp.File("plain", 1);
  auto fs = NewLocalFileSystem();
  EXPECT_EQ(fs->FindFirst(FTemp.Path() + "missing/"), nullptr);
  EXPECT_EQ(fs->FindFirst(FTemp.Path() + "plain"), nullptr);
  EXPECT_EQ(fs->FindFirst(""), nullptr);
  // A search with no entry just returned has no child to open.
  auto search = fs->FindFirst(FTemp.Path());
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(fs->FindFirstChild(*search), nullptr);
}

// The top path is resolved through the link and lists what "real" holds, whereas a link met as an
// entry is reported as no folder, whatever it points to.
TEST_F(FileSearch, LinkToTheTopFolderIsFollowedOnlyThere) {
  FTemp.Dir("real");
  FTemp.File("real/x", 4);
  FTemp.Link("real", "alias");
  auto fs = NewLocalFileSystem();
  auto search = fs->FindFirst(FTemp.Path() + "alias/");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(ReadAll(*search), (std::vector<TEntry>{{"x", false, 4}}));
}

// Entries that change between the listing and the fstatat, injected and real.
TEST_F(FileSearch, EntriesThatFailTheirStat) {
  FTemp.File("stays", 10);
  FTemp.File("vanishes", 20);
  FTemp.File("really-vanishes", 30);
  FTemp.File("unreadable", 40);
  FTemp.Dir("unreadable-folder");
  FTemp.File("unreadable-folder/inside", 50);
  const int top = FTemp.Fd();
  TLocalFileSystemOptions options;
  // "vanishes" gets its error from the hook. "really-vanishes" is deleted here and then let
  // through with 0, so the real stat runs into the missing file. The prefix test covers both the
  // unreadable file and the unreadable folder.
  options.Fault = [top](TFileOp op, std::string_view name) {
    if (op != TFileOp::Stat) return 0;
    if (name == "vanishes") return ENOENT;
    if (name == "really-vanishes") unlinkat(top, "really-vanishes", 0);
    if (name.starts_with("unreadable")) return EIO;
    return 0;
  };
  auto fs = NewLocalFileSystem(options);
  auto search = fs->FindFirst(FTemp.Path());
  ASSERT_NE(search, nullptr);
  std::vector<TEntry> entries = ReadAll(*search);
  // The listing comes in the file system's order, which the expected list cannot know.
  std::sort(entries.begin(), entries.end(),
            [](const TEntry& a, const TEntry& b) { return a.name < b.name; });
  // A stat failure other than "gone" keeps the entry: size 0, kind from the listing.
  EXPECT_EQ(entries,
            (std::vector<TEntry>{
                {"stays", false, 10}, {"unreadable", false, 0}, {"unreadable-folder", true, 0}}));
}

TEST_F(FileSearch, UnreadableFolders) {
  FTemp.Dir("locked");
  FTemp.File("locked/x", 1);
  FTemp.Dir("cut");
  for (int i = 0; i < 5; ++i) FTemp.File("cut/f" + std::to_string(i), 1);
  int reads = 0;
  TLocalFileSystemOptions options;
  // Two different failures: "locked" cannot be opened at all, while "cut" opens and then fails
  // when its entries are read. The comma expression counts the read and returns EIO.
  options.Fault = [&reads](TFileOp op, std::string_view name) {
    if (op == TFileOp::Open && name == "locked") return EACCES;
    if (op == TFileOp::Read && name == "cut") return ++reads, EIO;
    return 0;
  };
  auto fs = NewLocalFileSystem(options);
  auto search = fs->FindFirst(FTemp.Path());
  ASSERT_NE(search, nullptr);
  TSearchRec rec;
  int folders = 0;
  while (search->Next(rec)) {
    ASSERT_TRUE(rec.IsDirectory);
    ++folders;
    const std::string name(rec.Name);
    auto child = fs->FindFirstChild(*search);
    if (name == "locked") {
      EXPECT_EQ(child, nullptr);
    } else {
      ASSERT_NE(child, nullptr);
      EXPECT_TRUE(ReadAll(*child).empty());  // its read failed: nothing, and no more
      EXPECT_FALSE(child->Next(rec));
    }
  }
  EXPECT_EQ(folders, 2);
  // Next was called on "cut" again after its failure, yet there was only one read: an error ends
  // the search for good instead of being retried.
  EXPECT_EQ(reads, 1);
}

// A folder swapped for another between its listing and its opening is not searched.
TEST_F(FileSearch, FolderReplacedBeforeItOpens) {
  FTemp.Dir("victim");
  FTemp.File("victim/old", 1);
  const int top = FTemp.Fd();
  TLocalFileSystemOptions options;
  // The swap happens when the folder is about to be opened, after Next has reported it. The old
  // one is moved and not removed, so its inode stays in use and the new folder of the same name
  // cannot be given the same number.
  options.Fault = [top](TFileOp op, std::string_view name) {
    if (op == TFileOp::Open && name == "victim") {
      renameat(top, "victim", top, "moved");
      mkdirat(top, "victim", 0755);
    }
    return 0;
  };
  auto fs = NewLocalFileSystem(options);
  auto search = fs->FindFirst(FTemp.Path());
  ASSERT_NE(search, nullptr);
  TSearchRec rec;
  ASSERT_TRUE(search->Next(rec));
  ASSERT_EQ(rec.Name, "victim");
  // The open itself would succeed, on the new and empty folder; the null shows that the difference
  // was noticed.
  EXPECT_EQ(fs->FindFirstChild(*search), nullptr);
}

TEST(FileSearchKernel, PseudoFileSystemsAreNotDescended) {
  struct statfs fs;
  if (statfs("/proc/", &fs) != 0 || fs.f_type != 0x9fa0) GTEST_SKIP() << "no procfs";
  auto files = NewLocalFileSystem();
  auto proc = files->FindFirst("/proc/");
  ASSERT_NE(proc, nullptr);
  EXPECT_TRUE(ReadAll(*proc).empty());
  proc.reset();
  auto root = files->FindFirst("/");
  ASSERT_NE(root, nullptr);
  TSearchRec rec;
  // The loop stops with "proc" as the entry given last, which is the one FindFirstChild will open.
  bool found = false;
  while (!found && root->Next(rec)) found = rec.Name == "proc";
  ASSERT_TRUE(found);
  ASSERT_TRUE(rec.IsDirectory);
  auto child = files->FindFirstChild(*root);
  ASSERT_NE(child, nullptr);       // listed as a folder...
  EXPECT_FALSE(child->Next(rec));  // ...that counts as empty
}

// A chain deeper than the descriptor budget: every level, left and come back to, still
// gives the rest of its entries, and no more descriptors are held than the budget.
class DescriptorBudget : public FileSearch {
 protected:
  // Deeper than the small budgets used below, so that levels must give up their descriptors on the
  // way down, yet well within the budget of 256.
  static constexpr int kDepth = 60;
  void SetUp() override {
    std::string relative;
    for (int i = 0; i < kDepth; ++i) {
      relative += "d/";
      FTemp.Dir(relative);
      // Files on both sides of "d" in most orders: some are read after coming back up.
      for (int j = 0; j < 3; ++j) {
        const std::string file = relative + "f" + std::to_string(j);
        // The size tells level and file apart: file 2 of level 12 has 122 bytes. An entry read
        // from the wrong level would therefore have the wrong size.
        FTemp.File(file, i * 10 + j);
        FExpected[file] = i * 10 + j;
      }
    }
  }
  // Keyed by paths relative to the top, such as "d/d/f0", the same form that Walk builds.
  std::map<std::string, std::int64_t> FExpected;
};

TEST_F(DescriptorBudget, DeepChainWithinBudget) {
  const int before = OpenDescriptors();
  for (int budget : {2, 5, 256}) {
    TLocalFileSystemOptions options;
    options.DescriptorBudget = budget;
    auto fs = NewLocalFileSystem(options);
    const TWalkResult result = WalkAll(*fs, FTemp.Path());
    EXPECT_EQ(result.files, FExpected) << "budget " << budget;
    EXPECT_EQ(result.folders.size(), std::size_t{kDepth});
    // The whole chain needs 61 descriptors, one for the top and one for each of the 60 levels.
    // Budgets 2 and 5 are the limit themselves; with 256 the limit is the 61.
    EXPECT_LE(result.mostDescriptors, before + std::min(budget, kDepth + 1)) << budget;
    // The file system object still exists here, so the descriptors must have been released with
    // the searches.
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST_F(DescriptorBudget, ReopensDownwardWhenTheWayUpFails) {
  TLocalFileSystemOptions options;
  options.DescriptorBudget = 3;
  int upward = 0, downward = 0;
  // A level that was closed is first sought through ".." from below. Failing that makes the search
  // come down to it again by the folder names, which are let through; both counters must move, and
  // no file may be lost on the way.
  options.Fault = [&](TFileOp op, std::string_view name) {
    if (op != TFileOp::Reopen) return 0;
    if (name == "..") return ++upward, ENOENT;
    return ++downward, 0;
  };
  auto fs = NewLocalFileSystem(options);
  const TWalkResult result = WalkAll(*fs, FTemp.Path());
  EXPECT_EQ(result.files, FExpected);
  EXPECT_GT(upward, 0);
  EXPECT_GT(downward, 0);
}

TEST_F(DescriptorBudget, LevelsThatCannotBeReopenedEndEarly) {
  TLocalFileSystemOptions options;
  options.DescriptorBudget = 3;
  // Fails every reopening, upward and downward alike, so a level that gave up its descriptor
  // cannot be continued.
  options.Fault = [](TFileOp op, std::string_view) { return op == TFileOp::Reopen ? EIO : 0; };
  const int before = OpenDescriptors();
  auto fs = NewLocalFileSystem(options);
  const TWalkResult result = WalkAll(*fs, FTemp.Path());
  // What was read before each level was left stands; nothing is made up.
  for (const auto& [path, size] : result.files) EXPECT_EQ(FExpected.at(path), size) << path;
  // All folders are still found: each level holds only one, and it is entered on the way down,
  // before any level has to be reopened. Only files that were listed after "d" can be missing.
  EXPECT_EQ(result.folders.size(), std::size_t{kDepth});
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
