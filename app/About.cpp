/*
 * Sets up a fixed-size dialog from its generated form and, apart from that, composes the strings
 * that describe the program. The constructor uses none of those strings, so whoever shows the
 * dialog has to put them in.
 */
#include "About.h"

#include <QtGlobal>

#include "Application.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  setFont(TrellanFont());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(298, 209);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  OKButton->setFocus();
}

QString AboutTitleLine() {
  return QStringLiteral("Trellan, by the Trellan developers");
}

QString AboutVersionLine() {
  return QStringLiteral("Version " TRELLAN_VERSION);
}

QString AboutMakerLine() {
  return QStringLiteral("Made by the Trellan developers");
}

// Clang defines __GNUC__ as well, so it is tested for first; otherwise it would be named as GCC.
QString AboutNote() {
#if defined(__clang__)
  const QString compiler = QStringLiteral("Clang " __clang_version__);
#elif defined(__GNUC__)
  const QString compiler = QStringLiteral("GCC " __VERSION__);
#else
  const QString compiler = QStringLiteral("an unknown compiler");
#endif
  return QStringLiteral("Built with %1 and Qt %2")
             .arg(compiler.trimmed(), QStringLiteral(QT_VERSION_STR)) +
         u'\n' + QStringLiteral(TRELLAN_CONTACT);
}
