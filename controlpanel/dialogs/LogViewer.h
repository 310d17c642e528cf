// The control panel's own read-only viewer of a text file (today's logs, the capture list):
// the program runs as root, so it never hands a file to an editor, which would run as root too.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace morvane {

// A file larger than this is shown from its last kMaxViewedBytes bytes on.
inline constexpr qint64 kMaxViewedBytes = 8 << 20;

class TLogViewer : public QDialog {
  Q_OBJECT

 public:
  explicit TLogViewer(QWidget* parent = nullptr);

  // Loads the file (its tail when it is large) and names it in the caption; false when it cannot
  // be read, which leaves the viewer empty.
  bool LoadFile(const QString& Path);

  QPlainTextEdit* Memo;
  QPushButton* ExitBtn;
};

}  // namespace morvane
