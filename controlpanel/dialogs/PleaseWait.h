// The "Saving Settings..." note shown while the main window closes.
#pragma once

#include <QWidget>

namespace morvane {

class TPleaseWait : public QWidget {
  Q_OBJECT

 public:
  explicit TPleaseWait(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace morvane
