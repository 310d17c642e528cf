/*
 * Reads and edits the head of an HTTP/1.x message as text. Parse splits off the first line, keeps
 * the header block as it came and checks it once with ForEachField. Values, Remove and Add later
 * walk or rewrite that same text, so an edited head keeps its other lines and their line ends
 * untouched. HeadEnd finds where a head ends in a growing buffer, before Parse is called on it.
 */
#include "netfilter/streams/HttpHead.h"

#include "platform/FoldedText.h"

namespace netfilter {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The next line of `text` with its line end; the line without it goes to `bare`.
std::string_view TakeLine(std::string_view& text, std::string_view& bare) {
  std::size_t end = text.find('\n');
  // With no '\n' left, substr(0, npos) takes the rest as the last line.
  std::string_view line = text.substr(0, end == std::string_view::npos ? end : end + 1);
  text.remove_prefix(line.size());
  bare = line;
  if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
  // One '\r' is stripped, after the '\n', so "a\r\n" and "a\n" both give "a".
  if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
  return line;
}

// Calls `visit(name, value, line)` for each field of the block, folds joined into the value and
// their lines into `line`; false on a line that is no field.
template <typename Visit>
bool ForEachField(std::string_view block, Visit&& visit) {
  std::string_view name;
  std::string value;
  const char* fieldStart = nullptr;
  // visit runs only once the next non-fold line or the end shows a field is complete, so `line`
  // spans its first line, its folds and their line ends.
  auto flush = [&](const char* end) {
    if (fieldStart)
      visit(name, std::string_view(value), std::string_view(fieldStart, end - fieldStart));
    fieldStart = nullptr;
  };
  while (!block.empty()) {
    const char* lineStart = block.data();
    std::string_view bare;
    TakeLine(block, bare);
    // An empty line ends the block; nothing after it is read.
    if (bare.empty()) {
      flush(lineStart);
      return true;
    }
    if (IsBlank(bare.front())) {
      // A fold before any field has nothing to continue.
      if (!fieldStart) return false;
      value.append(" ").append(TrimmedBlanks(bare));
      continue;
    }
    flush(lineStart);
    std::size_t colon = bare.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    name = bare.substr(0, colon);
    // A blank before the colon is no token character, so "Host : a" is refused.
    for (char c : name) {
      if (!IsTokenChar(c)) return false;
    }
    value = std::string(TrimmedBlanks(bare.substr(colon + 1)));
    fieldStart = lineStart;
  }
  // A block without its empty line still reports its last field.
  flush(block.data());
  return true;
}

}  // namespace

std::optional<HttpHead> HttpHead::Parse(std::string_view head) {
  HttpHead parsed;
  std::string_view first;
  TakeLine(head, first);
  parsed.firstLine_ = std::string(first);
  parsed.fields_ = std::string(head);
  // The first line is not checked here; only the header block must read as fields.
  if (!ForEachField(head, [](std::string_view, std::string_view, std::string_view) {})) {
    return std::nullopt;
  }
  return parsed;
}

std::vector<std::string> HttpHead::Values(std::string_view name) const {
  std::vector<std::string> values;
  // The result of ForEachField is not checked, as fields_ was read once in Parse.
  ForEachField(fields_, [&](std::string_view field, std::string_view value, std::string_view) {
    if (platform::EqualsFolded(field, name)) values.emplace_back(value);
  });
  return values;
}

// Empty values are skipped: "gzip", "" and "chunked" give "gzip, chunked".
std::string HttpHead::ListValue(std::string_view name) const {
  std::string list;
  for (const std::string& value : Values(name)) {
    if (value.empty()) continue;
    if (!list.empty()) list.append(", ");
    list.append(value);
  }
  return list;
}

void HttpHead::Remove(std::string_view name) {
  std::string kept;
  // rest starts as the whole block, so with no fields the empty line is still kept.
  std::string_view rest = fields_;
  ForEachField(fields_, [&](std::string_view field, std::string_view, std::string_view lines) {
    if (!platform::EqualsFolded(field, name)) kept.append(lines);
    // After each field, rest moves past its lines; what remains after the last field is the empty
    // line, appended below.
    rest = std::string_view(lines.data() + lines.size(), fields_.data() + fields_.size());
  });
  kept.append(rest);
  fields_ = std::move(kept);
}

void HttpHead::Add(std::string_view name, std::string_view value) {
  // Before the empty line, whichever line end it has.
  std::size_t emptyLine = fields_.size();
  // For "A: 1\r\n\r\n" the index stops before the final "\r\n", giving "A: 1\r\nName:
  // value\r\n\r\n"; an empty line of "\n" keeps its own line end.
  if (emptyLine > 0 && fields_[emptyLine - 1] == '\n') --emptyLine;
  if (emptyLine > 0 && fields_[emptyLine - 1] == '\r') --emptyLine;
  std::string line = std::string(name) + ": " + std::string(value) + "\r\n";
  fields_.insert(emptyLine, line);
}

void HttpHead::Set(std::string_view name, std::string_view value) {
  // Every field of that name goes, and one line comes back at the end of the block, whatever place
  // the first one held.
  Remove(name);
  Add(name, value);
}

std::string_view TrimmedBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::size_t HeadEnd(std::string_view text, std::size_t from) {
  // Only a '\n' at or after `from` can open the empty line. "\n\n" and "\n\r\n" both end a head,
  // so "GET / HTTP/1.0\r\n\r\n" ends at its size.
  for (std::size_t at = text.find('\n', from); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    std::size_t next = at + 1;
    if (next < text.size() && text[next] == '\n') return next + 1;
    // A '\r' that is the last byte waits for its '\n'.
    if (next + 1 < text.size() && text[next] == '\r' && text[next + 1] == '\n') return next + 2;
  }
  return std::string_view::npos;
}

}  // namespace netfilter
