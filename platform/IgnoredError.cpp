#include "platform/IgnoredError.h"

#include <atomic>
#include <exception>
#include <string>

namespace platform {
namespace {

std::atomic<IgnoredErrorSink> ignoredErrorSink{nullptr};

}  // namespace

void SetIgnoredErrorSink(IgnoredErrorSink sink) noexcept {
  ignoredErrorSink = sink;
}

void NoteIgnoredError(std::string_view where) noexcept {
  const IgnoredErrorSink sink = ignoredErrorSink;
  if (sink == nullptr) return;
  try {
    std::string line = "Ignored in " + std::string(where) + ": ";
    const std::exception_ptr error = std::current_exception();
    try {
      if (error) std::rethrow_exception(error);
      line += "no error";  // called outside a catch block
    } catch (const std::exception& thrown) {
      line += thrown.what();
    } catch (...) {
      line += "an error that is no std::exception";
    }
    sink(line);
  } catch (...) {
    // Out of memory, or the sink failed: nothing is left to write the trace with.
  }
}

}  // namespace platform
