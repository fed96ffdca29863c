#include "CommandLine.h"

#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Application.h"
#include "Exclusion.h"

namespace {

constexpr char kProgram[] = "trellan";

// The parser, with the options Trellan knows.
struct TOptions {
  QCommandLineParser Parser;
  QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Print this help and exit.")};
  QCommandLineOption Version{{QStringLiteral("v"), QStringLiteral("version")},
                             QStringLiteral("Print the version and exit.")};
  QCommandLineOption OneFileSystem{
      {QStringLiteral("x"), QStringLiteral("one-file-system")},
      QStringLiteral("List folders on other file systems than FOLDER's, but do not enter them.")};
  QCommandLineOption Import{QStringLiteral("import"),
                            QStringLiteral("Show the scan in FILE, a dump of ncdu -o, gdu -o or\n"
                                           "trellan-report --export ('-': standard input),\n"
                                           "instead of scanning a folder."),
                            QStringLiteral("FILE")};
  QCommandLineOption Compare{QStringLiteral("compare"),
                             QStringLiteral("Show what grew since the dump OLD: the tree of\n"
                                            "FOLDER (or of --import) compared with it."),
                             QStringLiteral("OLD")};
  QCommandLineOption Remote{QStringLiteral("remote"),
                            QStringLiteral("Scan FOLDER on HOST over ssh (trellan-report, else\n"
                                           "ncdu, on HOST) and show it."),
                            QStringLiteral("HOST:FOLDER")};
  QCommandLineOption Exclude{QStringLiteral("exclude"),
                             QStringLiteral("Leave out entries whose name matches PATTERN,\n"
                                            "a glob as fnmatch(3) reads it; one with a '/'\n"
                                            "is matched against the path below FOLDER (a\n"
                                            "leading '/' anchors it at FOLDER). Repeatable;\n"
                                            "listed at 0 bytes, folders not entered."),
                             QStringLiteral("PATTERN")};
  QCommandLineOption ExcludeFrom{
      QStringLiteral("exclude-from"),
      QStringLiteral("The same for each line of FILE ('#' lines and blank ones ignored)."),
      QStringLiteral("FILE")};
  QCommandLineOption ExcludeCaches{
      QStringLiteral("exclude-caches"),
      QStringLiteral("Leave out folders tagged by a CACHEDIR.TAG file.")};
  QCommandLineOption NoExcludeFile{
      QStringLiteral("no-exclude-file"),
      QStringLiteral("Do not read the patterns of ~/.config/trellan/exclude.")};

  TOptions() {
    Parser.setApplicationDescription(QStringLiteral(
        "Shows where the space on a disk goes: scans FOLDER and everything below it and\n"
        "shows its entries as a pie chart beside a list. Without FOLDER, or when FOLDER is\n"
        "not a folder, the current folder is scanned. Qt's own options (such as -platform,\n"
        "-style or -reverse) are accepted too."));
    // Qt's options are single-dash words (-platform, -visual): never clusters of letters.
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    Parser.addOption(Help);
    Parser.addOption(Version);
    Parser.addOption(OneFileSystem);
    Parser.addOption(Import);
    Parser.addOption(Compare);
    Parser.addOption(Remote);
    Parser.addOption(Exclude);
    Parser.addOption(ExcludeFrom);
    Parser.addOption(ExcludeCaches);
    Parser.addOption(NoExcludeFile);
    Parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("The folder to scan; later arguments are ignored."),
                                 QStringLiteral("[FOLDER]"));
  }
};

void Write(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
  std::fflush(stream);
}

// The exit status once the help or the version went to standard output: a write that
// failed (a full disk, a closed pipe) is said and is not a success.
int StandardOutputStatus() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  const int error = errno;
  std::fprintf(stderr, "%s: standard output: %s\n", kProgram, std::strerror(error));
  return 2;
}

}  // namespace

// The parser works on QStrings, which UTF-8 cannot fill with every byte string a file
// name may be. So each byte that is not part of a valid UTF-8 sequence is carried as a
// lone low surrogate (U+DC80 to U+DCFF), which no valid UTF-8 decodes to, and turned
// back into that byte when an argument or an option's value is taken: every argument
// keeps its bytes, whichever form gives it.
QString DecodeArgument(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return i < bytes.size() && byte(i) >= low && byte(i) <= high;
  };
  std::u16string text;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned lead = byte(i);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = continuation(i + 1) ? 2 : 0;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
      const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned high = lead == 0xED ? 0x9F : 0xBF;
      length = continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      // No overlong forms (F0 80..8F) and nothing above U+10FFFF (F4 90..).
      const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
      const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
      length = continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    if (length == 0) {
      text.push_back(static_cast<char16_t>(0xDC00 + lead));
      ++i;
      continue;
    }
    char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (byte(i + k) & 0x3F);
    if (code >= 0x10000) {
      text.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return QString::fromStdU16String(text);
}

std::string EncodeArgument(const QString& text) {
  std::string bytes;
  const auto put = [&](char32_t code) {
    const auto add = [&](char32_t bits) { bytes.push_back(static_cast<char>(bits)); };
    if (code < 0x80) {
      add(code);
    } else if (code < 0x800) {
      add(0xC0 | (code >> 6));
      add(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      add(0xE0 | (code >> 12));
      add(0x80 | ((code >> 6) & 0x3F));
      add(0x80 | (code & 0x3F));
    } else {
      add(0xF0 | (code >> 18));
      add(0x80 | ((code >> 12) & 0x3F));
      add(0x80 | ((code >> 6) & 0x3F));
      add(0x80 | (code & 0x3F));
    }
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      put(QChar::surrogateToUcs4(unit, text[++i].unicode()));
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      bytes.push_back(static_cast<char>(unit - 0xDC00));
    } else if (QChar::isSurrogate(unit)) {
      put(0xFFFD);  // cannot come from an argument
    } else {
      put(unit);
    }
  }
  return bytes;
}

namespace {

QStringList DecodeArguments(int argc, char** argv) {
  QStringList args{QString::fromLatin1(kProgram)};
  for (int i = 1; i < argc; ++i) args.append(DecodeArgument(argv[i]));
  return args;
}

// The toolkit's own options as QApplication takes them out of argv on Linux, with what
// each takes of the next argument. The toolkit also reads "--name" as "-name". A few are
// only the X11 platform's; they are set aside here whatever the platform, and what the
// toolkit then leaves is found by TakeCommandLine.
enum class TToolkitValue : std::uint8_t {
  None,
  Next,         // the next argument, also when there is none
  NextIfGiven,  // the next argument; as the last one, the option is left
};
struct TToolkitOption {
  std::string_view Name;
  TToolkitValue Value;
};
constexpr TToolkitOption kToolkitOptions[] = {
    {"-platform", TToolkitValue::Next},
    {"-platformpluginpath", TToolkitValue::Next},
    {"-platformtheme", TToolkitValue::Next},
    {"-plugin", TToolkitValue::Next},
    {"-qwindowgeometry", TToolkitValue::Next},
    {"-geometry", TToolkitValue::Next},
    {"-qwindowtitle", TToolkitValue::Next},
    {"-title", TToolkitValue::Next},
    {"-qwindowicon", TToolkitValue::Next},
    {"-icon", TToolkitValue::Next},
    {"-display", TToolkitValue::Next},
    {"-name", TToolkitValue::Next},
    {"-visual", TToolkitValue::Next},
    {"-qmljsdebugger", TToolkitValue::Next},
    {"-session", TToolkitValue::NextIfGiven},
    {"-style", TToolkitValue::NextIfGiven},
    {"-stylesheet", TToolkitValue::NextIfGiven},
    {"-reverse", TToolkitValue::None},
    {"-testability", TToolkitValue::None},
    {"-widgetcount", TToolkitValue::None},
    {"-nograb", TToolkitValue::None},
    {"-dograb", TToolkitValue::None},
    {"-qdevel", TToolkitValue::None},
    {"-qdebug", TToolkitValue::None},
};
// Options the toolkit also takes as "-name=value".
constexpr std::string_view kToolkitValueForms[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

// The arguments as QApplication would leave them.
QStringList WithoutToolkitOptions(int argc, char** argv) {
  QStringList args{QString::fromLatin1(kProgram)};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    bool toolkit = false;
    if (arg.size() > 1 && arg[0] == '-') {
      for (const TToolkitOption& option : kToolkitOptions) {
        if (arg != option.Name) continue;
        if (option.Value == TToolkitValue::NextIfGiven && i + 1 == argc) break;
        toolkit = true;
        if (option.Value != TToolkitValue::None) ++i;
        break;
      }
      for (const std::string_view form : kToolkitValueForms) toolkit |= arg.starts_with(form);
    }
    if (!toolkit) args.append(DecodeArgument(argv[i]));
  }
  return args;
}

// What a command line asks for.
struct TCommandLine {
  std::vector<std::string> Params;
  std::vector<std::string> Imports;
  std::optional<std::string> Compare;
  std::optional<TRemoteFolder> Remote;
  bool OneFileSystem = false;
  std::shared_ptr<TExclusion> Exclude;  // null when nothing is left out
  bool ExcludeFile = true;
  // Patterns and files that cannot be used: the window says so and scans without them.
  std::vector<std::string> ExcludeProblems;
};

// Parses `args` (the program's name first) into `line`; returns what is wrong, empty when
// nothing is.
QString Parse(const QStringList& args, TCommandLine& line) {
  TOptions options;
  if (!options.Parser.parse(args)) return options.Parser.errorText();
  for (const QString& arg : options.Parser.positionalArguments())
    line.Params.push_back(EncodeArgument(arg));
  if (options.Parser.isSet(options.Import)) {
    if (!line.Params.empty()) return QStringLiteral("--import and FOLDER cannot be given together");
    for (const QString& value : options.Parser.values(options.Import))
      line.Imports.push_back(EncodeArgument(value));
  }
  if (options.Parser.isSet(options.Remote)) {
    if (!line.Params.empty() || !line.Imports.empty())
      return QStringLiteral("--remote cannot be given with --import or FOLDER");
    line.Remote = ParseRemoteFolder(EncodeArgument(options.Parser.value(options.Remote)));
    if (!line.Remote) return QStringLiteral("--remote takes HOST:FOLDER");
  }
  if (options.Parser.isSet(options.Compare)) {
    std::string old = EncodeArgument(options.Parser.value(options.Compare));
    // Named from where the user stands, whatever folder the scan makes current.
    if (old != "-" && !old.starts_with('/')) {
      if (char* here = getcwd(nullptr, 0)) {
        old = std::string(here) + "/" + old;
        std::free(here);
      }
    }
    line.Compare = old;
  }
  std::size_t fromInput = std::count(line.Imports.begin(), line.Imports.end(), "-");
  if (line.Compare == "-") ++fromInput;
  if (fromInput > 1) return QStringLiteral("standard input can be read only once");
  line.OneFileSystem = options.Parser.isSet(options.OneFileSystem);
  // The --exclude patterns first, then those of each --exclude-from file.
  const QStringList patterns = options.Parser.values(options.Exclude);
  const QStringList files = options.Parser.values(options.ExcludeFrom);
  if (!patterns.isEmpty() || !files.isEmpty() || options.Parser.isSet(options.ExcludeCaches)) {
    line.Exclude = std::make_shared<TExclusion>();
    line.Exclude->SetExcludeCaches(options.Parser.isSet(options.ExcludeCaches));
  }
  for (const QString& value : patterns) {
    const std::string pattern = EncodeArgument(value);
    std::string reason;
    if (!line.Exclude->Add(pattern, reason))
      line.ExcludeProblems.push_back("bad pattern '" + pattern + "': " + reason);
  }
  for (const QString& value : files) {
    const std::string file = EncodeArgument(value);
    // A file with a bad line is not used at all, as the exclude file is not.
    TExclusion with = *line.Exclude;
    std::string reason;
    if (with.AddFile(file, reason)) {
      *line.Exclude = std::move(with);
    } else {
      line.ExcludeProblems.push_back(file + ": " + reason);
    }
  }
  line.ExcludeFile = !options.Parser.isSet(options.NoExcludeFile);
  return {};
}

// Says what is wrong and how the program is called; the exit status of a bad command line.
int UsageError(const QString& problem) {
  Write(stderr, QString::fromLatin1(kProgram) + QStringLiteral(": ") + problem +
                    QStringLiteral("\nUsage: trellan [options] [FOLDER]\n"
                                   "Try 'trellan --help' for more information.\n"));
  return 2;
}

std::optional<std::string> gImport;
std::vector<std::string> gImports;
std::optional<std::string> gCompare;
std::optional<TRemoteFolder> gRemote;

}  // namespace

const std::optional<std::string>& ImportArgument() {
  return gImport;
}

const std::vector<std::string>& ImportArguments() {
  return gImports;
}

const std::optional<std::string>& CompareArgument() {
  return gCompare;
}

const std::optional<TRemoteFolder>& RemoteArgument() {
  return gRemote;
}

std::optional<TRemoteFolder> ParseRemoteFolder(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  TRemoteFolder remote{text.substr(0, colon), text.substr(colon + 1)};
  if (remote.Host.front() == '-') return std::nullopt;
  return remote;
}

void SetApplicationNames() {
  QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
  QCoreApplication::setApplicationVersion(QStringLiteral(TRELLAN_VERSION));
  QCoreApplication::setOrganizationName(QStringLiteral("Trellan"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("trellan.org"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.trellan.Trellan"));
}

const char* VersionText() {
  return "trellan " TRELLAN_VERSION
         "\n"
         "Copyright (c) 2026 The Trellan developers\n"
         "MIT License: this is free software; you are free to change and redistribute it.\n";
}

std::optional<int> AnswerHelpOrVersion(int argc, char** argv) {
  TOptions options;
  // Unknown options may be the toolkit's, so a failed parse is not an error yet.
  options.Parser.parse(DecodeArguments(argc, argv));
  if (options.Parser.isSet(options.Help)) {
    // The help names the program after the application's first argument.
    int coreArgc = 1;
    char name[] = "trellan";
    char* coreArgv[] = {name, nullptr};
    const QCoreApplication core(coreArgc, coreArgv);
    Write(stdout, options.Parser.helpText());
    return StandardOutputStatus();
  }
  if (options.Parser.isSet(options.Version)) {
    std::fputs(VersionText(), stdout);
    return StandardOutputStatus();
  }
  return std::nullopt;
}

std::optional<int> CheckCommandLine(int argc, char** argv) {
  TCommandLine line;
  const QString problem = Parse(WithoutToolkitOptions(argc, argv), line);
  if (!problem.isEmpty()) return UsageError(problem);
  return std::nullopt;
}

std::optional<int> TakeCommandLine(int argc, char** argv) {
  TCommandLine line;
  const QString problem = Parse(DecodeArguments(argc, argv), line);
  if (!problem.isEmpty()) return UsageError(problem);
  gImport = line.Imports.empty() ? std::optional<std::string>()
                                 : std::optional<std::string>(line.Imports.front());
  gImports = std::move(line.Imports);
  gCompare = std::move(line.Compare);
  gRemote = std::move(line.Remote);
  SetCommandLine(std::move(line.Params));
  SetOneFileSystem(line.OneFileSystem);
  SetCommandLineExclusion(std::move(line.Exclude), line.ExcludeFile,
                          std::move(line.ExcludeProblems));
  return std::nullopt;
}
