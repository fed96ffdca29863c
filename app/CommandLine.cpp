#include "CommandLine.h"

#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Application.h"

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
std::vector<std::string> gImports;
std::optional<std::string> gCompare;
std::optional<TRemoteFolder> gRemote;

int CommandLineError(const QString& problem) {
  Write(stderr, QString::fromLatin1(kProgram) + QStringLiteral(": ") + problem +
                    QStringLiteral("\nUsage: trellan [options] [FOLDER]\n"
                                   "Try 'trellan --help' for more information.\n"));
  return 2;
}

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
  gImports.clear();
  gCompare.reset();
  gRemote.reset();
  if (options.Parser.isSet(options.Import)) {
    if (!params.empty())
      return CommandLineError(QStringLiteral("--import and FOLDER cannot be given together"));
    for (const QString& value : options.Parser.values(options.Import))
      gImports.push_back(ArgumentBytes(value, argv));
    gImport = gImports.front();
  }
  if (options.Parser.isSet(options.Remote)) {
    if (!params.empty() || !gImports.empty())
      return CommandLineError(QStringLiteral("--remote cannot be given with --import or FOLDER"));
    gRemote = ParseRemoteFolder(ArgumentBytes(options.Parser.value(options.Remote), argv));
    if (!gRemote) return CommandLineError(QStringLiteral("--remote takes HOST:FOLDER"));
  }
  if (options.Parser.isSet(options.Compare)) {
    std::string old = ArgumentBytes(options.Parser.value(options.Compare), argv);
    // Named from where the user stands, whatever folder the scan makes current.
    if (old != "-" && !old.starts_with('/')) {
      if (char* here = getcwd(nullptr, 0)) {
        old = std::string(here) + "/" + old;
        std::free(here);
      }
    }
    gCompare = old;
  }
  int fromInput = static_cast<int>(std::count(gImports.begin(), gImports.end(), "-"));
  if (gCompare == "-") ++fromInput;
  if (fromInput > 1)
    return CommandLineError(QStringLiteral("standard input can be read only once"));
  SetCommandLine(std::move(params));
  SetOneFileSystem(options.Parser.isSet(options.OneFileSystem));
  return std::nullopt;
}
