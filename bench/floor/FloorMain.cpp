// trellan-floor: the bare parallel walk of a folder, the limit a scan is measured against.
//
//   trellan-floor [-j THREADS] FOLDER
//
// Prints "FILES files and FOLDERS directories" (as the report's summary counts them)
// and, on standard error, how many folders could not be read.

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "FloorWalk.h"

int main(int argc, char** argv) {
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  int opt;
  while ((opt = getopt(argc, argv, "j:")) != -1) {
    if (opt != 'j') return 2;
    threads = std::atoi(optarg);
  }
  if (optind + 1 != argc || threads < 1) {
    std::fprintf(stderr, "Usage: trellan-floor [-j THREADS] FOLDER\n");
    return 2;
  }
  // Every folder waiting to be listed holds a descriptor.
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  bool ok = false;
  const TFloorCounts counts = FloorWalk(argv[optind], threads, ok);
  if (!ok) {
    std::fprintf(stderr, "trellan-floor: %s: %s\n", argv[optind], std::strerror(errno));
    return 2;
  }
  std::printf("%lld files and %lld directories\n", static_cast<long long>(counts.Files),
              static_cast<long long>(counts.Folders));
  if (counts.Unreadable > 0)
    std::fprintf(stderr, "trellan-floor: %lld folders could not be read\n",
                 static_cast<long long>(counts.Unreadable));
  return 0;
}
