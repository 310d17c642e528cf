// What a page of the main window may ask of the window that holds it; the window knows each
// page by its own class.
#pragma once

#include <QString>

namespace morvane {

class TTimePicker;

class TPageHost {
 public:
  // The information window on one of the help pages.
  virtual void ShowInformation(const QString& PageName) = 0;
  // The hosts file with the standard text, or with the safe-search text; false after the error
  // box that says why it could not be written.
  virtual bool WriteHostsText(bool SafeSearch) = 0;
  // The notice "Saving Settings..." while a page saves, painted before the work starts.
  virtual void ShowPleaseWait() = 0;
  virtual void HidePleaseWait() = 0;
  // The one hour dialog the clock buttons share.
  virtual TTimePicker& TimePicker() = 0;

 protected:
  ~TPageHost() = default;
};

}  // namespace morvane
