// The Access Times page: the master weekly schedule (MSTTM) in whose hours at "0" the filter
// service refuses every new connection of every user. Written at once by every edit.
#pragma once

#include <QWidget>

class QPushButton;

namespace morvane {

class TZqZYRTimeMgmtGrid;

class TAccessTimesPage : public QWidget {
  Q_OBJECT

 public:
  TAccessTimesPage();

  TZqZYRTimeMgmtGrid* TimeGrid;
  QPushButton* AdvToolButton1;  // "Allow All"
  QPushButton* AdvToolButton2;  // "Deny All"

  void LoadSchedule();
  void SaveSchedule();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fill(char Hour);
};

}  // namespace morvane
