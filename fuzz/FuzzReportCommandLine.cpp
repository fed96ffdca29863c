// trellan-report's command line on any arguments: the input split at NUL bytes is argv.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzWords.h"
#include "ReportOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = FuzzWords("trellan-report", data, size);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  const std::vector<char*> before = argv;
  argv.push_back(nullptr);
  Options options;
  const Parsed parsed = ParseArguments(static_cast<int>(words.size()), argv.data(), options);
  // getopt permutes a copy: the caller's argv stays as it was.
  for (std::size_t i = 0; i < before.size(); ++i)
    if (argv[i] != before[i]) std::abort();
  // A run names exactly one thing to read.
  if (parsed == Parsed::kRun && !options.importFiles.empty() && options.exportFile) std::abort();
  return 0;
}
