/*
 * Checks which entries a set of patterns excludes, which patterns and pattern files are refused
 * and why, and which folders hold a cache tag. The matching tests build a TExclusion, mostly
 * through Of, and hand Match a folder part and a name; the answer is the index of the first
 * pattern that matches, or -1. One table states its results by hand, another takes them from
 * fnmatch. The file and tag tests make real entries in a TTempFolder and pass their paths or open
 * descriptors.
 */
#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Exclusion.h"
#include "TempFolder.h"

namespace {

// A refused pattern fails the test but does not end the loop, so the indices of the patterns after
// it could no longer be trusted to follow the list.
TExclusion Of(const std::vector<std::string>& patterns) {
  TExclusion exclusion;
  for (const std::string& p : patterns) {
    std::string reason;
    EXPECT_TRUE(exclusion.Add(p, reason)) << p << ": " << reason;
  }
  return exclusion;
}

// The folder part is relative to the scanned folder: empty at its top, otherwise ending in "/", so
// that dir and name joined as they are give the whole path.
struct TMatchCase {
  std::vector<std::string> patterns;
  const char* dir;
  const char* name;
  int expected;  // the pattern that matches first, -1 for none
};

TEST(ExclusionMatch, NamesAndPaths) {
  const TMatchCase cases[] = {
      // Names, wherever they are; the quick forms agree with fnmatch.
      {{"*.iso"}, "", "disk.iso", 0},
      {{"*.iso"}, "a/b/", "disk.iso", 0},
      {{"*.iso"}, "", ".iso", 0},
      {{"*.iso"}, "", "disk.iso.part", -1},
      {{"*.iso"}, "", "DISK.ISO", -1},
      {{"node_modules"}, "web/", "node_modules", 0},
      {{"node_modules"}, "", "node_modules2", -1},
      {{"cache*"}, "", "cache-v2", 0},
      {{"cache*"}, "", "mycache", -1},
      {{"*"}, "x/", ".hidden", 0},
      {{"?.txt"}, "", "a.txt", 0},
      {{"?.txt"}, "", "ab.txt", -1},
      {{"[ab]*"}, "", "beta", 0},
      {{"[!ab]*"}, "", "beta", -1},
      {{"[[:digit:]]*"}, "", "7z", 0},
      {{"\\*"}, "", "*", 0},
      {{"\\*"}, "", "x", -1},
      // A name pattern never sees the folder part.
      {{"a*"}, "a/", "b", -1},
      // With a "/": the path below the scanned folder, "*" not crossing a "/".
      {{"a/deep"}, "a/", "deep", 0},
      {{"a/deep"}, "x/a/", "deep", 0},  // ends at a "/" anywhere below
      {{"a/deep"}, "xa/", "deep", -1},  // but only at a "/"
      {{"/a/deep"}, "a/", "deep", 0},   // anchored at the scanned folder
      {{"/a/deep"}, "x/a/", "deep", -1},
      {{"/top"}, "", "top", 0},
      {{"/top"}, "a/", "top", -1},
      {{"a/*"}, "a/", "f", 0},
      {{"a/*"}, "a/b/", "f", -1},
      {{"/*/f"}, "a/", "f", 0},
      {{"/*/f"}, "a/b/", "f", -1},
      {{"*/.snapshot"}, "vol/", ".snapshot", 0},
      // The first pattern that matches is the one named.
      {{"*.txt", "a*", "a.txt"}, "", "a.txt", 0},
      {{"b*", "a*", "a.txt"}, "", "a.txt", 1},
      {{"b*", "c*"}, "", "a.txt", -1},
  };
  for (const TMatchCase& c : cases) {
    const TExclusion exclusion = Of(c.patterns);
    EXPECT_EQ(exclusion.Match(c.dir, c.name), c.expected)
        << c.patterns.front() << " on " << c.dir << c.name;
  }
}

// The quick paths (literal heads and tails, name by name for paths) against fnmatch
// itself on the whole path, for patterns of every shape and paths of several depths.
TEST(ExclusionMatch, AgreesWithFnmatchOnTheWholePath) {
  const char* patterns[] = {
      "*.iso",  "a*",  "*a*",      "[ab]c",         "[!a]*x",   "x?y", "\\*x",    "*[0-9]",
      "c.[ch]", "]a*", "*[abc",    "a/b",           "/a/b",     "*/c", "a/*/c",   "/*/*",
      "a*/b?",  "/a",  "[ab]/*.o", "*/.snapshot/*", "b/c.[ch]", "?",   "a/b/c/d", "*x*/c",
  };
  const char* paths[] = {
      "a",       "b",         "ac",    "bc",    "abc.iso", "x.iso",         "xay",         "*x",
      "z9",      "c.c",       "c.h",   "]abc",  "a[abc",   "a/b",           "x/a/b",       "a/b/c",
      "a/x/c",   "b/c",       "ab/bc", "a/b.o", "b/x.o",   "v/.snapshot/s", ".snapshot/s", "b/c.h",
      "a/b/c/d", "z/a/b/c/d", "qxq/c", "a/x",   "xay/b"};
  for (const char* p : patterns) {
    // A set of one pattern: Match can only answer 0 or -1, which is why the comparison below
    // reduces it to a bool.
    const TExclusion exclusion = Of({p});
    const std::string text = p;
    // The paths carry no leading "/", so the anchor has to come off before fnmatch sees the
    // pattern.
    const bool anchored = text.front() == '/';
    const std::string glob = anchored ? text.substr(1) : text;
    // Looked up in the text as given, not in the glob: "/a" becomes "a" but must still be held
    // against the whole path, or it would match an "a" in any folder.
    const bool path = text.find('/') != std::string::npos;
    for (const std::string full : paths) {
      const std::size_t slash = full.rfind('/');
      const std::string dir = slash == std::string::npos ? "" : full.substr(0, slash + 1);
      const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
      bool expected;
      if (!path) {
        // A name holds no "/", so FNM_PATHNAME would change nothing here.
        expected = fnmatch(glob.c_str(), name.c_str(), 0) == 0;
      } else {
        expected = fnmatch(glob.c_str(), full.c_str(), FNM_PATHNAME) == 0;
        // An unanchored pattern may also start after any "/". "a/b" on "x/a/b" fails on the whole
        // text; the first "/" is at 1, so the next try starts at 2, on "a/b", and matches.
        for (std::size_t at = full.find('/'); !anchored && !expected && at != std::string::npos;
             at = full.find('/', at + 1))
          expected = fnmatch(glob.c_str(), full.c_str() + at + 1, FNM_PATHNAME) == 0;
      }
      EXPECT_EQ(exclusion.Match(dir, name) == 0, expected) << p << " on " << full;
    }
  }
}

// The base is the way from the folder the patterns were written for down to the one being scanned.
// It goes in front of each path before path patterns are tried, while name patterns such as
// "*.iso" do not depend on it.
TEST(ExclusionMatch, BelowTheFolderThePatternsWereWrittenFor) {
  TExclusion exclusion = Of({"/a/deep", "b/*.o", "*.iso"});
  exclusion.SetBase("a/");
  EXPECT_EQ(exclusion.Match("", "deep"), 0);  // a/deep
  EXPECT_EQ(exclusion.Match("x/", "deep"), -1);
  EXPECT_EQ(exclusion.Match("b/", "m.o"), 1);
  EXPECT_EQ(exclusion.Match("", "y.iso"), 2);
  // Now the "b/" that the second pattern needs comes from the base alone: "m.o" stands for
  // a/b/m.o. "deep" has become a/b/deep, which "/a/deep" does not match.
  exclusion.SetBase("a/b/");
  EXPECT_EQ(exclusion.Match("", "m.o"), 1);
  EXPECT_EQ(exclusion.Match("", "deep"), -1);
}

// Empty also takes the cache tag option into account, HasPatterns looks at patterns alone. One
// pattern with a "/" is enough for NeedsPath.
TEST(ExclusionMatch, WhatTheWalkIsTold) {
  TExclusion none;
  EXPECT_TRUE(none.Empty());
  EXPECT_FALSE(none.HasPatterns());
  EXPECT_EQ(none.Match("", "x"), -1);
  none.SetExcludeCaches(true);
  EXPECT_FALSE(none.Empty());
  EXPECT_FALSE(none.HasPatterns());

  EXPECT_FALSE(Of({"*.iso", "tmp"}).NeedsPath());
  EXPECT_TRUE(Of({"*.iso", "a/b"}).NeedsPath());

  const TExclusion named = Of({"/a/deep", "*.iso"});
  EXPECT_EQ(named.Reason(0), "/a/deep");  // as given, the anchor kept
  EXPECT_EQ(named.Reason(1), "*.iso");
  // The cache tag has an index of its own, so a folder left out for its tag can be named through
  // the same call as one left out by a pattern. An index that stands for nothing gives an empty
  // text.
  EXPECT_EQ(named.Reason(TExclusion::kCacheTag), "CACHEDIR.TAG");
  EXPECT_EQ(named.Reason(7), "");
}

TEST(ExclusionPatterns, RefusedWithTheReason) {
  const struct {
    const char* pattern;
    const char* reason;
  } cases[] = {
      {"", "an empty pattern"},
      {"/", "an empty pattern"},
      {"abc\\", "it ends in a lone \\"},
      {"[[:foo:]]*", "[:foo:] is not a character class"},
      {"x[[:alpha:][:bogus:]]", "[:bogus:] is not a character class"},
  };
  // "/" counts as empty because nothing is left behind its anchor. Each case starts from a new
  // set, so HasPatterns shows that the refused pattern was not kept.
  for (const auto& c : cases) {
    TExclusion exclusion;
    std::string reason;
    EXPECT_FALSE(exclusion.Add(c.pattern, reason)) << c.pattern;
    EXPECT_EQ(reason, c.reason) << c.pattern;
    EXPECT_FALSE(exclusion.HasPatterns()) << c.pattern;
  }
  // What glibc reads literally stays allowed: brackets that do not close, "]" first in a
  // bracket, an escaped backslash.
  for (const char* ok : {"[", "a[b", "[]]x", "[!]]", "\\\\", "[\\]"}) {
    TExclusion exclusion;
    std::string reason;
    EXPECT_TRUE(exclusion.Add(ok, reason)) << ok << ": " << reason;
  }
}

// Empty lines and those starting with "#" take no index: "*.iso" is on the third line but is
// pattern 0, and "/a/b", on the last line with no newline after it, is pattern 3.
TEST(ExclusionPatterns, LinesOfAFile) {
  TExclusion exclusion;
  std::string reason;
  ASSERT_TRUE(exclusion.AddLines("# caches\n\n*.iso\r\nnode_modules\n  \n#x\n/a/b", reason))
      << reason;
  EXPECT_EQ(exclusion.Count(), 4u);            // "  " is a pattern: names may be blanks
  EXPECT_EQ(exclusion.Match("", "x.iso"), 0);  // the carriage return is not part of it
  EXPECT_EQ(exclusion.Match("w/", "node_modules"), 1);
  EXPECT_EQ(exclusion.Match("", "  "), 2);
  EXPECT_EQ(exclusion.Match("a/", "b"), 3);

  // Reading stops at the first bad line: "ok" stays in the set and "later" is never reached. The
  // line number in the reason counts comments too, hence 3.
  TExclusion bad;
  EXPECT_FALSE(bad.AddLines("ok\n# fine\nbad\\\nlater", reason));
  EXPECT_EQ(reason, "line 3: bad pattern 'bad\\': it ends in a lone \\");
  EXPECT_EQ(bad.Count(), 1u);
}

TEST(ExclusionPatterns, FilesThatCannotBeRead) {
  TTempFolder temp;
  temp.Dir("folder");
  temp.Fifo("fifo");  // no writer: must not hold the reader up
  {
    const int fd = openat(temp.Fd(), "list", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "*.iso\n", 6), 6);
    close(fd);
  }
  std::string reason;
  TExclusion exclusion;
  // The first two reasons are the system's own texts for ENOENT and EISDIR. A fifo raises no such
  // error, so it needs a reason of its own.
  EXPECT_FALSE(exclusion.AddFile(temp.Path() + "missing", reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_FALSE(exclusion.AddFile(temp.Path() + "folder", reason));
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_FALSE(exclusion.AddFile(temp.Path() + "fifo", reason));
  EXPECT_EQ(reason, "not a regular file");
  EXPECT_FALSE(exclusion.HasPatterns());
  // The same set is used after three failures; "*.iso" getting index 0 shows that they left
  // nothing behind.
  ASSERT_TRUE(exclusion.AddFile(temp.Path() + "list", reason)) << reason;
  EXPECT_EQ(exclusion.Match("", "a.iso"), 0);
}

// The folder in the relative path must exist already. A failed ASSERT returns from this helper
// only, so the calling test is marked as failed but runs on.
void Write(const TTempFolder& temp, const std::string& relative, const std::string& text) {
  const int fd = openat(temp.Fd(), relative.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// The signature is 43 bytes long: "short" stops one byte before its end and "wrong" differs in the
// last one. The link leads to a valid tag, so it is the kind of the entry that rules it out, not
// the content.
TEST(CacheTag, OnlyARegularFileWithTheSignature) {
  const std::string signature = "Signature: 8a477f597d28d172789f06886806bc55";
  TTempFolder temp;
  temp.Dir("real");
  Write(temp, "real/CACHEDIR.TAG", signature + "\n# This file is a cache directory tag.\n");
  temp.Dir("bare");
  Write(temp, "bare/CACHEDIR.TAG", signature);
  temp.Dir("short");
  Write(temp, "short/CACHEDIR.TAG", signature.substr(0, 42));
  temp.Dir("wrong");
  Write(temp, "wrong/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc56");
  temp.Dir("lower");
  Write(temp, "lower/cachedir.tag", signature);
  temp.Dir("link");
  temp.Link("../real/CACHEDIR.TAG", "link/CACHEDIR.TAG");
  temp.Dir("fifo");
  temp.Fifo("fifo/CACHEDIR.TAG");
  temp.Dir("folder");
  temp.Dir("folder/CACHEDIR.TAG");
  temp.Dir("none");
  const struct {
    const char* folder;
    bool cache;
  } cases[] = {{"real", true},   {"bare", true},    {"short", false},
               {"wrong", false}, {"lower", false},  {"link", false},
               {"fifo", false},  {"folder", false}, {"none", false}};
  for (const auto& c : cases) {
    // HoldsCacheTag works from an open descriptor of the folder, and the test closes that
    // descriptor itself.
    const int fd = openat(temp.Fd(), c.folder, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(HoldsCacheTag(fd), c.cache) << c.folder;
    close(fd);
  }
}

}  // namespace
