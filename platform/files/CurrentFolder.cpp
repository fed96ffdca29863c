#include "CurrentFolder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace {

std::string ReadCurrentFolder() {
  // glibc allocates a buffer of the needed size, so there is no length limit.
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  // Linux reports an unreachable current folder as "(unreachable)/...": not a path.
  if (!cwd || cwd.get()[0] != '/') return {};
  std::string path(cwd.get());
  if (path.back() != '/') path.push_back('/');
  return path;
}

// Read before main, so that the folder the process started in is known even when it is
// removed before anyone asks.
std::string gLastFolder = ReadCurrentFolder();

}  // namespace

std::string GetCurrentFolder() {
  std::string path = ReadCurrentFolder();
  if (!path.empty()) gLastFolder = path;
  return path;
}

namespace {

// A current folder removed since, which someone else made current (the shell that
// started us): getcwd fails, but the kernel still names it, " (deleted)" appended.
std::string RemovedCurrentFolder() {
  errno = 0;
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (cwd || errno != ENOENT) return {};
  std::string link(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/cwd", link.data(), link.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return {};
  link.resize(static_cast<std::size_t>(n));
  constexpr std::string_view kRemoved = " (deleted)";
  if (link[0] != '/' || !link.ends_with(kRemoved)) return {};
  link.resize(link.size() - kRemoved.size());
  if (link.back() != '/') link.push_back('/');
  return link;
}

}  // namespace

std::string LastCurrentFolder() {
  if (std::string removed = RemovedCurrentFolder(); !removed.empty()) return removed;
  return gLastFolder;
}

namespace {

bool ChangeFolder(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (path.size() < PATH_MAX) return chdir(path.c_str()) == 0;
  // The kernel takes no path of PATH_MAX or more: walk there in pieces, each relative to
  // the last, and come back to where we were if one of them fails.
  const int home = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = std::min(path.size(), start + PATH_MAX - 1);
    if (end < path.size()) {
      const std::size_t slash = path.rfind('/', end);
      if (slash == std::string::npos || slash < start) {
        errno = ENAMETOOLONG;  // one component longer than any file system allows
        break;
      }
      end = slash + 1;
    }
    if (chdir(path.substr(start, end - start).c_str()) != 0) break;
    start = end;
  }
  const bool done = start >= path.size();
  if (!done && home >= 0) {
    const int error = errno;
    if (fchdir(home) != 0) {
      // Nowhere sensible to stay; the caller sees the original failure.
    }
    errno = error;
  }
  if (home >= 0) close(home);
  return done;
}

}  // namespace

bool SetCurrentFolder(const std::string& path) {
  if (!ChangeFolder(path)) return false;
  if (std::string now = ReadCurrentFolder(); !now.empty()) gLastFolder = std::move(now);
  return true;
}

int OpenFolderPath(const std::string& path, int flags) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (path.size() < PATH_MAX) return open(path.c_str(), flags);
  int at = AT_FDCWD;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.size();
    if (end - start >= PATH_MAX) {
      const std::size_t slash = path.rfind('/', start + PATH_MAX - 2);
      if (slash == std::string::npos || slash < start) {
        if (at != AT_FDCWD) close(at);
        errno = ENAMETOOLONG;  // one component longer than any file system allows
        return -1;
      }
      end = slash + 1;
    }
    const std::string piece = path.substr(start, end - start);
    const bool last = end == path.size();
    // The pieces on the way follow links as a whole path would.
    const int next = openat(at, piece.c_str(), last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (at != AT_FDCWD) close(at);
    if (next < 0 || last) {
      errno = error;
      return next;
    }
    at = next;
    start = end;
  }
}

std::int64_t ClusterSizeOf(const std::string& path) {
  struct statvfs fs {};
  bool read = false;
  if (path.size() < PATH_MAX) {
    read = !path.empty() && statvfs(path.c_str(), &fs) == 0;
  } else if (const int fd = OpenFolderPath(path, O_PATH | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    read = fstatvfs(fd, &fs) == 0;
    close(fd);
  }
  if (!read) return 1;
  const unsigned long size = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  return size != 0 ? static_cast<std::int64_t>(size) : 1;
}

void RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}
