// The head of one HTTP/1.x message as it came off the connection: its first line and its header
// block, read strictly enough that the cutter frames the message as the other side will.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netfilter {

class HttpHead {
 public:
  // The head up to and including its empty line. None when a header line is no field (no colon,
  // a blank before it, a bad name) or a fold has nothing to continue.
  static std::optional<HttpHead> Parse(std::string_view head);

  // The first line without its line end.
  const std::string& FirstLine() const { return firstLine_; }
  // The header block: the lines after the first, ending with the empty line.
  const std::string& Fields() const { return fields_; }

  // The values of the fields of that name (any case) in order, folds joined by a blank.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return !Values(name).empty(); }
  // The values of every field of that name, joined by ", " as a list.
  std::string ListValue(std::string_view name) const;

  void Remove(std::string_view name);
  // Added last, before the empty line.
  void Add(std::string_view name, std::string_view value);
  void Set(std::string_view name, std::string_view value);

  std::string Text() const { return firstLine_ + "\r\n" + fields_; }

 private:
  std::string firstLine_;
  std::string fields_;
};

// The text without the blanks and tabs around it.
std::string_view TrimmedBlanks(std::string_view text);
// A character that a field name or a method may hold.
bool IsTokenChar(char c);

// The end of a head within `text` (the index just past its empty line), searching from `from`;
// npos when the head does not end there yet.
std::size_t HeadEnd(std::string_view text, std::size_t from);

}  // namespace netfilter
