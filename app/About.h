#pragma once

// The About box. Its texts and icon are filled in by the main window each time it opens.

#include <QDialog>
#include <QString>

#include "ui_About.h"

class TAboutBox : public QDialog, public Ui::TAboutBox {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);
};

extern TAboutBox* AboutBox;

// The box's texts.
QString AboutTitleLine();
QString AboutVersionLine();  // the project's version from the build
QString AboutMakerLine();
QString AboutNote();  // the build's compiler and Qt, a line feed, the contact address
