// The Countries page: the countries whose addresses the filter service refuses, or the only
// ones whose addresses it lets through, kept in CountryList.
#pragma once

#include <QWidget>
#include <array>
#include <string_view>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace morvane {

// The rows the page lists: a code, a comma and the name in double quotes.
extern const std::array<std::string_view, 252> kCountryRows;

class TCountriesPage : public QWidget {
  Q_OBJECT

 public:
  TCountriesPage();

  QListWidget* CountryListBox;
  QCheckBox* AllowCountries;
  QCheckBox* BlockCountries;
  QPushButton* AdvToolButton6;  // "Check All"
  QPushButton* AdvToolButton3;  // "Uncheck All"
  QPushButton* btnCCApply;

  // Checks what CountryList names, on top of the checks already set.
  void LoadCountries();
  void SaveCountries();
  void EnableCCApply();
  void DisableCCApply();

 private:
  void CheckAll(bool Checked);
};

}  // namespace morvane
