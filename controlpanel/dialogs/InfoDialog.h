// The information dialog: a text in a read-only memo and "Done".
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace morvane {

class TInfoDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TInfoDlg(QWidget* parent = nullptr);

  // Set before the dialog is shown; its line breaks make the memo's lines.
  QString MessageText;
  QPlainTextEdit* Msg;
  QPushButton* ExitBtn;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace morvane
