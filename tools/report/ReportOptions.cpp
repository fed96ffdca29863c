/*
 * Turns the command line into an Options in two passes. The getopt loop checks each value by
 * itself and stores it as it is met, so a later --display, --units or --top replaces an earlier
 * one while --import adds to a list. Once the loop ends, the combinations are checked, since
 * options may come in any order, and then the operands left over. Mistakes return through one
 * helper that prints a single line, and options read before a mistake stay stored in the caller's
 * Options.
 */
#include "ReportOptions.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "ReportText.h"

namespace {

constexpr char kProgram[] = "trellan-report";

// Folds ASCII letters only, on both sides, so "kb" matches "KB" whatever the locale. The size
// check comes first because the loop indexes `b` by the length of `a`.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[k]) != lower(b[k])) return false;
  }
  return true;
}

// Whole words only: "alloc" gives nullopt, which the caller turns into an error.
std::optional<TSpaceDisplay> ParseDisplay(std::string_view text) {
  if (SameLetters(text, "nominal")) return sdNominal;
  if (SameLetters(text, "allocated")) return sdAllocated;
  if (SameLetters(text, "slack")) return sdSlack;
  return std::nullopt;
}

std::optional<TSizeUnits> ParseUnits(std::string_view text) {
  if (SameLetters(text, "bytes")) return suBytes;
  if (SameLetters(text, "KB")) return suKB;
  if (SameLetters(text, "MB")) return suMB;
  return std::nullopt;
}

// Long options without a short form.
constexpr int kExport = 256;
// These values stay above any char, so that none can equal a short option's letter or the '?'
// getopt returns for an error.
constexpr int kImport = 257;
constexpr int kExclude = 258;
constexpr int kExcludeFrom = 259;
constexpr int kExcludeCaches = 260;
constexpr int kTop = 261;
constexpr int kTypes = 262;
constexpr int kCompare = 263;
constexpr int kCompress = 264;

// A command-line mistake: what is wrong (getopt has already said it when empty).
Parsed Bad(std::string_view problem = {}) {
  if (!problem.empty()) {
    std::string line = std::string(kProgram) + ": ";
    // Escaped because the problem can quote the user's argument: a newline in it would otherwise
    // split the message.
    AppendEscaped(problem, line);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return Parsed::kBad;
}

}  // namespace

Parsed ParseArguments(int argc, char** argv, Options& options) {
  static const option kLongOptions[] = {
      {"display", required_argument, nullptr, 'd'},
      {"units", required_argument, nullptr, 'u'},
      {"one-file-system", no_argument, nullptr, 'x'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'v'},
      {"export", required_argument, nullptr, kExport},
      {"import", required_argument, nullptr, kImport},
      {"compare", required_argument, nullptr, kCompare},
      {"compress", required_argument, nullptr, kCompress},
      {"exclude", required_argument, nullptr, kExclude},
      {"exclude-from", required_argument, nullptr, kExcludeFrom},
      {"exclude-caches", no_argument, nullptr, kExcludeCaches},
      {"top", required_argument, nullptr, kTop},
      {"types", no_argument, nullptr, kTypes},
      {nullptr, 0, nullptr, 0},
  };
  // getopt names the program after argv[0] in its messages; the user knows it by its
  // name, not by the path it was started from. It also reorders argv, so it gets a copy.
  std::vector<char*> args(argv, argv + argc);
  // Must live as long as `args`, whose first element points into its buffer. Writing that element
  // needs argc to be at least 1.
  std::string name = kProgram;
  args[0] = name.data();
  // Keeps the null that ends argv; argc does not count it.
  args.push_back(nullptr);
  optind = 0;  // glibc: start afresh
  int c;
  while ((c = getopt_long(argc, args.data(), "d:u:xhv", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'd':
        if (const auto display = ParseDisplay(optarg)) {
          options.display = *display;
          break;
        }
        return Bad("unknown display '" + std::string(optarg) +
                   "': the displays are nominal, allocated and slack");
      case 'u':
        if (const auto units = ParseUnits(optarg)) {
          options.units = *units;
          break;
        }
        return Bad("unknown unit '" + std::string(optarg) + "': the units are bytes, KB and MB");
      case 'x':
        options.oneFileSystem = true;
        break;
      case 'h':
        // Returns at once: later arguments are not read and the combination checks below are
        // skipped, but a mistake earlier on the line has already won.
        return Parsed::kHelp;
      case 'v':
        return Parsed::kVersion;
      case kExport:
        options.exportFile = optarg;
        break;
      case kImport:
        options.importFiles.emplace_back(optarg);
        break;
      case kCompare:
        options.compareFile = optarg;
        break;
      case kCompress:
        if (const auto kind = ParseCompression(optarg)) {
          options.compress = *kind;
          break;
        }
        return Bad("unknown compression '" + std::string(optarg) +
                   "': the compressions are gz and zst");
      case kExclude: {
        std::string reason;
        // Exclude() creates the exclusions on first use, so a non-null options.exclude later tells
        // that some exclusion option was given.
        if (!options.Exclude().Add(optarg, reason))
          return Bad("bad pattern '" + std::string(optarg) + "': " + reason);
        break;
      }
      case kExcludeFrom: {
        // Read now, from where the user stands, before the scan makes FOLDER current.
        std::string reason;
        if (!options.Exclude().AddFile(optarg, reason))
          return Bad(std::string(optarg) + ": " + reason);
        break;
      }
      case kExcludeCaches:
        options.Exclude().SetExcludeCaches(true);
        break;
      case kTop: {
        const std::string_view text = optarg;
        std::size_t n = 0;
        // At most nine digits, so an accepted count cannot overflow: "25" goes 0, 2, 25, while
        // "1000000000" is refused for its length.
        bool ok = !text.empty() && text.size() <= 9;
        for (const char c : text) {
          ok = ok && c >= '0' && c <= '9';
          // Runs for bad characters too; the unsigned arithmetic just wraps, and the result is
          // dropped because `ok` is false.
          n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (!ok || n == 0)
          return Bad("bad count '" + std::string(text) +
                     "' for --top: a whole number from 1 to 999999999");
        options.top = n;
        break;
      }
      case kTypes:
        options.types = true;
        break;
      default:
        // getopt has printed its own message by now, so nothing is added.
        return Bad();
    }
  }
  if (options.compress && !options.exportFile) return Bad("--compress needs --export");
  if (options.compareFile && options.exportFile)
    return Bad("--compare and --export cannot be given together");
  // Counts each "-" among the inputs: "--import - --compare -" makes 2 and is refused.
  std::size_t fromInput = std::count(options.importFiles.begin(), options.importFiles.end(), "-");
  if (options.compareFile && *options.compareFile == "-") ++fromInput;
  if (fromInput > 1) return Bad("standard input can be read only once");
  if (options.top > 0 && options.types) return Bad("--top and --types cannot be given together");
  // --top and --types together were refused just above, so naming one of them here names the one
  // given.
  if (options.compareFile && (options.top > 0 || options.types))
    return Bad(std::string(options.types ? "--types" : "--top") +
               " and --compare cannot be given together");
  if (options.exportFile && (options.top > 0 || options.types))
    return Bad(std::string(options.types ? "--types" : "--top") +
               " and --export cannot be given together");
  if (!options.importFiles.empty()) {
    if (options.exportFile) return Bad("--import and --export cannot be given together");
    if (options.exclude) return Bad("--import reads a dump: nothing is scanned to leave out");
    // Reads `args`, not argv: getopt has moved the operands to the end of the copy, from optind
    // on.
    if (optind < argc) return Bad("extra argument '" + std::string(args[optind]) + "'");
    return Parsed::kRun;
  }
  // Without --import exactly one operand is needed: none is an error, and so is a second.
  if (optind >= argc) return Bad("no FOLDER given");
  if (optind + 1 < argc) return Bad("extra argument '" + std::string(args[optind + 1]) + "'");
  options.folder = args[optind];
  return Parsed::kRun;
}
