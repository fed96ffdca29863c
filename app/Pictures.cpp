#include "Pictures.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The resources live in a static library: nothing would pull them in otherwise.
static void InitPictureResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(pictures);
    return true;
  }();
  (void)done;
}

namespace {

QImage Render(const QString& name, int size) {
  InitPictureResources();
  QSvgRenderer renderer(QStringLiteral(":/trellan/pictures/") + name);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

// The disabled look of a tool-bar picture: the shape in flat grey over a white shadow
// one pixel down and right, as engraved.
QImage Disabled(const QImage& image) {
  QImage shape = image.convertToFormat(QImage::Format_ARGB32);
  QImage shadow = shape;
  for (int y = 0; y < shape.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(shape.scanLine(y));
    auto* shadowLine = reinterpret_cast<QRgb*>(shadow.scanLine(y));
    for (int x = 0; x < shape.width(); ++x) {
      const QRgb p = line[x];
      const int alpha = qAlpha(p);
      // Dark parts (outlines) stay visible as grey; light fills fade away.
      const bool dark = qGray(p) < 128;
      line[x] = dark ? qRgba(128, 128, 128, alpha) : qRgba(0, 0, 0, 0);
      shadowLine[x] = dark ? qRgba(255, 255, 255, alpha) : qRgba(0, 0, 0, 0);
    }
  }
  QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.drawImage(1, 1, shadow);
  painter.drawImage(0, 0, shape);
  return result;
}

QIcon ToolPicture(const QString& name, int size) {
  const QImage image = Render(name, size);
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(Disabled(image)), QIcon::Disabled);
  return icon;
}

}  // namespace

QIcon ProgramIconPicture() {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(Render(QStringLiteral("pie.svg"), 32)));
  icon.addPixmap(QPixmap::fromImage(Render(QStringLiteral("pie.svg"), 16)));
  return icon;
}

QIcon OpenFolderPicture() {
  return ToolPicture(QStringLiteral("openfolder.svg"), 20);
}
QIcon ExitDoorPicture() {
  return ToolPicture(QStringLiteral("exitdoor.svg"), 20);
}
QIcon ClosePicture() {
  return ToolPicture(QStringLiteral("close.svg"), 16);
}
