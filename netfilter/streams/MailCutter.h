// Mail connections: on SMTP the message the program sends after DATA is a sent mail (400); on
// POP3 the message of a RETR or TOP reply is a received mail (300). Commands, replies and
// listings pass as they are; after STARTTLS or STLS the connection passes as it is. A message
// sent in chunks (BDAT) has no end line to cut it out by: the connection is refused there.
#pragma once

#include <memory>

#include "netfilter/streams/ConnectionCutter.h"

namespace netfilter {

std::unique_ptr<ConnectionCutter> MakeSmtpCutter(talvolib::EndpointId id, CutterOutput& output);
std::unique_ptr<ConnectionCutter> MakePop3Cutter(talvolib::EndpointId id, CutterOutput& output);

}  // namespace netfilter
