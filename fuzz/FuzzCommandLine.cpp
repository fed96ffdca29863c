// trellan's command line on any arguments, as the entry reads it: --help and --version
// first, then what the toolkit has left. The input split at NUL bytes is argv.

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FuzzWords.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetApplicationNames();
  // The help and the version go nowhere: only what reading them does is of interest.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = FuzzWords("trellan", data, size);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  if (AnswerHelpOrVersion(argc, argv.data())) return 0;
  (void)TakeCommandLine(argc, argv.data());
  return 0;
}
