/*
 * Looks up the country of an IPv4 address in a tree of six-byte records read whole from a file.
 * ReadTree loads the file, capped at the largest size a link can reach, and OpenDatabase publishes
 * it through a guarded shared pointer, so a lookup already running keeps the tree it took.
 * SeekCountry walks from record 0 and tests the address bits from the top. It follows the first
 * three-byte link for a 0 bit and the second for a 1 bit, until a link at or above kCountryBegin
 * names a row of kCountries. ParseAddress turns dotted text into the 32-bit number the walk tests,
 * and HasSearchTree checks only the root record before a file is used.
 */
#include "foundation/GeoIP.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "foundation/zyString.h"
#include "platform/FileDescriptor.h"

namespace morvane {
namespace {

// One row of the country table, chosen by a leaf's index; the views point at string literals, so
// they stay valid for the whole program.
struct Country {
  std::string_view code;
  std::string_view name;
};

// The row order gives the leaf indices their meaning (index = link - kCountryBegin), so inserting,
// removing or reordering a row changes the country every lookup reports. Row 0 is the answer every
// failed lookup returns, and a row added beyond kCountryCount fails to compile.
constexpr std::array<Country, TGeoIP::kCountryCount> kCountries = {{
    {"??", ""},
    {"AP", "Asia/Pacific Region"},
    {"EU", "Europe"},
    {"AD", "Andorra"},
    {"AE", "United Arab Emirates"},
    {"AF", "Afghanistan"},
    {"AG", "Antigua and Barbuda"},
    {"AI", "Anguilla"},
    {"AL", "Albania"},
    {"AM", "Armenia"},
    {"AN", "Netherlands Antilles"},
    {"AO", "Angola"},
    {"AQ", "Antarctica"},
    {"AR", "Argentina"},
    {"AS", "American Samoa"},
    {"AT", "Austria"},
    {"AU", "Australia"},
    {"AW", "Aruba"},
    {"AZ", "Azerbaijan"},
    {"BA", "Bosnia and Herzegovina"},
    {"BB", "Barbados"},
    {"BD", "Bangladesh"},
    {"BE", "Belgium"},
    {"BF", "Burkina Faso"},
    {"BG", "Bulgaria"},
    {"BH", "Bahrain"},
    {"BI", "Burundi"},
    {"BJ", "Benin"},
    {"BM", "Bermuda"},
    {"BN", "Brunei Darussalam"},
    {"BO", "Bolivia"},
    {"BR", "Brazil"},
    {"BS", "Bahamas"},
    {"BT", "Bhutan"},
    {"BV", "Bouvet Island"},
    {"BW", "Botswana"},
    {"BY", "Belarus"},
    {"BZ", "Belize"},
    {"CA", "Canada"},
    {"CC", "Cocos (Keeling) Islands"},
    {"CD", "Congo"},
    {"CF", "Central African Republic"},
    {"CG", "Congo"},
    {"CH", "Switzerland"},
    {"CI", "Cote D'Ivoire"},
    {"CK", "Cook Islands"},
    {"CL", "Chile"},
    {"CM", "Cameroon"},
    {"CN", "China"},
    {"CO", "Colombia"},
    {"CR", "Costa Rica"},
    {"CU", "Cuba"},
    {"CV", "Cape Verde"},
    {"CX", "Christmas Island"},
    {"CY", "Cyprus"},
    {"CZ", "Czech Republic"},
    {"DE", "Germany"},
    {"DJ", "Djibouti"},
    {"DK", "Denmark"},
    {"DM", "Dominica"},
    {"DO", "Dominican Republic"},
    {"DZ", "Algeria"},
    {"EC", "Ecuador"},
    {"EE", "Estonia"},
    {"EG", "Egypt"},
    {"EH", "Western Sahara"},
    {"ER", "Eritrea"},
    {"ES", "Spain"},
    {"ET", "Ethiopia"},
    {"FI", "Finland"},
    {"FJ", "Fiji"},
    {"FK", "Falkland Islands (Malvinas)"},
    {"FM", "Micronesia"},
    {"FO", "Faroe Islands"},
    {"FR", "France"},
    {"FX", "France, Metropolitan"},
    {"GA", "Gabon"},
    {"GB", "United Kingdom"},
    {"GD", "Grenada"},
    {"GE", "Georgia"},
    {"GF", "French Guiana"},
    {"GH", "Ghana"},
    {"GI", "Gibraltar"},
    {"GL", "Greenland"},
    {"GM", "Gambia"},
    {"GN", "Guinea"},
    {"GP", "Guadeloupe"},
    {"GQ", "Equatorial Guinea"},
    {"GR", "Greece"},
    {"GS", "South Georgia and the South Sandwich Islands"},
    {"GT", "Guatemala"},
    {"GU", "Guam"},
    {"GW", "Guinea-Bissau"},
    {"GY", "Guyana"},
    {"HK", "Hong Kong"},
    {"HM", "Heard Island and McDonald Islands"},
    {"HN", "Honduras"},
    {"HR", "Croatia"},
    {"HT", "Haiti"},
    {"HU", "Hungary"},
    {"ID", "Indonesia"},
    {"IE", "Ireland"},
    {"IL", "Israel"},
    {"IN", "India"},
    {"IO", "British Indian Ocean Territory"},
    {"IQ", "Iraq"},
    {"IR", "Iran"},
    {"IS", "Iceland"},
    {"IT", "Italy"},
    {"JM", "Jamaica"},
    {"JO", "Jordan"},
    {"JP", "Japan"},
    {"KE", "Kenya"},
    {"KG", "Kyrgyzstan"},
    {"KH", "Cambodia"},
    {"KI", "Kiribati"},
    {"KM", "Comoros"},
    {"KN", "Saint Kitts and Nevis"},
    {"KP", "North Korea"},
    {"KR", "South Korea"},
    {"KW", "Kuwait"},
    {"KY", "Cayman Islands"},
    {"KZ", "Kazakstan"},
    {"LA", "Lao People's Democratic Republic"},
    {"LB", "Lebanon"},
    {"LC", "Saint Lucia"},
    {"LI", "Liechtenstein"},
    {"LK", "Sri Lanka"},
    {"LR", "Liberia"},
    {"LS", "Lesotho"},
    {"LT", "Lithuania"},
    {"LU", "Luxembourg"},
    {"LV", "Latvia"},
    {"LY", "Libya"},
    {"MA", "Morocco"},
    {"MC", "Monaco"},
    {"MD", "Moldova"},
    {"MG", "Madagascar"},
    {"MH", "Marshall Islands"},
    {"MK", "Macedonia"},
    {"ML", "Mali"},
    {"MM", "Myanmar"},
    {"MN", "Mongolia"},
    {"MO", "Macau"},
    {"MP", "Northern Mariana Islands"},
    {"MQ", "Martinique"},
    {"MR", "Mauritania"},
    {"MS", "Montserrat"},
    {"MT", "Malta"},
    {"MU", "Mauritius"},
    {"MV", "Maldives"},
    {"MW", "Malawi"},
    {"MX", "Mexico"},
    {"MY", "Malaysia"},
    {"MZ", "Mozambique"},
    {"NA", "Namibia"},
    {"NC", "New Caledonia"},
    {"NE", "Niger"},
    {"NF", "Norfolk Island"},
    {"NG", "Nigeria"},
    {"NI", "Nicaragua"},
    {"NL", "Netherlands"},
    {"NO", "Norway"},
    {"NP", "Nepal"},
    {"NR", "Nauru"},
    {"NU", "Niue"},
    {"NZ", "New Zealand"},
    {"OM", "Oman"},
    {"PA", "Panama"},
    {"PE", "Peru"},
    {"PF", "French Polynesia"},
    {"PG", "Papua New Guinea"},
    {"PH", "Philippines"},
    {"PK", "Pakistan"},
    {"PL", "Poland"},
    {"PM", "Saint Pierre and Miquelon"},
    {"PN", "Pitcairn"},
    {"PR", "Puerto Rico"},
    {"PS", "Palestinian Territory, Occupied"},
    {"PT", "Portugal"},
    {"PW", "Palau"},
    {"PY", "Paraguay"},
    {"QA", "Qatar"},
    {"RE", "Reunion"},
    {"RO", "Romania"},
    {"RU", "Russia"},
    {"RW", "Rwanda"},
    {"SA", "Saudi Arabia"},
    {"SB", "Solomon Islands"},
    {"SC", "Seychelles"},
    {"SD", "Sudan"},
    {"SE", "Sweden"},
    {"SG", "Singapore"},
    {"SH", "Saint Helena"},
    {"SI", "Slovenia"},
    {"SJ", "Svalbard and Jan Mayen"},
    {"SK", "Slovakia"},
    {"SL", "Sierra Leone"},
    {"SM", "San Marino"},
    {"SN", "Senegal"},
    {"SO", "Somalia"},
    {"SR", "Suriname"},
    {"ST", "Sao Tome and Principe"},
    {"SV", "El Salvador"},
    {"SY", "Syria"},
    {"SZ", "Swaziland"},
    {"TC", "Turks and Caicos Islands"},
    {"TD", "Chad"},
    {"TF", "French Southern Territories"},
    {"TG", "Togo"},
    {"TH", "Thailand"},
    {"TJ", "Tajikistan"},
    {"TK", "Tokelau"},
    {"TM", "Turkmenistan"},
    {"TN", "Tunisia"},
    {"TO", "Tonga"},
    {"TP", "East Timor"},
    {"TR", "Turkey"},
    {"TT", "Trinidad and Tobago"},
    {"TV", "Tuvalu"},
    {"TW", "Taiwan, Province of China"},
    {"TZ", "Tanzania"},
    {"UA", "Ukraine"},
    {"UG", "Uganda"},
    {"UM", "United States Minor Outlying Islands"},
    {"US", "United States"},
    {"UY", "Uruguay"},
    {"UZ", "Uzbekistan"},
    {"VA", "Holy See (Vatican City State)"},
    {"VC", "Saint Vincent and the Grenadines"},
    {"VE", "Venezuela"},
    {"VG", "Virgin Islands (UK)"},
    {"VI", "Virgin Islands (US)"},
    {"VN", "Vietnam"},
    {"VU", "Vanuatu"},
    {"WF", "Wallis and Futuna"},
    {"WS", "Samoa"},
    {"YE", "Yemen"},
    {"YT", "Mayotte"},
    {"YU", "Yugoslavia"},
    {"ZA", "South Africa"},
    {"ZM", "Zambia"},
    {"ZR", "Zaire"},
    {"ZW", "Zimbabwe"},
    {"A1", "Anonymous Proxy"},
    {"A2", "Satellite Provider"},
}};

// Each record holds two little-endian three-byte links: bytes 0..2 are followed for a 0 bit, bytes
// 3..5 for a 1 bit.
constexpr size_t kRecordSize = 6;
// Links from this value on are leaves; below it they number the next record.
constexpr uint32_t kCountryBegin = 0xFFFF00;
// No link can reach a record beyond this, so nothing after it is ever read.
constexpr size_t kMaxTreeSize = kRecordSize * kCountryBegin;

using platform::FileDescriptor;

// Every read failure goes through here, so OpenDatabase and FileHasSearchTree see one exception
// type, std::system_error, carrying the errno value and the file name.
[[noreturn]] void FailOpen(int error, const std::string& name) {
  throw std::system_error(error, std::generic_category(), "Cannot open file \"" + name + "\"");
}

// Reads the file into memory with positioned reads and takes at most kMaxTreeSize bytes; the
// vector can be shorter than fstat reported if the file shrank meanwhile.
std::vector<uint8_t> ReadTree(const std::string& name) {
  // O_NONBLOCK keeps a FIFO in the file's place from stalling the open.
  FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) FailOpen(errno, name);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) FailOpen(errno, name);
  // A directory is refused with EISDIR and any other non-regular file with EINVAL, before any byte
  // is read.
  if (S_ISDIR(info.st_mode)) FailOpen(EISDIR, name);
  if (!S_ISREG(info.st_mode)) FailOpen(EINVAL, name);

  // Bytes past kMaxTreeSize (6 * 0xFFFF00 = 100,661,760) are never read, so a larger file yields a
  // vector of exactly that size.
  std::vector<uint8_t> tree(std::min(static_cast<size_t>(info.st_size), kMaxTreeSize));
  size_t done = 0;
  while (done < tree.size()) {
    // pread at offset `done` resumes after a short read without relying on the file position;
    // EINTR retries the same call.
    ssize_t n = ::pread(fd.get(), tree.data() + done, tree.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailOpen(errno, name);
    if (n == 0) break;  // shrunk since fstat
    done += static_cast<size_t>(n);
  }
  // Trims the vector to what was actually read when the file ended early.
  tree.resize(done);
  return tree;
}

// Assembles a three-byte little-endian link: the bytes 01 02 03 give 0x030201.
uint32_t Link(const uint8_t* bytes) {
  return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16);
}

// Reads the four parts; false when the text is not a dotted address.
bool ParseAddress(std::string_view text, uint32_t& number) {
  number = 0;
  // The first three parts end at a dot and the fourth is everything left, so "1.2.3.4.5" fails on
  // the '.' inside "4.5".
  for (int part = 0; part < 4; ++part) {
    std::string_view piece = text;
    if (part < 3) {
      size_t dot = text.find('.');
      if (dot == std::string_view::npos) return false;
      piece = text.substr(0, dot);
      text.remove_prefix(dot + 1);
    }
    piece = TrimView(piece);
    if (piece.empty()) return false;
    uint32_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
      // Checking after every digit stops 256 and longer digit runs at once; leading zeros pass, so
      // "007" is 7.
      if (value > 255) return false;
    }
    number = (number << 8) | value;
  }
  return true;
}

}  // namespace

void TGeoIP::OpenDatabase(const std::string& FileName) {
  try {
    // The whole file is read before the swap, so lookups keep using the old tree until the new one
    // is complete.
    tree_.Set(std::make_shared<const std::vector<uint8_t>>(ReadTree(FileName)));
  } catch (...) {
    // A failed open leaves no database, not the previous one.
    tree_.Set(nullptr);
    // Rethrows whatever was caught, so the caller still learns why the open failed.
    throw;
  }
}

bool TGeoIP::HasSearchTree(std::string_view Tree) {
  // Fewer than six bytes cannot hold the root record.
  if (Tree.size() < kRecordSize) return false;
  // Counts only the records a walk could reach; bytes beyond kMaxTreeSize are ignored, as ReadTree
  // also drops them.
  const size_t records = std::min(Tree.size(), kMaxTreeSize) / kRecordSize;
  const auto* root = reinterpret_cast<const uint8_t*>(Tree.data());
  // Only the root's two links are checked here; deeper records are checked during each walk by
  // SeekCountry, which answers 0 on a bad link.
  for (const uint32_t link : {Link(root), Link(root + 3)}) {
    // A leaf link must index kCountries and a node link must name a record inside the bytes: with
    // 12 bytes (2 records), node links 0 and 1 pass and 2 fails.
    if (link >= kCountryBegin ? link - kCountryBegin >= kCountries.size() : link >= records) {
      return false;
    }
  }
  return true;
}

bool TGeoIP::FileHasSearchTree(const std::string& FileName) {
  try {
    const std::vector<uint8_t> tree = ReadTree(FileName);
    return HasSearchTree({reinterpret_cast<const char*>(tree.data()), tree.size()});
  } catch (const std::system_error&) {
    return false;
  }
}

int TGeoIP::SeekCountry(uint32_t Record, int Bit, uint32_t Address) const {
  // Bit is the first address bit tested, so 31 starts at the top bit; any value outside 0..31
  // means no walk and the unknown country.
  if (Bit < 0 || Bit > 31) return 0;
  // Holds its own reference, so an OpenDatabase during the walk cannot free this tree.
  const std::shared_ptr<const std::vector<uint8_t>> tree = tree_.Get();
  if (!tree) return 0;
  // At most Bit+1 steps, one per address bit, so even a tree whose links loop ends and answers 0.
  for (int bit = Bit; bit >= 0; --bit) {
    const size_t offset = size_t{Record} * kRecordSize;
    // Two comparisons, so offset + kRecordSize cannot overflow; a link to a record past the end
    // gives the unknown country.
    if (offset > tree->size() || tree->size() - offset < kRecordSize) return 0;
    const uint8_t* record = tree->data() + offset;
    const uint32_t link = (Address >> bit) & 1 ? Link(record + 3) : Link(record);
    if (link >= kCountryBegin) {
      const uint32_t index = link - kCountryBegin;
      // A leaf beyond the table also maps to 0, so the index always lies inside kCountries.
      return index < kCountries.size() ? static_cast<int>(index) : 0;
    }
    Record = link;
  }
  // The bits ran out before a leaf was reached.
  return 0;
}

std::string TGeoIP::GetCountryCode(const std::string& Address) const {
  return std::string(kCountries[SeekCountry(0, 31, IPToNumber(Address))].code);
}

std::string TGeoIP::GetCountryName(const std::string& Address) const {
  return std::string(kCountries[SeekCountry(0, 31, IPToNumber(Address))].name);
}

uint32_t TGeoIP::IPToNumber(const std::string& Address) {
  uint32_t number = 0;
  return ParseAddress(Address, number) ? number : 0;
}

bool TGeoIP::IsValidIPAddress(const std::string& Address) {
  uint32_t number = 0;
  return ParseAddress(Address, number);
}

}  // namespace morvane
