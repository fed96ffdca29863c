#pragma once

// What the read-ahead needs of the single-threaded search: a search of a folder it has
// opened itself, for the part of a tree it leaves to one thread.

#include <sys/statfs.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "FileSearch.h"

using TFolderKey = std::pair<dev_t, ino_t>;

// Kernel file systems (by statfs magic) whose files are not disk space: not descended.
bool IsKernelPseudoFileSystem(long magic);
// A file system's cluster size: f_frsize, or f_bsize when that is 0; 0 when neither is set.
std::int64_t ClusterOf(const struct statfs& fs);

// A local search of the folder open at `fd` (taken over, closed in any case) called
// `name`. Folders whose (device, inode) is in `outer` count as its ancestors: they are
// not descended. Null when the folder cannot be read.
std::unique_ptr<TFolderSearch> NewLocalSearchAt(int fd, std::string_view name,
                                                const TLocalFileSystemOptions& options,
                                                std::vector<TFolderKey> outer);

// The child search of `parent` when it is a local search (isLocal then true).
std::unique_ptr<TFolderSearch> FindLocalChild(TFolderSearch& parent, bool& isLocal);
