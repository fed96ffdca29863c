// Trellan's entry: the three windows, in their order, then the message loop.

#include <QApplication>

#include "About.h"
#include "Application.h"
#include "CurrentFolder.h"
#include "Logomain.h"
#include "OptnDlg.h"
#include "QtMessagePump.h"
#include "ViewText.h"

int main(int argc, char** argv) {
  RaiseDescriptorLimit();  // deep trees hold one search per level
  QApplication app(argc, argv);
  // QApplication has taken its own options (-platform and the like) out of argv.
  SetCommandLine(argc, argv);
  LocaleThousandsSeparator();  // read once, after QApplication's setlocale
  InitApplicationLook();
  InstallQtMessagePump();

  MainForm = new TMainForm;
  AboutBox = new TAboutBox;
  OptionsDialog = new TOptionsDialog;
  MainForm->show();
  const int result = QApplication::exec();

  delete OptionsDialog;
  OptionsDialog = nullptr;
  delete AboutBox;
  AboutBox = nullptr;
  delete MainForm;
  MainForm = nullptr;
  return result;
}
