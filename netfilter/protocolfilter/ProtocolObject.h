// Protocol objects of the protocol-filter library: a type and numbered byte streams. An HTTP
// object holds the first line in stream 0 (without its line end), the header block in stream 1
// (ending with the empty line) and the body in stream 2; a mail or news object holds the whole
// message in stream 0. Every call takes null handles and answers with an empty result.
// An object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace talvolibp {

inline constexpr int kObjectHttpRequest = 200;
inline constexpr int kObjectHttpResponse = 201;
inline constexpr int kObjectMailReceived = 300;
inline constexpr int kObjectMailSent = 400;
inline constexpr int kObjectNewsRead = 900;
inline constexpr int kObjectNewsPosted = 901;

inline constexpr int kMaxStreams = 64;

struct PFObject;
struct PFStream;

struct PFObjectDeleter {
  void operator()(PFObject* object) const;
};
using PFObjectPtr = std::unique_ptr<PFObject, PFObjectDeleter>;

// Null when the stream count lies outside 0 to kMaxStreams.
PFObjectPtr PFObject_create(int type, int streamCount);
void PFObject_free(PFObject* object);
int PFObject_getType(const PFObject* object);
// A read-only object is a copy shown to the handler; its data goes on regardless and it is
// never posted.
bool PFObject_isReadOnly(const PFObject* object);
int PFObject_getStreamCount(const PFObject* object);
// Null when the object has no stream of that index. Valid as long as the object.
PFStream* PFObject_getStream(PFObject* object, int index);

enum class SeekOrigin { kBegin, kCurrent, kEnd };

std::uint64_t PFStream_size(const PFStream* stream);
// Moves the position, kept within the stream; returns the new position.
std::uint64_t PFStream_seek(PFStream* stream, std::int64_t offset, SeekOrigin origin);
// Reads from the position into the buffer; returns the bytes read.
std::size_t PFStream_read(PFStream* stream, std::span<char> buffer);
// Writes at the position, overwriting and extending; returns the bytes written.
std::size_t PFStream_write(PFStream* stream, std::span<const char> data);
// Empties the stream.
bool PFStream_reset(PFStream* stream);

// The whole stream, whatever its position; empty for a null stream.
std::string StreamContents(const PFStream* stream);

// The whole stream without a copy, valid until the stream changes; empty for a null stream.
std::string_view StreamView(const PFStream* stream);

// For drivers that hand objects to the library.
void SetObjectReadOnly(PFObject* object, bool readOnly);
// Whether the object's bytes went on through pfc_postObject.
bool ObjectPosted(const PFObject* object);
void MarkObjectPosted(PFObject* object);
// The TLS server name of the connection a request came on, when it names another host than the
// request's Host field: the name the server was verified by, for the filters to judge too.
// Empty for any other object.
void SetObjectServerName(PFObject* object, std::string_view name);
std::string_view ObjectServerName(const PFObject* object);
// Room for a stream that is known to grow to about size bytes, so collecting it copies once.
void ReserveStream(PFStream* stream, std::size_t size);

}  // namespace talvolibp
