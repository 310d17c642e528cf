/*
 * Builds the login dialog: a password row and a hidden recovery block of two read-only questions
 * with two answer fields. ForgotBtn switches between the two modes, resizing the fixed-size window
 * and rerunning Relayout. RecoveryMode tells OKBtnClick whether to check the password or the
 * answers. Each show refills the questions from the password store and resets the answers to a
 * placeholder, which clears when an answer field takes focus. ShowLogin skips the dialog when no
 * password is stored.
 */
#include "controlpanel/dialogs/Mologin.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "controlpanel/widgets/MessageDlgCentered.h"
#include "foundation/PasswordStore.h"
#include "foundation/zyString.h"

namespace morvane {
namespace {

// The window width, then its fixed heights in password mode and in recovery mode.
constexpr int kWidth = 542;
constexpr int kPasswordHeight = 190;
constexpr int kRecoveryHeight = 390;
constexpr const char* kAnswerPlaceholder = "[ENTER YOUR ANSWER TO THE ABOVE QUESTION]";

// A filled dark-blue strip; Relayout makes each one 4 pixels tall, as the top border and as the
// border above the buttons.
QFrame* Strip(QWidget* parent, const char* name) {
  auto* strip = new QFrame(parent);
  strip->setObjectName(name);
  strip->setAutoFillBackground(true);
  QPalette palette = strip->palette();
  palette.setColor(QPalette::Window, QColor(25, 79, 132));
  strip->setPalette(palette);
  return strip;
}

QLineEdit* Edit(QWidget* parent, const char* name, int left, int top, int width) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(left, top, width, 24);
  return edit;
}

}  // namespace

TLogin::TLogin(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("Login");
  setWindowTitle("Password  Required");
  QFont bold("Segoe UI", 8);
  bold.setBold(true);
  setFont(bold);

  Panel3 = Strip(this, "Panel3");
  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameShape(QFrame::StyledPanel);
  OKBtn = new QPushButton("OK", Panel1);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setGeometry(kWidth - 104, 12, 92, 30);
  OKBtn->setDefault(true);
  Panel2 = Strip(this, "Panel2");
  CancelBtn = new QPushButton("Cancel", Panel1);
  CancelBtn->setObjectName("CancelBtn");
  CancelBtn->setGeometry(kWidth - 204, 12, 92, 30);
  CancelBtn->setAutoDefault(false);
  AdvPanel2 = new QFrame(this);
  AdvPanel2->setObjectName("AdvPanel2");

  Label1 = new QLabel("Please Enter Your Password:", AdvPanel2);
  Label1->setObjectName("Label1");
  Label1->setGeometry(64, 9, 300, 20);
  Password = Edit(AdvPanel2, "Password", 64, 39, 248);
  Password->setEchoMode(QLineEdit::Password);
  Label2 = new QLabel(
      "Please answer the following 2 questions. This will reset all password settings.", AdvPanel2);
  Label2->setObjectName("Label2");
  Label2->setGeometry(47, 90, 480, 36);
  Label2->setWordWrap(true);
  Q1 = Edit(AdvPanel2, "Q1", 72, 131, 397);
  A1 = Edit(AdvPanel2, "A1", 72, 173, 397);
  Q2 = Edit(AdvPanel2, "Q2", 72, 210, 397);
  A2 = Edit(AdvPanel2, "A2", 73, 252, 397);
  // The questions are display-only and are not reached by Tab.
  for (QLineEdit* question : {Q1, Q2}) {
    question->setReadOnly(true);
    question->setFocusPolicy(Qt::ClickFocus);
  }
  // The dialog watches focus on the answer fields so it can remove the placeholder when a field is
  // entered.
  A1->installEventFilter(this);
  A2->installEventFilter(this);
  ForgotBtn = new QPushButton("I Forgot", AdvPanel2);
  ForgotBtn->setObjectName("ForgotBtn");
  ForgotBtn->setGeometry(394, 35, 92, 30);
  ForgotBtn->setAutoDefault(false);

  connect(OKBtn, &QPushButton::clicked, this, &TLogin::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TLogin::CancelBtnClick);
  connect(ForgotBtn, &QPushButton::clicked, this, &TLogin::ForgotBtnClick);
  FormCreate();
}

void TLogin::Relayout() {
  // After setFixedSize the maximum equals the requested height, which may differ from height()
  // while the window system catches up. Example at 190: button panel 135–190, lower strip 131–135,
  // content 4–131.
  const int height = maximumHeight();
  Panel3->setGeometry(0, 0, kWidth, 4);
  Panel1->setGeometry(0, height - 55, kWidth, 55);
  Panel2->setGeometry(0, height - 59, kWidth, 4);
  AdvPanel2->setGeometry(0, 4, kWidth, height - 63);
  // Keeps the top strip above the content panel.
  Panel3->raise();
}

void TLogin::FormCreate() {
  setFixedSize(kWidth, kPasswordHeight);
  for (QWidget* control : std::initializer_list<QWidget*>{Label2, Q1, A1, Q2, A2}) {
    control->hide();
  }
  RecoveryMode = false;
  Relayout();
}

void TLogin::showEvent(QShowEvent* event) {
  FormShow();
  CenterOnMainWindow(this);
  QDialog::showEvent(event);
  // Deferred to the event loop, so focus is set after the show has finished.
  QTimer::singleShot(0, this, &TLogin::FormActivate);
}

void TLogin::FormActivate() {
  Password->setFocus();
}

void TLogin::FormShow() {
  // Runs on every show, so answers typed during an earlier showing are replaced.
  A1->setText(kAnswerPlaceholder);
  A2->setText(kAnswerPlaceholder);
  Q1->setText(QString::fromStdString(GetQuestion1()));
  Q2->setText(QString::fromStdString(GetQuestion2()));
}

bool TLogin::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == A1) A1Enter();
    if (watched == A2) A2Enter();
  }
  return QDialog::eventFilter(watched, event);
}

void TLogin::A1Enter() {
  // Clears on every focus-in, including a return to an answer that was already typed.
  A1->clear();
}
void TLogin::A2Enter() {
  A2->clear();
}

void TLogin::ForgotBtnClick() {
  Password->clear();
  // Visible questions mean recovery mode is on, so this click goes back to the password.
  if (Q1->isVisible()) {
    Password->setEnabled(true);
    for (QWidget* control : std::initializer_list<QWidget*>{Label2, Q1, A1, Q2, A2}) {
      control->hide();
    }
    RecoveryMode = false;
    setFixedSize(kWidth, kPasswordHeight);
    Relayout();
    Password->setFocus();
    return;
  }
  Password->setEnabled(false);
  for (QWidget* control : std::initializer_list<QWidget*>{Label2, Q1, A1, Q2, A2}) {
    control->show();
  }
  // The window system may apply a size later: the growth counts on its own.
  for (int grown = height(); grown < kRecoveryHeight;) {
    grown += 5;
    setFixedSize(kWidth, grown);
    Relayout();
    QApplication::processEvents();
  }
  // Set only once the window has reached full size.
  RecoveryMode = true;
}

void TLogin::OKBtnClick() {
  if (!RecoveryMode) {
    const std::string typed = Password->text().toStdString();
    // An empty password rejects without consulting the store.
    if (IsNotEmptyStr(typed) && CheckPassword(typed)) {
      accept();
    } else {
      reject();
    }
    return;
  }
  if (CheckAnswers(A1->text().toStdString(), A2->text().toStdString())) {
    MessageDlgCentered(
        "Your password settings have been cleared.\r\n\r\nYou must go to the Security tab and "
        "re-enter your password and reset questions for password protection to be active.",
        TMsgDlgType::mtWarning, mbOK);
    // accept only sets the result and ends the modal loop; ClearPassword still runs before exec
    // returns.
    accept();
    ClearPassword();
  } else {
    reject();
  }
}

void TLogin::CancelBtnClick() {
  // Only Cancel sets Terminated; a wrong password or wrong answers reject without it.
  Terminated = true;
  reject();
}

bool ShowLogin(bool* Terminated) {
  TLogin login;
  login.StoredPassword = HasPassword();
  // With no stored password this returns true without showing anything, and *Terminated is left
  // untouched.
  if (!login.StoredPassword) return true;
  const bool ok = login.exec() == QDialog::Accepted;
  // Terminated may be null.
  if (Terminated != nullptr) *Terminated = login.Terminated;
  return ok;
}

}  // namespace morvane
