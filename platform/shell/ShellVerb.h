#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>

// Raised when the verb's command cannot be written; its text is shown to the user.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Linux has no registry. Each file manager reads its folder context-menu entries from a
// per-user folder of its own, so those folders play the keys: a menu folder is a key
// that must already exist, and a verb's file is a key whose default value is the file's
// content. Paths are byte strings, as the file system has them.
//
// Holds at most one open key; opening another closes the one held before.
class TRegistry {
 public:
  // `rootKey` is the folder the keys are named from (the user's XDG data folder).
  explicit TRegistry(std::string rootKey);
  ~TRegistry() = default;
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // Opens the existing folder `key` (relative to the root) with full access: it must be
  // a folder this user may write into. It is never created.
  bool OpenKey(const std::string& key);

  // Opens or creates the file `name` in the folder held now. The file itself comes into
  // being when its value is written, so no one ever sees it half-written.
  bool OpenOrCreateKey(const std::string& name);

  // Replaces the open file's content with `value` and gives it `mode`, atomically
  // (a temporary file in the same folder, then a rename). Throws ERegistryException
  // ("Failed to set data for ''") when that fails or no file key is open.
  void WriteDefaultValue(const std::string& value, mode_t mode);

  // Removes the open file key's file, if there is one. Throws ERegistryException
  // ("Failed to set data for ''") when that fails or no file key is open.
  void DeleteValue();

  void CloseKey();

 private:
  std::string FRootKey;
  std::string FFolder;  // the open folder key, or the folder of the open file key
  std::string FFile;    // the open file key's name; empty while a folder key is held
  bool FOpen = false;
};

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share; none when neither gives an absolute path.
std::optional<std::string> FolderVerbDataHome();

// The running program's own executable (the target of /proc/self/exe); none when it
// cannot be read or no longer exists there.
std::optional<std::string> RunningProgramPath();

// Registers the folder context-menu verb "Davir Eda Rodoz" with the file managers
// whose per-user menu folders exist, naming the running program. Throws
// ERegistryException ("Failed to set data for ''") when writing a verb file fails.
void RegisterFolderVerb();

// The same below `dataHome`, naming `programPath`, for Dolphin, Nemo and Nautilus. A
// format that cannot hold the path loses the entry an earlier start wrote. Every format
// is attempted; when one of them fails, the error is raised after the others.
void RegisterFolderVerb(const std::string& dataHome, const std::string& programPath);
