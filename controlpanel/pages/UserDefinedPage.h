// The User Defined page: the machine-wide whitelist and blacklist that the filter service
// obeys before every category. Apply cleans the list's lines, writes its file and raises the
// reload flag.
#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace morvane {

class TPageHost;

// One line as each list's Apply cleans it.
QString CleanWhitelistLine(QString Line);
QString CleanBlacklistLine(QString Line);

class TUserDefinedPage : public QWidget {
  Q_OBJECT

 public:
  explicit TUserDefinedPage(TPageHost& Host);

  QPlainTextEdit* GoodSites;
  QPlainTextEdit* BadSites;
  QPushButton* SaveGoodFilter;
  QPushButton* SaveBadFilter;
  QPushButton* SpeedButton4;

  // The start of the window: both editors from their files, blank lines dropped.
  void LoadLists();
  void SaveGoodFilterClick();
  void SaveBadFilterClick();
  bool HasUnappliedLists() const;

 private:
  void SaveList(QPlainTextEdit* Editor, QPushButton* Apply, const char* FileName,
                QString (*Clean)(QString));

  TPageHost& host_;
};

}  // namespace morvane
