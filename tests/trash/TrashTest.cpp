// Moves to the trash: the home trash and the trashes at the top of other file systems,
// made where they are missing; hostile names and their info files; folders swapped
// between the question and the move.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "SavedVariable.h"
#include "TempFolder.h"
#include "Trash.h"
#include "TrashInfo.h"

namespace {

// A folder that cannot be opened gives an empty set, just as an empty one does, so an emptiness
// check also passes where the folder was not made.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(dir);
  }
  return names;
}

// lstat looks at the entry itself, so a link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky; a
// missing path gives 0, which matches no mode expected here.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so the tests compare against text that is not empty.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file below `top`, by path, one a line, in order.
std::string FilesBelow(const std::string& top) {
  std::string out;
  // find does not descend through links, so a file is listed where it really lies and not a second
  // time through a swapped-in link. The path stands in single quotes and must hold none itself.
  FILE* pipe = popen(("find '" + top + "' -type f | sort").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string comes
// back.
std::string BaseName(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder is missing until a move makes it.
    data = root.Path() + "data";
    // Points the home trash into the fixture, so that moves in these tests stay out of the trash
    // of whoever runs them.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    root.Dir("tree");
    root.Dir("other");
    tree = root.Path() + "tree/";
  }
  // Built from `data`, not from the environment: a test that sets XDG_DATA_HOME itself has to
  // spell out its own trash path.
  std::string Trash() const { return data + "/Trash/"; }

  // Members are constructed before SetUp runs, so both of these exist before a variable is
  // changed. They are declared ahead of `root` and so are destroyed after it.
  TSavedVariable savedData{"XDG_DATA_HOME"};
  TSavedVariable savedHome{"HOME"};
  TTempFolder root;
  std::string data, tree;
};

TEST_F(TrashTest, HostileNamesGoToTheHomeTrashWithInfoThatReadsBack) {
  // Names up to the 255 bytes Linux allows: past 245 their info file's name would not fit.
  std::string accents;
  // The info file adds the 10 bytes of ".trashinfo", and 255 - 10 = 245. Each "é" takes two bytes,
  // so a cut at an odd length would split one.
  for (int i = 0; i < 127; ++i) accents += "\xC3\xA9";  // 254 bytes
  // The literal with "fdp.exe" is in two pieces because a hex escape takes every hex digit after
  // it: joined up, the "f" and "d" would become part of the escape. "%41" would read back as "A"
  // if its percent sign were not escaped.
  const std::string names[] = {
      "plain.txt",
      std::string(246, 'n'),
      std::string(255, 'n'),
      std::string(251, 'x') + ".pdf",
      accents,
      "line\nbreak",
      "%41",
      "odd\xFF",
      "report\xE2\x80\xAE"
      "fdp.exe",
      "a b#?&=;[]\\",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Write(tree + name, "the file " + name);
    TTrashItem item(tree + name);
    ASSERT_TRUE(item.Status().Ok());
    const TTrashResult moved = item.MoveToTrash();
    ASSERT_TRUE(moved.Ok()) << static_cast<int>(moved.Fault) << " " << moved.Error;
    EXPECT_FALSE(Exists(tree + name));
    EXPECT_EQ(Read(moved.Where), "the file " + name);
    const std::string inTrash = BaseName(moved.Where);
    EXPECT_EQ(moved.Where, Trash() + "files/" + inTrash);
    EXPECT_LE(inTrash.size() + std::string(".trashinfo").size(), 255u);
    // A cut name must be valid UTF-8 exactly when the full name was, and it is shortened near its
    // end, so the first 100 bytes stay as they were.
    if (name.size() > 245) {
      EXPECT_TRUE(g_utf8_validate(inTrash.data(), -1, nullptr) ==
                  g_utf8_validate(name.data(), -1, nullptr))
          << "cut inside a character: " << inTrash;
      EXPECT_EQ(inTrash.substr(0, 100), name.substr(0, 100));
    }
    const TTrashInfo info = ReadTrashInfo(Trash() + "info/" + inTrash + ".trashinfo");
    EXPECT_TRUE(info.Read);
    // The info file keeps the full path even where the name in the trash was cut, so the original
    // name is not lost.
    EXPECT_EQ(info.Path, tree + name);
    EXPECT_TRUE(IsDeletionDate(info.Date)) << info.Date;
  }
  // The names of 246 and 255 "n" shorten to the same 243 bytes and need different numbers. Had one
  // replaced the other, these counts would fall short of the table's.
  EXPECT_EQ(Names(Trash() + "files").size(), std::size(names));
  EXPECT_EQ(Names(Trash() + "info").size(), std::size(names));
  EXPECT_TRUE(Names(tree).empty());
}

TEST_F(TrashTest, ALinkAndAFolderGoAsThemselves) {
  Write(root.Path() + "other/precious.txt", "keep");
  root.Link(root.Path() + "other", "tree/link");
  root.Dir("tree/folder");
  root.Dir("tree/folder/inner");
  Write(tree + "folder/inner/f", "f");
  for (const char* name : {"link", "folder"}) {
    TTrashItem item(tree + name);
    ASSERT_TRUE(item.Status().Ok()) << name;
    ASSERT_TRUE(item.MoveToTrash().Ok()) << name;
  }
  struct stat st;
  // stat would follow the link and report the folder behind it; lstat shows that the link itself
  // was moved.
  ASSERT_EQ(lstat((Trash() + "files/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(Trash() + "files/folder/inner/f"), "f");
  EXPECT_EQ(Read(root.Path() + "other/precious.txt"), "keep");
}

// With the data folder missing the trash is made below it, 0700, as the XDG Base Directory
// and freedesktop.org Trash standards say; the folder scanned (the current one) gets
// nothing.
TEST_F(TrashTest, AMissingDataFolderIsMadeAndTheCurrentFolderGetsNothing) {
  root.Dir("home");
  const struct {
    const char* label;
    std::optional<std::string> xdg;  // relative to the fixture; nullopt: unset
    std::string trash;               // relative to the fixture
  } cases[] = {
      {"XDG_DATA_HOME missing", "data/deeper", "data/deeper/Trash"},
      {"XDG_DATA_HOME unset, ~/.local missing", std::nullopt, "home/.local/share/Trash"},
      {"XDG_DATA_HOME relative: ignored", "relative", "home/.local/share/Trash"},
  };
  // Holds the starting folder by descriptor, so fchdir can return to it at the end without knowing
  // its path.
  const int back = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  // A relative XDG_DATA_HOME that was wrongly used would put its trash in the current folder,
  // which is now `tree`; the check that `tree` is empty would then fail.
  ASSERT_EQ(chdir(tree.c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    setenv("HOME", (root.Path() + "home").c_str(), 1);
    // A value beginning with "r" is passed on as it stands, to stay relative; other values get the
    // fixture's path in front. A new absolute case must therefore not begin with "r".
    if (!c.xdg)
      unsetenv("XDG_DATA_HOME");
    else if (c.xdg->front() == 'r')
      setenv("XDG_DATA_HOME", c.xdg->c_str(), 1);
    else
      setenv("XDG_DATA_HOME", (root.Path() + *c.xdg).c_str(), 1);
    EXPECT_EQ(HomeTrashPath(), root.Path() + c.trash);
    Write(tree + "big.bin", "big");
    TTrashItem item(tree + "big.bin");
    const TTrashResult moved = item.MoveToTrash();
    ASSERT_TRUE(moved.Ok()) << static_cast<int>(moved.Fault) << " " << moved.Error;
    const std::string trash = root.Path() + c.trash;
    EXPECT_EQ(moved.Where, trash + "/files/big.bin");
    for (const std::string& made : {trash, trash + "/files", trash + "/info"})
      EXPECT_EQ(ModeOf(made), 0700u) << made;
    EXPECT_TRUE(ReadTrashInfo(trash + "/info/big.bin.trashinfo").Read);
    EXPECT_TRUE(Names(tree).empty());
    // The last two cases share home/.local/share/Trash. Left in place, the earlier big.bin would
    // push the next one to another name. rmdir takes an empty folder only, so the contents go
    // first.
    TTempFolder::RemoveContents(open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    rmdir(trash.c_str());
  }
  EXPECT_EQ(fchdir(back), 0);
  close(back);
}

TEST_F(TrashTest, NamesInTheTrashAreNeverTakenTwice) {
  root.Dir("tree/sub");
  // A file in files/ without its info file is left alone too.
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  // The trash is made by hand with files/ but without info/, so the first move also has to
  // complete a partly made trash.
  ASSERT_EQ(mkdir(Trash().c_str(), 0700), 0);
  ASSERT_EQ(mkdir((Trash() + "files").c_str(), 0700), 0);
  Write(Trash() + "files/a.txt", "stray");
  Write(tree + "a.txt", "first");
  Write(tree + "sub/a.txt", "second");
  for (const std::string& path : {tree + "a.txt", tree + "sub/a.txt"}) {
    TTrashItem item(path);
    ASSERT_TRUE(item.MoveToTrash().Ok()) << path;
  }
  EXPECT_EQ(Read(Trash() + "files/a.txt"), "stray");
  EXPECT_EQ(Read(Trash() + "files/a.2.txt"), "first");
  EXPECT_EQ(Read(Trash() + "files/a.3.txt"), "second");
  // a.txt has no info file here: the attempt that met the stray file left nothing behind under
  // that name.
  EXPECT_EQ(Names(Trash() + "info"),
            (std::set<std::string>{"a.2.txt.trashinfo", "a.3.txt.trashinfo"}));
  EXPECT_EQ(ReadTrashInfo(Trash() + "info/a.3.txt.trashinfo").Path, tree + "sub/a.txt");
}

// Attempt 0 keeps a name that fits, and attempt n adds the number n + 1. A name that has to be cut
// gets a number even at attempt 0. For 300 "s" and ".pdf", 245 - 2 for ".1" - 4 for ".pdf" leaves
// 239 of the stem. A leading or trailing dot starts no extension, and a very long extension is cut
// away with the rest.
TEST(TrashText, NamesThatDoNotFitAreCutAndNumbered) {
  const std::string longStem(300, 's');
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  const struct {
    std::string name;
    unsigned attempt;
    std::string out;
  } cases[] = {
      {"a.txt", 0, "a.txt"},
      {"a.txt", 1, "a.2.txt"},
      {"a.tar.gz", 2, "a.tar.3.gz"},
      {".bashrc", 1, ".bashrc.2"},
      {"folder", 1, "folder.2"},
      {"dot.", 1, "dot..2"},
      {std::string(245, 'f'), 0, std::string(245, 'f')},
      {std::string(246, 'f'), 0, std::string(243, 'f') + ".1"},
      {longStem, 1, std::string(243, 's') + ".2"},
      {longStem + ".pdf", 0, std::string(239, 's') + ".1.pdf"},
      {longStem + ".averyveryverylongextension", 0, std::string(243, 's') + ".1"},
      // 243 bytes would end inside the 122nd "é": the name stops before it.
      {accents, 0, accents.substr(0, 242) + ".1"},
  };
  for (const auto& c : cases) {
    const std::string out = TrashName(c.name, c.attempt, 245);
    EXPECT_EQ(out, c.out) << c.name.substr(0, 20) << " " << c.attempt;
    EXPECT_LE(out.size(), 245u);
  }
}

// Letters, digits, "-._~" and the slash stay; the other bytes here become a percent sign and two
// capital hex digits. Escaping goes byte by byte, so "é" gives two groups and a stray 0xFF is kept
// as well. The percent sign is escaped too: "%41" becomes "%2541" and reads back as "%41", not
// "A".
TEST(TrashText, InfoPathsAreUrlEscaped) {
  const struct {
    std::string path, escaped;
  } cases[] = {
      {"/home/ann/Report.pdf", "/home/ann/Report.pdf"},
      {"/a b/c", "/a%20b/c"},
      {"/line\nbreak", "/line%0Abreak"},
      {"/%41", "/%2541"},
      {"/odd\xFF", "/odd%FF"},
      {"/caf\xC3\xA9", "/caf%C3%A9"},
      {"/[x]=#?&;\\", "/%5Bx%5D%3D%23%3F%26%3B%5C"},
      {"rel/-._~", "rel/-._~"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrashInfoPath(c.path), c.escaped) << c.path;
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so month 11 is written as 12.
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 25;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 3;
  // The line break in the path must come out as %0A: written raw, it would end the Path line and
  // let the rest of the name pass for a line of its own.
  EXPECT_EQ(TrashInfoText("/a\n%", when),
            "[Trash Info]\nPath=/a%0A%25\nDeletionDate=2026-12-25T09:05:03\n");
}

// What the user was asked about is tree/x/sub; another tree holds a sub/ too. Whatever is
// swapped in before the move, nothing moves and the other tree keeps its file.
TEST_F(TrashTest, ASwapBeforeTheMoveIsRefusedAndNothingMoves) {
  const std::string other = root.Path() + "other/";
  const struct {
    const char* label;
    std::function<void()> swap;
    TTrashFault fault;
  } cases[] = {
      {"the folder renamed, a link to the other tree in its place",
       [&] {
         // symlink does not replace an existing name, so the folder has to be renamed out of the
         // way first.
         rename((tree + "x").c_str(), (tree + "x.old").c_str());
         symlink(other.c_str(), (tree + "x").c_str());
       },
       TTrashFault::Changed},
      {"the folder renamed, the other tree moved in",
       [&] {
         rename((tree + "x").c_str(), (tree + "x.old").c_str());
         // No link is involved here: tree/x/sub is again a real folder with the right name, so it
         // can be told apart only by which folder it is.
         rename(other.c_str(), (tree + "x").c_str());
       },
       TTrashFault::Changed},
      {"a folder further up replaced by a link",
       [&] {
         // The link leads back to the very same folder, yet the move is still refused, because a
         // link now stands on the path. Its own path is written without the trailing slash of
         // `tree`, since symlink cannot create a name that ends in one.
         rename(tree.c_str(), (root.Path() + "tree.old").c_str());
         symlink((root.Path() + "tree.old").c_str(), (root.Path() + "tree").c_str());
       },
       TTrashFault::Changed},
      {"the entry renamed, another folder in its place",
       [&] {
         // The old folder is renamed rather than removed, so it keeps its inode and the new one
         // cannot be given the same number.
         rename((tree + "x/sub").c_str(), (tree + "x/sub.old").c_str());
         mkdir((tree + "x/sub").c_str(), 0755);
       },
       TTrashFault::Changed},
      {"the entry removed", [&] { rename((tree + "x/sub").c_str(), (tree + "sub.old").c_str()); },
       TTrashFault::Gone},
      {"the folder removed", [&] { rename((tree + "x").c_str(), (root.Path() + "x.old").c_str()); },
       TTrashFault::Gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    root.Dir("tree/x");
    root.Dir("tree/x/sub");
    Write(tree + "x/sub/mine.txt", "mine");
    if (!Exists(other + "sub")) root.Dir("other/sub");
    Write(other + "sub/precious.txt", "precious");

    // The order is the point of the test: the item is built while the tree is as the user saw it,
    // then the swap is made, and only then comes the move.
    TTrashItem item(tree + "x/sub");
    ASSERT_TRUE(item.Status().Ok());
    c.swap();
    const TTrashResult moved = item.MoveToTrash();
    EXPECT_EQ(moved.Fault, c.fault);
    EXPECT_TRUE(Names(Trash() + "files").empty());
    EXPECT_TRUE(Names(Trash() + "info").empty());
    // Both trees are whole, wherever the swap left them.
    const std::string files = FilesBelow(root.Path());
    // Some swaps rename the folders above these files, so just the tail of each path is looked
    // for.
    EXPECT_NE(files.find("/sub/precious.txt"), std::string::npos) << files;
    EXPECT_NE(files.find("/mine.txt"), std::string::npos) << files;

    // The next case starts from a fresh tree.
    TTempFolder::RemoveContents(open(root.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Emptying the fixture removed the data folder too, so each case starts without a trash.
    root.Dir("tree");
    root.Dir("other");
  }
}

// The swap comes in the last instant, after every check: the rename is made in the folder
// held, so the other tree is never reached; an entry swapped inside that folder is caught
// after the rename and put back.
TEST_F(TrashTest, ASwapInTheLastInstantCannotRedirectTheMove) {
  const std::string other = root.Path() + "other/";
  root.Dir("tree/x");
  root.Dir("tree/x/sub");
  Write(tree + "x/sub/mine.txt", "mine");
  root.Dir("other/sub");
  Write(other + "sub/precious.txt", "precious");

  TTrashItem item(tree + "x/sub");
  // Another thread makes the swap while the move waits.
  item.BeforeRename = [&] {
    // join makes sure the swap is complete before the hook returns, so the outcome does not depend
    // on timing.
    std::thread([&] {
      rename((tree + "x").c_str(), (tree + "x.old").c_str());
      symlink(other.c_str(), (tree + "x").c_str());
    }).join();
  };
  const TTrashResult moved = item.MoveToTrash();
  // The move succeeds although tree/x is now a link: the folder held goes by the name x.old, and
  // its sub is still the one asked about.
  ASSERT_TRUE(moved.Ok());
  EXPECT_EQ(Read(Trash() + "files/sub/mine.txt"), "mine") << "what the user was asked about";
  EXPECT_EQ(Read(other + "sub/precious.txt"), "precious");
  EXPECT_FALSE(item.MoveToTrash().Ok()) << "once only";

  root.Dir("tree/y");
  root.Dir("tree/y/sub");
  Write(tree + "y/sub/mine.txt", "mine");
  TTrashItem swapped(tree + "y/sub");
  // This time the folder y stays and its entry changes. The rename goes by name inside the folder
  // held, so it does pick up the wrong sub, which has to be noticed afterwards.
  swapped.BeforeRename = [&] {
    std::thread([&] {
      rename((tree + "y/sub").c_str(), (tree + "y/sub.old").c_str());
      rename((other + "sub").c_str(), (tree + "y/sub").c_str());
    }).join();
  };
  EXPECT_EQ(swapped.MoveToTrash().Fault, TTrashFault::Changed);
  EXPECT_EQ(Read(tree + "y/sub/precious.txt"), "precious") << "put back";
  EXPECT_EQ(Read(tree + "y/sub.old/mine.txt"), "mine");
  // Just the sub of the first move remains; the one put back leaves neither an entry nor an info
  // file.
  EXPECT_EQ(Names(Trash() + "files"), std::set<std::string>{"sub"});
  EXPECT_EQ(Names(Trash() + "info"), std::set<std::string>{"sub.trashinfo"});
}

// A folder the user may not write to: the rename is refused, and the info file made for
// it goes again. Run as another user, since root may write anywhere.
TEST_F(TrashTest, ARefusedRenameLeavesNoInfoBehind) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The other user must be able to pass through the fixture's folder, and owns the data folder so
  // that the trash can be made. `tree` stays root's, so taking an entry out of it is what fails.
  ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
  Write(tree + "theirs.txt", "theirs");
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group changes first: once the user id is given up, the process may no longer change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    const TTrashResult moved = TTrashItem(tree + "theirs.txt").MoveToTrash();
    // The child reports through its exit code: 0 for the expected fault and errno, otherwise 1
    // plus the fault's number. _exit skips the destructors and exit handlers, so the fixture is
    // left for the parent to check and clean up.
    _exit(moved.Fault == TTrashFault::MoveFailed && moved.Error == EACCES
              ? 0
              : 1 + static_cast<int>(moved.Fault));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(tree + "theirs.txt"), "theirs");
  EXPECT_TRUE(Names(Trash() + "files").empty());
  EXPECT_TRUE(Names(Trash() + "info").empty());
  // The two checks above would also pass with no trash at all; this one shows that the move got
  // far enough to make it.
  EXPECT_TRUE(Exists(Trash() + "info")) << "the trash itself was made";
}

TEST_F(TrashTest, ALinkOnThePathIsNeverFollowed) {
  root.Dir("tree/x");
  Write(tree + "x/f", "f");
  root.Link(tree, "link");
  TTrashItem item(root.Path() + "link/x/f");
  EXPECT_EQ(item.Status().Fault, TTrashFault::Changed);
  // An item that failed when it was built gives the same fault on a move, and the last check of
  // this test shows that no data folder was made for it.
  EXPECT_EQ(item.MoveToTrash().Fault, TTrashFault::Changed);
  EXPECT_EQ(TTrashItem(tree + "x/none").Status().Fault, TTrashFault::Gone);
  // A file standing where a folder is needed counts as Changed, while a missing last name counts
  // as Gone.
  EXPECT_EQ(TTrashItem(tree + "x/f/below").Status().Fault, TTrashFault::Changed);
  EXPECT_EQ(Read(tree + "x/f"), "f");
  EXPECT_FALSE(Exists(data));
}

TEST_F(TrashTest, AFolderHoldingTheTrashStays) {
  root.Dir("tree/inner");
  // The trash would lie inside the very folder being moved, and a folder cannot be renamed into
  // itself.
  setenv("XDG_DATA_HOME", (tree + "inner/data").c_str(), 1);
  TTrashItem item(tree + "inner");
  EXPECT_EQ(item.MoveToTrash().Fault, TTrashFault::HoldsTrash);
  EXPECT_TRUE(Exists(tree + "inner"));
  EXPECT_TRUE(Names(tree + "inner/data/Trash/info").empty());
}

// Another file system: its own trash at its top, made where missing, checked as the
// freedesktop.org Trash standard asks; never the home trash, which would need a copy. The
// mounts are made in a mount namespace of this process alone.
TEST_F(TrashTest, OtherFileSystemsUseTheTrashAtTheirTop) {
  // The second call runs only if unshare succeeded; otherwise it would change mount propagation
  // for the whole system. Making the mounts private keeps those below from spreading to the
  // namespace this process came from.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot make a mount namespace here";
  const std::string uid = std::to_string(getuid());
  const std::string mnt = root.Path() + "mnt/";
  const std::string elsewhere = root.Path() + "elsewhere/";
  root.Dir("mnt");
  // The folder is sticky and open to everyone, so being reached through a link is the one thing
  // wrong with it as a .Trash.
  root.Dir("elsewhere", 01777);
  const struct {
    const char* label;
    std::function<bool()> setup;  // false: cannot be set up here
    const char* trash;            // below the mount; nullptr: refused
  } cases[] = {
      {"no .Trash", [] { return true; }, ".Trash-UID"},
      {"a sticky .Trash",
       [&] {
         // The umask takes bits away from the mode given to mkdir, so chmod sets the exact mode
         // afterwards.
         return mkdir((mnt + ".Trash").c_str(), 0) == 0 &&
                chmod((mnt + ".Trash").c_str(), 01777) == 0;
       },
       ".Trash/UID"},
      {".Trash not sticky", [&] { return mkdir((mnt + ".Trash").c_str(), 0777) == 0; },
       ".Trash-UID"},
      {".Trash a link to a sticky folder",
       [&] { return symlink(elsewhere.c_str(), (mnt + ".Trash").c_str()) == 0; }, ".Trash-UID"},
      {".Trash-UID another user's",
       [&] {
         // Giving the folder to another user takes root; for anyone else this returns false and
         // the case is passed over.
         const std::string own = mnt + ".Trash-" + uid;
         return getuid() == 0 && mkdir(own.c_str(), 0700) == 0 &&
                chown(own.c_str(), 65534, 65534) == 0;
       },
       nullptr},
      {".Trash-UID a link",
       [&] { return symlink(elsewhere.c_str(), (mnt + ".Trash-" + uid).c_str()) == 0; }, nullptr},
      {".Trash-UID a file",
       [&] {
         Write(mnt + ".Trash-" + uid, "");
         return true;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case mounts a new, empty file system, so no trash is carried over from the case before.
    if (mount("none", mnt.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0)
      GTEST_SKIP() << "may not mount";
    ASSERT_EQ(mkdir((mnt + "dir").c_str(), 0755), 0);
    Write(mnt + "dir/f.txt", "f");
    if (!c.setup()) {
      umount(mnt.c_str());
      continue;
    }
    // The item holds the folder open; it goes before the unmount.
    const TTrashResult moved = TTrashItem(mnt + "dir/f.txt").MoveToTrash();
    if (c.trash) {
      std::string trash = c.trash;
      // For user id 0, ".Trash-UID" becomes ".Trash-0" and ".Trash/UID" becomes ".Trash/0".
      trash.replace(trash.find("UID"), 3, uid);
      ASSERT_TRUE(moved.Ok()) << static_cast<int>(moved.Fault) << " " << moved.Error;
      EXPECT_EQ(moved.Where, mnt + trash + "/files/f.txt");
      EXPECT_EQ(Read(moved.Where), "f");
      EXPECT_EQ(ModeOf(mnt + trash), 0700u);
      const TTrashInfo info = ReadTrashInfo(mnt + trash + "/info/f.txt.trashinfo");
      EXPECT_TRUE(info.Read);
      EXPECT_EQ(info.Path, "dir/f.txt") << "relative to the top";
    } else {
      // With its own trash refused, the file stays where it was instead of going to the home
      // trash.
      EXPECT_EQ(moved.Fault, TTrashFault::NoTrash);
      EXPECT_EQ(Read(mnt + "dir/f.txt"), "f");
    }
    EXPECT_FALSE(Exists(data)) << "the home trash takes nothing from another file system";
    // Several cases link to this folder; it stays empty because the trash is not made through a
    // link.
    EXPECT_TRUE(Names(elsewhere).empty());
    // The unmount fails while something on the file system is still open, so this also shows that
    // the move left no descriptor behind.
    EXPECT_EQ(umount(mnt.c_str()), 0);
  }
}

}  // namespace
