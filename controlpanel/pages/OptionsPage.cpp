/*
 * Builds the Options page's widgets at fixed positions and runs its password workflow. Load fills
 * the fields from the store and returns to view mode. A first press of ApplyPWBtn switches to edit
 * mode; a second press either clears everything or checks and saves through Save, which then calls
 * Load again. The three typed flags are reset by Load and set by textEdited, and StandsForStored
 * uses them to decide whether a blank secret field keeps its stored value. The event filter swaps
 * the answers' prompt text on focus and queues the handlers for mouse releases on the uninstall
 * button and the two link labels.
 */
#include "controlpanel/pages/OptionsPage.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <filesystem>

#include "controlpanel/dialogs/InfoDialog.h"
#include "controlpanel/system/HostsFile.h"
#include "controlpanel/system/OpenAsDesktopUser.h"
#include "controlpanel/system/ServiceControl.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "controlpanel/widgets/PageWidgets.h"
#include "foundation/LoggerUDP.h"
#include "foundation/PasswordStore.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QVPWStuf.h"

namespace morvane {
namespace {

// Text colours for Mark: maroon for secrets just cleared, red for fields that failed a check, blue
// for cleared question boxes.
const QColor kMaroon(128, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kBlue(25, 79, 132);

// Whitespace-only text counts as empty, so a password of three spaces is treated as no password.
bool Blank(const QString& text) {
  return text.trimmed().isEmpty();
}

// The comparison ignores case, so an answer typed as the prompt text in other capitals still
// counts as the prompt.
bool Same(const QString& a, const char* b) {
  return a.compare(QString::fromLatin1(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

OptionsPage::OptionsPage(QWidget* parent) : QWidget(parent) {
  setObjectName("OptionsPage");
  PWBox = new QGroupBox("Choose Password", this);
  PWBox->setObjectName("PWBox");
  PWBox->setGeometry(8, 8, 650, 90);
  Label8 = MakeLabel(PWBox, "Label8", "Enter Password:", 10, 26, 130);
  auto password = [&](const char* name, int top) {
    auto* edit = new QLineEdit(PWBox);
    edit->setObjectName(name);
    edit->setGeometry(150, top, 240, 22);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
  };
  PW1 = password("PW1", 24);
  Label10 = MakeLabel(PWBox, "Label10", "Re-type Password:", 10, 56, 130);
  PW2 = password("PW2", 54);
  PWQBox = new QGroupBox("Password Recovery Questions", this);
  PWQBox->setObjectName("PWQBox");
  PWQBox->setGeometry(8, 106, 650, 150);
  auto question = [&](const char* name, int top) {
    auto* box = new QComboBox(PWQBox);
    box->setObjectName(name);
    box->setEditable(true);
    box->setGeometry(10, top, 620, 24);
    return box;
  };
  auto answer = [&](const char* name, int top) {
    auto* edit = new QLineEdit(PWQBox);
    edit->setObjectName(name);
    edit->setGeometry(10, top, 620, 22);
    // The event filter routes this edit's FocusIn and FocusOut to AnswerEnter and AnswerExit.
    edit->installEventFilter(this);
    return edit;
  };
  Q1 = question("Q1", 24);
  A1 = answer("A1", 52);
  Q2 = question("Q2", 84);
  A2 = answer("A2", 112);
  ApplyPWBtn = MakeButton(this, "ApplyPWBtn", "Edit", QRect(8, 264, 100, 28));
  CopyPWBtn = MakeButton(this, "CopyPWBtn", "Copy", QRect(116, 264, 100, 28));
  AdvToolButton4 = MakeButton(this, "AdvToolButton4", "Uninstall", QRect(558, 264, 100, 28));
  auto* support = new QGroupBox("Support Options", this);
  support->setGeometry(8, 310, 650, 80);
  MakeLabel(support, nullptr, "Tech Support:", 10, 26, 100);
  Label5 = MakeLabel(support, "Label5", "Click here to request support", 120, 26, 400);
  MakeLabel(support, nullptr, "Web Site:", 10, 50, 100);
  Label7 = MakeLabel(support, "Label7", "", 120, 50, 400);
  // These labels have no click signal, so their mouse releases are caught in eventFilter. Label7
  // stays empty until SetWebSite gives it an address.
  for (QLabel* link : {Label5, Label7}) {
    link->setStyleSheet("color: blue; text-decoration: underline");
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
  }
  AdvToolButton4->installEventFilter(this);
  // Like the tool buttons they stand for, they leave the focus where it is: an answer being
  // typed keeps its text.
  for (QPushButton* button : {ApplyPWBtn, CopyPWBtn}) button->setFocusPolicy(Qt::NoFocus);

  // Editing the password empties the retype box, so a match must be typed again. From then on a
  // blank PW1 no longer stands for the stored password.
  connect(PW1, &QLineEdit::textEdited, this, [this] {
    PW2->clear();
    pwTyped_ = true;
    PWChanged = true;
  });
  // textEdited fires only for user typing, not for the setText and clear calls in Load, so loading
  // never marks the page changed.
  connect(PW2, &QLineEdit::textEdited, this, [this] { PWChanged = true; });
  connect(A1, &QLineEdit::textEdited, this, [this] {
    a1Typed_ = true;
    PWChanged = true;
  });
  connect(A2, &QLineEdit::textEdited, this, [this] {
    a2Typed_ = true;
    PWChanged = true;
  });
  for (QComboBox* box : {Q1, Q2}) {
    // editTextChanged also fires for setEditText in Load, so only a focused box marks the page
    // changed. The answer's placeholder is recomputed because a changed question means the stored
    // answer no longer applies.
    connect(box, &QComboBox::editTextChanged, this, [this, box] {
      if (box->hasFocus()) PWChanged = true;
      QLineEdit* answerOfBox = box == Q1 ? A1 : A2;
      answerOfBox->setPlaceholderText(StandsForStored(answerOfBox) ? kSecretSet : kSecretNotSet);
    });
    connect(box, &QComboBox::activated, this, [this] { PWChanged = true; });
  }
  connect(ApplyPWBtn, &QPushButton::clicked, this, &OptionsPage::ApplyPWBtnClick);
  connect(CopyPWBtn, &QPushButton::clicked, this, &OptionsPage::CopyPWBtnClick);
  // The page starts in view mode with every password field disabled.
  TogglePWEdits(false);
}

QString OptionsPage::UninstallerFile() {
  // The file name is appended to AppDir's text with no separator added.
  return QString::fromStdString(AppDir.Get() + "Uninstall");
}

QString OptionsPage::SupportHelperFile() {
  return QString::fromStdString(AppDir.Get() + "QVHelp");
}

void OptionsPage::SetWebSite(const QString& Address) {
  Label7->setText(Address);
}

void OptionsPage::Load() {
  // The flags are cleared first, so every blank secret field again stands for what is stored.
  pwTyped_ = a1Typed_ = a2Typed_ = false;
  PW1->clear();
  PW2->clear();
  PW1->setPlaceholderText(HasPassword() ? kSecretSet : kSecretNotSet);
  PW2->setPlaceholderText(PW1->placeholderText());
  Q1->clear();
  Q2->clear();
  // The stored question is set as edit text after the lists are filled, so it shows even when it
  // is not one of the listed questions.
  for (const std::string& text : SecurityQuestions1) Q1->addItem(QString::fromStdString(text));
  for (const std::string& text : SecurityQuestions2) Q2->addItem(QString::fromStdString(text));
  Q1->setEditText(QString::fromStdString(GetQuestion1()));
  Q2->setEditText(QString::fromStdString(GetQuestion2()));
  // With no stored answer, the prompt is put in as real text rather than as a placeholder, and
  // AnswerIncomplete then treats it as missing.
  auto answer = [](QLineEdit* edit, bool stored, const char* placeholder) {
    edit->setText(stored ? QString() : QString(placeholder));
    edit->setPlaceholderText(stored ? kSecretSet : kSecretNotSet);
    edit->setEchoMode(QLineEdit::Normal);
  };
  answer(A1, HasAnswer1(), kAnswer1Placeholder);
  answer(A2, HasAnswer2(), kAnswer2Placeholder);
  // The default palette undoes any red, maroon or blue marks from an earlier check.
  for (QWidget* field : std::initializer_list<QWidget*>{PW1, PW2, Q1, A1, Q2, A2}) {
    field->setPalette(QPalette());
  }
  TogglePWEdits(false);
  // Cleared last, so any change signal raised while the fields were being refilled leaves no
  // unsaved mark.
  PWChanged = false;
}

// One button serves as both Edit and Save; Copy shows only in edit mode, and in view mode the
// fields, labels and group boxes are all disabled.
void OptionsPage::TogglePWEdits(bool EditMode) {
  ApplyPWBtn->setText(EditMode ? "Save" : "Edit");
  ApplyPWBtn->setToolTip(EditMode ? "Save password information"
                                  : "Create or edit password information");
  CopyPWBtn->setVisible(EditMode);
  for (QWidget* control :
       std::initializer_list<QWidget*>{PW1, PW2, Q1, A1, Q2, A2, Label8, Label10, PWBox, PWQBox}) {
    control->setEnabled(EditMode);
  }
  if (EditMode) PW1->setFocus();
}

// Only the text colour changes; Load restores the default palette.
void OptionsPage::Mark(QWidget* Field, const QColor& Colour) {
  QPalette palette = Field->palette();
  palette.setColor(QPalette::Text, Colour);
  Field->setPalette(palette);
}

bool OptionsPage::StandsForStored(const QLineEdit* Field) const {
  // For example, with a password stored and PW1 never typed in, a blank PW1 keeps that password;
  // after any keystroke in PW1 it does not.
  if (Field == PW1 || Field == PW2) return !pwTyped_ && HasPassword();
  // A stored answer belongs to its stored question: a changed question needs a new answer.
  if (Field == A1) {
    // The check is case-sensitive against the stored question, so any edit to Q1 makes a blank A1
    // count as missing.
    return !a1Typed_ && HasAnswer1() && Q1->currentText().toStdString() == GetQuestion1();
  }
  // Any field other than PW1, PW2 and A1 is treated as A2.
  return !a2Typed_ && HasAnswer2() && Q2->currentText().toStdString() == GetQuestion2();
}

bool OptionsPage::AnswerIncomplete(const QLineEdit* Answer) const {
  const char* placeholder = Answer == A1 ? kAnswer1Placeholder : kAnswer2Placeholder;
  return Same(Answer->text(), placeholder) || (Blank(Answer->text()) && !StandsForStored(Answer));
}

void OptionsPage::ApplyPWBtnClick() {
  // A disabled PW1 means view mode, so the press acts as Edit.
  if (!PW1->isEnabled()) {
    // A confirmation is asked only when no password exists yet; with one stored, edit mode opens
    // at once.
    if (!HasPassword() &&
        MessageDlgCentered(
            "If you are the only person with ADMINISTRATOR level privileges on this "
            "computer,\n\rit is unnecessary to set a password since administrator privileges "
            "are required to run\n\rthis application.\r\n\r\nDo you still want to create a "
            "password?",
            TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes) {
      return;
    }
    TogglePWEdits(true);
    return;
  }
  // A blank, newly typed password offers a full reset; answering No goes on to Save with the blank
  // text.
  if (Blank(PW1->text()) && !StandsForStored(PW1) &&
      MessageDlgCentered("No password was entered.\r\n\r\nDo you want to reset all password "
                         "settings?",
                         TMsgDlgType::mtWarning, mbYes | mbNo) == mrYes) {
    ClearAll();
    return;
  }
  Save();
}

void OptionsPage::ClearAll() {
  ClearPassword();
  Load();
  // The marks come after Load, because Load resets every palette.
  for (QLineEdit* edit : {PW1, PW2, A1, A2}) Mark(edit, kMaroon);
  for (QComboBox* box : {Q1, Q2}) Mark(box, kBlue);
  PW1->setFocus();
  MessageDlgCentered(
      "All password settings have been cleared. \r\n\r\nNo password will be required to open "
      "Morvane until you enter new password information.",
      TMsgDlgType::mtInformation, mbOK);
}

bool OptionsPage::Save() {
  // The two entries are compared without regard to case. On a mismatch both are emptied and
  // marked, and the password counts as typed, so blank no longer means keep.
  if (PW1->text().compare(PW2->text(), Qt::CaseInsensitive) != 0) {
    MessageDlgCentered("The passwords you entered do not match. Please re-enter your password.",
                       TMsgDlgType::mtError, mbOK);
    PW1->clear();
    PW2->clear();
    pwTyped_ = true;
    Mark(PW1, kRed);
    Mark(PW2, kRed);
    PW1->setFocus();
    return false;
  }
  struct Pair {
    QComboBox* question;
    QLineEdit* answer;
    const char* questionPlaceholder;
    const char* answerPlaceholder;
    const char* message;
  } const pairs[] = {
      {Q1, A1, kQuestion1Placeholder, kAnswer1Placeholder,
       "The first question and answer boxes are not completed."},
      {Q2, A2, kQuestion2Placeholder, kAnswer2Placeholder,
       "The second question and answer boxes are not completed."},
  };
  // The pairs are checked in order and only the first incomplete one is reported.
  for (const Pair& pair : pairs) {
    if (Same(pair.question->currentText(), pair.questionPlaceholder) ||
        AnswerIncomplete(pair.answer)) {
      MessageDlgCentered(pair.message, TMsgDlgType::mtError, mbOK);
      pair.question->setEditText(pair.questionPlaceholder);
      // The prompts are put back as text, and the answer's typed flag is set so that it cannot
      // stand for a stored answer until Load runs.
      pair.answer->setText(pair.answerPlaceholder);
      (pair.answer == A1 ? a1Typed_ : a2Typed_) = true;
      Mark(pair.question, kRed);
      Mark(pair.answer, kRed);
      pair.question->setFocus();
      return false;
    }
  }
  // An untouched secret field keeps what is stored; asked before the questions are stored.
  const bool keepPassword = StandsForStored(PW1), keepA1 = StandsForStored(A1),
             keepA2 = StandsForStored(A2);
  if (!keepPassword) SetPassword(PW1->text().toStdString());
  SetQuestion1(Q1->currentText().toStdString());
  if (!keepA1) SetAnswer1(A1->text().toStdString());
  SetQuestion2(Q2->currentText().toStdString());
  if (!keepA2) SetAnswer2(A2->text().toStdString());
  // Reloading clears the typed flags and PWChanged and returns the page to view mode, with the
  // placeholders showing the new stored state.
  Load();
  MessageDlgCentered("Your password settings have been saved.", TMsgDlgType::mtInformation, mbOK);
  return true;
}

void OptionsPage::CopyPWBtnClick() {
  // Only what was typed in this edit is copied: a stored secret is never shown again.
  const auto typed = [this](const QLineEdit* field) {
    return StandsForStored(field) ? QString(kSecretSet) : field->text();
  };
  // A stored password cannot be copied, so PW1 must be typed and match PW2. The answers are
  // checked only against their prompts, so a blank answer standing for a stored one is copied as
  // the set marker.
  if (Blank(PW1->text()) ||
      PW1->text().compare(PW2->text(), Qt::CaseInsensitive) != 0 ||
      Same(Q1->currentText(), kQuestion1Placeholder) || Same(A1->text(), kAnswer1Placeholder) ||
      Same(Q2->currentText(), kQuestion2Placeholder) || Same(A2->text(), kAnswer2Placeholder)) {
    MessageDlgCentered(
        "Your password information is not completed correctly.\r\n\r\nNothing has been saved "
        "to the clipboard.",
        TMsgDlgType::mtError, mbOK);
    return;
  }
  // Each entry ends with the two characters "\n\r".
  const QString text = "Password: " + PW1->text() + "\n\r" + "Question 1: " + Q1->currentText() +
                       "\n\r" + "Answer 1: " + typed(A1) + "\n\r" +
                       "Question 2: " + Q2->currentText() + "\n\r" + "Answer 2: " + typed(A2) +
                       "\n\r";
  QApplication::clipboard()->setText(text);
  TInfoDlg info(this);
  info.MessageText =
      "Your password settings have been copied to your Windows clipboard.\r\n\r\nYou can paste "
      "these settings into a document for printing, or into an email that you can send to "
      "yourself, friend or relative who can save them in case you forget them.";
  info.exec();
}

// Clears the prompt text so that typing starts in an empty box; both answers are shown in plain
// text.
void OptionsPage::AnswerEnter(QLineEdit* Answer) {
  const char* placeholder = Answer == A1 ? kAnswer1Placeholder : kAnswer2Placeholder;
  if (Same(Answer->text(), placeholder)) Answer->clear();
  A1->setEchoMode(QLineEdit::Normal);
  A2->setEchoMode(QLineEdit::Normal);
}

void OptionsPage::AnswerExit(QLineEdit* Answer) {
  // A blank answer that stands for a stored one stays empty, so its "set" placeholder shows; any
  // other blank gets the prompt back.
  if (Blank(Answer->text()) && !StandsForStored(Answer)) {
    Answer->setText(Answer == A1 ? kAnswer1Placeholder : kAnswer2Placeholder);
  }
}

bool OptionsPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == A1 || watched == A2) {
    auto* answer = static_cast<QLineEdit*>(watched);
    if (event->type() == QEvent::FocusIn) AnswerEnter(answer);
    if (event->type() == QEvent::FocusOut) AnswerExit(answer);
  } else if (event->type() == QEvent::MouseButtonRelease) {
    // The modifiers are read now, because the queued call runs after this event is gone.
    const Qt::KeyboardModifiers keys = static_cast<QMouseEvent*>(event)->modifiers();
    // The handlers ask in modal boxes: they run once the button has been released.
    if (watched == AdvToolButton4) QMetaObject::invokeMethod(this, [this] { AdvToolButton4MouseUp(); }, Qt::QueuedConnection);
    if (watched == Label5) QMetaObject::invokeMethod(this, [this, keys] { Label5MouseUp(keys); }, Qt::QueuedConnection);
    if (watched == Label7) QMetaObject::invokeMethod(this, [this] { Label7Click(); }, Qt::QueuedConnection);
  }
  // The base result is returned, so the watched widgets still receive every event.
  return QWidget::eventFilter(watched, event);
}

void OptionsPage::AdvToolButton4MouseUp() {
  if (MessageDlgCentered("This will permenantly remove this program from your computer.\r\n\r\n"
                         "Are you sure you want to proceed with this operation?",
                         TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes) {
    return;
  }
  const std::string uninstaller = UninstallerFile().toStdString();
  std::error_code error;
  // The error_code overload makes a missing or unreadable path return false instead of throwing.
  if (!std::filesystem::is_regular_file(uninstaller, error)) {
    MessageDlgCentered(
        "Uninstall data files not found. \r\n\r\nPlease reinstall Morvane to restore the "
        "uninstall files, then try this operation again.",
        TMsgDlgType::mtError, mbOK);
    return;
  }
  // A failure to restore the hosts text is only logged; the uninstall still goes ahead.
  try {
    WriteHostsText(HostsStandardText());
  } catch (const std::exception& failure) {
    WriteDebugLog(std::string("Hosts file not reset before uninstalling: ") + failure.what());
  }
  ExecNewProcess(uninstaller, {}, false);
  window()->close();
}

void OptionsPage::Label5MouseUp(Qt::KeyboardModifiers Shift) {
  // Shift with the click starts the local support helper instead of opening the web page.
  if (Shift & Qt::ShiftModifier) {
    ExecNewProcess(SupportHelperFile().toStdString(), {}, false);
    return;
  }
  // Trailing slashes are dropped, so "example.com//" becomes "example.com/support/".
  QString site = Label7->text();
  while (site.endsWith('/')) site.chop(1);
  OpenForUser(site + "/support/");
}

void OptionsPage::Label7Click() {
  OpenForUser(Label7->text());
}

void OptionsPage::OpenForUser(const QString& Address) {
  // The web address of oem.dat may come without its scheme; the opener then takes it for a file.
  const QString page = Address.contains("://") ? Address : "http://" + Address;
  // Without an ordinary desktop user, a box shows the address instead of opening it.
  if (!OrdinaryDesktopUser()) {
    MessageDlgCentered(kNoDesktopUser + page, TMsgDlgType::mtInformation, mbOK);
    return;
  }
  // The callback receives whether the page opened; on failure a box names the address.
  OpenAsDesktopUser(page.toStdString(), this, [page](bool opened) {
    if (!opened) MessageDlgCentered("Morvane could not open " + page, TMsgDlgType::mtError, mbOK);
  });
}

}  // namespace morvane
