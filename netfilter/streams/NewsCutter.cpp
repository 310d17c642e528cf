/*
 * Gives the shared command cutter its NNTP rules. Each command line is mapped to a kind, and the
 * three-digit code of its reply decides whether the server sends an article, the program sends
 * one, a listing follows, or the connection passes as it is. Commands that stream articles are
 * refused as soon as they are read.
 */
#include "netfilter/streams/NewsCutter.h"

#include <algorithm>
#include <array>

#include "netfilter/protocolfilter/ProtocolObject.h"
#include "netfilter/streams/CommandCutter.h"

namespace netfilter {
namespace {

// Replies that a listing ending with a "." line follows, whatever the command.
constexpr std::array<std::string_view, 11> kListingCodes = {
    "100", "101", "215", "220", "221", "222", "224", "225", "230", "231", "282"};

std::string_view Code(std::string_view line) {
  // Only a bare code or one followed by a space counts: "220 3000 <id>" gives "220", while "2201"
  // or "220-" give an empty code that matches nothing.
  if (line.size() < 3 || (line.size() > 3 && line[3] != ' ')) return {};
  return line.substr(0, 3);
}

class NntpRules final : public CommandRules {
 public:
  enum Kind { kOther, kArticle, kPost, kIhave, kListGroup, kStartTls, kCompress };

  Command ReadCommand(std::string_view line) const override {
    if (IsCommand(line, "ARTICLE") || IsCommand(line, "BODY") || IsCommand(line, "HEAD")) {
      return {kArticle};
    }
    if (IsCommand(line, "POST")) return {kPost, true};
    if (IsCommand(line, "IHAVE")) return {kIhave, true};
    if (IsCommand(line, "LISTGROUP")) return {kListGroup};
    if (IsCommand(line, "STARTTLS")) return {kStartTls, true};
    if (IsCommand(line, "COMPRESS")) return {kCompress, true};
    // Streaming sends articles without waiting for a reply.
    if (IsCommand(line, "TAKETHIS") || IsCommand(line, "CHECK") ||
        (IsCommand(line, "MODE") && IsCommand(CommandArguments(line), "STREAM"))) {
      return {.refusal = "articles streamed without replies cannot be judged"};
    }
    return {};
  }

  AfterReply ReadReply(int kind, std::string_view line) const override {
    std::string_view code = Code(line);
    // Article codes are checked before the listing codes, which also hold 220 to 222: after
    // ARTICLE, BODY or HEAD they bring an object, and after any other command the same codes bring
    // a listing.
    bool article = code == "220" || code == "221" || code == "222";
    if (kind == kArticle && article) return AfterReply::kServerObject;
    if ((kind == kPost && code == "340") || (kind == kIhave && code == "335")) {
      return AfterReply::kProgramObject;
    }
    if ((kind == kStartTls && code == "382") || (kind == kCompress && code == "206")) {
      return AfterReply::kPassThrough;
    }
    // 211 is a listing only after LISTGROUP; after any other command it is a single line.
    if (kind == kListGroup && code == "211") return AfterReply::kServerList;
    if (std::find(kListingCodes.begin(), kListingCodes.end(), code) != kListingCodes.end()) {
      return AfterReply::kServerList;
    }
    return AfterReply::kNothing;
  }
};

}  // namespace

std::unique_ptr<ConnectionCutter> MakeNntpCutter(talvolib::EndpointId id, CutterOutput& output) {
  // The read-article type fills the slot POP3 fills, the posted-article type the slot SMTP fills.
  return MakeCommandCutter(id, output, std::make_unique<NntpRules>(), talvolibp::kObjectNewsRead,
                           talvolibp::kObjectNewsPosted);
}

}  // namespace netfilter
