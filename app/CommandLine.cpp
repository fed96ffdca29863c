#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
  QCommandLineOption Exclude{
      QStringLiteral("exclude"),
      QStringLiteral("Leave out entries whose name matches PATTERN, a glob as fnmatch(3)\n"
                     "reads it; a PATTERN with a '/' is matched against the path below\n"
                     "FOLDER (a leading '/' anchors it at FOLDER). Repeatable. They are\n"
                     "listed at 0 bytes; folders are not entered."),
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

// The parser works on QStrings, which cannot carry every byte string a file name may be.
// So it is given a stand-in for each argument that is not an option (a NUL, which no
// argument can contain, and the argument's index); what it returns as an argument or an
// option's value is mapped back to the bytes. Options are decoded as they are.
constexpr QChar kStandIn = QChar(u'\0');

QStringList StandInArguments(int argc, char** argv) {
  QStringList args{QString::fromLatin1(kProgram)};
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      args.append(kStandIn + QString::number(i));
    } else {
      args.append(QFile::decodeName(argv[i]));
      optionsEnded = arg == "--";
    }
  }
  return args;
}

std::string ArgumentBytes(const QString& text, char** argv) {
  if (text.startsWith(kStandIn)) return argv[text.mid(1).toInt()];
  return QFile::encodeName(text).toStdString();
}

std::optional<std::string> gImport;

}  // namespace

const std::optional<std::string>& ImportArgument() {
  return gImport;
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
  QStringList args;
  for (int i = 0; i < argc; ++i) args.append(QFile::decodeName(argv[i]));
  // Unknown options may be Qt's, so a failed parse is not an error yet.
  options.Parser.parse(args);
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

std::optional<int> TakeCommandLine(int argc, char** argv) {
  TOptions options;
  if (!options.Parser.parse(StandInArguments(argc, argv))) {
    Write(stderr, QString::fromLatin1(kProgram) + QStringLiteral(": ") +
                      options.Parser.errorText() +
                      QStringLiteral("\nUsage: trellan [options] [FOLDER]\n"
                                     "Try 'trellan --help' for more information.\n"));
    return 2;
  }
  std::vector<std::string> params;
  for (const QString& arg : options.Parser.positionalArguments())
    params.push_back(ArgumentBytes(arg, argv));
  gImport.reset();
  if (options.Parser.isSet(options.Import)) {
    if (!params.empty()) {
      Write(stderr, QString::fromLatin1(kProgram) +
                        QStringLiteral(": --import and FOLDER cannot be given together\n"
                                       "Usage: trellan [options] [FOLDER]\n"
                                       "Try 'trellan --help' for more information.\n"));
      return 2;
    }
    gImport = ArgumentBytes(options.Parser.value(options.Import), argv);
  }
  // The --exclude patterns first, then those of each --exclude-from file.
  std::shared_ptr<TExclusion> exclusion;
  const auto bad = [](const std::string& what) {
    Write(stderr, QString::fromLatin1(kProgram) + QStringLiteral(": ") +
                      QFile::decodeName(QByteArray::fromStdString(what)) +
                      QStringLiteral("\nUsage: trellan [options] [FOLDER]\n"
                                     "Try 'trellan --help' for more information.\n"));
    return 2;
  };
  const QStringList patterns = options.Parser.values(options.Exclude);
  const QStringList files = options.Parser.values(options.ExcludeFrom);
  if (!patterns.isEmpty() || !files.isEmpty() || options.Parser.isSet(options.ExcludeCaches)) {
    exclusion = std::make_shared<TExclusion>();
    exclusion->SetExcludeCaches(options.Parser.isSet(options.ExcludeCaches));
  }
  for (const QString& value : patterns) {
    const std::string pattern = ArgumentBytes(value, argv);
    std::string reason;
    if (!exclusion->Add(pattern, reason)) return bad("bad pattern '" + pattern + "': " + reason);
  }
  for (const QString& value : files) {
    const std::string file = ArgumentBytes(value, argv);
    std::string reason;
    if (!exclusion->AddFile(file, reason)) return bad(file + ": " + reason);
  }
  SetCommandLine(std::move(params));
  SetOneFileSystem(options.Parser.isSet(options.OneFileSystem));
  SetCommandLineExclusion(std::move(exclusion), !options.Parser.isSet(options.NoExcludeFile));
  return std::nullopt;
}
