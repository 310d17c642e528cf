// The start-up password dialog: the password, or in recovery mode the answers to the two
// recovery questions. Every OK or Cancel ends it; there is no second try.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace morvane {

class TLogin : public QDialog {
  Q_OBJECT

 public:
  explicit TLogin(QWidget* parent = nullptr);

  QFrame* Panel3;
  QFrame* Panel1;
  QPushButton* OKBtn;
  QFrame* Panel2;
  QPushButton* CancelBtn;
  QFrame* AdvPanel2;
  QLabel* Label1;
  QLineEdit* Password;
  QLabel* Label2;
  QLineEdit* Q1;
  QLineEdit* A1;
  QLineEdit* Q2;
  QLineEdit* A2;
  QPushButton* ForgotBtn;
  bool RecoveryMode = false;
  // Whether a password is stored; the dialog is only shown when one is.
  bool StoredPassword = false;
  // Cancel told the application to end.
  bool Terminated = false;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormActivate();
  void FormShow();
  void OKBtnClick();
  void CancelBtnClick();
  void ForgotBtnClick();
  void A1Enter();
  void A2Enter();
  void Relayout();
};

// True when no password is stored, or when the dialog closes with OK.
bool ShowLogin(bool* Terminated = nullptr);

}  // namespace morvane
