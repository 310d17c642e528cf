/*
 * Builds two list editors side by side, the whitelist on the left and the blacklist on the right,
 * each with its explanation and its own apply button. LoadLists decodes both files from the user
 * folder, drops blank lines and disables both buttons. Any later edit enables the matching button,
 * which is what HasUnappliedLists reports. An apply cleans every line with that list's function
 * and shows the cleaned text. It then writes the file, or removes it when too little text remains,
 * and sets the shared reload flag.
 */
#include "controlpanel/pages/UserDefinedPage.h"

#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "controlpanel/pages/PageHost.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "controlpanel/widgets/PageWidgets.h"
#include "foundation/CompressStuff.h"
#include "foundation/DataList.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/SharedSettings.h"
#include "platform/Clock.h"

namespace morvane {
namespace {

constexpr const char* kWhitelistFile = "QVAllow.dat";
constexpr const char* kBlacklistFile = "QVBlock.dat";
// A list whose text is shorter holds no site name and is not written.
constexpr int kShortestList = 7;

// Every %1 takes the verb, so one text serves both lists.
QString Explanation(const char* verb) {
  return QString(
             "Enter the names of web sites that should be always %1 in the box on the left. "
             "Please enter each web site on a new line.\n\n"
             "For example:\n\n"
             "www.example.com\n%1: www.example.com only.\n\n"
             "example.com\n%1: every web address that ends with example.com, such as "
             "www.example.com and mail.example.com.")
      .arg(verb);
}

// Wrapping is off, so each site name stays on a single line.
QPlainTextEdit* Editor(QWidget* parent, const char* name, int left) {
  auto* editor = new QPlainTextEdit(parent);
  editor->setObjectName(name);
  editor->setGeometry(left, 28, 200, 420);
  editor->setLineWrapMode(QPlainTextEdit::NoWrap);
  editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return editor;
}

QLabel* Help(QWidget* parent, const char* verb, int left) {
  auto* help = new QLabel(Explanation(verb), parent);
  help->setWordWrap(true);
  help->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  help->setGeometry(left, 28, 118, 420);
  return help;
}

// Blanks and control characters at either end.
QString TrimControls(const QString& text) {
  // Any character at or below a space counts, so "\t a.com \r" becomes "a.com".
  qsizetype first = 0, last = text.size();
  while (first < last && text[first].unicode() <= ' ') ++first;
  while (last > first && text[last - 1].unicode() <= ' ') --last;
  return text.mid(first, last - first);
}

QString RemoveLeadingWww(QString line) {
  if (line.startsWith("www.", Qt::CaseInsensitive)) line.remove(0, 4);
  return line;
}

}  // namespace

// A line beginning with "{" or "[" or "U " would be a blocking rule in the whitelist's file, and
// a pattern typed there is meant to allow: the whitelist loses the brackets and takes "R ".
QString CleanWhitelistLine(QString Line) {
  const qsizetype scheme = Line.indexOf("http://", 0, Qt::CaseInsensitive);
  if (scheme >= 0) Line.remove(scheme, 7);
  Line = RemoveLeadingWww(Line);
  for (const char* bracket : {"{", "}", "[", "]"}) Line.remove(bracket);
  Line.replace("U ", "R ");
  return Line;
}

QString CleanBlacklistLine(QString Line) {
  Line.remove("http://", Qt::CaseSensitive);
  return RemoveLeadingWww(Line);
}

TUserDefinedPage::TUserDefinedPage(TPageHost& Host) : host_(Host) {
  setObjectName("AllowedPage");
  MakeHeading(this, "User Defined Whitelist", 8, 6, 320);
  MakeHeading(this, "User Defined Blacklist", 340, 6, 320);
  GoodSites = Editor(this, "GoodSites", 8);
  Help(this, "allowed", 214);
  BadSites = Editor(this, "BadSites", 340);
  Help(this, "blocked", 546);
  SaveGoodFilter = MakeApplyButton(this, "SaveGoodFilter", QRect(8, 456, 100, 30));
  SaveBadFilter = MakeApplyButton(this, "SaveBadFilter", QRect(340, 456, 100, 30));
  SpeedButton4 = MakeButton(this, "SpeedButton4", "?", QRect(632, 456, 28, 28));
  SpeedButton4->setToolTip("Content Filter Help");

  // textChanged also fires for setPlainText, which is why LoadLists and SaveList disable the
  // button after setting text.
  auto enableOnChange = [this](QPlainTextEdit* editor, QPushButton* apply) {
    connect(editor, &QPlainTextEdit::textChanged, this, [apply] {
      apply->setEnabled(true);
      SetButtonColour(apply, kApplyColour);
    });
  };
  enableOnChange(GoodSites, SaveGoodFilter);
  enableOnChange(BadSites, SaveBadFilter);
  connect(SaveGoodFilter, &QPushButton::clicked, this, [this] { SaveGoodFilterClick(); });
  connect(SaveBadFilter, &QPushButton::clicked, this, [this] { SaveBadFilterClick(); });
  connect(SpeedButton4, &QPushButton::clicked, this,
          [this] { host_.ShowInformation("customfilters.html"); });
}

void TUserDefinedPage::LoadLists() {
  auto load = [](QPlainTextEdit* editor, const char* file) {
    TStringList lines;
    DecodeDataList(UserDir.Get() + file, lines);
    QStringList kept;
    for (const std::string& line : lines) {
      const QString text = QString::fromStdString(line);
      // A line counts as blank after trimming, but the lines kept show their own spacing.
      if (!TrimControls(text).isEmpty()) kept << text;
    }
    editor->setPlainText(kept.join('\n'));
  };
  load(GoodSites, kWhitelistFile);
  load(BadSites, kBlacklistFile);
  SaveGoodFilter->setEnabled(false);
  SaveBadFilter->setEnabled(false);
}

bool TUserDefinedPage::HasUnappliedLists() const {
  return SaveGoodFilter->isEnabled() || SaveBadFilter->isEnabled();
}

void TUserDefinedPage::SaveGoodFilterClick() {
  SaveList(GoodSites, SaveGoodFilter, kWhitelistFile, CleanWhitelistLine);
}

void TUserDefinedPage::SaveBadFilterClick() {
  SaveList(BadSites, SaveBadFilter, kBlacklistFile, CleanBlacklistLine);
}

void TUserDefinedPage::SaveList(QPlainTextEdit* Editor, QPushButton* Apply, const char* FileName,
                                QString (*Clean)(QString)) {
  // Every path that follows hides the notice again, the error path included.
  host_.ShowPleaseWait();
  QStringList lines = Editor->toPlainText().split('\n');
  for (QString& line : lines) line = Clean(line);
  // Showing the cleaned text re-enables Apply through textChanged, so it is disabled again only at
  // the end.
  Editor->setPlainText(lines.join('\n'));
  const std::string file = UserDir.Get() + FileName;
  // For example, "a.com" alone trims to 5 characters, below 7, so the file is removed rather than
  // written.
  if (TrimControls(lines.join("\r\n") + "\r\n").size() < kShortestList) {
    ::unlink(file.c_str());
  } else {
    TStringList stored;
    for (const QString& line : lines) stored.push_back(line.toStdString());
    try {
      EncodeDataList(file, stored);
    } catch (const EDataFileError& error) {
      host_.HidePleaseWait();
      WriteDebugLog(error.what());
      MessageDlgCentered(QString::fromStdString(error.what()), TMsgDlgType::mtError, mbOK);
      return;
    }
  }
  // The reload flag is set after either a write or a removal, so the service rereads the list.
  WriteSetting(shared::RLD, true);
  Apply->setEnabled(false);
  host_.HidePleaseWait();
}

}  // namespace morvane
