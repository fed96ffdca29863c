#include "Trash.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

TFd& TFd::operator=(TFd&& other) noexcept {
  if (this != &other) {
    if (FFd >= 0) close(FFd);
    FFd = std::exchange(other.FFd, -1);
  }
  return *this;
}

TFd::~TFd() {
  if (FFd >= 0) close(FFd);
}

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
// Enough for every collision a user makes; past that something is wrong.
constexpr unsigned kAttempts = 10000;

TTrashResult Fault(TTrashFault fault, int error = 0, std::string where = {}) {
  TTrashResult result;
  result.Fault = fault;
  result.Error = error;
  result.Where = std::move(where);
  return result;
}

bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// A missing name is gone; a link or a file where a folder was is a change.
TTrashFault FaultOf(int error) {
  if (error == ENOENT) return TTrashFault::Gone;
  if (error == ENOTDIR || error == ELOOP) return TTrashFault::Changed;
  return TTrashFault::MoveFailed;
}

// The folder at the absolute `path`, opened name by name from "/" without following a
// link. `top` gets the highest folder on the path on the same file system as the folder
// (its mount point, as far as devices tell), with its path in `topPath`.
struct TWalk {
  TFd Folder;
  struct stat Seen {};
  TFd Top;
  std::string TopPath;
  TTrashResult Status;
};
TWalk OpenFolder(std::string_view path) {
  TWalk walk;
  walk.Folder = TFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!walk.Folder || fstat(walk.Folder.Get(), &walk.Seen) != 0) {
    walk.Status = Fault(TTrashFault::MoveFailed, errno);
    return walk;
  }
  walk.Top = TFd(dup(walk.Folder.Get()));
  walk.TopPath.assign(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict) when optimising
  std::size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    const std::size_t end = std::min(path.find('/', pos), path.size());
    if (end == pos) break;
    const std::string name(path.substr(pos, end - pos));
    TFd next(
        openat(walk.Folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!next || fstat(next.Get(), &st) != 0) {
      walk.Status = Fault(FaultOf(errno), errno);
      return walk;
    }
    if (st.st_dev != walk.Seen.st_dev) {
      walk.Top = TFd(dup(next.Get()));
      walk.TopPath = std::string(path.substr(0, end));
    }
    walk.Folder = std::move(next);
    walk.Seen = st;
    pos = end;
  }
  if (!walk.Top) walk.Status = Fault(TTrashFault::MoveFailed, errno);
  return walk;
}

// Makes every missing folder of the absolute `path`, as the XDG Base Directory
// standard asks of the user's data folder (0700).
bool MakeFolders(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos) return true;
  }
}

// The device the folder at `path` is, or would be made, on: that of its nearest
// existing ancestor.
bool DeviceOf(std::string path, dev_t& device) {
  struct stat st;
  while (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || path.size() <= 1) return false;
    const std::size_t slash = path.find_last_of('/');
    path.resize(slash == 0 ? 1 : slash);
  }
  device = st.st_dev;
  return true;
}

// Opens the folder `name` in `at`, making it (0700) when missing, never through a link;
// with `own`, it must belong to the user, as a trash of one user must.
TFd OwnFolder(int at, const char* name, bool own) {
  if (mkdirat(at, name, 0700) != 0 && errno != EEXIST) return TFd();
  TFd fd(openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.Get(), &st) != 0) return TFd();
  if (own && st.st_uid != getuid()) {
    errno = EPERM;
    return TFd();
  }
  return fd;
}

// A trash folder, its files/ and info/ opened, and the base of relative Path= values
// (empty for the home trash, which takes absolute ones).
struct TTrashPlace {
  TFd Files, Info;
  std::string Path;
  bool Relative = false;
  std::string Base;  // "" for "/"
};

bool OpenTrashFolders(TFd trash, TTrashPlace& place) {
  if (!trash) return false;
  place.Files = OwnFolder(trash.Get(), "files", false);
  place.Info = place.Files ? OwnFolder(trash.Get(), "info", false) : TFd();
  return place.Files && place.Info;
}

// The trash at the top of another file system: $topdir/.Trash/$uid when the
// administrator made $topdir/.Trash a sticky folder (not a link), else $topdir/.Trash-$uid.
TTrashResult TopTrash(int top, const std::string& topPath, TTrashPlace& place) {
  const std::string uid = std::to_string(getuid());
  const std::string base = topPath == "/" ? "" : topPath;
  place.Relative = true;
  place.Base = base;
  struct stat st;
  if (fstatat(top, ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      (st.st_mode & S_ISVTX)) {
    TFd shared(openat(top, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    place.Path = base + "/.Trash/" + uid;
    if (shared && OpenTrashFolders(OwnFolder(shared.Get(), uid.c_str(), true), place)) return {};
  }
  const std::string own = ".Trash-" + uid;
  place.Path = base + "/" + own;
  if (OpenTrashFolders(OwnFolder(top, own.c_str(), true), place)) return {};
  return Fault(TTrashFault::NoTrash, errno, place.Path);
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The longest prefix of `text` of at most `limit` bytes that ends at the start of a
// UTF-8 sequence (or of a stray byte).
std::string_view CutAt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  const auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  for (int back = 0; back < 3 && cut > 0 && continuation(cut); ++back) --cut;
  if (continuation(cut)) cut = limit;  // no sequence is that long: these are stray bytes
  return text.substr(0, cut);
}

// rename(2) that never replaces what is at `to`. Where the file system does not know
// RENAME_NOREPLACE, a look first stands in for it.
bool RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  if (renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  struct stat st;
  if (fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
}

}  // namespace

TTrashItem::TTrashItem(std::string path) : FPath(std::move(path)) {
  while (FPath.size() > 1 && FPath.back() == '/') FPath.pop_back();
  const std::size_t slash = FPath.find_last_of('/');
  if (FPath.empty() || FPath[0] != '/' || slash == std::string::npos || FPath.size() == 1) {
    FStatus = Fault(TTrashFault::MoveFailed, EINVAL);
    return;
  }
  FName = FPath.substr(slash + 1);
  TWalk walk = OpenFolder(std::string_view(FPath).substr(0, slash));
  if (!walk.Status.Ok()) {
    FStatus = walk.Status;
    return;
  }
  if (fstatat(walk.Folder.Get(), FName.c_str(), &FSeen, AT_SYMLINK_NOFOLLOW) != 0) {
    FStatus = Fault(FaultOf(errno), errno);
    return;
  }
  FFolder = std::move(walk.Folder);
  FFolderSeen = walk.Seen;
}

TTrashResult TTrashItem::MoveToTrash() {
  if (!FStatus.Ok()) return FStatus;
  if (!FFolder) return Fault(TTrashFault::Gone);
  // The path must still lead to the folder held, and the folder still hold the entry.
  const std::size_t slash = FPath.find_last_of('/');
  TWalk walk = OpenFolder(std::string_view(FPath).substr(0, slash));
  if (!walk.Status.Ok()) return walk.Status;
  if (!SameEntry(walk.Seen, FFolderSeen)) return Fault(TTrashFault::Changed);
  struct stat now;
  if (fstatat(FFolder.Get(), FName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return Fault(FaultOf(errno), errno);
  if (!SameEntry(now, FSeen)) return Fault(TTrashFault::Changed);

  // The home trash takes what is on its file system; the rest goes to its own.
  TTrashPlace place;
  const std::string home = HomeTrashPath();
  dev_t homeDevice = 0;
  const bool homeKnown = !home.empty() && DeviceOf(home, homeDevice);
  if (homeKnown && homeDevice == FFolderSeen.st_dev) {
    place.Path = home;
    if (!MakeFolders(home) ||
        !OpenTrashFolders(TFd(open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), place))
      return Fault(TTrashFault::NoTrash, errno, home);
  } else {
    // Without a trash of its own there, the entry stays: the home trash would take a copy.
    const TTrashResult top = TopTrash(walk.Top.Get(), walk.TopPath, place);
    if (!top.Ok()) return top;
  }
  struct stat files;
  if (fstat(place.Files.Get(), &files) != 0 || files.st_dev != FFolderSeen.st_dev)
    return Fault(TTrashFault::OtherDevice, 0, place.Path);

  // A trash at the top of a file system keeps paths relative to that top, so that they
  // hold wherever it is mounted next.
  const std::string infoPath = place.Relative ? FPath.substr(place.Base.size() + 1) : FPath;
  const std::time_t clock = std::time(nullptr);
  std::tm when{};
  localtime_r(&clock, &when);
  const std::string info = TrashInfoText(infoPath, when);

  struct statfs fs;
  const std::size_t nameMax =
      fstatfs(place.Info.Get(), &fs) == 0 && fs.f_namelen > 0 ? fs.f_namelen : 255;
  const std::size_t limit = nameMax - kInfoSuffix.size();
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = TrashName(FName, attempt, limit);
    const std::string infoName = name + std::string(kInfoSuffix);
    // The info file first, made with O_EXCL: it claims the name against every other
    // program trashing at the same time.
    TFd fd(openat(place.Info.Get(), infoName.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return Fault(TTrashFault::NoTrash, errno, place.Path);
    }
    const bool written = WriteAll(fd.Get(), info);
    const int writeError = errno;
    fd = TFd();
    const auto dropInfo = [&] { unlinkat(place.Info.Get(), infoName.c_str(), 0); };
    if (!written) {
      dropInfo();
      return Fault(TTrashFault::NoTrash, writeError, place.Path);
    }
    if (BeforeRename) BeforeRename();
    // Never over a file already in files/ (one left without its info file).
    if (!RenameNoReplace(FFolder.Get(), FName, place.Files.Get(), name)) {
      const int error = errno;
      dropInfo();
      if (error == EEXIST) continue;
      if (error == EXDEV) return Fault(TTrashFault::OtherDevice, error, place.Path);
      if (error == EINVAL && S_ISDIR(FSeen.st_mode))
        return Fault(TTrashFault::HoldsTrash, error, place.Path);
      return Fault(FaultOf(error), error);
    }
    // What moved must be what was held: an entry swapped in the folder in the last
    // instant goes back where it was.
    struct stat moved;
    if (fstatat(place.Files.Get(), name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
        !SameEntry(moved, FSeen)) {
      if (RenameNoReplace(place.Files.Get(), name, FFolder.Get(), FName)) dropInfo();
      return Fault(TTrashFault::Changed);
    }
    FFolder = TFd();  // moved once
    return Fault(TTrashFault::None, 0, place.Path + "/files/" + name);
  }
  return Fault(TTrashFault::NoTrash, EEXIST, place.Path);
}

std::string HomeTrashPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/Trash";
  std::string home;
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
    home = env;
  } else if (const passwd* user = getpwuid(getuid());
             user && user->pw_dir && user->pw_dir[0] == '/') {
    home = user->pw_dir;
  } else {
    return {};
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/") home.clear();
  return home + "/.local/share/Trash";
}

std::string TrashInfoPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string TrashInfoText(std::string_view path, const std::tm& when) {
  char date[64];
  if (std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &when) == 0) date[0] = '\0';
  return "[Trash Info]\nPath=" + TrashInfoPath(path) + "\nDeletionDate=" + date + "\n";
}

std::string TrashName(std::string_view name, unsigned attempt, std::size_t limit) {
  if (attempt == 0 && name.size() <= limit) return std::string(name);
  // Not "." + ...: GCC 12 warns falsely (-Wrestrict) on that when optimising.
  std::string number = std::to_string(attempt + 1);
  number.insert(0, 1, '.');
  // A short extension stays last, so that the trash still shows what kind of file it is.
  std::string_view stem = name, extension;
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 16 &&
      name.size() - dot > 1) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  const std::size_t room =
      limit > number.size() + extension.size() ? limit - number.size() - extension.size() : 0;
  std::string out(CutAt(stem, room));
  out += number;
  out += extension;
  return out;
}
