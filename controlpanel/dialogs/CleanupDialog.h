// The clean-up settings of the old log files, which the update service carries out.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace morvane {

class TCleanupDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TCleanupDlg(QWidget* parent = nullptr);

  QCheckBox* CleanUp;
  QSpinBox* CleanupDays;
  QPushButton* AdvToolButton1;  // "Cancel"
  QPushButton* ExitBtn;         // "Done"

  // Runs the dialog on the stored values and stores them on "Done".
  static void Run(QWidget* parent);

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace morvane
