#pragma once

// trellan-report's command line, read with getopt_long as the GNU tools read theirs.

#include <optional>
#include <string>

#include "ViewText.h"

struct Options {
  TSpaceDisplay display = sdAllocated;
  TSizeUnits units = suKB;
  bool oneFileSystem = false;
  std::string folder;
  std::optional<std::string> exportFile;
  std::optional<std::string> importFile;
};

enum class Parsed { kRun, kHelp, kVersion, kBad };

// Reads argv into `options`. A mistake is said on standard error (without the usage,
// which the caller adds) and gives kBad. argv itself is left as it was.
Parsed ParseArguments(int argc, char** argv, Options& options);
