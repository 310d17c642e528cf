// The dialog in which the administrator marks the hours of the week in which one category's
// filter rests. The caller loads the hour mask into TimeGrid, shows the dialog modally and reads
// the grid and Changed back; closing by "Done" or by the close box returns alike.
#pragma once

#include <QDialog>

class QPushButton;

namespace morvane {

class TZqZYRTimeMgmtGrid;

class TTimePicker : public QDialog {
  Q_OBJECT

 public:
  explicit TTimePicker(QWidget* parent = nullptr);

  TZqZYRTimeMgmtGrid* TimeGrid;
  QPushButton* AdvToolButton3;  // "All Times Active"
  QPushButton* AdvToolButton2;  // "All Times Inactive"
  QPushButton* AdvToolButton1;  // "Done"

  // The grid was clicked or filled since the dialog was last shown.
  bool Changed() const { return changed_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow() { changed_ = false; }
  void TimeGridClick() { changed_ = true; }
  void AdvToolButton3Click();
  void AdvToolButton2Click();
  void AdvToolButton1Click() { close(); }

  bool changed_ = false;
};

}  // namespace morvane
