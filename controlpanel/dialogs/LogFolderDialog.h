// The file dialog of "Browse Log Folders": Qt's own, read-only and kept inside the log folder.
// The control panel runs as root, so no way of navigating (a typed path, the completer, a link,
// "..", the Up and Back buttons) may list anything outside the folder, and the dialog makes,
// renames and deletes nothing.
#pragma once

#include <QFileDialog>
#include <QString>

namespace morvane {

class TLogFolderDialog : public QFileDialog {
  Q_OBJECT

 public:
  TLogFolderDialog(const QString& Folder, QWidget* parent = nullptr);

  // Whether the path lies inside the folder once links and ".." are resolved.
  static bool InsideFolder(const QString& Path, const QString& Folder);

  // A typed path outside the folder is refused: the dialog stays open in the folder.
  void accept() override;

 private:
  void ReturnToFolder();

  const QString folder_;
};

}  // namespace morvane
