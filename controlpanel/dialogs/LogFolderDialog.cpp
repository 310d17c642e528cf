#include "controlpanel/dialogs/LogFolderDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QUrl>

namespace morvane {
namespace {

// Passes what lies inside the folder, and the folders on the way down to it, so that the views
// and the completer, which all read through it, never show anything else.
class InsideFolderFilter : public QSortFilterProxyModel {
 public:
  InsideFolderFilter(const QString& Folder, QObject* parent)
      : QSortFilterProxyModel(parent), folder_(QDir::cleanPath(Folder)) {}

 protected:
  bool filterAcceptsRow(int Row, const QModelIndex& Parent) const override {
    const auto* files = static_cast<const QFileSystemModel*>(sourceModel());
    const QString path = QDir::cleanPath(files->filePath(files->index(Row, 0, Parent)));
    const bool onTheWay = path == "/" || folder_.startsWith(path + "/");
    return onTheWay || TLogFolderDialog::InsideFolder(path, folder_);
  }

 private:
  const QString folder_;
};

}  // namespace

TLogFolderDialog::TLogFolderDialog(const QString& Folder, QWidget* parent)
    : QFileDialog(parent, "Browse Log Folders", Folder, "Log files (*.txt);;All files (*)"),
      folder_(Folder) {
  setObjectName("BrowseLogFolders");
  setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
  setFileMode(QFileDialog::ExistingFile);
  setDefaultSuffix("txt");
  setSidebarUrls({QUrl::fromLocalFile(Folder)});
  setHistory({});
  setProxyModel(new InsideFolderFilter(Folder, this));
  // Whatever moved the dialog out (Up, Back, the folder list) is undone once it has finished.
  if (const auto* files = findChild<QFileSystemModel*>()) {
    connect(files, &QFileSystemModel::rootPathChanged, this,
            [this](const QString& path) {
              if (!InsideFolder(path, folder_)) ReturnToFolder();
            },
            Qt::QueuedConnection);
  }
}

bool TLogFolderDialog::InsideFolder(const QString& Path, const QString& Folder) {
  const QString folder = QFileInfo(Folder).canonicalFilePath();
  const QString path = QFileInfo(Path).canonicalFilePath();
  return !folder.isEmpty() && !path.isEmpty() && (path == folder || path.startsWith(folder + "/"));
}

void TLogFolderDialog::accept() {
  for (const QString& picked : selectedFiles()) {
    if (!InsideFolder(picked, folder_)) {
      ReturnToFolder();
      return;
    }
  }
  QFileDialog::accept();
}

void TLogFolderDialog::ReturnToFolder() {
  if (auto* name = findChild<QLineEdit*>("fileNameEdit")) name->clear();
  setDirectory(folder_);
}

}  // namespace morvane
