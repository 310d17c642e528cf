// The logging menu on the log service's button: today's activity and search logs in the control
// panel's read-only viewer, the log folders in a read-only file dialog that stays inside them, the
// clean-up settings, "Log Only Blocks and Alerts" and the remote log host.
#pragma once

#include <QMenu>
#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace morvane {

class TLogViewer;

class TLogMenu : public QMenu {
  Q_OBJECT

 public:
  // Takes the check mark of "Log Only Blocks and Alerts" from the store.
  explicit TLogMenu(QWidget* parent = nullptr);
  ~TLogMenu() override;

  QAction* ViewCurrentLogFile1;
  QAction* ViewCurrentSearchLogFile1;
  QAction* BrowseLogFileFolder1;
  QAction* LogtoRemoteComputer1;  // hidden: Shift-click on the log service's button
  QAction* AutoLogFileCleanup1;
  QAction* LogOnlyBlocksandAlerts1;

  // Restarts the filter service so that it reads a new log host; set by the main window.
  std::function<void()> RestartFilter;

  void ViewCurrentLogFile1Click();
  void ViewCurrentSearchLogFile1Click();
  void BrowseLogFileFolder1Click();
  void LogtoRemoteComputer1Click();
  void LogOnlyBlocksandAlerts1Click();

  // Today's file of a log folder: folder + "QV" + the local date "yyyymmdd" + ".txt".
  static QString TodaysLog(const std::string& Folder);
  // The viewer the logs are shown in; null until one was shown.
  TLogViewer* Viewer() const { return viewer_.get(); }

 private:
  void OpenTodaysLog(const std::string& Folder);
  void ShowFile(const QString& Path);

  std::unique_ptr<TLogViewer> viewer_;
};

}  // namespace morvane
