#pragma once

// Trellan's command line: --help, --version, the toolkit's own options and the folder to
// scan. Arguments stay byte strings, as the file system names things.

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The names the desktop knows the program by (application, organisation, desktop file),
// and its version; set before anything else reads them.
void SetApplicationNames();

// Answers --help and --version before the toolkit starts, so that they need no display.
// Everything else waits for TakeCommandLine (an option this does not know may be one of
// the toolkit's). Returns the exit status when the program is to end now.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv);

// Finds what is wrong with the command line before the toolkit starts, so that a bad
// one is said without a display: the toolkit's own options are set aside as the toolkit
// takes them, and the rest must be Trellan's. A problem is said with the usage on
// standard error and gives exit status 2.
std::optional<int> CheckCommandLine(int argc, char** argv);

// Reads what QApplication has left of the command line (it takes its own options out of
// argv). An unknown option prints what is wrong and the usage on standard error and gives
// exit status 2. Otherwise the arguments become the program's parameters (ParamStr) and
// nothing is returned.
std::optional<int> TakeCommandLine(int argc, char** argv);

// The dump --import names ("-": standard input), once TakeCommandLine has read it; the
// first when there are several.
const std::optional<std::string>& ImportArgument();
// Every dump --import names, in their order.
const std::vector<std::string>& ImportArguments();
// The older dump --compare names, absolute (or "-").
const std::optional<std::string>& CompareArgument();
// The HOST and FOLDER of --remote HOST:FOLDER.
struct TRemoteFolder {
  std::string Host;
  std::string Folder;
};
const std::optional<TRemoteFolder>& RemoteArgument();
// HOST:FOLDER split at its first colon; nothing when either part is empty or the host
// begins with "-" (ssh would take it for an option).
std::optional<TRemoteFolder> ParseRemoteFolder(const std::string& text);

// An argument as text for the parser, and back: a byte that is not part of valid UTF-8
// travels as a lone surrogate, so that the bytes come back as they were.
QString DecodeArgument(std::string_view bytes);
std::string EncodeArgument(const QString& text);

// The text --version prints.
const char* VersionText();
