// trellan-report: scans a folder as the window does and prints the folder's summary and
// its chart lines, largest first, as the status bar and the list box show them.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChartValues.h"
#include "Comparison.h"
#include "Compression.h"
#include "CurrentFolder.h"
#include "DumpReader.h"
#include "DumpWriter.h"
#include "Exclusion.h"
#include "FileInfo.h"
#include "ReadAhead.h"
#include "ReportOptions.h"
#include "ReportText.h"
#include "TreeStats.h"
#include "ViewText.h"

namespace {

constexpr char kProgram[] = "trellan-report";
constexpr char kUsage[] =
    "Usage: trellan-report [OPTION]... FOLDER\n"
    "  or:  trellan-report [OPTION]... --import FILE [--import FILE]...\n"
    "  or:  trellan-report [OPTION]... --compare OLD FOLDER|--import FILE...\n";
constexpr char kTryHelp[] = "Try 'trellan-report --help' for more information.\n";
constexpr char kHelp[] =
    "Scans FOLDER as Trellan's window does and prints its summary and its entries.\n"
    "\n"
    "  -d, --display=SIZE  the size shown: nominal, allocated or slack (default: allocated)\n"
    "  -u, --units=UNIT    the unit of the values: bytes, KB or MB (default: KB)\n"
    "  -x, --one-file-system\n"
    "                      list folders on other file systems than FOLDER's, but do\n"
    "                      not enter them (they count as empty)\n"
    "      --exclude=PATTERN\n"
    "                      leave out entries whose name matches PATTERN, a glob as\n"
    "                      fnmatch(3) reads it; a PATTERN with a '/' is matched against\n"
    "                      the path below FOLDER (a leading '/' anchors it at FOLDER);\n"
    "                      repeatable. They are listed at 0 bytes, folders not entered\n"
    "      --exclude-from=FILE\n"
    "                      the same for each line of FILE ('#' lines and blank ones\n"
    "                      ignored)\n"
    "      --exclude-caches\n"
    "                      leave out folders tagged by a CACHEDIR.TAG file\n"
    "      --top=N         print the N largest files below FOLDER instead, largest first:\n"
    "                      the value, three blanks and the path below FOLDER\n"
    "      --types         print FOLDER's files by kind instead, largest first: the value,\n"
    "                      three blanks, the number of files, three blanks and the\n"
    "                      extension in lower case ('(none)': a name without one)\n"
    "      --export=FILE   write the scan to FILE as an ncdu JSON dump instead of printing\n"
    "                      the report ('-': standard output)\n"
    "      --compress=KIND write the export compressed: gz (gzip) or zst (zstd); without\n"
    "                      it, a FILE whose name ends in .gz or .zst is compressed so\n"
    "      --import=FILE   print the report of the tree in FILE, a dump of ncdu -o, gdu -o\n"
    "                      or --export ('-': standard input), plain, gzip or zstd, instead\n"
    "                      of scanning; given more than once, the dumps are read into one\n"
    "                      tree that holds a folder for each, named by its file's name\n"
    "      --compare=OLD   print what grew since the dump OLD: each entry's growth (new\n"
    "                      minus old), largest first; entries that are gone are marked\n"
    "                      (gone), entries that did not change are left out\n"
    "  -h, --help          print this help and exit\n"
    "  -v, --version       print the version and exit\n"
    "\n"
    "Output: first the folder summary as the status bar shows it, then one line per entry,\n"
    "largest first: the value, three blanks and the name in lower case (/name: a folder).\n"
    "Control bytes, bytes that are not UTF-8, the Unicode line and direction controls\n"
    "(U+0085, U+2028, U+2029, U+202A-U+202E, U+2066-U+2069) and the backslash are\n"
    "written as \\xHH and \\\\, and so are blanks at the end of a name (\\x20).\n"
    "\n"
    "A file of several names (hard links) counts once, at the first of them; each file\n"
    "system's files are rounded to its own cluster size.\n"
    "\n"
    "Exit status: 0 when the folder was scanned (folders that cannot be read count as\n"
    "empty, and standard error says how many there were), 2 when FOLDER cannot be\n"
    "scanned, memory runs out, the output cannot be written, the dump cannot be read or\n"
    "the command line is wrong.\n";
constexpr char kVersion[] =
    "trellan-report " TRELLAN_VERSION
    "\n"
    "Copyright (c) 2026 The Trellan developers\n"
    "MIT License: this is free software; you are free to change and redistribute it.\n";

// False (with errno set) when the text could not all be written.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Progress on standard error: one self-overwriting line, at most ten times a second.
// The scan takes a plain procedure, so its state lives here.
struct ProgressLine {
  bool shown = false;
  std::chrono::steady_clock::time_point last;
  std::size_t columns = 80;
  std::string buffer;
} gProgress;

void ShowProgress(const std::string& text) {
  const auto now = std::chrono::steady_clock::now();
  if (gProgress.shown && now - gProgress.last < std::chrono::milliseconds(100)) return;
  gProgress.last = now;
  gProgress.shown = true;
  std::string& line = gProgress.buffer;
  // clear() and push_back() rather than assign("\r"): GCC 12 warns falsely (-Wrestrict) on
  // the inlined assign of a literal in optimised builds.
  line.clear();
  line.push_back('\r');
  // One cell fewer than the terminal is wide, so that the cursor never wraps.
  const std::string escaped = Escaped(text);
  line.append(FitToColumns(escaped, gProgress.columns > 1 ? gProgress.columns - 1 : 1));
  line.append("\x1b[K");
  WriteAll(STDERR_FILENO, line);
}

void NoProgress(const std::string&) {}

// An interrupted scan leaves no half progress line before the shell's prompt.
void ClearProgressAndDie(int signal) {
  static constexpr char kClear[] = "\r\x1b[K";
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, kClear, sizeof kClear - 1);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void ClearProgress() {
  if (gProgress.shown) WriteAll(STDERR_FILENO, "\r\x1b[K");
  gProgress.shown = false;
}

int Fail(std::string_view what, int error) {
  std::string message = "trellan-report: ";
  AppendEscaped(what, message);
  message.append(": ");
  message.append(std::strerror(error));
  message.push_back('\n');
  WriteAll(STDERR_FILENO, message);
  return 2;
}

// The file search of the scan and the export. Hidden, for benchmarks:
// TRELLAN_SEARCH_THREADS=1 scans with the single-threaded search, N > 1 reads ahead with
// N threads; otherwise the default search.
std::unique_ptr<TFileSystem> NewFileSystem() {
  const char* threads = std::getenv("TRELLAN_SEARCH_THREADS");
  const long threadCount = threads ? std::strtol(threads, nullptr, 10) : 0;
  if (threadCount == 1) return NewLocalFileSystem();
  if (threadCount > 1) {
    TReadAheadOptions readAhead;
    readAhead.Threads = static_cast<int>(threadCount);
    return NewReadAheadFileSystem(readAhead);
  }
  return NewDefaultFileSystem();
}

TScanProgressProc StartProgress() {
  if (!isatty(STDERR_FILENO)) return NoProgress;
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    gProgress.columns = size.ws_col;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, ClearProgressAndDie);
  return ShowProgress;
}

bool WriteOut(const std::string& out) {
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0;
}

int PrintLargestFiles(const TDirectoryList& root, const Options& options) {
  std::string out;
  for (const TDirectoryData* file : LargestFiles(root, options.display, options.top)) {
    out.append(FormatSizeNumber(EntryValue(*file, options.display), options.units)).append("   ");
    AppendEscaped(PathBelow(*file, root), out);
    out.push_back('\n');
  }
  return WriteOut(out) ? 0 : Fail("standard output", errno);
}

int PrintFileKinds(const TDirectoryList& root, const Options& options) {
  std::string out;
  for (const TFileKind& kind : FileKinds(root, options.display)) {
    out.append(FormatSizeNumber(kind.Size, options.units)).append("   ");
    out.append(std::to_string(kind.Files)).append("   ");
    AppendEscaped(KindText(kind.Kind), out);
    out.push_back('\n');
  }
  return WriteOut(out) ? 0 : Fail("standard output", errno);
}

// The lines of `lines` (their labels escaped already), largest first as the chart orders
// them, after `summary`.
int PrintLines(const std::string& summary, const TStringList& lines) {
  TStringListWithDouble values;
  double total = 0.0;
  LoadValues(lines, values, total);

  std::string out;
  AppendEscaped(summary, out);
  out.push_back('\n');
  for (int i = 0; i < values.Count(); ++i) {
    out.append(values.Strings(i));
    out.push_back('\n');
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
    return Fail("standard output", errno);
  return 0;
}

// Writes `lines` after `head` to standard output, straight from the texts they were
// formatted in, a few hundred to a call; false (with errno set) when they could not all
// be written.
bool WriteLines(std::string_view head, const TReportLines& lines) {
  if (std::fflush(stdout) != 0) return false;
  // As many as a call takes.
  constexpr std::size_t kPieces = IOV_MAX;
  iovec pieces[kPieces];
  std::size_t next = 0;  // the line after the pieces
  std::size_t count = 0;
  const auto add = [&](std::string_view text) {
    pieces[count++] = {const_cast<char*>(text.data()), text.size()};
  };
  if (!head.empty()) add(head);
  for (;;) {
    while (count < kPieces && next < lines.Count()) add(lines.Line(next++));
    if (count == 0) return true;
    const ssize_t n = writev(STDOUT_FILENO, pieces, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // What was written leaves the pieces; a piece written in part keeps its rest.
    auto left = static_cast<std::size_t>(n);
    std::size_t done = 0;
    while (done < count && left >= pieces[done].iov_len) left -= pieces[done++].iov_len;
    if (done < count) {
      pieces[done].iov_base = static_cast<char*>(pieces[done].iov_base) + left;
      pieces[done].iov_len -= left;
    }
    std::copy(pieces + done, pieces + count, pieces);
    count -= done;
  }
}

int PrintReport(const TDirectoryList& root, const Options& options) {
  if (options.top > 0) return PrintLargestFiles(root, options);
  if (options.types) return PrintFileKinds(root, options);
  std::string head;
  AppendEscaped(FolderSummary(root, options.display, LocaleThousandsSeparator()), head);
  head.push_back('\n');
  const TReportLines lines(root, options.display, options.units);
  return WriteLines(head, lines) ? 0 : Fail("standard output", errno);
}

std::string_view FileName(const std::string& file, std::string_view dash) {
  return file == "-" ? dash : std::string_view(file);
}

// What the out-of-memory message names.
std::string gWorkingOn;

// A tree read well is left for the exit to release: freeing half a million entries one
// by one takes longer than printing their report.
// Plain pointers: a global that frees its own memory at exit would lose them.
const TDirectoryList* gKeptTree = nullptr;
const TDirectoryList* gKeptOldTree = nullptr;

// An open dump, closed when it goes.
struct DumpFile {
  int fd = -1;
  ~DumpFile() {
    if (fd > STDIN_FILENO) close(fd);
  }
};

// Opens `file` ("-": standard input) to be read as a dump; the exit status when that
// fails, else 0.
int OpenDump(const std::string& file, DumpFile& dump, time_t* modified) {
  const std::string_view name = FileName(file, "standard input");
  dump.fd = STDIN_FILENO;
  if (file != "-") {
    dump.fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (dump.fd < 0) return Fail(name, errno);
  }
  struct stat st;
  if (fstat(dump.fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(name, EISDIR);
    if (modified) *modified = st.st_mtime;
  }
  return 0;
}

int DumpFailed(const std::string& file, const TDumpResult& result) {
  std::string message = std::string(kProgram) + ": ";
  AppendEscaped(FileName(file, "standard input"), message);
  message.append(": offset ").append(std::to_string(result.Offset)).append(": ");
  AppendEscaped(result.Reason, message);
  message.push_back('\n');
  WriteAll(STDERR_FILENO, message);
  return 2;
}

// Reads the dumps `files` into `tree`: one dump as it is, several into one tree of a
// folder each. The exit status when that fails, else 0. `since` gets when the dump was
// made: its timestamp, else the file's modification time.
int ReadTree(const std::vector<std::string>& files, std::unique_ptr<TDirectoryList>& tree,
             std::time_t* since = nullptr) {
  std::vector<DumpFile> dumps(files.size());
  time_t modified = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (const int status = OpenDump(files[i], dumps[i], &modified)) return status;
  }
  gWorkingOn = files.size() == 1 ? std::string(FileName(files[0], "standard input"))
                                 : std::to_string(files.size()) + " dumps";
  tree = std::make_unique<TDirectoryList>(nullptr, ".");
  const bool stop = false;
  TDumpResult result;
  if (files.size() == 1) {
    result = ReadDump(dumps[0].fd, *tree, stop, StartProgress());
    ClearProgress();
    if (result.Status != TDumpStatus::Read) return DumpFailed(files[0], result);
  } else {
    const std::vector<std::string> names = MergedFolderNames(files);
    std::vector<TDumpInput> inputs(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) inputs[i] = {dumps[i].fd, names[i]};
    std::size_t failed = 0;
    result = ReadDumps(inputs, *tree, stop, StartProgress(), &failed);
    ClearProgress();
    if (result.Status != TDumpStatus::Read) return DumpFailed(files[failed], result);
  }
  if (since) *since = result.Timestamp ? static_cast<std::time_t>(*result.Timestamp) : modified;
  return 0;
}

// Scans FOLDER into `tree`; the exit status when that fails, else 0.
int ScanTree(const Options& options, std::unique_ptr<TDirectoryList>& tree, TSize& unreadable) {
  gWorkingOn = options.folder;
  if (!SetCurrentFolder(options.folder)) return Fail(options.folder, errno);
  errno = 0;
  const std::string path = GetCurrentFolder();
  if (path.empty()) return Fail(options.folder, errno != 0 ? errno : ENOENT);
  const TSize clusterSize = ClusterSizeOf(path);
  RaiseDescriptorLimit();
  const TScanProgressProc progress = StartProgress();
  tree = std::make_unique<TDirectoryList>(nullptr, path);
  const bool stop = false;
  TScanOptions scanOptions;
  scanOptions.OneFileSystem = options.oneFileSystem;
  scanOptions.Exclude = options.exclude;
  const std::unique_ptr<TFileSystem> fileSystem = NewFileSystem();
  const TScanResult result =
      ScanDirectory(*tree, stop, clusterSize, progress, *fileSystem, scanOptions);
  ClearProgress();
  unreadable = result.UnreadableFolders;
  return 0;
}

// A time in the user's locale, as the window shows it.
std::string LocalTime(std::time_t time) {
  std::tm local{};
  char text[128];
  if (!localtime_r(&time, &local) || std::strftime(text, sizeof text, "%c", &local) == 0)
    return std::to_string(static_cast<long long>(time));
  return text;
}

// What the scan or the export could not read, on standard error.
void ReportUnreadable(TSize folders) {
  if (folders > 0) {
    WriteAll(STDERR_FILENO, std::string(kProgram) + ": " + std::to_string(folders) +
                                " folders could not be read\n");
  }
}

// Writes the scan of `path` as a dump; the exit status. A relative FILE is taken from
// `startFolder`, the folder that was current at start.
int Export(const Options& options, int startFolder, const std::string& path, TSize clusterSize) {
  const std::string& file = *options.exportFile;
  const std::string_view name = FileName(file, "standard output");
  int fd = STDOUT_FILENO;
  if (file != "-") {
    fd = openat(startFolder, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(name, errno);
  }
  TExportOptions exportOptions;
  exportOptions.OneFileSystem = options.oneFileSystem;
  exportOptions.Compression = options.compress ? *options.compress : CompressionForName(file);
  exportOptions.Exclude = options.exclude;
  const std::unique_ptr<TFileSystem> fileSystem = NewFileSystem();
  const bool stop = false;
  const TExportResult result = ExportDump(path, clusterSize, *fileSystem, fd, TRELLAN_VERSION, stop,
                                          StartProgress(), exportOptions);
  ClearProgress();
  if (!result.Written) return Fail(name, result.Error);
  if (fd != STDOUT_FILENO && close(fd) != 0) return Fail(name, errno);
  ReportUnreadable(result.UnreadableFolders);
  return 0;
}

int ExportFolder(const Options& options) {
  gWorkingOn = options.folder;
  // The scan makes FOLDER current; FILE is named from where the user stands.
  const int startFolder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (startFolder < 0) return Fail(".", errno);
  if (!SetCurrentFolder(options.folder)) return Fail(options.folder, errno);
  errno = 0;
  const std::string path = GetCurrentFolder();
  if (path.empty()) return Fail(options.folder, errno != 0 ? errno : ENOENT);
  const TSize clusterSize = ClusterSizeOf(path);
  RaiseDescriptorLimit();
  return Export(options, startFolder, path, clusterSize);
}

// Reads or scans, compares, prints; the exit status.
int Report(const Options& options) {
  if (options.exportFile) return ExportFolder(options);
  // The old dump first: the scan makes FOLDER current, and OLD is named from here.
  std::unique_ptr<TDirectoryList> oldTree;
  std::time_t since = 0;
  if (options.compareFile) {
    if (const int status = ReadTree({*options.compareFile}, oldTree, &since)) return status;
  }
  std::unique_ptr<TDirectoryList> tree;
  TSize unreadable = 0;
  if (const int status = options.importFiles.empty() ? ScanTree(options, tree, unreadable)
                                                     : ReadTree(options.importFiles, tree))
    return status;
  int status;
  if (oldTree) {
    const TComparison comparison(*tree, *oldTree);
    TStringList lines;
    comparison.BuildLines(options.display, options.units, lines, AppendReportLabel);
    status = PrintLines(
        CompareSummary(comparison, options.display, LocaleThousandsSeparator(), LocalTime(since)),
        lines);
  } else {
    status = PrintReport(*tree, options);
  }
  if (status == 0) ReportUnreadable(unreadable);
  if (status == 0) {
    gKeptTree = tree.release();
    gKeptOldTree = oldTree.release();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // As the window's toolkit does: the summary's thousands separator follows the user's
  // locale; chart numbers never do.
  std::setlocale(LC_ALL, "");

  Options options;
  switch (ParseArguments(argc, argv, options)) {
    case Parsed::kHelp:
      if (!WriteAll(STDOUT_FILENO, std::string(kUsage) + kHelp)) {
        return Fail("standard output", errno);
      }
      return 0;
    case Parsed::kVersion:
      if (!WriteAll(STDOUT_FILENO, kVersion)) return Fail("standard output", errno);
      return 0;
    case Parsed::kBad:
      WriteAll(STDERR_FILENO, std::string(kUsage) + kTryHelp);
      return 2;
    case Parsed::kRun:
      break;
  }

  // Out of memory ends the run with a message, not an abort: the tree is released as the
  // exception leaves Report, before the message is written.
  try {
    return Report(options);
  } catch (const std::bad_alloc&) {
    ClearProgress();
    std::string message = std::string(kProgram) + ": ";
    AppendEscaped(gWorkingOn, message);
    message.append(": out of memory\n");
    WriteAll(STDERR_FILENO, message);
    return 2;
  }
}
