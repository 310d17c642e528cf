// The common ground of the line protocols that carry mail and news: the program sends command
// lines, the server answers each with a reply, and some replies open a message that ends with a
// lone "." line. A message that is an object is collected whole in stream 0, as it travels
// (lines starting with "." keep their doubled dot, so that a post puts it back byte for byte;
// the header block the filters read never starts a line with a dot), without the "." line,
// which the cutter sends after the handler is done: a dropped message then reads as an empty
// one instead of leaving the other side waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "netfilter/streams/ConnectionCutter.h"

namespace netfilter {

// What follows a complete reply.
enum class AfterReply {
  kNothing,
  kServerObject,   // the server sends a message: an object
  kServerList,     // the server sends a listing ending with a "." line: it passes
  kProgramObject,  // the program sends a message: an object
  kPassThrough,    // the connection leaves the line protocol (TLS, compression)
};

// One protocol's reading of commands and replies. Kind 0 is a command that needs nothing; the
// server's greeting is answered as one.
class CommandRules {
 public:
  struct Command {
    int kind = 0;
    bool holds = false;  // the program waits for the reply before it sends more
    // Why the connection is refused at this command: what follows it cannot be judged.
    const char* refusal = nullptr;
  };

  virtual ~CommandRules() = default;
  // The command line, or its start, without its line end.
  virtual Command ReadCommand(std::string_view line) const = 0;
  // True for a reply line that more lines of the same reply follow.
  virtual bool ReplyGoesOn(std::string_view) const { return false; }
  virtual AfterReply ReadReply(int kind, std::string_view line) const = 0;
};

// serverObject and programObject: the object types of the messages the two sides send.
std::unique_ptr<ConnectionCutter> MakeCommandCutter(talvolib::EndpointId id, CutterOutput& output,
                                                    std::unique_ptr<const CommandRules> rules,
                                                    int serverObject, int programObject);

// The command word of a line in upper case, and what follows it, trimmed.
std::string_view CommandArguments(std::string_view line);
bool IsCommand(std::string_view line, std::string_view word);

}  // namespace netfilter
