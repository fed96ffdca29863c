#pragma once

// The floor of a folder scan: a bare parallel walk with the system calls the file search
// makes (openat, getdents64, fstatat), that builds nothing and keeps no order. Each thread
// walks depth first from a deque of its own, which idle threads steal from; a large
// folder's listing calls are looked at by any thread while one reads on. What the scan
// costs above it is the scan's own.

#include <cstdint>
#include <string>

struct TFloorCounts {
  std::int64_t Files = 0;       // every entry that is not a folder, links and FIFOs included
  std::int64_t Folders = 0;     // below the top folder
  std::int64_t Unreadable = 0;  // folders that could not be opened or listed to their end
};

// Walks the folder `top` (a link to it is followed, as the scan does) with `threads`
// threads (at least 1). Symbolic links below it are never followed. `ok` is false when
// `top` itself cannot be opened.
TFloorCounts FloorWalk(const std::string& top, int threads, bool& ok);
