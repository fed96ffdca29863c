#pragma once

// The options dialog: the display mode and the unit, on two sheets.

#include <QDialog>

#include "ViewText.h"
#include "ui_OptnDlg.h"

class TOptionsDialog : public QDialog, public Ui::TOptionsDialog {
  Q_OBJECT
 public:
  // The modal results: OK, and Cancel (also Escape and the close box).
  static constexpr int ResultOK = 1;
  static constexpr int ResultCancel = 2;

  explicit TOptionsDialog(QWidget* parent = nullptr);

  // The settings shown and chosen; the main window sets both before every showing.
  TSpaceDisplay SpaceDisplay = sdAllocated;
  TSizeUnits SizeUnits = suKB;

 public slots:
  void FormShow();
  void Button1Click();
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
};

extern TOptionsDialog* OptionsDialog;
