// trellan-chart: the chart control on chart lines read from standard input, one per line
// (without attached objects), for checking painting and picking from a shell.

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PieChart.h"
#include "RecordingCanvas.h"

namespace {
// Runs the chart widget without a window: the arguments become one TOptions, standard input
// becomes a TStringList, and both set up a TPieChart for a single action. That action prints the
// recorded drawing operations, double-clicks a point and prints the line found there, or saves a
// PNG. For a pick, the tags must be attached to the lines before SetValues, because the result is
// found by comparing those pointers. Exit status is 2 for a bad command line or an overlong line,
// 1 when a picture or the output fails, else 0.
constexpr const char* kUsage =
    "usage: trellan-chart [--size WxH] [--text-extent WxH] (--trace | --pick X,Y | --png FILE)"
    " < chart-lines";
constexpr int kMaxSize = QWIDGETSIZE_MAX;

int Usage() {
  std::fprintf(stderr, "%s\n", kUsage);
  return 2;
}

// Accepts the text only if from_chars consumes all of it: "12a" stops at the 'a' and fails, though
// `value` is already 12 by then. Blanks, a leading '+' and numbers too large for int fail too.
bool ReadInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// "AxB" with the separator `sep`: two integers.
bool ReadPair(std::string_view text, char sep, int& a, int& b) {
  // Splits at the first separator, so "2x3x4" leaves "3x4" for the second number and is refused.
  const std::size_t at = text.find(sep);
  return at != std::string_view::npos && ReadInt(text.substr(0, at), a) &&
         ReadInt(text.substr(at + 1), b);
}

// The range checks run only after both numbers were read, so a caller may pass uninitialised
// integers. Zero is allowed.
bool ReadSize(std::string_view text, int& w, int& h) {
  return ReadPair(text, 'x', w, h) && w >= 0 && h >= 0 && w <= kMaxSize && h <= kMaxSize;
}

struct TOptions {
  int width = 297;
  int height = 297;
  std::optional<std::pair<int, int>> textExtent;
  enum class TAction { None, Trace, Pick, Png } action = TAction::None;
  int pickX = 0;
  int pickY = 0;
  std::string png;
};

bool Parse(const QStringList& args, TOptions& o) {
  // Starts at 1 to skip the program name. An option lacking its value matches no branch and ends
  // in the final else, as an unknown one does.
  for (qsizetype i = 1; i < args.size(); ++i) {
    const std::string arg = args[i].toStdString();
    const bool hasValue = i + 1 < args.size();
    // Repeating the same action is accepted and the last value wins; two different ones, such as
    // --trace with --png, are refused.
    auto action = [&](TOptions::TAction a) {
      if (o.action != TOptions::TAction::None && o.action != a) return false;
      o.action = a;
      return true;
    };
    if (arg == "--trace") {
      if (!action(TOptions::TAction::Trace)) return false;
    } else if (arg == "--size" && hasValue) {
      if (!ReadSize(args[++i].toStdString(), o.width, o.height)) return false;
    } else if (arg == "--text-extent" && hasValue) {
      int w, h;
      if (!ReadSize(args[++i].toStdString(), w, h)) return false;
      o.textExtent = {w, h};
    } else if (arg == "--pick" && hasValue) {
      if (!action(TOptions::TAction::Pick) ||
          !ReadPair(args[++i].toStdString(), ',', o.pickX, o.pickY))
        return false;
    } else if (arg == "--png" && hasValue) {
      if (!action(TOptions::TAction::Png)) return false;
      o.png = args[++i].toStdString();
      if (o.png.empty()) return false;
    } else {
      return false;
    }
  }
  return o.action != TOptions::TAction::None;
}

// Stands for an input line in a pick, so that the picked line can be named.
struct TLineTag : TObject {};

// `held` is the button state after the event, hence NoButton for a release. sendEvent returns only
// once the widget has handled the event, so it can live on the stack.
void SendMouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(at), QPointF(w.mapToGlobal(at)), Qt::LeftButton, held,
                Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &e);
}
}  // namespace

int main(int argc, char** argv) {
  // Runs anywhere: Qt's offscreen platform unless the caller chose one.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  TOptions o;
  if (!Parse(QCoreApplication::arguments(), o)) return Usage();

  TStringList lines;
  long number = 0;
  for (std::string line; std::getline(std::cin, line);) {
    ++number;
    try {
      lines.Add(line);
    } catch (const std::length_error&) {
      // The value list holds lines of less than 16 MiB.
      std::fprintf(stderr, "trellan-chart: input line %ld is too long (16 MiB or more)\n", number);
      return 2;
    }
  }
  std::vector<TLineTag> tags;
  if (o.action == TOptions::TAction::Pick) {
    // Sized once, before any address is taken, since growing the vector later would leave the
    // lines with dangling pointers. Being declared before the chart, the tags also outlive it.
    tags.resize(static_cast<std::size_t>(lines.Count()));
    for (int i = 0; i < lines.Count(); ++i) lines.SetObject(i, &tags[static_cast<std::size_t>(i)]);
  }

  TPieChart chart;
  // The program's chart font (its layout asks for this face at 11 px).
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  chart.setFont(font);
  chart.resize(o.width, o.height);
  chart.SetValues(lines);

  switch (o.action) {
    case TOptions::TAction::Trace: {
      TRecordingCanvas canvas;
      if (o.textExtent) canvas.SetTextExtent(o.textExtent->first, o.textExtent->second);
      chart.PaintTo(canvas);
      for (const std::string& op : canvas.Trace()) std::cout << op << '\n';
      break;
    }
    case TOptions::TAction::Pick: {
      bool picked = false;
      chart.SetOnDblClick([&](QObject*) { picked = true; });
      // What the platform sends for a double-click: press, release, double-click, release.
      const QPoint at(o.pickX, o.pickY);
      SendMouse(chart, QEvent::MouseButtonPress, at, Qt::LeftButton);
      SendMouse(chart, QEvent::MouseButtonRelease, at, Qt::NoButton);
      SendMouse(chart, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
      SendMouse(chart, QEvent::MouseButtonRelease, at, Qt::NoButton);
      std::optional<std::string> text;
      const TStringListWithDouble& values = chart.Values();
      // Without a reported double-click the loop is skipped and "none" is printed. Matching by tag
      // address tells apart lines with equal text.
      for (int i = 0; picked && i < values.Count(); ++i)
        if (values.Pair(i)->source_object == chart.Selected) text = std::string(values.Strings(i));
      std::cout << (text ? *text : std::string("none")) << '\n';
      break;
    }
    case TOptions::TAction::Png: {
      QImage image(o.width, o.height, QImage::Format_RGB32);
      // A --size with a zero side, such as 0x100, passes Parse but gives a null image here.
      if (image.isNull()) {
        std::fprintf(stderr, "trellan-chart: cannot make a %dx%d picture\n", o.width, o.height);
        return 1;
      }
      // A new QImage holds uninitialised pixels, and the render flags leave out the widget's
      // background, so the white must come from here.
      image.fill(Qt::white);
      chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      if (!image.save(QString::fromStdString(o.png), "PNG")) {
        std::fprintf(stderr, "trellan-chart: cannot write %s\n", o.png.c_str());
        return 1;
      }
      break;
    }
    case TOptions::TAction::None:
      // Parse refuses a command line without an action, so this is not reached.
      break;
  }
  std::cout.flush();
  // The flush comes first so that a failed write of buffered text shows in the exit status.
  return std::cout.good() ? 0 : 1;
}
