#pragma once

// trellan-report's command line, read with getopt_long as the GNU tools read theirs.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Compression.h"
#include "Exclusion.h"
#include "ViewText.h"

struct Options {
  TSpaceDisplay display = sdAllocated;
  TSizeUnits units = suKB;
  bool oneFileSystem = false;
  std::string folder;
  std::optional<std::string> exportFile;
  std::vector<std::string> importFiles;
  std::optional<std::string> compareFile;
  std::optional<TCompression> compress;
  // Null when nothing is left out.
  std::shared_ptr<TExclusion> exclude;
  std::size_t top = 0;  // --top: this many files instead of the entries
  bool types = false;
  TExclusion& Exclude() {
    if (!exclude) exclude = std::make_shared<TExclusion>();
    return *exclude;
  }
};

enum class Parsed { kRun, kHelp, kVersion, kBad };

// Reads argv into `options`. A mistake is said on standard error (without the usage,
// which the caller adds) and gives kBad. argv itself is left as it was.
Parsed ParseArguments(int argc, char** argv, Options& options);
