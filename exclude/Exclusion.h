#pragma once

// Which entries a scan leaves out: glob patterns as fnmatch(3) reads them, and folders
// tagged as caches by the Cache Directory Tagging standard (a CACHEDIR.TAG file
// that begins with its signature). Read-only once built, so the walk's threads share it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TExclusion {
 public:
  // Adds one pattern. One without "/" is matched against an entry's name; one with "/"
  // against its path relative to the scanned folder, with FNM_PATHNAME, ending anywhere
  // below it at a "/" unless a leading "/" anchors it at the scanned folder itself.
  // False, with what is wrong, for a pattern fnmatch would not read as written.
  bool Add(std::string_view pattern, std::string& reason);
  // Adds the patterns of a text: one a line; blank lines and lines beginning with "#"
  // are ignored. False, with the line's number, the pattern and what is wrong, at the
  // first bad one (the patterns before it are kept).
  bool AddLines(std::string_view text, std::string& reason);
  // Adds the patterns of the file at `path`, as AddLines. False with the reason when it
  // cannot be read (the system's words) or holds a bad pattern.
  bool AddFile(const std::string& path, std::string& reason);

  void SetExcludeCaches(bool on) { FCaches = on; }
  // Scans of a folder below the one the patterns were written for: `base` is its path
  // below that one ("a/b/"), put before every path matched.
  void SetBase(std::string base) { FBase = std::move(base); }
  bool ExcludeCaches() const { return FCaches; }

  bool Empty() const { return FPatterns.empty() && !FCaches; }
  bool HasPatterns() const { return !FPatterns.empty(); }
  // Some pattern is matched against paths: the walk must say where an entry is.
  bool NeedsPath() const { return FPathPatterns; }

  // The first pattern that leaves out the entry `name` in the folder `dir` (its path
  // relative to the scanned folder: "" for that folder itself, else "a/b/"), as an
  // index for Reason(); -1 when none does.
  int Match(std::string_view dir, std::string_view name) const;

  // What left an entry out: a pattern as given, or kCacheTagReason.
  static constexpr int kCacheTag = 0x7fff;
  static constexpr std::string_view kCacheTagReason = "CACHEDIR.TAG";
  std::string_view Reason(int index) const;
  std::size_t Count() const { return FPatterns.size(); }

 private:
  enum class TKind : unsigned char {
    Literal,  // the name itself
    Any,      // "*": every name
    Suffix,   // "*" and a literal tail
    Prefix,   // a literal head and "*"
    Glob,     // anything else, for fnmatch
  };
  // One name's worth of a pattern: with FNM_PATHNAME no wildcard crosses a "/", so a path
  // pattern matches name by name, from the entry's own upwards.
  struct TPart {
    std::string glob;
    std::string literal;  // Literal, Suffix, Prefix: the fixed part
    // Glob: what every name it matches begins and ends with, checked before fnmatch.
    std::string head, tail;
    TKind kind = TKind::Glob;
  };
  struct TPattern {
    std::string text;  // as given
    std::vector<TPart> parts;
    bool path = false;      // matched against the relative path
    bool anchored = false;  // against the whole of it
  };
  static TPart PartOf(std::string_view glob);
  static bool Matches(const TPart& part, std::string_view name);

  std::vector<TPattern> FPatterns;
  bool FPathPatterns = false;
  bool FCaches = false;
  std::string FBase;
};

// The folder open at `dirfd` holds a CACHEDIR.TAG: a regular file (not a link, FIFO or
// device) whose first bytes are the signature.
bool HoldsCacheTag(int dirfd);
