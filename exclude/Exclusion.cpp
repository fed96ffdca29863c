/*
 * Turns glob patterns into parts that are cheap to test and tells which pattern, if any, leaves an
 * entry out. Patterns arrive singly, as lines or from a file; all routes end in Add, which refuses
 * a faulty glob before storing anything, then splits it at "/" and classifies each piece. Match
 * tries the stored patterns in the order they were added and returns an index that Reason turns
 * back into text. Adding must be over before threads share the object, since nothing here locks.
 * The cache tag test stands apart and uses no patterns.
 */
#include "Exclusion.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::string_view kSignature = "Signature: 8a477f597d28d172789f06886806bc55";

bool IsSpecial(char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

bool HasSpecial(std::string_view text) {
  for (char c : text)
    if (IsSpecial(c)) return true;
  return false;
}

// What fnmatch would read otherwise than the user meant, or refuse: glibc reads a
// dangling "\" and an unknown "[:class:]" as matching nothing, silently.
std::string Fault(std::string_view glob) {
  if (glob.empty()) return "an empty pattern";
  static constexpr std::array<std::string_view, 12> kClasses = {
      "alnum", "alpha", "blank", "cntrl", "digit", "graph",
      "lower", "print", "punct", "space", "upper", "xdigit"};
  bool inBracket = false;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    if (c == '\\' && !inBracket) {
      if (i + 1 == glob.size()) return "it ends in a lone \\";
      ++i;
    } else if (c == '[' && !inBracket) {
      inBracket = true;
      // "]" right after "[" or "[!" is a member, not the end.
      std::size_t j = i + 1;
      if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) ++j;
      if (j < glob.size() && glob[j] == ']') ++j;
      // The loop's own ++i then lands on j: for "[!]a]" j is 3, so scanning resumes at "a" and the
      // last "]" closes the bracket.
      i = j - 1;
    } else if (c == '[' && inBracket && i + 1 < glob.size() && glob[i + 1] == ':') {
      const std::size_t end = glob.find(":]", i + 2);
      // Without a closing ":]" this "[" is an ordinary member of the bracket, so scanning goes on.
      if (end == std::string_view::npos) continue;
      const std::string_view name = glob.substr(i + 2, end - i - 2);
      bool known = false;
      for (std::string_view k : kClasses) known = known || k == name;
      if (!known) return "[:" + std::string(name) + ":] is not a character class";
      // Stops on the "]" of ":]" so that it is not taken for the bracket's end. In "[[:digit:]]"
      // end is 8 and i becomes 9; the next turn sees the outer "]" at 10.
      i = end + 1;
    } else if (c == ']' && inBracket) {
      inBracket = false;
    }
  }
  // A pattern that merely fails to match the empty name gives FNM_NOMATCH, which is not -1, and so
  // passes.
  if (fnmatch(std::string(glob).c_str(), "", FNM_PATHNAME) == -1) return "fnmatch refuses it";
  return {};
}

}  // namespace

// Picks the cheapest test that gives fnmatch's answer: "*.o" becomes Suffix ".o" and "build*"
// becomes Prefix "build". A pattern such as "**" fits neither, because what is left after one "*"
// is still special, and keeps the default kind Glob.
TExclusion::TPart TExclusion::PartOf(std::string_view glob) {
  TPart part;
  part.glob = glob;
  if (!HasSpecial(glob)) {
    part.kind = TKind::Literal;
    part.literal = glob;
  } else if (glob == "*") {
    part.kind = TKind::Any;
  } else if (glob.size() > 1 && glob.front() == '*' && !HasSpecial(glob.substr(1))) {
    part.kind = TKind::Suffix;
    part.literal = glob.substr(1);
  } else if (glob.size() > 1 && glob.back() == '*' &&
             !HasSpecial(glob.substr(0, glob.size() - 1))) {
    part.kind = TKind::Prefix;
    part.literal = glob.substr(0, glob.size() - 1);
  } else {
    // Before the first special character and after the last one (a bracket's "]"
    // counted), the pattern is literal.
    std::size_t head = 0;
    while (head < glob.size() && !IsSpecial(glob[head])) ++head;
    // Stopping at head keeps the two from sharing characters: "lib[0-9]*.so" gives head "lib" and
    // tail ".so".
    std::size_t tail = glob.size();
    while (tail > head && !IsSpecial(glob[tail - 1]) && glob[tail - 1] != ']') --tail;
    part.head = glob.substr(0, head);
    part.tail = glob.substr(tail);
  }
  return part;
}

bool TExclusion::Add(std::string_view text, std::string& reason) {
  TPattern pattern;
  pattern.text = text;
  pattern.path = text.find('/') != std::string_view::npos;
  pattern.anchored = !text.empty() && text.front() == '/';
  // The leading "/" is dropped here, so "/tmp" yields the single part "tmp" and a lone "/" is
  // refused as empty.
  const std::string_view glob = pattern.anchored ? text.substr(1) : text;
  if (std::string fault = Fault(glob); !fault.empty()) {
    reason = std::move(fault);
    return false;
  }
  for (std::size_t from = 0;;) {
    const std::size_t slash = glob.find('/', from);
    // On the last piece slash is npos, and substr cuts the oversized length down to what remains.
    pattern.parts.push_back(PartOf(glob.substr(from, slash - from)));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  FPathPatterns = FPathPatterns || pattern.path;
  FPatterns.push_back(std::move(pattern));
  return true;
}

bool TExclusion::Matches(const TPart& part, std::string_view name) {
  switch (part.kind) {
    case TKind::Literal:
      return name == part.literal;
    case TKind::Any:
      return true;
    case TKind::Suffix:
      return name.ends_with(part.literal);
    case TKind::Prefix:
      return name.starts_with(part.literal);
    case TKind::Glob:
      break;
  }
  // The length test stops head and tail from claiming the same characters: for "ab?*ba" the name
  // "aba" begins and ends rightly, but 3 is less than 4.
  if (name.size() < part.head.size() + part.tail.size() || !name.starts_with(part.head) ||
      !name.ends_with(part.tail))
    return false;
  // One buffer per thread lets concurrent walks match without sharing it, and its capacity is
  // reused from name to name.
  thread_local std::string text;  // fnmatch needs the end marked
  text.assign(name);
  // No FNM_PERIOD, so a wildcard also matches a leading dot, as the Any, Suffix and Prefix
  // shortcuts do.
  return fnmatch(part.glob.c_str(), text.c_str(), 0) == 0;
}

bool TExclusion::AddLines(std::string_view text, std::string& reason) {
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank lines and comments are skipped, so the number reported is the line's
    // place in the text.
    ++number;
    // A file written on another system keeps its carriage returns: no name ends in one
    // that the user meant.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Spaces are not trimmed, so an indented "#" starts a pattern. A name that begins with "#" can
    // be written as "\#".
    if (line.empty() || line.front() == '#') continue;
    if (!Add(line, reason)) {
      reason =
          "line " + std::to_string(number) + ": bad pattern '" + std::string(line) + "': " + reason;
      return false;
    }
  }
  return true;
}

bool TExclusion::AddFile(const std::string& path, std::string& reason) {
  // Non-blocking, so that a FIFO with no writer cannot hold the start up.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat st;
  // errno is saved at once, because the close below may overwrite it.
  const int error = fstat(fd, &st) != 0 ? errno : 0;
  if (error != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    reason = error != 0            ? std::strerror(error)
             : S_ISDIR(st.st_mode) ? std::strerror(EISDIR)
                                   : "not a regular file";
    return false;
  }
  // The whole file is read before any line is parsed, so a failed read adds no patterns.
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return AddLines(text, reason);
}

int TExclusion::Match(std::string_view dir, std::string_view name) const {
  for (std::size_t i = 0; i < FPatterns.size(); ++i) {
    const TPattern& pattern = FPatterns[i];
    if (!Matches(pattern.parts.back(), name)) continue;
    if (pattern.path) {
      // The folders above, from the entry's own upwards, against the parts before.
      std::string_view above = dir;
      thread_local std::string joined;
      if (!FBase.empty()) {
        joined.assign(FBase).append(dir);
        // The view points into joined, which stays unchanged until the next path pattern is tried.
        above = joined;
      }
      if (!above.empty() && above.back() == '/') above.remove_suffix(1);
      bool match = true;
      for (std::size_t k = pattern.parts.size() - 1; match && k-- > 0;) {
        // The pattern names more folders than the entry has above it.
        if (above.empty()) {
          match = false;
          break;
        }
        const std::size_t slash = above.rfind('/');
        const std::string_view folder =
            slash == std::string_view::npos ? above : above.substr(slash + 1);
        match = Matches(pattern.parts[k], folder);
        above = slash == std::string_view::npos ? std::string_view() : above.substr(0, slash);
      }
      if (!match || (pattern.anchored && !above.empty())) continue;
    }
    return static_cast<int>(i);
  }
  return -1;
}

// The cache tag's index is answered before the range check, since it stands for no stored pattern.
// Other indexes out of range, such as Match's -1, give an empty view.
std::string_view TExclusion::Reason(int index) const {
  if (index == kCacheTag) return kCacheTagReason;
  if (index < 0 || static_cast<std::size_t>(index) >= FPatterns.size()) return {};
  // The view refers to the stored text, so it must not be kept across a later Add or beyond the
  // object's life.
  return FPatterns[static_cast<std::size_t>(index)].text;
}

// Failure to open, inspect or read the file counts as no tag, so the caller gets no error to
// handle.
bool HoldsCacheTag(int dirfd) {
  const int fd = openat(dirfd, "CACHEDIR.TAG", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  char head[kSignature.size()];
  std::size_t got = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A read may return fewer bytes than asked, so it goes on until the buffer is full, the file
    // ends or an error comes.
    while (got < sizeof head) {
      const ssize_t n = read(fd, head + got, sizeof head - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  // The length is checked first because a short file leaves the rest of head unset. Anything after
  // the signature is not read.
  return got == sizeof head && std::string_view(head, got) == kSignature;
}
