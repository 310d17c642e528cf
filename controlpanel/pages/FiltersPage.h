// The Content Filters page: one settings file of the filter service, for one user of the
// machine or for the default settings. The categories that are on, the hours in which each
// rests, the strictness and the whitelist-only switch; Apply writes the file, the hosts file and
// the reload flag.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace morvane {

class TPageHost;

inline constexpr const char* kDefaultUser = "Default Filter Settings";

// A name that can be a person's account and so part of a file name in one folder: letters,
// digits, ".", "-" and "_", not beginning with "." or "-", at most 32 characters.
bool IsPlainAccountName(const QString& Name);

class TFiltersPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCategoryCount = 13;
  static constexpr int kClockCount = 12;  // the advertising category has no clock

  explicit TFiltersPage(TPageHost& Host);

  QComboBox* ComboUsers;
  QPushButton* UseDefaultBtn;
  QPushButton* SpeedButton6;
  QPushButton* SpeedButton8;
  std::array<QCheckBox*, kCategoryCount> Categories;  // in the settings file's order
  std::array<QToolButton*, kClockCount> Clocks;
  QCheckBox* CBAllowGoodOnly;
  QFrame* StrictPanel;
  QSlider* StrictBar;
  QLabel* Label25;
  QLabel* Label26;
  QPushButton* FiltersBtn;

  // Unsaved edits that the user list saves before it opens and the window asks about.
  bool FiltersChanged = false;
  // 1 the strictest, 4 the least strict; the bar shows 4 - TextMatches.
  int TextMatches = 2;

  // The start of the window: the user list with the stored user selected, his settings shown.
  void Start(const QString& StoredUser);
  void LoadFilterSettings();
  // False when the save stopped at an error, which its box showed; the edit then stays unsaved.
  bool SaveFilterSettings();
  void SetStrictBarColors();
  // A category's hour mask: "1" where its filter rests.
  const std::string& Mask(int Category) const { return masks_[Category]; }
  // Which of the two clock pictures a clock button shows: 0 always active, 1 resting sometimes.
  static int ClockImage(const QToolButton* Clock);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildCategories();
  void BuildStrictness();
  void FillUsers(const QString& StoredUser);
  // The settings file of the user shown: nullopt for a name that may not become a file name.
  std::optional<std::string> SettingsFile() const;
  void EnableSaveFilters();
  void SetClock(int Category, const std::string& Mask);
  void SetStrictness(int Position);
  // Every change of the bar's value, by mouse, keys, wheel or the two labels.
  void StrictBarChanged();
  bool KeepUnsaved();
  void ComboUsersChange();
  // Whether the list may open: the unsaved edits of the user shown are saved first.
  bool ComboUsersDropDown();
  void UseDefaultBtnClick();
  void FiltersBtnMouseUp();
  void TimesClick(int Category);
  void SpeedButton6MouseUp(Qt::KeyboardModifiers Shift);

  TPageHost& host_;
  std::array<std::string, kCategoryCount> masks_;
  QString acceptedUser_;  // the last text of ComboUsers that was a plain name
  bool refusing_ = false;
};

// Writes CfgDir + "nffcfg.cfg" with the default categories.
void CreateDefaultFilterSettings();

}  // namespace morvane
