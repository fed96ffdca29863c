#pragma once

// A temporary folder for file-system fixtures, removed with everything in it, however
// deep. Everything works relative to descriptors, so paths past PATH_MAX are fine.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Descriptors this process holds open now.
inline int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = dir ? readdir(dir) : nullptr) count += e->d_name[0] != '.';
  if (dir) closedir(dir);
  return count - 1;  // the listing's own
}

// The descriptors open once a scan is over. A worker slow to end (under load) is left
// behind when its search ends, and gives its descriptors back when it ends itself.
inline int DescriptorsAfter(int before) {
  int now = OpenDescriptors();
  for (int i = 0; i < 2000 && now != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = OpenDescriptors();
  }
  return now;
}

class TTempFolder {
 public:
  TTempFolder() : TTempFolder(std::string()) {}
  // In `base` when it is a writable folder (a memory file system makes trees of tens of
  // thousands of folders quick), else in $TMPDIR or /tmp.
  explicit TTempFolder(std::string base) {
    if (base.empty() || access(base.c_str(), W_OK | X_OK) != 0) {
      const char* tmp = std::getenv("TMPDIR");
      base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = base + "/trellan-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern + "/";
    FFd = open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0) throw std::runtime_error("cannot open " + FPath);
  }
  ~TTempFolder() {
    RemoveContents(dup(FFd));
    close(FFd);
    rmdir(FPath.c_str());
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // Ends in "/".
  const std::string& Path() const { return FPath; }
  int Fd() const { return FFd; }

  // `relative` uses "/" between names; parents must exist.
  void Dir(const std::string& relative, mode_t mode = 0755) const {
    if (mkdirat(FFd, relative.c_str(), mode) != 0) Fail("mkdir", relative);
    fchmodat(FFd, relative.c_str(), mode, 0);  // whatever the umask
  }
  // An ordinary file of `size` bytes, every one of them written (zeros). Up to 64 MiB: a
  // larger size is surely meant as a hole (Sparse), and writing it would fill the disk.
  void File(const std::string& relative, off_t size = 0) const {
    if (size > (off_t{64} << 20)) Fail("write (a hole? use Sparse)", relative);
    const int fd = Create(relative);
    static const char kZeros[64 * 1024] = {};
    bool ok = true;
    for (off_t at = 0; ok && at < size;) {
      const auto n = static_cast<std::size_t>(std::min<off_t>(size - at, sizeof kZeros));
      const ssize_t wrote = pwrite(fd, kZeros, n, at);
      ok = wrote > 0;
      at += ok ? wrote : 0;
    }
    close(fd);
    if (!ok) Fail("write", relative);
  }
  // A file of `size` bytes that takes no disk space (a hole), like truncate(1).
  void Sparse(const std::string& relative, off_t size) const {
    const int fd = Create(relative);
    const bool ok = ftruncate(fd, size) == 0;
    close(fd);
    if (!ok) Fail("truncate", relative);
  }
  void Link(const std::string& target, const std::string& relative) const {
    if (symlinkat(target.c_str(), FFd, relative.c_str()) != 0) Fail("symlink", relative);
  }
  void Fifo(const std::string& relative) const {
    if (mkfifoat(FFd, relative.c_str(), 0644) != 0) Fail("mkfifo", relative);
  }

  // Makes `depth` nested folders named `name` below `relative` ("" for the top) one
  // openat at a time, so the chain may be far longer than PATH_MAX. `each(level, fd)` runs
  // in every new folder (level 1 is the first). Returns nothing; throws on failure.
  template <typename Each>
  void Chain(const std::string& name, int depth, Each each) const {
    int at = dup(FFd);
    for (int level = 1; level <= depth; ++level) {
      const int next = mkdirat(at, name.c_str(), 0755) == 0
                           ? openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
      close(at);
      if (next < 0) Fail("chain", name);
      at = next;
      each(level, at);
    }
    close(at);
  }
  void Chain(const std::string& name, int depth) const {
    Chain(name, depth, [](int, int) {});
  }

  // Removes everything inside the folder `fd` (taken over and closed), depth first, with
  // one descriptor at a time whatever the depth.
  static void RemoveContents(int fd) {
    std::vector<std::string> down;  // names from `fd`'s folder to the current one
    while (fd >= 0) {
      std::string subFolder;
      if (DIR* dir = fdopendir(dup(fd))) {
        while (dirent* entry = readdir(dir)) {
          const std::string name = entry->d_name;
          if (name == "." || name == "..") continue;
          struct stat st;
          if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          if (!S_ISDIR(st.st_mode)) {
            unlinkat(fd, name.c_str(), 0);
          } else if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && subFolder.empty()) {
            subFolder = name;
          }
        }
        closedir(dir);
      }
      if (!subFolder.empty()) {
        fchmodat(fd, subFolder.c_str(), 0700, 0);
        const int child = openat(fd, subFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (child >= 0) {
          close(fd);
          fd = child;
          down.push_back(subFolder);
          continue;
        }
        break;  // cannot be entered: leave the rest rather than loop on it
      }
      if (down.empty()) break;
      const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = parent;
      if (fd >= 0) unlinkat(fd, down.back().c_str(), AT_REMOVEDIR);
      down.pop_back();
    }
    if (fd >= 0) close(fd);
  }

 private:
  int Create(const std::string& relative) const {
    const int fd = openat(FFd, relative.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Fail("create", relative);
    return fd;
  }
  [[noreturn]] static void Fail(const char* what, const std::string& relative) {
    throw std::runtime_error(std::string(what) + " " + relative + " failed");
  }

  std::string FPath;
  int FFd = -1;
};
