// Scans one folder with the single-threaded search and with the read-ahead, for tests
// that must scan in another process (with fewer privileges, in another mount namespace):
//   readahead_probe [--threads N] [--buffer BYTES] [--cluster N] FOLDER
// prints the read-ahead's tree as TreeText gives it and exits 0 when both trees are the
// same line for line; else prints the first difference and exits 1.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CurrentFolder.h"
#include "FileInfo.h"
#include "ReadAhead.h"
#include "TreeText.h"

int main(int argc, char** argv) {
  TReadAheadOptions options;
  TSize cluster = 1;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
      options.Threads = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--buffer") == 0 && i + 1 < argc)
      options.BufferBytes = std::strtoull(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--cluster") == 0 && i + 1 < argc)
      cluster = std::strtoll(argv[++i], nullptr, 10);
    else
      folder = argv[i];
  }
  if (folder.empty()) {
    std::fprintf(stderr,
                 "usage: readahead_probe [--threads N] [--buffer BYTES] [--cluster N] FOLDER\n");
    return 2;
  }
  if (folder.back() != '/') folder += '/';
  const bool stop = false;
  TDirectoryList single(nullptr, folder);
  ScanDirectory(single, stop, cluster, nullptr, *NewLocalFileSystem());
  TDirectoryList ahead(nullptr, folder);
  const auto readAhead = NewReadAheadFileSystem(options);
  ScanDirectory(ahead, stop, cluster, nullptr, *readAhead);
  if (std::getenv("READAHEAD_COUNTERS")) {
    const TReadAheadCounters c = readAhead->Counters();
    std::fprintf(stderr, "threads %d handoffs %ld peak %zu left %d local %d waits %ld (%.3f s)\n",
                 c.Threads, c.Handoffs, c.PeakBufferedBytes, c.LeftBehind, c.Local, c.Waits,
                 c.WaitSeconds);
  }
  const std::vector<std::string> a = TreeText(single);
  const std::vector<std::string> b = TreeText(ahead);
  for (const std::string& line : b) std::printf("%s\n", line.c_str());
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
    std::fprintf(stderr, "differ at line %zu:\n  single: %s\n  ahead:  %s\n", i,
                 i < a.size() ? a[i].c_str() : "(end)", i < b.size() ? b[i].c_str() : "(end)");
    return 1;
  }
  return 0;
}
