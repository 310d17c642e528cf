/*
 * Edits one user's content filter settings, or the default settings, kept as an encoded list in
 * CfgDir: "<user>.cfg" for a named account and nffcfg.cfg for the default entry. Start fills the
 * user list, loads the chosen user's file and places the strictness bar. Each edit sets
 * FiltersChanged and enables Apply. Apply calls SaveFilterSettings, which first has the host write
 * its hosts text, then writes the category lines, TEXTMATCHES and ALLOWGOODONLY, reloads the file
 * and sets RLD. The per-category time masks live in masks_, indexed like kCategories, and the bar
 * position p and TextMatches are kept as p = 4 - TextMatches.
 */
#include "controlpanel/pages/FiltersPage.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>

#include "controlpanel/dialogs/DatePicker.h"
#include "controlpanel/pages/PageHost.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "controlpanel/widgets/PageWidgets.h"
#include "controlpanel/widgets/ZqZYRTimeMgmtGrid.h"
#include "foundation/CompressStuff.h"
#include "foundation/DataList.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/SharedSettings.h"
#include "foundation/ZqZYRTimeMgmtData.h"
#include "foundation/zyString.h"
#include "platform/Accounts.h"
#include "platform/Files.h"
#include "platform/FoldedText.h"

namespace morvane {
namespace {

// One row of the page. The box and clock names become object names, and keyword is the second
// field of the category's line in the settings file.
struct Category {
  const char* box;
  const char* caption;
  const char* keyword;
  const char* clock;  // nullptr: none
};
// The index of an entry is the index into Categories, Clocks and masks_. The clocks' count caps
// which entries get a clock.
constexpr std::array<Category, TFiltersPage::kCategoryCount> kCategories = {{
    {"cbAdult", "Adults Only Content", "QVAdult", "AdultTimes"},
    {"cbMal", "Malicious/Phishing", "QVMalUri", "MalTimes"},
    {"cbK12", "Inappropriate for Kids", "QVK12", "K12Times"},
    {"cbTW", "Inappropriate in School", "QVK12Fun", "TWTimes"},
    {"cbSN", "Social Media Networking", "QVSclNet", "SNTimes"},
    {"cbGambling", "Gambling/Wagering", "QVGambling", "GamblingTimes"},
    {"cbDating", "Mature Audience Theme Sites", "QVDating", "DatingTimes"},
    {"cbFreeEmail", "Free Email Services", "QVFreeEmail", "FreeEmailTimes"},
    {"cbOnlineChat", "Online Chat", "QVChat", "ChatTimes"},
    {"cbAuction", "Auction, Bidding, Marketplaces ", "QVAuctions", "AuctionTimes"},
    {"cbProxies", "Security Circumvention, Proxies", "QVproxies", "ProxyTimes"},
    {"cbJob", "Inappropriate at Work", "QVJobs", "JobTimes"},
    {"cbAdvertising", "Online Advertising and Tracking (Always active for this user)", "QVAds",
     nullptr},
}};
// The index of the last entry, the one with no clock.
constexpr int kAdvertising = 12;

// One line per category, as state;keyword; followed by the mask that CreateDefaultFilterSettings
// appends. Only the adult category starts on. Keywords are compared without regard to case, so
// "qvadult" matches "QVAdult".
constexpr const char* kDefaultCodes[] = {"1;qvadult;",   "0;qvmaluri;",    "0;qvk12fun;",
                                         "0;qvgambling;", "0;qvjobs;",      "0;qvk12;",
                                         "0;qvdating;",   "0;qvfreeemail;", "0;qvproxies;",
                                         "0;qvsclnet;",   "0;qvchat;",      "0;qvauctions;"};
constexpr const char* kDefaultFile = "nffcfg.cfg";
constexpr std::string_view kTextMatchesPrefix = "TEXTMATCHES=";
constexpr std::string_view kAllowGoodOnlyPrefix = "ALLOWGOODONLY=";

// A mask of all '0' counts as always active. Any other mask shows the clock with the red sector.
const std::string kAlwaysActive(TZqZYRTimeMgmtData::TextLength, '0');

const QColor kLessStrictColour(25, 79, 132);
const QColor kMoreStrictColour(0, 106, 0);
const QColor kHoverColour(206, 0, 0);
// Background of the strictness panel, indexed by bar position 0 to 3.
const QColor kStrictColours[] = {QColor(179, 255, 179), QColor(255, 255, 168),
                                 QColor(252, 200, 141), QColor(255, 174, 174)};

// The user list tells before it opens, so that unsaved edits of the user shown are saved first.
class TUserCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // False keeps the list shut.
  std::function<bool()> OnDropDown;
  void showPopup() override {
    if (OnDropDown && !OnDropDown()) return;
    QComboBox::showPopup();
  }
};

// The two clock pictures: a plain face, and a face with a red quarter for hours at rest.
QIcon ClockIcon(bool resting) {
  // Qt measures pie angles in sixteenths of a degree. The red sector starts at twelve o'clock and
  // runs 120 degrees clockwise.
  QPixmap picture(18, 18);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 40, 40), 1.4));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(1.5, 1.5, 15, 15));
  if (resting) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(206, 0, 0));
    painter.drawPie(QRectF(2.5, 2.5, 13, 13), 90 * 16, -120 * 16);
    // The pen is restored after the pie, so the hands are drawn dark over it.
    painter.setPen(QPen(QColor(40, 40, 40), 1.4));
  }
  painter.drawLine(QPointF(9, 9), QPointF(9, 4));
  painter.drawLine(QPointF(9, 9), QPointF(13, 9));
  return QIcon(picture);
}

void SetColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// The number of the one character after the prefix, or nullopt when it is no digit.
std::optional<int> DigitAfter(std::string_view line, std::string_view prefix) {
  // Only the single character after the prefix is read. Example: "TEXTMATCHES=3" gives 3,
  // "TEXTMATCHES=12" gives 1, and "TEXTMATCHES=" gives nullopt.
  if (line.size() <= prefix.size()) return std::nullopt;
  const char c = line[prefix.size()];
  if (c < '0' || c > '9') return std::nullopt;
  return c - '0';
}

// Logs the message, then shows it in a modal box.
void ShowError(const std::exception& error) {
  WriteDebugLog(error.what());
  MessageDlgCentered(QString::fromStdString(error.what()), TMsgDlgType::mtError, mbOK);
}

}  // namespace

// Accepts 1 to 32 ASCII letters, digits, '.', '-' and '_', not starting with '.' or '-'. No path
// separator can therefore reach the "<name>.cfg" file name built from it.
bool IsPlainAccountName(const QString& Name) {
  if (Name.isEmpty() || Name.size() > 32 || Name.startsWith('.') || Name.startsWith('-')) {
    return false;
  }
  for (const QChar c : Name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

void CreateDefaultFilterSettings() {
  TStringList lines;
  // Each default line is completed with the always-active mask, for example "1;qvadult;" followed
  // by TextLength zeros.
  for (const char* code : kDefaultCodes) lines.push_back(code + kAlwaysActive);
  EncodeDataList(CfgDir.Get() + kDefaultFile, lines);
}

TFiltersPage::TFiltersPage(TPageHost& Host) : host_(Host) {
  setObjectName("FiltersPage");
  MakeHeading(this, "Content Filter Settings", 8, 6, 300);
  MakeLabel(this, nullptr, "Filter settings for user:", 8, 32, 140);
  auto* users = new TUserCombo(this);
  users->OnDropDown = [this] { return ComboUsersDropDown(); };
  ComboUsers = users;
  ComboUsers->setObjectName("ComboUsers");
  // Editable, so a user can be typed. NoInsert keeps typed text out of the item list.
  ComboUsers->setEditable(true);
  ComboUsers->setInsertPolicy(QComboBox::NoInsert);
  ComboUsers->setGeometry(150, 29, 240, 24);
  UseDefaultBtn = MakeButton(this, "UseDefaultBtn", "Use Default", QRect(398, 28, 100, 26));
  UseDefaultBtn->setToolTip("Use default settings");
  SpeedButton6 = MakeButton(this, "SpeedButton6", "?", QRect(600, 27, 28, 28));
  SpeedButton6->setToolTip("Content Filter Help");
  SpeedButton8 = MakeButton(this, "SpeedButton8", "i", QRect(632, 27, 28, 28));
  SpeedButton8->setToolTip("Content Filter Information");
  BuildCategories();
  BuildStrictness();
  FiltersBtn = MakeApplyButton(this, "FiltersBtn", QRect(560, 452, 100, 30));

  // currentTextChanged fires on each typed character as well as on a pick from the list, so
  // ComboUsersChange checks and loads on every keystroke.
  connect(ComboUsers, &QComboBox::currentTextChanged, this, [this] { ComboUsersChange(); });
  connect(SpeedButton8, &QPushButton::clicked, this,
          [this] { host_.ShowInformation("morvanefilters.html"); });
  connect(UseDefaultBtn, &QPushButton::clicked, this, [this] { UseDefaultBtnClick(); });
  connect(FiltersBtn, &QPushButton::clicked, this, [this] { FiltersBtnMouseUp(); });
  connect(CBAllowGoodOnly, &QCheckBox::clicked, this, [this] {
    FiltersChanged = true;
    EnableSaveFilters();
  });
  // Keys and the wheel move the bar as well as the mouse does.
  connect(StrictBar, &QSlider::valueChanged, this, [this] { StrictBarChanged(); });
  // Watched for hover colours and for mouse releases; see eventFilter.
  for (QObject* watched :
       std::initializer_list<QObject*>{SpeedButton6, StrictBar, Label25, Label26}) {
    watched->installEventFilter(this);
  }
}

void TFiltersPage::BuildCategories() {
  auto* group = new QFrame(this);
  group->setObjectName("CategoryPanel");
  group->setFrameShape(QFrame::StyledPanel);
  group->setGeometry(8, 64, 500, 344);
  for (int i = 0; i < kCategoryCount; ++i) {
    const Category& category = kCategories[i];
    auto* box = new QCheckBox(category.caption, group);
    box->setObjectName(category.box);
    // Rows sit 25 pixels apart, in table order.
    box->setGeometry(12, 8 + 25 * i, 420, 22);
    connect(box, &QCheckBox::clicked, this, [this] { EnableSaveFilters(); });
    Categories[i] = box;
    if (category.clock == nullptr) continue;
    auto* clock = new QToolButton(group);
    clock->setObjectName(category.clock);
    clock->setGeometry(448, 8 + 25 * i, 26, 22);
    clock->setToolTip("Set Filter Times");
    clock->setAutoRaise(true);
    // Clocks is filled only for the entries with a clock, and each begins with the plain face.
    Clocks[i] = clock;
    SetClock(i, kAlwaysActive);
    connect(clock, &QToolButton::clicked, this, [this, i] { TimesClick(i); });
  }
  CBAllowGoodOnly =
      new QCheckBox("This user can only visit user defined whitelisted sites", this);
  CBAllowGoodOnly->setObjectName("CBAllowGoodOnly");
  CBAllowGoodOnly->setGeometry(20, 414, 480, 22);
}

void TFiltersPage::BuildStrictness() {
  StrictPanel = new QFrame(this);
  StrictPanel->setObjectName("StrictPanel");
  StrictPanel->setFrameShape(QFrame::StyledPanel);
  StrictPanel->setAutoFillBackground(true);
  StrictPanel->setGeometry(8, 442, 500, 60);
  MakeHeading(StrictPanel, "Strictness", 8, 4, 200);
  Label25 = MakeLabel(StrictPanel, "Label25", "Less Strict (Adult Users)", 8, 30, 150);
  Label26 = MakeLabel(StrictPanel, "Label26", "More Strict (Children)", 356, 30, 140);
  Label26->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetColour(Label25, kLessStrictColour);
  SetColour(Label26, kMoreStrictColour);
  for (QLabel* label : {Label25, Label26}) label->setCursor(Qt::PointingHandCursor);
  StrictBar = new QSlider(Qt::Horizontal, StrictPanel);
  StrictBar->setObjectName("StrictBar");
  StrictBar->setGeometry(166, 28, 180, 24);
  // Four positions, 0 to 3, matching kStrictColours.
  StrictBar->setRange(0, 3);
  StrictBar->setPageStep(1);
  StrictBar->setTickPosition(QSlider::TicksBelow);
}

// Reads the property that SetClock keeps: 1 for a resting mask, 0 for always active.
int TFiltersPage::ClockImage(const QToolButton* Clock) {
  return Clock->property("ClockImage").toInt();
}

void TFiltersPage::SetClock(int Category, const std::string& Mask) {
  // The categories after the clocks' have none.
  if (Category >= kClockCount) return;
  QToolButton* clock = Clocks[Category];
  const bool resting = !platform::EqualsFolded(Mask, kAlwaysActive);
  clock->setIcon(ClockIcon(resting));
  // Stored as a property so that ClockImage can report which picture is shown.
  clock->setProperty("ClockImage", resting ? 1 : 0);
}

void TFiltersPage::Start(const QString& StoredUser) {
  // The order matters: SettingsFile reads the user picked by FillUsers, and SetStrictness reads
  // the TextMatches that LoadFilterSettings sets.
  FiltersChanged = false;
  FillUsers(StoredUser);
  LoadFilterSettings();
  // Example: a stored TEXTMATCHES=2 puts the bar at 2, and 4 puts it at 0.
  SetStrictness(4 - TextMatches);
}

void TFiltersPage::FillUsers(const QString& StoredUser) {
  // Blocked so that clearing and refilling the list does not run ComboUsersChange and its load.
  const QSignalBlocker quiet(ComboUsers);
  ComboUsers->clear();
  for (const platform::Account& account : platform::LocalAccounts()) {
    const QString name = QString::fromStdString(account.name);
    // The people of the machine: root is no one's everyday account.
    if (account.uid == 0 || !IsPlainAccountName(name)) continue;
    // MatchFixedString compares without regard to case, so names differing only in case are listed
    // once.
    if (ComboUsers->findText(name, Qt::MatchFixedString) < 0) ComboUsers->addItem(name);
  }
  ComboUsers->insertItem(0, kDefaultUser);
  const int stored = ComboUsers->findText(StoredUser, Qt::MatchFixedString);
  // An unknown stored user falls back to index 0, the default entry.
  ComboUsers->setCurrentIndex(stored > 0 ? stored : 0);
  acceptedUser_ = ComboUsers->currentText();
  UseDefaultBtn->setEnabled(ComboUsers->currentIndex() > 0);
}

std::optional<std::string> TFiltersPage::SettingsFile() const {
  const QString user = ComboUsers->currentText();
  // A substring test, so any text containing the default entry's name maps to nffcfg.cfg.
  if (user.contains(kDefaultUser)) return CfgDir.Get() + kDefaultFile;
  // nullopt stops a save. A load uses the default file instead.
  if (!IsPlainAccountName(user)) return std::nullopt;
  return CfgDir.Get() + user.toStdString() + ".cfg";
}

void TFiltersPage::LoadFilterSettings() {
  const std::string defaultFile = CfgDir.Get() + kDefaultFile;
  TStringList lines;
  try {
    // The default file is created first whenever it is missing, so the fallbacks below always name
    // a file that has just been checked or written.
    if (!platform::FileExists(defaultFile)) CreateDefaultFilterSettings();
    std::string file = SettingsFile().value_or(defaultFile);
    if (!platform::FileExists(file)) file = defaultFile;
    DecodeDataFile(file, lines);
  } catch (const EDataFileError& error) {
    // The page keeps what it showed.
    ShowError(error);
    return;
  }
  // Reset to 2 so that a file without a TEXTMATCHES line gives position 2 on the bar.
  TextMatches = 2;
  for (const std::string& line : lines) {
    if (line.starts_with(kTextMatchesPrefix)) {
      // A non-digit value also gives 2.
      TextMatches = DigitAfter(line, kTextMatchesPrefix).value_or(2);
    } else if (line.starts_with(kAllowGoodOnlyPrefix)) {
      CBAllowGoodOnly->setChecked(DigitAfter(line, kAllowGoodOnlyPrefix) == 1);
    } else {
      // Only a last line of its own turns the advertising category on.
      Categories[kAdvertising]->setChecked(false);
      // Fields are state;keyword;mask. Example: "1;QVMalUri;" followed by a mask checks the
      // malicious box, keeps the mask in masks_[1] and sets its clock.
      const std::string_view keyword = FieldOfLine(line, 1);
      std::string mask(FieldOfLine(line, 2));
      // A blank or missing mask is taken as always active.
      if (Blank(mask)) mask = kAlwaysActive;
      for (int i = 0; i < kCategoryCount; ++i) {
        // Lines whose keyword matches no category change nothing.
        if (!platform::EqualsFolded(kCategories[i].keyword, keyword)) continue;
        masks_[i] = mask;
        Categories[i]->setChecked(FieldOfLine(line, 0) == "1");
        SetClock(i, mask);
        break;
      }
    }
  }
}

bool TFiltersPage::SaveFilterSettings() {
  // The file is resolved before anything is written, so a bad typed name writes neither the hosts
  // text nor the settings.
  const std::optional<std::string> file = SettingsFile();
  if (!file) {
    MessageDlgCentered("\"" + ComboUsers->currentText() +
                           "\" is not a user's name: the settings were not saved.",
                       TMsgDlgType::mtError, mbOK);
    return KeepUnsaved();
  }
  // The hosts text depends on the adult category, entry 0. If it fails, the settings file is left
  // as it was.
  if (!host_.WriteHostsText(Categories[0]->isChecked())) return KeepUnsaved();
  TStringList lines;
  for (int i = 0; i < kCategoryCount; ++i) {
    // Example: "1;QVAdult;" followed by the mask. The state is written as '1' or '0' and the
    // keyword with its casing from kCategories.
    lines.push_back(std::string(Categories[i]->isChecked() ? "1;" : "0;") +
                    kCategories[i].keyword + ";" + masks_[i]);
  }
  lines.push_back(std::string(kTextMatchesPrefix) + std::to_string(TextMatches));
  lines.push_back(std::string(kAllowGoodOnlyPrefix) + (CBAllowGoodOnly->isChecked() ? "1" : "0"));
  try {
    EncodeDataList(*file, lines);
  } catch (const EDataFileError& error) {
    ShowError(error);
    return KeepUnsaved();
  }
  // Reloading shows what was actually written, and RLD is set only after a successful write.
  LoadFilterSettings();
  FiltersChanged = false;
  FiltersBtn->setEnabled(false);
  WriteSetting(shared::RLD, true);
  return true;
}

// The edit stays, to be applied again or asked about when the page or the window is left.
bool TFiltersPage::KeepUnsaved() {
  FiltersChanged = true;
  EnableSaveFilters();
  return false;
}

void TFiltersPage::EnableSaveFilters() {
  FiltersBtn->setEnabled(true);
  SetButtonColour(FiltersBtn, kApplyColour);
}

void TFiltersPage::SetStrictBarColors() {
  const int position = StrictBar->value();
  // Positions outside the bar's range leave the colour as it is.
  if (position < 0 || position > 3) return;
  QPalette palette = StrictPanel->palette();
  palette.setColor(QPalette::Window, kStrictColours[position]);
  StrictPanel->setPalette(palette);
}

// Held within the bar's ends: a stored value outside them gives the nearer end, and stays
// what is written back until the bar is moved.
void TFiltersPage::SetStrictness(int Position) {
  {
    // Blocked so that placing the bar from code does not run StrictBarChanged and mark an edit.
    const QSignalBlocker quiet(StrictBar);
    StrictBar->setValue(std::clamp(Position, 0, 3));
  }
  SetStrictBarColors();
}

void TFiltersPage::StrictBarChanged() {
  // Position 0 stores 4, and position 3 stores 1.
  TextMatches = 4 - StrictBar->value();
  SetStrictBarColors();
  EnableSaveFilters();
  FiltersChanged = true;
}

void TFiltersPage::ComboUsersChange() {
  const QString user = ComboUsers->currentText();
  // Empty text passes, so a name can be erased and retyped. Only non-empty, non-default text that
  // fails IsPlainAccountName is refused.
  if (!user.contains(kDefaultUser) && !user.isEmpty() && !IsPlainAccountName(user)) {
    // setEditText below and the modal box can raise the text change again while a warning is open.
    // The flag keeps that from opening a second box.
    if (refusing_) return;
    refusing_ = true;
    MessageDlgCentered("\"" + user +
                           "\" cannot be a user's name. A name holds only letters, digits, "
                           "\".\", \"-\" and \"_\", and begins with a letter or a digit.",
                       TMsgDlgType::mtWarning, mbOK);
    // Restores the last accepted text. Nothing is loaded for the refused one.
    ComboUsers->setEditText(acceptedUser_);
    refusing_ = false;
    return;
  }
  acceptedUser_ = user;
  UseDefaultBtn->setEnabled(ComboUsers->currentIndex() != 0);
  LoadFilterSettings();
  SetStrictness(4 - TextMatches);
}

bool TFiltersPage::ComboUsersDropDown() {
  // True lets the list open. With unsaved edits the list opens only if they are saved; a failed
  // save keeps it shut, and the edits stay.
  return !FiltersChanged || SaveFilterSettings();
}

void TFiltersPage::UseDefaultBtnClick() {
  if (MessageDlgCentered("This will clear any settings you have defined for this account and "
                         "the Default Filter Settings will be used instead.\r\n\r\nDo you want "
                         "to proceed?",
                         TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes) {
    return;
  }
  const QString user = ComboUsers->currentText();
  // Only a plain account name builds a path. The result of unlink is not checked, so a missing
  // file is simply left missing.
  if (IsPlainAccountName(user)) ::unlink((CfgDir.Get() + user.toStdString() + ".cfg").c_str());
  {
    // Blocked so that switching to the default entry does not run ComboUsersChange. The load
    // follows explicitly below.
    const QSignalBlocker quiet(ComboUsers);
    ComboUsers->setCurrentIndex(0);
    acceptedUser_ = ComboUsers->currentText();
  }
  UseDefaultBtn->setEnabled(false);
  LoadFilterSettings();
  FiltersBtn->setEnabled(false);
  FiltersChanged = false;
}

void TFiltersPage::FiltersBtnMouseUp() {
  // Disabled before saving. A failed save enables it again through KeepUnsaved.
  FiltersBtn->setEnabled(false);
  SaveFilterSettings();
}

void TFiltersPage::TimesClick(int Category) {
  TTimePicker& picker = host_.TimePicker();
  const std::string& mask = masks_[Category];
  // The picker is shared through the host and reused for each category. A blank mask opens as
  // always active.
  picker.TimeGrid->Data().SetAsString(Blank(mask) ? kAlwaysActive : mask);
  picker.exec();
  // The grid's text is stored back even when the picker reports no change.
  masks_[Category] = picker.TimeGrid->Data().GetAsString();
  if (!picker.Changed()) return;
  SetClock(Category, masks_[Category]);
  FiltersChanged = true;
  EnableSaveFilters();
  // Setting times for a category turns that category on.
  Categories[Category]->setChecked(true);
}

void TFiltersPage::SpeedButton6MouseUp(Qt::KeyboardModifiers Shift) {
  // A plain release opens the help page. Ctrl shows who is logged in.
  if (!(Shift & Qt::ControlModifier)) {
    host_.ShowInformation("userfilters.html");
    return;
  }
  const platform::SystemResult<std::string> user = platform::InteractiveUser();
  QString text = "Current user: ";
  if (user.ok()) {
    const std::string& written = user.value;
    const std::string name = written.substr(written.find('\\') + 1);
    text += QString::fromStdString(written);
    if (platform::IsAdministrator(name)) text += " (Administrator)";
  } else {
    text += "Default";
  }
  text += "\r\n\r\nPrimary domain server name is: n/a\r\n\r\nPrimary domain name is: n/a";
  MessageDlgCentered(text, TMsgDlgType::mtInformation, mbOK);
}

bool TFiltersPage::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == Label25 || watched == Label26) {
    auto* label = static_cast<QLabel*>(watched);
    // The labels turn red while hovered and return to their own colours on leave.
    if (type == QEvent::Enter) SetColour(label, kHoverColour);
    if (type == QEvent::Leave) {
      SetColour(label, label == Label25 ? kLessStrictColour : kMoreStrictColour);
    }
  }
  // Only mouse releases start an action. Other events go straight to the base filter.
  if (type != QEvent::MouseButtonRelease) return QWidget::eventFilter(watched, event);
  const Qt::KeyboardModifiers keys = static_cast<QMouseEvent*>(event)->modifiers();
  // The modal box opens after the release.
  std::function<void()> handler;
  if (watched == SpeedButton6) handler = [this, keys] { SpeedButton6MouseUp(keys); };
  // A release on the bar or a click on a label is an edit even where the bar cannot move.
  if (watched == StrictBar) handler = [this] { StrictBarChanged(); };
  if (watched == Label25 || watched == Label26) {
    // Label25 steps toward less strict and Label26 toward more strict. SetStrictness clamps at the
    // ends, and StrictBarChanged runs explicitly because SetStrictness blocks the bar's signal.
    const int step = watched == Label25 ? -1 : 1;
    handler = [this, step] {
      SetStrictness(StrictBar->value() + step);
      StrictBarChanged();
    };
  }
  // Deferred with a zero-length timer so the handler runs after the release has been delivered.
  // The event itself is not consumed.
  if (handler) QTimer::singleShot(0, this, handler);
  return QWidget::eventFilter(watched, event);
}

}  // namespace morvane
