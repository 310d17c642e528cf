/*
 * Protocol objects are kept as a type, a read-only flag, a posted flag, a server name and a fixed
 * number of byte streams, each with its own position. PFObject_create fixes the stream count. The
 * stream functions then read, write and seek within a single stream and never let its position
 * pass the end of its data. Every function answers a null handle with zero, false or an empty
 * result instead of touching it.
 */
#include "netfilter/protocolfilter/ProtocolObject.h"

#include <algorithm>
#include <vector>

namespace talvolibp {

struct PFStream {
  std::string data;
  std::size_t position = 0;  // never beyond data.size()
};

struct PFObject {
  int type = 0;
  bool readOnly = false;
  bool posted = false;            // set by pfc_postObject once its bytes went on
  std::vector<PFStream> streams;  // never resized after creation: stream handles stay valid
  std::string serverName;         // SetObjectServerName's
};

void PFObjectDeleter::operator()(PFObject* object) const {
  PFObject_free(object);
}

PFObjectPtr PFObject_create(int type, int streamCount) {
  // Zero streams is allowed; the type is taken unchecked.
  if (streamCount < 0 || streamCount > kMaxStreams) return nullptr;
  PFObjectPtr object(new PFObject);
  object->type = type;
  object->streams.resize(static_cast<std::size_t>(streamCount));
  return object;
}

void PFObject_free(PFObject* object) {
  delete object;
}

int PFObject_getType(const PFObject* object) {
  return object ? object->type : 0;
}

bool PFObject_isReadOnly(const PFObject* object) {
  return object && object->readOnly;
}

int PFObject_getStreamCount(const PFObject* object) {
  return object ? static_cast<int>(object->streams.size()) : 0;
}

PFStream* PFObject_getStream(PFObject* object, int index) {
  if (!object || index < 0 || static_cast<std::size_t>(index) >= object->streams.size()) {
    return nullptr;
  }
  return &object->streams[static_cast<std::size_t>(index)];
}

std::uint64_t PFStream_size(const PFStream* stream) {
  return stream ? stream->data.size() : 0;
}

// The target is clamped to 0 through the size. Example: with size 10 and position 4, kCurrent with
// -7 gives 0, with 20 gives 10, and with 3 gives 7.
std::uint64_t PFStream_seek(PFStream* stream, std::int64_t offset, SeekOrigin origin) {
  if (!stream) return 0;
  std::int64_t size = static_cast<std::int64_t>(stream->data.size());
  std::int64_t base = 0;
  if (origin == SeekOrigin::kCurrent) base = static_cast<std::int64_t>(stream->position);
  if (origin == SeekOrigin::kEnd) base = size;
  // Compared before adding, so that no offset can overflow.
  std::int64_t target = 0;
  if (offset < 0) {
    target = offset < -base ? 0 : base + offset;
  } else {
    target = offset > size - base ? size : base + offset;
  }
  stream->position = static_cast<std::size_t>(target);
  return stream->position;
}

std::size_t PFStream_read(PFStream* stream, std::span<char> buffer) {
  if (!stream) return 0;
  // Limited to the bytes after the position, so reading at the end returns 0. The subtraction
  // cannot wrap because the position never exceeds the size.
  std::size_t count = std::min(buffer.size(), stream->data.size() - stream->position);
  std::copy_n(stream->data.data() + stream->position, count, buffer.data());
  stream->position += count;
  return count;
}

std::size_t PFStream_write(PFStream* stream, std::span<const char> data) {
  if (!stream) return 0;
  // Overlap is the part overwritten; the rest of data extends the stream. Example: "abcdef" at
  // position 4, writing "XYZ", gives "abcdXYZ" with position 7. The whole length is always
  // reported written.
  std::size_t overlap = std::min(data.size(), stream->data.size() - stream->position);
  stream->data.replace(stream->position, overlap, data.data(), data.size());
  stream->position += data.size();
  return data.size();
}

bool PFStream_reset(PFStream* stream) {
  if (!stream) return false;
  stream->data.clear();
  // The position returns to 0 along with the data, keeping it within the now-empty stream.
  stream->position = 0;
  return true;
}

std::string StreamContents(const PFStream* stream) {
  return stream ? stream->data : std::string();
}

std::string_view StreamView(const PFStream* stream) {
  // The view goes stale after any write or reset of the stream.
  return stream ? std::string_view(stream->data) : std::string_view();
}

void SetObjectReadOnly(PFObject* object, bool readOnly) {
  if (object) object->readOnly = readOnly;
}

bool ObjectPosted(const PFObject* object) {
  return object && object->posted;
}

void MarkObjectPosted(PFObject* object) {
  if (object) object->posted = true;
}

void SetObjectServerName(PFObject* object, std::string_view name) {
  if (object) object->serverName = name;
}

std::string_view ObjectServerName(const PFObject* object) {
  return object ? std::string_view(object->serverName) : std::string_view();
}

// Only capacity changes; the size and the position stay as they are.
void ReserveStream(PFStream* stream, std::size_t size) {
  if (stream) stream->data.reserve(size);
}

}  // namespace talvolibp
