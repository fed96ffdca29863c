#include "ShellVerb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

std::string SetDataFailed(const std::string& valueName) {
  return "Failed to set data for '" + valueName + "'";
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// What a desktop entry's string value can hold: strict UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF) without control characters, except the tab, the
// line feed and the carriage return, which have escapes of their own.
bool DesktopEntryCanHold(const std::string& path) {
  const auto* p = reinterpret_cast<const unsigned char*>(path.data());
  const auto* end = p + path.size();
  while (p < end) {
    unsigned char c = *p;
    char32_t code;
    int more;
    if (c < 0x80) {
      code = c;
      more = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      code = c & 0x1F;
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      code = c & 0x0F;
      more = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      code = c & 0x07;
      more = 3;
    } else {
      return false;
    }
    if (end - p <= more) return false;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000)) return false;
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0x7F) {
      return false;
    }
    p += more + 1;
  }
  return true;
}

// The program as the first word of a desktop entry's Exec: double-quoted with the
// characters special inside the quotes escaped, "%" doubled for a percent sign, then the
// string escape on top.
std::optional<std::string> DesktopExecProgram(const std::string& path) {
  if (!DesktopEntryCanHold(path)) return std::nullopt;
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string ShellSingleQuoted(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::optional<std::string> DolphinServiceMenu(const std::string& program) {
  auto exec = DesktopExecProgram(program);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Service\n"
         "Name=Davir Eda Rodoz\n"
         "MimeType=inode/directory;\n"
         "Actions=DavirEdaRodoz;\n"
         "X-KDE-Priority=TopLevel\n"
         "X-KDE-Protocols=file\n"
         "\n"
         "[Desktop Action DavirEdaRodoz]\n"
         "Name=Davir Eda Rodoz\n"
         "Exec=" +
         *exec + " %f\n";
}

std::optional<std::string> NemoAction(const std::string& program) {
  // Nemo expands only the first "%" of the line and has no escape for a percent sign:
  // one in the program's path would leave the folder's field code unexpanded.
  if (program.find('%') != std::string::npos) return std::nullopt;
  auto exec = DesktopExecProgram(program);
  if (!exec) return std::nullopt;
  return "[Nemo Action]\n"
         "Active=true\n"
         "Name=Davir Eda Rodoz\n"
         "Exec=" +
         *exec +
         " %F\n"
         "Selection=s\n"
         "Extensions=dir;\n"
         // Nemo splits the line as a shell would after putting the folder in; quoted,
         // with what is special inside the quotes escaped, the folder stays one word.
         "Quote=double\n";
}

// Nautilus runs a script in the folder on view and passes the selected names relative to
// it, so a name may begin with "-"; an absolute path can never pass for an option.
std::string NautilusScript(const std::string& program) {
  return "#!/bin/sh\n"
         "case $1 in\n"
         "/*) folder=$1 ;;\n"
         "*) folder=${PWD%/}/$1 ;;\n"
         "esac\n"
         "exec " +
         ShellSingleQuoted(program) + " \"$folder\"\n";
}

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TRegistry::TRegistry(std::string rootKey) : FRootKey(std::move(rootKey)) {}

bool TRegistry::OpenKey(const std::string& key) {
  CloseKey();
  std::string path = FRootKey + "/" + key;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  FFolder = std::move(path);
  FOpen = true;
  return true;
}

bool TRegistry::OpenOrCreateKey(const std::string& name) {
  if (!FOpen || !FFile.empty() || !IsPlainFileName(name)) {
    CloseKey();
    return false;
  }
  FFile = name;
  return true;
}

void TRegistry::WriteDefaultValue(const std::string& value, mode_t mode) {
  if (!FOpen || FFile.empty()) throw ERegistryException(SetDataFailed(""));
  // Hidden and without the final suffix, so no file manager takes it for an entry.
  std::string temp = FFolder + "/." + FFile + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw ERegistryException(SetDataFailed(""));
  bool written = WriteAll(fd, value) && fchmod(fd, mode) == 0;
  written = close(fd) == 0 && written;
  std::string target = FFolder + "/" + FFile;
  if (!written || rename(name.data(), target.c_str()) != 0) {
    unlink(name.data());
    throw ERegistryException(SetDataFailed(""));
  }
}

void TRegistry::DeleteValue() {
  if (!FOpen || FFile.empty()) throw ERegistryException(SetDataFailed(""));
  const std::string target = FFolder + "/" + FFile;
  if (unlink(target.c_str()) != 0 && errno != ENOENT) {
    throw ERegistryException(SetDataFailed(""));
  }
}

void TRegistry::CloseKey() {
  FFolder.clear();
  FFile.clear();
  FOpen = false;
}

std::optional<std::string> FolderVerbDataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share";
  return std::nullopt;
}

std::optional<std::string> RunningProgramPath() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      // A replaced or deleted executable reads as "path (deleted)": naming that would
      // register a command that cannot start.
      struct stat st;
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

void RegisterFolderVerb() {
  auto dataHome = FolderVerbDataHome();
  auto program = RunningProgramPath();
  if (!dataHome || !program) return;
  RegisterFolderVerb(*dataHome, *program);
}

void RegisterFolderVerb(const std::string& dataHome, const std::string& programPath) {
  struct TVerbFile {
    const char* folder;
    const char* name;
    std::optional<std::string> content;
    mode_t mode;
  };
  // Dolphin runs a service menu only when it is executable; Nautilus names the menu
  // entry after the script.
  const TVerbFile files[] = {
      {"kio/servicemenus", "trellan-davir-eda-rodoz.desktop", DolphinServiceMenu(programPath),
       0755},
      {"nemo/actions", "trellan-davir-eda-rodoz.nemo_action", NemoAction(programPath), 0644},
      {"nautilus/scripts", "Davir Eda Rodoz", NautilusScript(programPath), 0755},
  };
  TRegistry registry(dataHome);
  // Every format is brought up to date even when one of them fails; the error is raised
  // once, after the others have been written.
  bool failed = false;
  for (const auto& file : files) {
    if (!registry.OpenKey(file.folder)) continue;
    if (!registry.OpenOrCreateKey(file.name)) continue;
    try {
      // A path the format cannot hold removes the entry an earlier start wrote, which
      // would name another program.
      if (file.content) {
        registry.WriteDefaultValue(*file.content, file.mode);
      } else {
        registry.DeleteValue();
      }
    } catch (const ERegistryException&) {
      failed = true;
    }
  }
  if (failed) throw ERegistryException(SetDataFailed(""));
}
