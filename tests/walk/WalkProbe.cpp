// Walks one folder into both sinks with both searches, for the tests that must run it in
// another process (in a private mount namespace):
//   walk_probe [--one-file-system] FOLDER
// scans FOLDER and exports it, reads the dump back, and compares the trees and the
// folders each could not read, for the single-threaded search and the read-ahead. Prints
// the scanned tree as TreeText gives it, then the local search's dump; exits 0 when every
// tree is the same, 1 (saying where) when not.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CurrentFolder.h"
#include "DumpReader.h"
#include "DumpWriter.h"
#include "FileInfo.h"
#include "ReadAhead.h"
#include "TreeText.h"

int main(int argc, char** argv) {
  bool oneFileSystem = false;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--one-file-system") == 0)
      oneFileSystem = true;
    else
      folder = argv[i];
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: walk_probe [--one-file-system] FOLDER\n");
    return 2;
  }
  if (folder.back() != '/') folder += '/';
  const TSize cluster = ClusterSizeOf(folder);
  const bool stop = false;
  std::vector<std::string> first;
  std::string dump;
  int status = 0;
  for (const bool ahead : {false, true}) {
    const auto search = [ahead]() -> std::unique_ptr<TFileSystem> {
      if (!ahead) return NewLocalFileSystem();
      TReadAheadOptions o;
      o.Threads = 3;
      return NewReadAheadFileSystem(o);
    };
    TDirectoryList scanned(nullptr, folder);
    TScanOptions scanOptions;
    scanOptions.OneFileSystem = oneFileSystem;
    const TScanResult scan = ScanDirectory(scanned, stop, cluster, nullptr, *search(), scanOptions);
    const int fd = memfd_create("dump", MFD_CLOEXEC);
    TExportOptions exportOptions;
    exportOptions.OneFileSystem = oneFileSystem;
    const TExportResult exported =
        ExportDump(folder, cluster, *search(), fd, "probe", stop, nullptr, exportOptions);
    if (!ahead) {
      dump.resize(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
      if (pread(fd, dump.data(), dump.size(), 0) != static_cast<ssize_t>(dump.size())) return 2;
    }
    lseek(fd, 0, SEEK_SET);
    TDirectoryList imported(nullptr, ".");
    const TDumpResult read = ReadDump(fd, imported, stop, nullptr);
    close(fd);
    const char* way = ahead ? "read-ahead" : "local";
    if (!exported.Written || read.Status != TDumpStatus::Read) {
      std::fprintf(stderr, "%s: the dump does not read back: %s\n", way, read.Reason.c_str());
      return 1;
    }
    const std::vector<std::string> a = TreeText(scanned), b = TreeText(imported);
    if (a != b) {
      std::fprintf(stderr, "%s: the dump read back is not the scan\n", way);
      status = 1;
    }
    if (scan.UnreadableFolders != exported.UnreadableFolders) {
      std::fprintf(stderr, "%s: %lld folders not read by the scan, %lld by the export\n", way,
                   static_cast<long long>(scan.UnreadableFolders),
                   static_cast<long long>(exported.UnreadableFolders));
      status = 1;
    }
    if (!ahead) {
      first = a;
    } else if (a != first) {
      std::fprintf(stderr, "the searches scan different trees\n");
      status = 1;
    }
  }
  for (const std::string& line : first) std::printf("%s\n", line.c_str());
  std::printf("%s", dump.c_str());
  return status;
}
