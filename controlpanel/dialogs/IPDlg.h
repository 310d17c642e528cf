// The "Remote Logging" dialog: the IPv4 address of the computer the filter service sends its
// activity lines to.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace morvane {

inline constexpr const char* kDefaultLogHost = "127.0.0.1";

class TIPv4Edit;

class TIPDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TIPDlg(QWidget* parent = nullptr);

  QLabel* Image1;
  TIPv4Edit* IPBox;
  QPushButton* SpeedButton4;  // "Set to Default Settings"
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace morvane
