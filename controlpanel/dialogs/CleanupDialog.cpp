/*
 * A modal dialog for log cleanup: a checkbox that allows deletion and a day count from 10 to 400
 * in steps of 10. Run builds it and loads both values from the machine-wide settings key. It
 * writes them back only when Done accepts, so Cancel or closing leaves the store untouched. The
 * day count is stored scrambled under two names.
 */
#include "controlpanel/dialogs/CleanupDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "controlpanel/widgets/MessageDlgCentered.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"

namespace morvane {

TCleanupDlg::TCleanupDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("CleanupDlg");
  setWindowTitle("Log File Cleanup");
  setFixedSize(360, 130);
  CleanUp = new QCheckBox("Allow Morvane to Delete Old Log Files", this);
  CleanUp->setObjectName("CleanUp");
  CleanUp->setGeometry(16, 14, 330, 20);
  auto* before = new QLabel("Delete old log files after ", this);
  before->setGeometry(16, 48, 150, 22);
  CleanupDays = new QSpinBox(this);
  CleanupDays->setObjectName("CleanupDays");
  CleanupDays->setRange(10, 400);
  CleanupDays->setSingleStep(10);
  CleanupDays->setGeometry(170, 46, 70, 24);
  auto* after = new QLabel("days", this);
  after->setGeometry(248, 48, 60, 22);
  AdvToolButton1 = new QPushButton("Cancel", this);
  AdvToolButton1->setObjectName("AdvToolButton1");
  AdvToolButton1->setGeometry(160, 88, 90, 30);
  ExitBtn = new QPushButton("Done", this);
  ExitBtn->setObjectName("ExitBtn");
  ExitBtn->setGeometry(258, 88, 90, 30);
  connect(ExitBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(AdvToolButton1, &QPushButton::clicked, this, &QDialog::reject);
}

void TCleanupDlg::showEvent(QShowEvent* event) {
  // Centering comes before the base show so the dialog appears in place; focus then goes to the
  // checkbox.
  CenterOnMainWindow(this);
  QDialog::showEvent(event);
  CleanUp->setFocus();
}

void TCleanupDlg::Run(QWidget* parent) {
  const std::string key = SettingsKeyPath();
  TCleanupDlg dialog(parent);
  dialog.CleanUp->setChecked(
      ReadRegVariant(HKEY_LOCAL_MACHINE, key, "CUOK", Variant(false)).AsBoolean());
  // Read without writing back, so Cancel leaves the store as it was; the spin edit holds its
  // range, so a malformed value (-1) shows as 10.
  const std::string days = ReadRegVariant(HKEY_LOCAL_MACHINE, key, "CUD1", Variant("")).AsString();
  // An empty or missing value shows 180 days; the spin box clamps other values into its range, so
  // 500 shows as 400.
  dialog.CleanupDays->setValue(days.empty() ? 180 : DecodeScrambledInt(days));
  if (dialog.exec() != QDialog::Accepted) return;
  const int chosen = dialog.CleanupDays->value();
  // Both day values get the same encoded number.
  WriteRegVariant(HKEY_LOCAL_MACHINE, key, "CUD1", Variant(EncodeScrambledInt(chosen)));
  WriteRegVariant(HKEY_LOCAL_MACHINE, key, "CUD2", Variant(EncodeScrambledInt(chosen)));
  WriteRegVariant(HKEY_LOCAL_MACHINE, key, "CUOK", Variant(dialog.CleanUp->isChecked()));
}

}  // namespace morvane
