// Header blocks of protocol objects: the input is a header text, a zero byte, a field value and
// one more byte for where the field goes (-1 last, a negative one refused). The text is read as a
// header, written out and read again, straight and through an object's stream; the value is added
// as a field of its own. Beyond the sanitizers' checks: a written block ends at its only empty
// line, no value starts a field of its own, and a block written from what was read reads back as it
// was written.
#include <string>
#include <string_view>

#include "netfilter/protocolfilter/ProtocolHeader.h"
#include "netfilter/protocolfilter/ProtocolObject.h"
#include "platform/testing/Fuzzing.h"

namespace {

using namespace talvolibp;
using platform::testing::FuzzRequire;

// The lines of a written block that start a field.
size_t FieldLines(std::string_view block) {
  size_t fields = 0;
  for (size_t end; (end = block.find("\r\n")) != std::string_view::npos;
       block.remove_prefix(end + 2)) {
    if (end > 0 && block.front() != ' ' && block.front() != '\t') ++fields;
  }
  return fields;
}

std::string Written(const PFHeader* header) {
  const std::string block = HeaderText(header);
  FuzzRequire(block.find("\r\n\r\n") == block.size() - 4 || block == "\r\n",
              "a written block ends at its only empty line");
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testing::FuzzInput input(data, size);
  const std::string_view text = input.TakeUntilZero();
  const std::string_view value = input.TakeUntilZero();
  const int index = static_cast<int8_t>(input.TakeByte());

  const PFHeaderPtr header = PFHeader_parse(text);
  const std::string block = Written(header.get());
  const PFHeaderPtr reread = PFHeader_parse(block);
  const std::string again = Written(reread.get());
  FuzzRequire(FieldLines(again) <= FieldLines(block), "writing a header adds no field");
  FuzzRequire(HeaderText(PFHeader_parse(again).get()) == again,
              "a block written from what was read reads back as written");

  const PFObjectPtr object = PFObject_create(kObjectHttpRequest, 3);
  PFStream* stream = PFObject_getStream(object.get(), 1);
  PFStream_write(stream, text);
  const PFHeaderPtr streamed = PFHeader_create();
  FuzzRequire(pfc_readHeader(stream, streamed.get()) == (FieldLines(block) > 0),
              "a stream holds a header when it has a field");
  FuzzRequire(HeaderText(streamed.get()) == block, "a stream's header reads as its text");
  PFStream_reset(stream);
  FuzzRequire(pfc_writeHeader(stream, streamed.get()) && StreamContents(stream) == block,
              "a header is written to a stream as its block");

  const PFHeaderPtr single = PFHeader_create();
  PFHeader_addField(single.get(), "X-Fuzz", value, -1);
  FuzzRequire(FieldLines(HeaderText(PFHeader_parse(Written(single.get())).get())) == 1,
              "a value stays in its own field");
  const bool hadOne = PFHeader_findFirstField(header.get(), "X-Fuzz") != nullptr;
  const bool added = PFHeader_addField(header.get(), "X-Fuzz", value, index);
  FuzzRequire(added == (index >= -1), "a field is added at any place but a negative one");
  Written(header.get());
  const PFHeaderField* found = PFHeader_findFirstField(header.get(), "x-fuzz");
  FuzzRequire(found == PFHeader_findFirstField(header.get(), "X-FUZZ"),
              "a field is found by its name in any case");
  FuzzRequire(hadOne || !added || PFHeaderField_getValue(found) == value,
              "an added field is found");
  FuzzRequire(PFHeader_removeFields(header.get(), "X-Fuzz", -1) >= (hadOne || added ? 1 : 0),
              "an added field is removed");
  return 0;
}
