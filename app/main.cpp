// Trellan's entry: the three windows, in their order, then the message loop.

#include <QApplication>

#include "About.h"
#include "Application.h"
#include "CommandLine.h"
#include "CurrentFolder.h"
#include "Logomain.h"
#include "OptnDlg.h"
#include "QtMessagePump.h"
#include "ViewText.h"

int main(int argc, char** argv) {
  SetApplicationNames();
  if (const auto status = AnswerHelpOrVersion(argc, argv)) return *status;
  // QApplication ends the program when there is no display: a bad command line is said first.
  if (const auto status = CheckCommandLine(argc, argv)) return *status;
  RaiseDescriptorLimit();  // deep trees hold one search per level
  QApplication app(argc, argv);
  // QApplication has taken its own options (-platform and the like) out of argv.
  if (const auto status = TakeCommandLine(argc, argv)) return *status;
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
