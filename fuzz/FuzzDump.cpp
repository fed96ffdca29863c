// The dump reader on any bytes, read two ways: from a pipe that holds the whole input,
// and from a pipe that the writer fills in chunks, waiting each time until the reader has
// taken everything, so that every read the reader makes ends where a chunk ends, as when
// the program at the other end of `ncdu -o- | trellan --import -` pauses. The chunk sizes
// follow from the input's first bytes, so a case replays the same way every time.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "DumpReader.h"

namespace {

void NoProgress(const std::string&) {}

// Waits until the reader has taken all that is in the pipe; false when it has gone.
bool WaitUntilTaken(int fd) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLERR)) return false;
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0 || queued == 0) return true;
    std::this_thread::yield();
  }
}

// Writes `data` into `fd` in chunks of 1 to 65536 bytes, drawn from `seed`; before each
// chunk, waits until the pipe is empty (the reader has taken the last one).
void WriteInChunks(int fd, const std::uint8_t* data, std::size_t size, std::uint32_t seed,
                   bool chunked) {
  std::uint32_t state = seed | 1;
  while (size > 0) {
    std::size_t chunk = size;
    if (chunked) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;  // xorshift32
      // Mostly small pauses, some tiny, now and then one longer than the reader's reads.
      const std::uint32_t kind = state >> 28;
      const std::uint32_t most = kind < 4 ? 16 : kind < 14 ? 4096 : 65536;
      chunk = std::min<std::size_t>(size, 1 + state % most);
      if (!WaitUntilTaken(fd)) break;
    }
    const ssize_t n = write(fd, data, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the reader has gone: it refused the dump
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  close(fd);
}

void ReadThroughPipe(const std::uint8_t* data, std::size_t size, bool chunked) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  std::uint32_t seed = 2166136261u;
  for (std::size_t i = 0; i < size && i < 8; ++i) seed = (seed ^ data[i]) * 16777619u;
  std::thread writer(WriteInChunks, fds[1], data, size, seed, chunked);
  TDirectoryList root(nullptr, ".");
  const bool stop = false;
  const TDumpResult result = ReadDump(fds[0], root, stop, NoProgress);
  close(fds[0]);  // a writer still blocked gets EPIPE
  writer.join();
  // What was read must hold together: totals are sums of sizes, never below zero.
  if (result.Status == TDumpStatus::Read &&
      (root.NominalTotal() < 0 || root.AllocatedTotal() < 0 || root.SlackTotal() < 0))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadThroughPipe(data, size, false);
  ReadThroughPipe(data, size, true);
  return 0;
}
