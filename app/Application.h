#pragma once

// What the program takes from its application object: the command line left after Qt
// has taken its own options, the standard error box, the font and the icon.

#include <QFont>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QString>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Keeps argv[1..argc-1] as byte strings (call after QApplication has removed its own
// options from argv).
void SetCommandLine(int argc, char** argv);
void SetCommandLine(std::vector<std::string> args);
// The number of arguments after the program's name, and argument i (1-based; empty when
// there is no such argument).
int ParamCount();
std::string ParamStr(int i);
// Whether the command line asked to stay on the scanned folder's file system (-x): folders
// on other devices are listed, not entered.
void SetOneFileSystem(bool on);
bool OneFileSystem();
class TExclusion;
// What the command line leaves out of every scan (--exclude, --exclude-from,
// --exclude-caches); null when nothing. Whether the user's exclude file is read too (not
// with --no-exclude-file). And what of them could not be used (a bad pattern, a file that
// cannot be read), each "what: why", for the window to say before its first scan.
void SetCommandLineExclusion(std::shared_ptr<const TExclusion> exclusion, bool excludeFile,
                             std::vector<std::string> problems = {});
const std::shared_ptr<const TExclusion>& CommandLineExclusion();
bool ReadsExcludeFile();
// The problems set with the exclusion, once: later calls give none.
std::vector<std::string> TakeExclusionProblems();
// $XDG_CONFIG_HOME/trellan/exclude, or ~/.config/trellan/exclude; empty when neither can
// be named.
std::string ExcludeFilePath();

// Names are bytes; what is not UTF-8 shows as replacement characters.
QString DisplayText(std::string_view bytes);

// The program's title, the caption of its error box.
extern const QString ApplicationTitle;

// The standard error box: the message with a full stop appended unless it already ends
// in punctuation.
void ShowException(const QString& message);
// Shows the exception in flight (call inside a catch block).
void HandleException();

// Runs `handler` and reports an exception out of it in the standard error box: no
// exception may leave a Qt event handler.
template <class F>
void Guarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    HandleException();
  }
}

// "MS Sans Serif", 11 pixels high; fontconfig's nearest free sans stands in.
QFont TrellanFont();
// The program's icon: a pie of three slices, in 32 x 32 and 16 x 16.
QIcon TrellanIcon();
// Makes TrellanIcon the application's icon and TrellanFont its font, as the program's
// start does.
void InitApplicationLook();

// Where a window whose frame is `frame` goes to lie wholly on the screen's `available`
// area: where it is when it fits, else moved the least needed. A window larger than the
// area keeps its top-left corner there, so that its title bar stays within reach.
QPoint FitOnScreen(const QRect& frame, const QRect& available);
