/*
 * Lists the countries of kCountryRows as checkable items and maps them to and from the CountryList
 * setting, a ';'-separated list of two-letter codes that may begin with kOnlyTheseAllowed.
 * LoadCountries fills the list once, in table order, then checks the stored codes and sets the two
 * mode boxes. Checking items enables Apply, and Apply writes the list back with SaveCountries. Row
 * i of the list widget and row i of kCountryRows always stand for the same country, because items
 * are only ever added by LoadCountries in table order. SaveCountries reads codes by that shared
 * index, so LoadCountries must have run before a save or Check All does anything.
 */
#include "controlpanel/pages/CountriesPage.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>

#include "controlpanel/widgets/PageWidgets.h"
#include "foundation/SharedSettings.h"

namespace morvane {

// Each row is a two-character code, a comma and the quoted name. SaveCountries takes the first two
// characters of a row as its code, and LoadCountries finds a row by searching for "code,". The
// order of the rows is the order of the list items.
const std::array<std::string_view, 252> kCountryRows = {
    "AD,\"Andorra\"",
    "AE,\"United Arab Emirates\"",
    "AF,\"Afghanistan\"",
    "AG,\"Antigua and Barbuda\"",
    "AI,\"Anguilla\"",
    "AL,\"Albania\"",
    "AM,\"Armenia\"",
    "AN,\"Netherlands Antilles\"",
    "AO,\"Angola\"",
    "AP,\"Asia/Pacific Region\"",
    "AQ,\"Antarctica\"",
    "AR,\"Argentina\"",
    "AS,\"American Samoa\"",
    "AT,\"Austria\"",
    "AU,\"Australia\"",
    "AW,\"Aruba\"",
    "AX,\"Aland Islands\"",
    "AZ,\"Azerbaijan\"",
    "BA,\"Bosnia and Herzegovina\"",
    "BB,\"Barbados\"",
    "BD,\"Bangladesh\"",
    "BE,\"Belgium\"",
    "BF,\"Burkina Faso\"",
    "BG,\"Bulgaria\"",
    "BH,\"Bahrain\"",
    "BI,\"Burundi\"",
    "BJ,\"Benin\"",
    "BL,\"Saint Bartelemey\"",
    "BM,\"Bermuda\"",
    "BN,\"Brunei Darussalam\"",
    "BO,\"Bolivia\"",
    "BR,\"Brazil\"",
    "BS,\"Bahamas\"",
    "BT,\"Bhutan\"",
    "BV,\"Bouvet Island\"",
    "BW,\"Botswana\"",
    "BY,\"Belarus\"",
    "BZ,\"Belize\"",
    "CA,\"Canada\"",
    "CC,\"Cocos (Keeling) Islands\"",
    "CD,\"Congo\"",
    "CF,\"Central African Republic\"",
    "CG,\"Congo\"",
    "CH,\"Switzerland\"",
    "CI,\"Cote D'Ivoire\"",
    "CK,\"Cook Islands\"",
    "CL,\"Chile\"",
    "CM,\"Cameroon\"",
    "CN,\"China\"",
    "CO,\"Colombia\"",
    "CR,\"Costa Rica\"",
    "CU,\"Cuba\"",
    "CV,\"Cape Verde\"",
    "CX,\"Christmas Island\"",
    "CY,\"Cyprus\"",
    "CZ,\"Czech Republic\"",
    "DE,\"Germany\"",
    "DJ,\"Djibouti\"",
    "DK,\"Denmark\"",
    "DM,\"Dominica\"",
    "DO,\"Dominican Republic\"",
    "DZ,\"Algeria\"",
    "EC,\"Ecuador\"",
    "EE,\"Estonia\"",
    "EG,\"Egypt\"",
    "EH,\"Western Sahara\"",
    "ER,\"Eritrea\"",
    "ES,\"Spain\"",
    "ET,\"Ethiopia\"",
    "EU,\"Europe\"",
    "FI,\"Finland\"",
    "FJ,\"Fiji\"",
    "FK,\"Falkland Islands (Malvinas)\"",
    "FM,\"Micronesia\"",
    "FO,\"Faroe Islands\"",
    "FR,\"France\"",
    "FX,\"France, Metropolitan\"",
    "GA,\"Gabon\"",
    "GB,\"United Kingdom\"",
    "GD,\"Grenada\"",
    "GE,\"Georgia\"",
    "GF,\"French Guiana\"",
    "GG,\"Guernsey\"",
    "GH,\"Ghana\"",
    "GI,\"Gibraltar\"",
    "GL,\"Greenland\"",
    "GM,\"Gambia\"",
    "GN,\"Guinea\"",
    "GP,\"Guadeloupe\"",
    "GQ,\"Equatorial Guinea\"",
    "GR,\"Greece\"",
    "GS,\"South Georgia and the South Sandwich Islands\"",
    "GT,\"Guatemala\"",
    "GU,\"Guam\"",
    "GW,\"Guinea-Bissau\"",
    "GY,\"Guyana\"",
    "HK,\"Hong Kong\"",
    "HM,\"Heard Island and McDonald Islands\"",
    "HN,\"Honduras\"",
    "HR,\"Croatia\"",
    "HT,\"Haiti\"",
    "HU,\"Hungary\"",
    "ID,\"Indonesia\"",
    "IE,\"Ireland\"",
    "IL,\"Israel\"",
    "IM,\"Isle of Man\"",
    "IN,\"India\"",
    "IO,\"British Indian Ocean Territory\"",
    "IQ,\"Iraq\"",
    "IR,\"Iran\"",
    "IS,\"Iceland\"",
    "IT,\"Italy\"",
    "JE,\"Jersey\"",
    "JM,\"Jamaica\"",
    "JO,\"Jordan\"",
    "JP,\"Japan\"",
    "KE,\"Kenya\"",
    "KG,\"Kyrgyzstan\"",
    "KH,\"Cambodia\"",
    "KI,\"Kiribati\"",
    "KM,\"Comoros\"",
    "KN,\"Saint Kitts and Nevis\"",
    "KP,\"North Korea\"",
    "KR,\"South Korea\"",
    "KW,\"Kuwait\"",
    "KY,\"Cayman Islands\"",
    "KZ,\"Kazakstan\"",
    "LA,\"Lao People's Democratic Republic\"",
    "LB,\"Lebanon\"",
    "LC,\"Saint Lucia\"",
    "LI,\"Liechtenstein\"",
    "LK,\"Sri Lanka\"",
    "LR,\"Liberia\"",
    "LS,\"Lesotho\"",
    "LT,\"Lithuania\"",
    "LU,\"Luxembourg\"",
    "LV,\"Latvia\"",
    "LY,\"Libya\"",
    "MA,\"Morocco\"",
    "MC,\"Monaco\"",
    "MD,\"Moldova\"",
    "ME,\"Montenegro\"",
    "MF,\"Saint Martin\"",
    "MG,\"Madagascar\"",
    "MH,\"Marshall Islands\"",
    "MK,\"Macedonia\"",
    "ML,\"Mali\"",
    "MM,\"Myanmar\"",
    "MN,\"Mongolia\"",
    "MO,\"Macau\"",
    "MP,\"Northern Mariana Islands\"",
    "MQ,\"Martinique\"",
    "MR,\"Mauritania\"",
    "MS,\"Montserrat\"",
    "MT,\"Malta\"",
    "MU,\"Mauritius\"",
    "MV,\"Maldives\"",
    "MW,\"Malawi\"",
    "MX,\"Mexico\"",
    "MY,\"Malaysia\"",
    "MZ,\"Mozambique\"",
    "NA,\"Namibia\"",
    "NC,\"New Caledonia\"",
    "NE,\"Niger\"",
    "NF,\"Norfolk Island\"",
    "NG,\"Nigeria\"",
    "NI,\"Nicaragua\"",
    "NL,\"Netherlands\"",
    "NO,\"Norway\"",
    "NP,\"Nepal\"",
    "NR,\"Nauru\"",
    "NU,\"Niue\"",
    "NZ,\"New Zealand\"",
    "OM,\"Oman\"",
    "PA,\"Panama\"",
    "PE,\"Peru\"",
    "PF,\"French Polynesia\"",
    "PG,\"Papua New Guinea\"",
    "PH,\"Philippines\"",
    "PK,\"Pakistan\"",
    "PL,\"Poland\"",
    "PM,\"Saint Pierre and Miquelon\"",
    "PN,\"Pitcairn\"",
    "PR,\"Puerto Rico\"",
    "PS,\"Palestinian Territory, Occupied\"",
    "PT,\"Portugal\"",
    "PW,\"Palau\"",
    "PY,\"Paraguay\"",
    "QA,\"Qatar\"",
    "RE,\"Reunion\"",
    "RO,\"Romania\"",
    "RS,\"Serbia\"",
    "RU,\"Russia\"",
    "RW,\"Rwanda\"",
    "SA,\"Saudi Arabia\"",
    "SB,\"Solomon Islands\"",
    "SC,\"Seychelles\"",
    "SD,\"Sudan\"",
    "SE,\"Sweden\"",
    "SG,\"Singapore\"",
    "SH,\"Saint Helena\"",
    "SI,\"Slovenia\"",
    "SJ,\"Svalbard and Jan Mayen\"",
    "SK,\"Slovakia\"",
    "SL,\"Sierra Leone\"",
    "SM,\"San Marino\"",
    "SN,\"Senegal\"",
    "SO,\"Somalia\"",
    "SR,\"Suriname\"",
    "ST,\"Sao Tome and Principe\"",
    "SV,\"El Salvador\"",
    "SY,\"Syria\"",
    "SZ,\"Swaziland\"",
    "TC,\"Turks and Caicos Islands\"",
    "TD,\"Chad\"",
    "TF,\"French Southern Territories\"",
    "TG,\"Togo\"",
    "TH,\"Thailand\"",
    "TJ,\"Tajikistan\"",
    "TK,\"Tokelau\"",
    "TL,\"Timor-Leste\"",
    "TM,\"Turkmenistan\"",
    "TN,\"Tunisia\"",
    "TO,\"Tonga\"",
    "TR,\"Turkey\"",
    "TT,\"Trinidad and Tobago\"",
    "TV,\"Tuvalu\"",
    "TW,\"Taiwan, Province of China\"",
    "TZ,\"Tanzania\"",
    "UA,\"Ukraine\"",
    "UG,\"Uganda\"",
    "UM,\"United States Minor Outlying Islands\"",
    "US,\"United States\"",
    "UY,\"Uruguay\"",
    "UZ,\"Uzbekistan\"",
    "VA,\"Holy See (Vatican City State)\"",
    "VC,\"Saint Vincent and the Grenadines\"",
    "VE,\"Venezuela\"",
    "VG,\"Virgin Islands (UK)\"",
    "VI,\"Virgin Islands (US)\"",
    "VN,\"Vietnam\"",
    "VU,\"Vanuatu\"",
    "WF,\"Wallis and Futuna\"",
    "WS,\"Samoa\"",
    "YE,\"Yemen\"",
    "YT,\"Mayotte\"",
    "ZA,\"South Africa\"",
    "ZM,\"Zambia\"",
    "ZW,\"Zimbabwe\"",
    "A1,\"Anonymous Proxy\"",
    "A2,\"Satellite Provider\"",
    "O1,\"Other Country\"",};

namespace {

// A leading marker on the stored list. When it is present BlockCountries is checked; when it is
// absent AllowCountries is. SaveCountries writes it before the codes only when AllowCountries is
// unchecked.
constexpr std::string_view kOnlyTheseAllowed = "!=";

// Example: "AD,\"Andorra\"" has 12 characters, so substr(4, 7) gives "Andorra". It relies on every
// row having a two-character code.
QString RowName(std::string_view row) {
  // From the fifth character to the closing quote: the name without code, comma and quotes.
  return QString::fromLatin1(row.substr(4, row.size() - 5));
}

}  // namespace

TCountriesPage::TCountriesPage() {
  setObjectName("CCPage");
  MakeHeading(this, "Allowable Country Selection", 8, 6, 400);
  CountryListBox = new QListWidget(this);
  CountryListBox->setObjectName("CountryListBox");
  CountryListBox->setGeometry(8, 28, 652, 390);
  // Items run down a column and wrap into the next, so the view scrolls sideways rather than down.
  CountryListBox->setFlow(QListView::TopToBottom);
  CountryListBox->setWrapping(true);
  CountryListBox->setResizeMode(QListView::Adjust);
  // Two whole columns in view; the rest scrolls in sideways a column at a time.
  const int columnWidth = (CountryListBox->width() - 2 * CountryListBox->frameWidth()) / 2;
  CountryListBox->setGridSize(QSize(columnWidth, 18));
  // With a fixed grid size and uniform items, all 252 rows take one cell size and line up in
  // columns.
  CountryListBox->setUniformItemSizes(true);
  AllowCountries = new QCheckBox("ALLOW all countries EXCEPT those checked", this);
  AllowCountries->setObjectName("AllowCountries");
  AllowCountries->setGeometry(8, 426, 320, 20);
  BlockCountries = new QCheckBox("BLOCK all countries EXCEPT those checked", this);
  BlockCountries->setObjectName("BlockCountries");
  BlockCountries->setGeometry(8, 448, 320, 20);
  AdvToolButton6 = MakeButton(this, "AdvToolButton6", "Check All", QRect(340, 430, 100, 30));
  AdvToolButton3 = MakeButton(this, "AdvToolButton3", "Uncheck All", QRect(448, 430, 100, 30));
  btnCCApply = MakeApplyButton(this, "btnCCApply", QRect(560, 470, 100, 30));

  // itemChanged fires on each check toggled by hand. Loading and Check All block it, so only the
  // administrator's own clicks, or Check All's single call, enable Apply.
  connect(CountryListBox, &QListWidget::itemChanged, this, [this] { EnableCCApply(); });
  connect(AdvToolButton6, &QPushButton::clicked, this, [this] { CheckAll(true); });
  connect(AdvToolButton3, &QPushButton::clicked, this, [this] { CheckAll(false); });
  // Saves before disabling the button. A save here cannot fail visibly, so Apply is always
  // disabled afterwards.
  connect(btnCCApply, &QPushButton::clicked, this, [this] {
    SaveCountries();
    DisableCCApply();
  });
}

void TCountriesPage::LoadCountries() {
  // Blocks itemChanged while items are created and checked, so loading does not enable Apply.
  const QSignalBlocker quiet(CountryListBox);
  std::string stored = ReadSetting(shared::CountryList);
  // The stored text is upper-cased so that lower-case codes such as "us" match the upper-case
  // rows.
  for (char& c : stored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string_view codes = stored;
  const bool onlyTheseAllowed = codes.starts_with(kOnlyTheseAllowed);
  // Example: "!=us; gb" becomes "!=US; GB". The prefix is removed, BlockCountries is checked, and
  // the pieces " GB" and "US" are trimmed to "US" and "GB".
  if (onlyTheseAllowed) codes.remove_prefix(kOnlyTheseAllowed.size());
  BlockCountries->setChecked(onlyTheseAllowed);
  AllowCountries->setChecked(!onlyTheseAllowed);
  // The items are built only on the first load. Later loads reuse them, with their current checks.
  if (CountryListBox->count() == 0) {
    for (std::string_view row : kCountryRows) {
      auto* item = new QListWidgetItem(RowName(row), CountryListBox);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
  }
  while (!codes.empty()) {
    const size_t cut = codes.find(';');
    std::string_view piece = codes.substr(0, cut);
    // The last piece has no ';' after it. codes becomes empty and the loop ends after that piece.
    codes = cut == std::string_view::npos ? std::string_view() : codes.substr(cut + 1);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    // A code finds its own row; a piece that is in no row is skipped.
    const std::string key = std::string(piece) + ",";
    for (size_t row = 0; row < kCountryRows.size(); ++row) {
      if (kCountryRows[row].find(key) == std::string_view::npos) continue;
      // The row index found in the table is also the item index, because the items were created in
      // table order.
      CountryListBox->item(static_cast<int>(row))->setCheckState(Qt::Checked);
      break;
    }
  }
}

void TCountriesPage::SaveCountries() {
  std::string codes;
  // Codes are collected in list order, which is table order. Example: checking Canada and Germany
  // gives "CA;DE".
  for (int row = 0; row < CountryListBox->count(); ++row) {
    if (CountryListBox->item(row)->checkState() != Qt::Checked) continue;
    if (!codes.empty()) codes += ';';
    codes += kCountryRows[row].substr(0, 2);
  }
  // With nothing checked, the setting is written empty, without the marker, so the next load shows
  // AllowCountries checked. An empty list widget takes this path too.
  if (codes.size() <= 1) {
    WriteSetting(shared::CountryList, "");
  } else {
    // Example: "CA;DE" is stored as is under ALLOW, and as "!=CA;DE" under BLOCK.
    WriteSetting(shared::CountryList,
                 AllowCountries->isChecked() ? codes : std::string(kOnlyTheseAllowed) + codes);
  }
}

// Signals are blocked while the items change, so itemChanged does not fire once per row. The
// repaint and EnableCCApply are then done once by hand.
void TCountriesPage::CheckAll(bool Checked) {
  {
    const QSignalBlocker quiet(CountryListBox);
    for (int row = 0; row < CountryListBox->count(); ++row) {
      CountryListBox->item(row)->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
    }
  }
  CountryListBox->viewport()->update();
  EnableCCApply();
}

// Turns Apply on and gives it the apply colour. Disabling does not change the colour back.
void TCountriesPage::EnableCCApply() {
  btnCCApply->setEnabled(true);
  SetButtonColour(btnCCApply, kApplyColour);
}

void TCountriesPage::DisableCCApply() {
  btnCCApply->setEnabled(false);
}

}  // namespace morvane
