/*
 * Carries the two settings, SpaceDisplay and SizeUnits, between the dialog's public fields and its
 * six radio buttons. FormShow copies the fields to the buttons, and Button1Click copies the
 * buttons back and closes with ResultOK. Leaving through reject writes nothing, so the fields keep
 * what they held on opening.
 */
#include "OptnDlg.h"

#include <QShowEvent>

#include "Application.h"

TOptionsDialog* OptionsDialog = nullptr;

TOptionsDialog::TOptionsDialog(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  setFont(TrellanFont());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(390, 221);
  Button1->raise();  // over the page control
  Button2->raise();
  PageControl1->setCurrentWidget(UnitsSheet);
  connect(Button1, &QPushButton::clicked, this, &TOptionsDialog::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TOptionsDialog::reject);
}

void TOptionsDialog::showEvent(QShowEvent* event) {
  // A spontaneous show comes from the window system, as after a minimise; loading the fields again
  // then would drop choices not yet confirmed.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TOptionsDialog::FormShow() {
  // The buttons of a sheet are exclusive: switch that off to clear all three first.
  for (QRadioButton* b : {btnAllocated, btnSlack, btnActual, btnBytes, btnKB, btnMB}) {
    b->setAutoExclusive(false);
    b->setChecked(false);
  }
  btnActual->setChecked(SpaceDisplay == sdNominal);
  btnAllocated->setChecked(SpaceDisplay == sdAllocated);
  btnSlack->setChecked(SpaceDisplay == sdSlack);
  btnBytes->setChecked(SizeUnits == suBytes);
  btnKB->setChecked(SizeUnits == suKB);
  btnMB->setChecked(SizeUnits == suMB);
  for (QRadioButton* b : {btnAllocated, btnSlack, btnActual, btnBytes, btnKB, btnMB}) {
    b->setAutoExclusive(true);
  }
}

void TOptionsDialog::Button1Click() {
  // With neither button checked the mode falls to sdNominal; the unit below falls to suMB in the
  // same way.
  SpaceDisplay = btnAllocated->isChecked() ? sdAllocated
                 : btnSlack->isChecked()   ? sdSlack
                                           : sdNominal;
  SizeUnits = btnBytes->isChecked() ? suBytes : btnKB->isChecked() ? suKB : suMB;
  done(ResultOK);
}

void TOptionsDialog::reject() {
  // QDialog's own reject would end with 0, not with ResultCancel.
  done(ResultCancel);
}
