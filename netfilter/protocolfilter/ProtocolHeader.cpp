/*
 * Parses header blocks into an ordered list of name and value fields and writes them back as text.
 * ParseInto reads lines up to the first empty one, appends continuation lines to the previous
 * field's value after a CR LF, and skips lines without a usable name. HeaderText writes each field
 * as "name: value" and CR LF, with AppendName and AppendValue turning any line break that could
 * end the field into a blank. The field functions edit the list by position or by case-folded
 * name, and pfc_readHeader and pfc_writeHeader tie the list to a stream's bytes.
 */
#include "netfilter/protocolfilter/ProtocolHeader.h"

#include <algorithm>
#include <list>

#include "platform/FoldedText.h"

namespace talvolibp {

struct PFHeader {
  std::list<PFHeaderField> fields;  // a list, so that field handles outlive other changes
};

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Clears first, so a reused header holds only the new text's fields. Example: "A: 1\r\n b\r\n\r\n"
// gives one field A whose value is "1\r\n b", and nothing after the empty line is read.
void ParseInto(std::string_view text, PFHeader& header) {
  header.fields.clear();
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a further LF the text empties, so the last line ends the loop even without a line
    // end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Dropping one trailing CR lets both LF and CR LF line ends work.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // end of the block
    // A continuation line keeps its leading blank. One that comes before any field has nothing to
    // join and is dropped.
    if (IsBlank(line.front())) {
      if (!header.fields.empty()) header.fields.back().value.append("\r\n").append(line);
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, colon));
    // A carriage return inside a name would be written as a blank, joining the field to the
    // one before it.
    if (name.empty() ||
        std::any_of(name.begin(), name.end(), [](char c) { return IsBlank(c) || c == '\r'; })) {
      continue;
    }
    // The value is trimmed of blanks on both sides; lines joined later by a fold are kept
    // untrimmed.
    header.fields.push_back({std::string(name), std::string(Trim(line.substr(colon + 1)))});
  }
}

bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

// Keeps CR LF only where a blank follows (a fold); any other line break becomes a blank. The
// runs between line breaks go in whole.
void AppendValue(std::string& out, std::string_view value) {
  while (!value.empty()) {
    std::size_t at = 0;
    while (at < value.size() && !IsLineBreak(value[at])) ++at;
    out.append(value.substr(0, at));
    if (at == value.size()) return;
    // A fold needs CR, LF and then a blank. Example: "a\r\n b" keeps its CR LF, "a\nb" becomes "a
    // b", and "a\r\nb" becomes "a  b", because the CR and the LF each turn into a blank.
    if (value[at] == '\r' && at + 2 < value.size() && value[at + 1] == '\n' &&
        IsBlank(value[at + 2])) {
      out.append("\r\n");
      // Only the CR LF is consumed, so the blank opens the next run and is copied with it.
      value.remove_prefix(at + 2);
    } else {
      out.push_back(' ');
      value.remove_prefix(at + 1);
    }
  }
}

// Only the characters just appended are changed. CR, LF and a colon each become a blank, so a name
// can neither end its line nor move the point where name and value split.
void AppendName(std::string& out, std::string_view name) {
  const std::size_t start = out.size();
  out.append(name);
  for (std::size_t i = start; i < out.size(); ++i) {
    if (IsLineBreak(out[i]) || out[i] == ':') out[i] = ' ';
  }
}

}  // namespace

void PFHeaderDeleter::operator()(PFHeader* header) const {
  PFHeader_free(header);
}

PFHeaderPtr PFHeader_create() {
  return PFHeaderPtr(new PFHeader);
}

PFHeaderPtr PFHeader_parse(std::string_view text) {
  PFHeaderPtr header = PFHeader_create();
  ParseInto(text, *header);
  return header;
}

void PFHeader_free(PFHeader* header) {
  delete header;
}

// Any index below -1 is refused. An index at or beyond the field count adds the field last, the
// same as -1; other indexes take a linear walk.
bool PFHeader_addField(PFHeader* header, std::string_view name, std::string_view value, int index) {
  if (!header || index < -1) return false;
  auto position = header->fields.end();
  if (index >= 0 && static_cast<std::size_t>(index) < header->fields.size()) {
    position = std::next(header->fields.begin(), index);
  }
  header->fields.insert(position, {std::string(name), std::string(value)});
  return true;
}

// A count of 0 removes nothing and returns 0. A count of -1 never equals removed, so every
// matching field goes. Erase hands back the next position, so the walk goes on from there.
int PFHeader_removeFields(PFHeader* header, std::string_view name, int count) {
  if (!header || count < -1) return 0;
  int removed = 0;
  for (auto it = header->fields.begin(); it != header->fields.end() && removed != count;) {
    if (platform::EqualsFolded(it->name, name)) {
      it = header->fields.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

// The pointer goes into a list node, which stays put while other fields are added or removed.
const PFHeaderField* PFHeader_findFirstField(const PFHeader* header, std::string_view name) {
  if (!header) return nullptr;
  for (const PFHeaderField& field : header->fields) {
    if (platform::EqualsFolded(field.name, name)) return &field;
  }
  return nullptr;
}

std::string PFHeaderField_getValue(const PFHeaderField* field) {
  return field ? field->value : std::string();
}

// Parses the whole stream, whatever its position. A block with no field clears the header and
// returns false.
bool pfc_readHeader(const PFStream* stream, PFHeader* header) {
  if (!stream || !header) return false;
  ParseInto(StreamView(stream), *header);
  return !header->fields.empty();
}

bool pfc_writeHeader(PFStream* stream, const PFHeader* header) {
  if (!stream || !header) return false;
  std::string text = HeaderText(header);
  // Succeeds only when every byte of the text went in.
  return PFStream_write(stream, text) == text.size();
}

std::string HeaderText(const PFHeader* header) {
  std::string text;
  if (header) {
    // AppendName and AppendValue write as many bytes as they read, so the estimate is exact: 2 for
    // the closing empty line, plus 4 per field for ": " and CR LF.
    std::size_t size = 2;
    for (const PFHeaderField& field : header->fields) {
      size += field.name.size() + field.value.size() + 4;
    }
    text.reserve(size);
    for (const PFHeaderField& field : header->fields) {
      AppendName(text, field.name);
      text.append(": ");
      AppendValue(text, field.value);
      text.append("\r\n");
    }
  }
  // A null or empty header still yields the lone empty line.
  text.append("\r\n");
  return text;
}

}  // namespace talvolibp
