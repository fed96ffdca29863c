#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <string>

#include "CurrentFolder.h"
#include "TempFolder.h"

namespace {

// Puts the test's current folder back whatever a case does with it.
class CurrentFolder : public ::testing::Test {
 protected:
  void SetUp() override { FHome = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); }
  void TearDown() override {
    if (FHome >= 0) {
      EXPECT_EQ(fchdir(FHome), 0);
      close(FHome);
    }
  }
  int FHome = -1;
  TTempFolder FTemp;
};

TEST_F(CurrentFolder, RoundTripsAndEndsInSlash) {
  FTemp.Dir("sub");
  ASSERT_TRUE(SetCurrentFolder(FTemp.Path() + "sub"));
  // mkdtemp's folder may sit behind a link (TMPDIR): compare what the kernel says.
  char real[PATH_MAX];
  ASSERT_NE(realpath((FTemp.Path() + "sub").c_str(), real), nullptr);
  EXPECT_EQ(GetCurrentFolder(), std::string(real) + "/");
  ASSERT_TRUE(SetCurrentFolder("/"));
  EXPECT_EQ(GetCurrentFolder(), "/");
}

TEST_F(CurrentFolder, FailureLeavesTheCurrentFolder) {
  ASSERT_TRUE(SetCurrentFolder(FTemp.Path()));
  const std::string before = GetCurrentFolder();
  errno = 0;
  EXPECT_FALSE(SetCurrentFolder(FTemp.Path() + "missing/"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(SetCurrentFolder(""));
  FTemp.File("plain");
  EXPECT_FALSE(SetCurrentFolder(FTemp.Path() + "plain"));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(GetCurrentFolder(), before);
}

TEST_F(CurrentFolder, PathsLongerThanPathMax) {
  // 40 levels of 200-byte names: about 8 KB, twice PATH_MAX.
  const std::string name(200, 'n');
  FTemp.Chain(name, 40);
  std::string relative;
  for (int i = 0; i < 40; ++i) relative += (i ? "/" : "") + name;
  char real[PATH_MAX];
  ASSERT_NE(realpath(FTemp.Path().c_str(), real), nullptr);
  const std::string deep = std::string(real) + "/" + relative + "/";
  ASSERT_GT(deep.size(), std::size_t{PATH_MAX});
  ASSERT_TRUE(SetCurrentFolder(deep));
  EXPECT_EQ(GetCurrentFolder(), deep);
  // A bad component deep in a long path fails and goes nowhere.
  ASSERT_TRUE(SetCurrentFolder(FTemp.Path()));
  EXPECT_FALSE(SetCurrentFolder(deep + name + "/" + name + "/missing/"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(GetCurrentFolder(), std::string(real) + "/");
}

TEST_F(CurrentFolder, RemovedFolderIsStillNamedAsTheLastMadeCurrent) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(FTemp.Path().c_str(), real), nullptr);
  // Made current by SetCurrentFolder, or by someone else (the shell that started us).
  for (const bool ours : {true, false}) {
    const std::string gone = std::string(real) + (ours ? "/ours" : "/shells") + "/";
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    if (ours)
      ASSERT_TRUE(SetCurrentFolder(gone));
    else
      ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    EXPECT_EQ(GetCurrentFolder(), "") << gone;
    EXPECT_EQ(LastCurrentFolder(), gone);
  }
  // A live folder whose name ends as the kernel marks a removed one is taken as it is.
  const std::string marked = std::string(real) + "/x (deleted)/";
  ASSERT_EQ(mkdir(marked.c_str(), 0700), 0);
  ASSERT_EQ(chdir(marked.c_str()), 0);
  EXPECT_EQ(GetCurrentFolder(), marked);
  EXPECT_EQ(LastCurrentFolder(), marked);
}

TEST_F(CurrentFolder, ClusterSizeIsTheFragmentSize) {
  struct statvfs fs;
  ASSERT_EQ(statvfs(FTemp.Path().c_str(), &fs), 0);
  EXPECT_EQ(ClusterSizeOf(FTemp.Path()),
            static_cast<std::int64_t>(fs.f_frsize ? fs.f_frsize : fs.f_bsize));
  EXPECT_EQ(ClusterSizeOf(FTemp.Path() + "missing/"), 1);
  EXPECT_EQ(ClusterSizeOf(""), 1);
}

TEST(DescriptorLimit, SoftLimitReachesTheHardLimit) {
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur > 64) {
    limit.rlim_cur = 64;  // this test's process only
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  RaiseDescriptorLimit();
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

}  // namespace
