// trellan-chart as a user runs it: chart lines on standard input.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <string>

namespace {

// Runs the chart program as a separate process and checks its exit code and both output streams.
// RunTool starts it with a case's options, feeds it the chart lines, waits for its end and hands
// everything back in a TRun. The cases expect 0 for success, 1 when the picture cannot be written,
// and 2 for bad options or an overlong line.
struct TRun {
  int code;
  std::string out;
  std::string err;
};

TRun RunTool(const QStringList& args, const std::string& input) {
  QProcess p;
  p.start(TRELLAN_CHART_TOOL, args);
  EXPECT_TRUE(p.waitForStarted());
  p.write(input.data(), static_cast<qint64>(input.size()));
  // The tool sees the end of its input only once this channel is closed; without it, a tool that
  // reads to the end would wait until the timeout below.
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(30000));
  // A crash has no exit code of its own, so -1 stands for it and matches none of the expected
  // codes.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

TEST(ChartTool, TraceOfTheWorkedExamples) {
  // Values 3 and 1 split the turn at three quarters: counterclockwise from the right (1148,148) to
  // the bottom (148,1148), 1000 from the centre 148. A fixed text extent makes label positions
  // independent of fonts.
  const struct {
    QStringList args;
    std::string input, output;
  } cases[] = {
      {{"--trace", "--text-extent", "40x13"},
       "3 Big\n1 Small\n",
       "pie 0 0 297 297 1148 148 148 1148 #FFE0E0\n"
       "pie 0 0 297 297 148 1148 1148 148 #FFFFE0\n"
       "text 37 51 Big\n"
       "text 219 233 Small\n"},
      {{"--size", "200x100", "--trace", "--text-extent", "40x13"},
       "1 A\r\n1 B\r\n",
       "pie 0 0 200 100 1100 50 -900 50 #FFE0E0\n"
       "pie 0 0 200 100 -900 50 1100 50 #FFFFE0\n"
       "text 80 3 B\n"
       "text 80 85 A\n"},
      {{"--trace"}, "", ""},
      {{"--trace", "--text-extent", "0x0"},
       "junk\n5\n",
       "pie 0 0 297 297 1148 148 1148 148 #FFE0E0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const TRun r = RunTool(c.args, c.input);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.output);
  }
}

TEST(ChartTool, TraceWithTheRealFontPlacesLabelsByItsExtent) {
  // Without --text-extent the positions depend on the installed font, so no coordinates are
  // compared.
  const TRun r = RunTool({"--trace"}, "1 Left\n1 Right\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("text "), std::string::npos) << r.out;
}

TEST(ChartTool, Pick) {
  const std::string two = "1 Up\n1 Down\n";
  // Down, sorted first, takes the upper half, so 148,100 hits it. A picked line loses its outer
  // blanks but keeps the inner ones.
  const struct {
    QStringList args;
    std::string input, output;
  } cases[] = {
      {{"--pick", "148,100"}, two, "1 Down\n"},  // equal values: the sort swaps them
      {{"--pick", "148,200"}, two, "1 Up\n"},
      {{"--pick", "248,148"}, two, "none\n"},
      {{"--pick", "0,0"}, two, "none\n"},
      {{"--size", "60x100", "--pick", "0,0"}, two, "1 Down\n"},
      {{"--pick", "148,148"}, "  7   only line \n", "7   only line\n"},
      {{"--pick", "148,100"}, "", "none\n"},
      {{"--pick", "-5,-5"}, "0 zero\n", "none\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const TRun r = RunTool(c.args, c.input);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.output);
  }
}

TEST(ChartTool, Png) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("chart.png");
  const TRun r = RunTool({"--size", "120x80", "--png", file}, "3 a\n1 b\n");
  ASSERT_EQ(r.code, 0) << r.err;
  QFile png(file);
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  EXPECT_TRUE(png.read(8).startsWith("\x89PNG"));

  // The folder "missing" does not exist, so the file cannot be created.
  const TRun bad = RunTool({"--png", dir.filePath("missing/chart.png")}, "1 a\n");
  EXPECT_EQ(bad.code, 1);
}

TEST(ChartTool, BadOptionsPrintUsage) {
  // The input is valid, so only the options can cause the failure. Exactly one action is needed:
  // none at all fails, and so do two.
  const QStringList cases[] = {
      {},
      {"--trace", "--pick", "1,1"},
      {"--size", "297", "--trace"},
      {"--size", "297x", "--trace"},
      {"--size", "ax297", "--trace"},
      {"--size", "-1x5", "--trace"},
      {"--size", "1.5x2", "--trace"},
      {"--size"},
      {"--text-extent", "40x", "--trace"},
      {"--pick", "1;2"},
      {"--pick"},
      {"--png"},
      {"--frobnicate", "--trace"},
      {"--trace", "extra"},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const TRun r = RunTool(args, "1 a\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: trellan-chart"), std::string::npos);
  }
}

// A line too long for the value list is an error of its own, not an abort.
TEST(ChartTool, LineOf16MiBIsAnError) {
  const std::string input = "1 small\n2 " + std::string(16 << 20, 'x') + "\n";
  const TRun r = RunTool({"--trace"}, input);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  // The toolkit may have said something of its own before.
  const std::string message = "trellan-chart: input line 2 is too long (16 MiB or more)\n";
  // Compares only the end of the error text. The min keeps the start position from wrapping below
  // zero when that text is shorter than the message.
  EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), message.size())), message) << r.err;
}

}  // namespace
