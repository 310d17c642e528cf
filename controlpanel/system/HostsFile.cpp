#include "controlpanel/system/HostsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "foundation/QVFolderStuff.h"
#include "platform/FileDescriptor.h"
#include "platform/Files.h"
#include "platform/SystemResult.h"

namespace morvane {
namespace {

// This system's lines of the hosts file lie between these two.
constexpr std::string_view kBlockBegin = "# BEGIN Morvane: the lines up to END are rewritten by Morvane";
constexpr std::string_view kBlockEnd = "# END Morvane";
// Far above a hosts file people keep; one larger is left alone.
constexpr size_t kMaxHostsFile = size_t{8} << 20;

// The comment block both texts begin with. Unlike the Windows file, the loopback names stay
// mapped: this system's resolver has no other source for them.
constexpr const char* kHeader[] = {
    "# This is the hosts file of this machine.",
    "#",
    "# It maps host names to IP addresses. Each entry is kept on a line of its own: the IP",
    "# address in the first column, followed by the host name, separated by at least one",
    "# blank.",
    "#",
    "# Comments may be put on their own lines or after an entry; they begin with a \"#\".",
    "#",
    "# For example:",
    "#",
    "#      102.54.94.97     rhino.acme.com          # source server",
    "#       38.25.63.10     x.acme.com              # x client host",
    "",
    "# localhost name resolution of the loopback interface.",
    "127.0.0.1       localhost",
    "::1             localhost ip6-localhost ip6-loopback",
};

constexpr const char* kSafeSearchAddress = "216.239.38.120";
constexpr const char* kStrictAddress = "204.79.197.220";
constexpr std::array<const char*, 193> kSafeSearchDomains = {
    "google.com",    "google.ad",     "google.ae",     "google.com.af", "google.com.ag",
    "google.com.ai", "google.al",     "google.am",     "google.co.ao",  "google.com.ar",
    "google.as",     "google.at",     "google.com.au", "google.az",     "google.ba",
    "google.com.bd", "google.be",     "google.bf",     "google.bg",     "google.com.bh",
    "google.bi",     "google.bj",     "google.com.bn", "google.com.bo", "google.com.br",
    "google.bs",     "google.bt",     "google.co.bw",  "google.by",     "google.com.bz",
    "google.ca",     "google.cd",     "google.cf",     "google.cg",     "google.ch",
    "google.ci",     "google.co.ck",  "google.cl",     "google.cm",     "google.cn",
    "google.com.co", "google.co.cr",  "google.com.cu", "google.cv",     "google.com.cy",
    "google.cz",     "google.de",     "google.dj",     "google.dk",     "google.dm",
    "google.com.do", "google.dz",     "google.com.ec", "google.ee",     "google.com.eg",
    "google.es",     "google.com.et", "google.fi",     "google.com.fj", "google.fm",
    "google.fr",     "google.ga",     "google.ge",     "google.gg",     "google.com.gh",
    "google.com.gi", "google.gl",     "google.gm",     "google.gr",     "google.com.gt",
    "google.gy",     "google.com.hk", "google.hn",     "google.hr",     "google.ht",
    "google.hu",     "google.co.id",  "google.ie",     "google.co.il",  "google.im",
    "google.co.in",  "google.iq",     "google.is",     "google.it",     "google.je",
    "google.com.jm", "google.jo",     "google.co.jp",  "google.co.ke",  "google.com.kh",
    "google.ki",     "google.kg",     "google.co.kr",  "google.com.kw", "google.kz",
    "google.la",     "google.com.lb", "google.li",     "google.lk",     "google.co.ls",
    "google.lt",     "google.lu",     "google.lv",     "google.com.ly", "google.co.ma",
    "google.md",     "google.me",     "google.mg",     "google.mk",     "google.ml",
    "google.com.mm", "google.mn",     "google.ms",     "google.com.mt", "google.mu",
    "google.mv",     "google.mw",     "google.com.mx", "google.com.my", "google.co.mz",
    "google.com.na", "google.com.ng", "google.com.ni", "google.ne",     "google.nl",
    "google.no",     "google.com.np", "google.nr",     "google.nu",     "google.co.nz",
    "google.com.om", "google.com.pa", "google.com.pe", "google.com.pg", "google.com.ph",
    "google.com.pk", "google.pl",     "google.pn",     "google.com.pr", "google.ps",
    "google.pt",     "google.com.py", "google.com.qa", "google.ro",     "google.ru",
    "google.rw",     "google.com.sa", "google.com.sb", "google.sc",     "google.se",
    "google.com.sg", "google.sh",     "google.si",     "google.sk",     "google.com.sl",
    "google.sn",     "google.so",     "google.sm",     "google.sr",     "google.st",
    "google.com.sv", "google.td",     "google.tg",     "google.co.th",  "google.com.tj",
    "google.tl",     "google.tm",     "google.tn",     "google.to",     "google.com.tr",
    "google.tt",     "google.com.tw", "google.co.tz",  "google.com.ua", "google.co.ug",
    "google.co.uk",  "google.com.uy", "google.co.uz",  "google.com.vc", "google.co.ve",
    "google.vg",     "google.co.vi",  "google.com.vn", "google.vu",     "google.ws",
    "google.rs",     "google.co.za",  "google.co.zm",  "google.co.zw",  "google.cat",
    "google.ac",     "google.com.nf", "google.gp",
};

// Every line, the last one too, gets CR LF, so the result always ends with a line end; an empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<std::string> HeaderLines() {
  return {std::begin(kHeader), std::end(kHeader)};
}

void AddMapping(std::vector<std::string>& lines, const char* address, const std::string& host) {
  lines.push_back(std::string(address) + "          " + host);
  lines.push_back(std::string(address) + "          www." + host);
}

// The bytes over the file's own, the file cut to their length; 0 or the errno that stopped it.
int PutInPlace(int fd, std::string_view bytes) {
  // pwrite at the offset already done places each piece by position, not by the descriptor's
  // offset, and the loop carries on after a short write until every byte is out.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t written =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    // A write cut short by a signal before it wrote anything is simply tried again.
    if (written < 0 && errno == EINTR) continue;
    // A write that reports zero bytes becomes EIO, so the loop cannot spin without progress.
    if (written <= 0) return written < 0 ? errno : EIO;
    done += static_cast<size_t>(written);
  }
  // Cutting to the new length matters when the new bytes are fewer: writing 100 bytes over a
  // 150-byte file would otherwise leave the old bytes 100 to 149 at its end.
  return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 ? 0 : errno;
}

// The last resort for a file that cannot be renamed over: written in place. A write that fails
// midway puts the former bytes back, so the owner's lines are not lost with it.
int WriteInPlace(const std::string& name, std::string_view wanted, std::string_view former) {
  // Opened without truncation, so the file keeps its old bytes until PutInPlace overwrites them.
  const platform::FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file.valid()) return errno;
  const int error = PutInPlace(file.get(), wanted);
  // The restore's own outcome is not reported; the caller gets the error of the first attempt.
  if (error != 0) PutInPlace(file.get(), former);
  return error;
}

}  // namespace

// Built on the first call only; later calls return the same string, which lives until the program
// ends. The two empty strings leave two empty lines after the header.
const std::string& HostsStandardText() {
  static const std::string text = [] {
    std::vector<std::string> lines = HeaderLines();
    lines.insert(lines.end(), {"", ""});
    return Join(lines);
  }();
  return text;
}

// The same once-only build: header, a blank line and a comment, two lines for every listed domain,
// then a blank, a comment and bing.com's two lines, and two empty lines at the end.
const std::string& HostsSafeSearchText() {
  static const std::string text = [] {
    std::vector<std::string> lines = HeaderLines();
    lines.insert(lines.end(), {"", "# Google safe search"});
    for (const char* domain : kSafeSearchDomains) AddMapping(lines, kSafeSearchAddress, domain);
    lines.insert(lines.end(), {"", "# Bing strict"});
    AddMapping(lines, kStrictAddress, "bing.com");
    lines.insert(lines.end(), {"", ""});
    return Join(lines);
  }();
  return text;
}

std::string HostsFileName() {
  return HostsDir.Get() + "hosts";
}

// Each piece taken from current keeps its own line end, so the owner's lines are copied unchanged
// whether they end in LF or CR LF; only the comparisons with the markers look at the line without
// it.
std::string HostsFileWith(std::string_view current, std::string_view text) {
  std::string owners;
  bool inBlock = false;
  while (!current.empty()) {
    const size_t end = current.find('\n');
    const std::string_view line =
        end == std::string_view::npos ? current : current.substr(0, end + 1);
    current.remove_prefix(line.size());
    const std::string_view bare = line.substr(0, line.find_first_of("\r\n"));
    // Only an exact begin marker opens a block; from there every line is dropped, the end marker
    // included. Several blocks are all removed, and a begin marker with no end drops everything
    // after it.
    if (!inBlock && bare == kBlockBegin) {
      inBlock = true;
    } else if (inBlock) {
      // Becomes false on the end marker, which is itself dropped since this branch never copies.
      inBlock = bare != kBlockEnd;
    } else {
      owners += line;
    }
  }
  // An owner's last line without a line end gets CR LF, so the begin marker starts on a line of
  // its own; with empty current the result is the block alone.
  if (!owners.empty() && owners.back() != '\n') owners += "\r\n";
  return owners + std::string(kBlockBegin) + "\r\n" + std::string(text) + std::string(kBlockEnd) +
         "\r\n";
}

void WriteHostsText(const std::string& text) {
  const std::string name = HostsFileName();
  std::string current;
  // A file that is missing or cannot be opened leaves current empty, so the file written holds
  // only the block.
  if (std::ifstream in{name, std::ios::binary}) {
    // One byte more than the limit is read so that a larger file can be told apart: 8 << 20 is
    // 8,388,608, and a gcount of 8,388,609 means the file is larger.
    current.resize(kMaxHostsFile + 1);
    in.read(current.data(), static_cast<std::streamsize>(current.size()));
    current.resize(static_cast<size_t>(in.gcount()));
    if (current.size() > kMaxHostsFile) throw std::runtime_error("The file " + name + " is too large");
  }
  const std::string wanted = HostsFileWith(current, text);
  // Applying the same text twice finds nothing to change and writes nothing.
  if (wanted == current) return;
  int error = platform::ReplaceFileContents(name, wanted);
  // A hosts file mounted over its place (as in containers) cannot be renamed over.
  if (error == EBUSY || error == EXDEV) error = WriteInPlace(name, wanted, current);
  if (error != 0) {
    throw std::runtime_error("Cannot write the file " + name + ": " + platform::ErrorText(error));
  }
}

}  // namespace morvane
