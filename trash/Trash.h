#pragma once

// Moving a file or folder to the desktop's trash, laid out as the freedesktop.org Trash
// standard says: the home trash for the home's file system, a trash at the top of
// any other, the info file written first, the entry renamed in (never copied). Qt-free.
//
// The entry is held from the moment the user is asked: its folder is opened name by
// name from "/" without following a link, and kept open; the move checks again that the
// path still leads to that folder and entry, and renames relative to the kept folder, so
// that a folder swapped for a link in between cannot send another tree to the trash.

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

// A descriptor, closed with its owner.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : FFd(fd) {}
  TFd(TFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TFd& operator=(TFd&& other) noexcept;
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd();

  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }

 private:
  int FFd = -1;
};

enum class TTrashFault {
  None,
  Gone,         // the entry, or a folder above it, is no longer there
  Changed,      // another entry, a link or no folder is where it was
  NoTrash,      // no trash could be found or made for it (Error, Where)
  OtherDevice,  // the only trash it could go to is on another file system: a copy
  HoldsTrash,   // the folder holds the trash it would go to
  MoveFailed,   // the rename was refused (Error)
};

struct TTrashResult {
  TTrashFault Fault = TTrashFault::None;
  int Error = 0;      // the errno behind it, where there is one
  std::string Where;  // the trash folder it concerns; on success, the entry's new path
  bool Ok() const { return Fault == TTrashFault::None; }
};

class TTrashItem {
 public:
  // Holds the entry at the absolute `path` (no trailing "/").
  explicit TTrashItem(std::string path);

  // Whether it is held; why not otherwise.
  const TTrashResult& Status() const { return FStatus; }
  // The entry as it was found (lstat).
  const struct stat& Seen() const { return FSeen; }
  const std::string& Path() const { return FPath; }

  // Moves the entry to its trash, once: if its path still leads to the folder held and
  // that folder still holds the entry found, its info file is made and it is renamed in.
  // Nothing moves when any check fails.
  TTrashResult MoveToTrash();

  // Runs right before the rename; tests change the file system there.
  std::function<void()> BeforeRename;

 private:
  std::string FPath;
  std::string FName;  // the last component
  TFd FFolder;        // the folder holding it
  struct stat FFolderSeen {};
  struct stat FSeen {};
  TTrashResult FStatus;
};

// The home trash: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash where XDG_DATA_HOME is
// unset, empty or relative. Empty when there is no home either.
std::string HomeTrashPath();

// A path as the info file's Path= holds it: every byte but letters, digits, "-._~" and
// "/" written %HH, so that a newline, a "%" or any other byte reads back unchanged.
std::string TrashInfoPath(std::string_view path);

// The info file of an entry deleted from `path` (absolute, or relative to the folder
// holding the trash) at the local time `when`.
std::string TrashInfoText(std::string_view path, const std::tm& when);

// The name tried `attempt`-th (from 0) in the trash for `name`, at most `limit` bytes: the
// name itself first if it fits, then with ".2", ".3"... before a short extension; a name
// too long is cut (never inside a UTF-8 sequence) and numbered from ".1".
std::string TrashName(std::string_view name, unsigned attempt, std::size_t limit);
