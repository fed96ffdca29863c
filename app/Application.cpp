#include "Application.h"

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "Exclusion.h"
#include "Pictures.h"

namespace {
std::vector<std::string> gArgs;
bool gOneFileSystem = false;
std::shared_ptr<const TExclusion> gExclusion;
bool gExcludeFile = true;
std::vector<std::string> gExclusionProblems;
}  // namespace

void SetCommandLineExclusion(std::shared_ptr<const TExclusion> exclusion, bool excludeFile,
                             std::vector<std::string> problems) {
  gExclusion = std::move(exclusion);
  gExcludeFile = excludeFile;
  gExclusionProblems = std::move(problems);
}

std::vector<std::string> TakeExclusionProblems() {
  return std::exchange(gExclusionProblems, {});
}

const std::shared_ptr<const TExclusion>& CommandLineExclusion() {
  return gExclusion;
}

bool ReadsExcludeFile() {
  return gExcludeFile;
}

std::string ExcludeFilePath() {
  // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    std::string path = config;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return (path == "/" ? "" : path) + "/trellan/exclude";
  }
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/trellan/exclude";
  return {};
}

QString DisplayText(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

const QString ApplicationTitle = QStringLiteral("Trellan");

void SetCommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  SetCommandLine(std::move(args));
}

void SetCommandLine(std::vector<std::string> args) {
  gArgs = std::move(args);
}

int ParamCount() {
  return static_cast<int>(gArgs.size());
}

void SetOneFileSystem(bool on) {
  gOneFileSystem = on;
}

bool OneFileSystem() {
  return gOneFileSystem;
}

std::string ParamStr(int i) {
  if (i < 1 || i > ParamCount()) return {};
  return gArgs[static_cast<std::size_t>(i - 1)];
}

void ShowException(const QString& message) {
  QString text = message;
  // As the platform's error box does: a message ending in a letter or digit gets a
  // full stop; one ending in punctuation (an apostrophe, a full stop) is left alone.
  if (!text.isEmpty() && text.back() > QChar(u'.')) text += u'.';
  QMessageBox::critical(QApplication::activeWindow(), ApplicationTitle, text);
}

void HandleException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    ShowException(QStringLiteral("Out of memory"));
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown error"));
  }
}

QFont TrellanFont() {
  QFont font;
  // The layouts were drawn for "MS Sans Serif"; Liberation Sans has nearly its metrics,
  // where fontconfig's default sans would be wider and spill out of the controls.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

QIcon TrellanIcon() {
  return ProgramIconPicture();
}

void InitApplicationLook() {
  QApplication::setWindowIcon(TrellanIcon());
  QApplication::setFont(TrellanFont());
}

QPoint FitOnScreen(const QRect& frame, const QRect& available) {
  const auto fit = [](int start, int size, int areaStart, int areaSize) {
    return std::max(areaStart, std::min(start, areaStart + areaSize - size));
  };
  return {fit(frame.x(), frame.width(), available.x(), available.width()),
          fit(frame.y(), frame.height(), available.y(), available.height())};
}
