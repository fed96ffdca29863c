#pragma once

#include <cstdint>
#include <string>

// The process's current folder, as a path ending in "/" ("/" for the root). Empty when
// it cannot be read (for example when it has been removed).
std::string GetCurrentFolder();
// Makes `path` the current folder; false (with errno set) on failure.
bool SetCurrentFolder(const std::string& path);
// The folder last made current, or last read as current (the one current at start
// counts), in the form GetCurrentFolder gives; it may have been removed since. Empty
// when none was ever known.
std::string LastCurrentFolder();

// Opens the folder at `path` with `flags` (as open(2)), whatever its length: a path of
// PATH_MAX or more, which the kernel refuses, is walked in pieces, each relative to the
// last. -1 with errno set on failure.
int OpenFolderPath(const std::string& path, int flags);

// Cluster size of the file system holding `path`: f_frsize, or f_bsize when that is 0;
// 1 when it cannot be read.
std::int64_t ClusterSizeOf(const std::string& path);

// Raises the soft limit on open descriptors to the hard limit; called once at start.
void RaiseDescriptorLimit();
