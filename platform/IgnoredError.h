// A handler that goes on after an error by design still leaves a trace of it: the error is
// handed to a sink, which the program's logging points at its debug log. Platform and the
// driver know no log of their own, hence the hook.
#pragma once

#include <string_view>

namespace platform {

using IgnoredErrorSink = void (*)(std::string_view line);

// Null: ignored errors go nowhere. Set once the debug log's folder is known; any thread may
// read it at any time.
void SetIgnoredErrorSink(IgnoredErrorSink sink) noexcept;

// Call only inside a catch block: hands "Ignored in <where>: <the error's text>" to the sink.
// Never raises.
void NoteIgnoredError(std::string_view where) noexcept;

}  // namespace platform
