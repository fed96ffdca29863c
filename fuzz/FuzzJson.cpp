// The dump's JSON reader against RapidJSON's on any bytes: whole, and cut into chunks
// drawn from the input's first bytes (so that a case replays the same way), with a stop
// at some of its first values. Any difference is a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "JsonDifferential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint32_t state = 2166136261u;
  for (std::size_t i = 0; i < size && i < 8; ++i) state = (state ^ data[i]) * 16777619u;
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0;;) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;  // xorshift32
    at += 1 + state % (state >> 28 < 8 ? 4 : 64);
    if (at >= size) break;
    cuts.push_back(at);
  }
  json_differential::TDifference difference;
  if (json_differential::FindDifference(text, {}, 4, difference)) std::abort();
  if (json_differential::FindDifference(text, cuts, 4, difference)) std::abort();
  return 0;
}
