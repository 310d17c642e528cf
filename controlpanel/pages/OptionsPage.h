// The Options page: the control panel's password and the two recovery questions with their
// answers, the uninstaller and the ways to reach support. The password and the answers are
// stored as hashes, so the page never holds a stored secret: an untouched field stands for the
// stored value and shows "(set)" or "(not set)".
#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace morvane {

class OptionsPage : public QWidget {
  Q_OBJECT

 public:
  explicit OptionsPage(QWidget* parent = nullptr);

  QGroupBox* PWBox;
  QLabel* Label8;
  QLineEdit* PW1;
  QLabel* Label10;
  QLineEdit* PW2;
  QGroupBox* PWQBox;
  QComboBox* Q1;
  QLineEdit* A1;
  QComboBox* Q2;
  QLineEdit* A2;
  QPushButton* ApplyPWBtn;
  QPushButton* CopyPWBtn;
  QPushButton* AdvToolButton4;
  QLabel* Label5;
  QLabel* Label7;

  // The fields were edited since they were last loaded, saved or cleared; the main window asks
  // before the page is left or the window closed.
  bool PWChanged = false;

  // Fills the fields from the store, in view mode.
  void Load();
  void TogglePWEdits(bool EditMode);
  // The maker's web address shown beside "Web Site:".
  void SetWebSite(const QString& Address);
  // The program folder's uninstaller and support helper.
  static QString UninstallerFile();
  static QString SupportHelperFile();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyPWBtnClick();
  void CopyPWBtnClick();
  void AdvToolButton4MouseUp();
  void Label5MouseUp(Qt::KeyboardModifiers Shift);
  void Label7Click();
  void AnswerEnter(QLineEdit* Answer);
  void AnswerExit(QLineEdit* Answer);
  // Whether the answer is missing: its placeholder, or blank unless it stands for a stored one.
  bool AnswerIncomplete(const QLineEdit* Answer) const;
  bool StandsForStored(const QLineEdit* Field) const;
  bool Save();
  void ClearAll();
  void Mark(QWidget* Field, const QColor& Colour);
  void OpenForUser(const QString& Address);

  // Which secret fields were typed in since the last load: an untouched one keeps its stored
  // value. GUI thread only, as is the whole page.
  bool pwTyped_ = false;
  bool a1Typed_ = false;
  bool a2Typed_ = false;
};

}  // namespace morvane
