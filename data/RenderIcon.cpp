// Renders the program's SVG icon into the PNG sizes of the icon theme, at build time:
//   trellan-render-icon ICON.svg OUTDIR SIZE...
// writes OUTDIR/SIZExSIZE/apps/<icon name>.png for each SIZE.

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  // The program name, the SVG, the folder and at least one size make four. Wrong arguments exit
  // with 2, files that cannot be read or written with 1.
  if (argc < 4) {
    std::fputs("usage: trellan-render-icon ICON.svg OUTDIR SIZE...\n", stderr);
    return 2;
  }
  const QString source = QString::fromLocal8Bit(argv[1]);
  QSvgRenderer renderer(source);
  if (!renderer.isValid()) {
    std::fprintf(stderr, "trellan-render-icon: %s: not a valid SVG\n", argv[1]);
    return 1;
  }
  // Only the last extension goes: "a.b.svg" gives "a.b".
  const QString name = QFileInfo(source).completeBaseName();
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    // atoi gives 0 for text that does not begin with a number, so that is refused here too. PNGs
    // of earlier sizes are already written by then.
    if (size <= 0 || size > 4096) {
      std::fprintf(stderr, "trellan-render-icon: bad size %s\n", argv[i]);
      return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);
    {
      // The inner block ends the painter before the image is saved.
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter);
    }
    const QString folder =
        QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
    const QString target = folder + u'/' + name + QStringLiteral(".png");
    if (!QDir().mkpath(folder) || !image.save(target, "PNG")) {
      std::fprintf(stderr, "trellan-render-icon: cannot write %s\n", qPrintable(target));
      return 1;
    }
  }
  return 0;
}
