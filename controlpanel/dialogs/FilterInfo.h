// The information window: one of the maker's help pages fetched over HTTP and shown as HTML.
#pragma once

#include <QDialog>
#include <QString>

class QAction;
class QMenu;
class QPushButton;
class QTextBrowser;
class QUrl;

namespace morvane {

// The address of a help page of the maker's web host.
QString HelpPageURL(const QString& PageName);

class TFilterInfoFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TFilterInfoFrm(QWidget* parent = nullptr);

  // Set before the window is shown.
  QString PageURL;
  QTextBrowser* HTML;
  QMenu* PopupMenu1;
  QAction* Copy1;
  QAction* SelectAll1;
  QPushButton* AdvToolButton1;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void HTMLHotSpotClick(const QUrl& target);
  void Copy1Click();
  void SelectAll1Click();
};

}  // namespace morvane
