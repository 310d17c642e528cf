/*
 * Gives the shared command cutter its SMTP and POP3 rules: which command lines matter, and which
 * reply to each turns what follows into a mail, a listing or a connection passed as it is. Each
 * rules class maps a command line to a kind, and the reply read later is judged against that kind.
 * The two factories differ in which object-type slot gets a type.
 */
#include "netfilter/streams/MailCutter.h"

#include "netfilter/protocolfilter/ProtocolObject.h"
#include "netfilter/streams/CommandCutter.h"

namespace netfilter {
namespace {

bool HasCode(std::string_view line, std::string_view code) {
  // A reply code counts only as a whole word: "354 go ahead" and "250-SIZE" match, "3540" does
  // not.
  return line.starts_with(code) &&
         (line.size() == code.size() || line[code.size()] == ' ' || line[code.size()] == '-');
}

class SmtpRules final : public CommandRules {
 public:
  enum Kind { kOther, kData, kStartTls };

  Command ReadCommand(std::string_view line) const override {
    // DATA with arguments stays an other command.
    if (IsCommand(line, "DATA") && CommandArguments(line).empty()) return {kData, true};
    if (IsCommand(line, "STARTTLS")) return {kStartTls, true};
    // Chunks of a mail carry no end line to cut the mail out by.
    if (IsCommand(line, "BDAT")) return {.refusal = "a mail sent in chunks (BDAT) cannot be judged"};
    return {};
  }

  // "250-" lines come before the reply's last line.
  bool ReplyGoesOn(std::string_view line) const override {
    // "250-SIZE" goes on to a further line; "250 OK" is the last one.
    return line.size() >= 4 && line[3] == '-';
  }

  AfterReply ReadReply(int kind, std::string_view line) const override {
    // Only 354 after a bare DATA makes the program's next bytes a mail; 220 after STARTTLS lets
    // the connection pass.
    if (kind == kData && HasCode(line, "354")) return AfterReply::kProgramObject;
    if (kind == kStartTls && HasCode(line, "220")) return AfterReply::kPassThrough;
    return AfterReply::kNothing;
  }
};

class Pop3Rules final : public CommandRules {
 public:
  enum Kind { kOther, kMessage, kListing, kStartTls };

  Command ReadCommand(std::string_view line) const override {
    if (IsCommand(line, "RETR") || IsCommand(line, "TOP")) return {kMessage};
    bool bare = CommandArguments(line).empty();
    // LIST or UIDL with an argument gets a one-line reply, so only their bare forms bring a
    // listing; CAPA always does.
    if (IsCommand(line, "CAPA") || (bare && (IsCommand(line, "LIST") || IsCommand(line, "UIDL")))) {
      return {kListing};
    }
    if (IsCommand(line, "STLS")) return {kStartTls, true};
    return {};
  }

  AfterReply ReadReply(int kind, std::string_view line) const override {
    // "-ERR", or a line such as "+OKAY", leaves the command with no effect.
    if (line != "+OK" && !line.starts_with("+OK ")) return AfterReply::kNothing;
    switch (kind) {
      case kMessage:
        return AfterReply::kServerObject;
      case kListing:
        return AfterReply::kServerList;
      case kStartTls:
        return AfterReply::kPassThrough;
      default:
        return AfterReply::kNothing;
    }
  }
};

}  // namespace

std::unique_ptr<ConnectionCutter> MakeSmtpCutter(talvolib::EndpointId id, CutterOutput& output) {
  // SMTP passes 0 where POP3 passes its received-mail type, and the sent-mail type where POP3
  // passes 0.
  return MakeCommandCutter(id, output, std::make_unique<SmtpRules>(), 0,
                           talvolibp::kObjectMailSent);
}

std::unique_ptr<ConnectionCutter> MakePop3Cutter(talvolib::EndpointId id, CutterOutput& output) {
  return MakeCommandCutter(id, output, std::make_unique<Pop3Rules>(),
                           talvolibp::kObjectMailReceived, 0);
}

}  // namespace netfilter
