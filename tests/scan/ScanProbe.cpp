// Scans one folder and prints what the size tree holds, for tests that must scan in
// another process (with fewer privileges, in another mount namespace) and for measuring
// the scan's time and memory by hand:
//   scan_probe [--cluster N] [--lines] [--threads N] [--one-file-system] FOLDER
// prints "nominal allocated slack files dirs" of FOLDER, then with --lines one line per
// entry of FOLDER: "nominal allocated<TAB>line" (the line's bytes as they are). --threads 1
// scans with the single-threaded search, N > 1 reads ahead with N threads.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CurrentFolder.h"
#include "FileInfo.h"
#include "ReadAhead.h"

int main(int argc, char** argv) {
  TSize cluster = 0;
  bool lines = false;
  long threads = 0;
  TScanOptions options;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cluster") == 0 && i + 1 < argc)
      cluster = std::strtoll(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--lines") == 0)
      lines = true;
    else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
      threads = std::strtol(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--one-file-system") == 0)
      options.OneFileSystem = true;
    else
      folder = argv[i];
  }
  if (folder.empty()) {
    std::fprintf(
        stderr,
        "usage: scan_probe [--cluster N] [--lines] [--threads N] [--one-file-system] FOLDER\n");
    return 2;
  }
  if (folder.back() != '/') folder += '/';
  RaiseDescriptorLimit();
  if (cluster <= 0) cluster = ClusterSizeOf(folder);
  TDirectoryList root(nullptr, ".");
  root.ResetPath(folder);
  const bool stop = false;
  std::unique_ptr<TFileSystem> fs;
  if (threads == 1) {
    fs = NewLocalFileSystem();
  } else if (threads <= 0) {
    fs = NewDefaultFileSystem();
  } else {
    TReadAheadOptions readAhead;
    readAhead.Threads = static_cast<int>(threads);
    fs = NewReadAheadFileSystem(readAhead);
  }
  ScanDirectory(root, stop, cluster, nullptr, *fs, options);
  std::printf("%lld %lld %lld %lld %lld\n", static_cast<long long>(root.NominalTotal()),
              static_cast<long long>(root.AllocatedTotal()),
              static_cast<long long>(root.SlackTotal()), static_cast<long long>(root.FileCount()),
              static_cast<long long>(root.DirCount()));
  for (int i = 0; lines && i < root.Count(); ++i) {
    const std::string_view line = root.Strings(i);
    std::printf("%lld %lld\t%.*s\n", static_cast<long long>(root.Data(i)->Nominal()),
                static_cast<long long>(root.Data(i)->Allocated()), static_cast<int>(line.size()),
                line.data());
  }
  return 0;
}
