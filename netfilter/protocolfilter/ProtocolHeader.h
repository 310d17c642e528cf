// Header blocks of protocol objects: "Name: value" lines up to the first empty line. Field
// names are compared ignoring case. A folded field keeps its line breaks in the value (CR LF
// and the continuation line as it stands).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "netfilter/protocolfilter/ProtocolObject.h"

namespace talvolibp {

struct PFHeaderField {
  std::string name;
  std::string value;
};

struct PFHeader;

struct PFHeaderDeleter {
  void operator()(PFHeader* header) const;
};
using PFHeaderPtr = std::unique_ptr<PFHeader, PFHeaderDeleter>;

PFHeaderPtr PFHeader_create();
// The fields of a header text; lines that are no field are skipped.
PFHeaderPtr PFHeader_parse(std::string_view text);
void PFHeader_free(PFHeader* header);

// Index -1 adds the field last, 0 first, n before the field now at n (last when there is none).
bool PFHeader_addField(PFHeader* header, std::string_view name, std::string_view value, int index);
// Removes the fields of that name from the top, every one for count -1; returns how many went.
int PFHeader_removeFields(PFHeader* header, std::string_view name, int count);
// Null when the header has no such field. Valid until that field is removed or the header freed.
const PFHeaderField* PFHeader_findFirstField(const PFHeader* header, std::string_view name);
// Empty for a null field.
std::string PFHeaderField_getValue(const PFHeaderField* field);

// Replaces the header's fields by those of the stream's header block; true when it held one.
bool pfc_readHeader(const PFStream* stream, PFHeader* header);
// Writes the header block, empty line included, at the stream's position.
bool pfc_writeHeader(PFStream* stream, const PFHeader* header);

// The header block as pfc_writeHeader writes it. Line breaks that are not a fold are written as
// blanks, so that no value can start a field of its own.
std::string HeaderText(const PFHeader* header);

}  // namespace talvolibp
