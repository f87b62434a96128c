// HTTP/1.1 message objects of the file-transfer client: a fixed set of known headers, each with
// its own setter, written in a fixed order; the parsers read a head and its body from text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// The body text that announces a length without carrying the data: the head gets the
// Content-Length, and the caller sends that many bytes itself after the head.
extern const char kLengthOnlyBody[];  // "TRestClient(NoDataOnlyLenth)"

// A head (status or request line up to the blank line included) longer than this is refused.
constexpr size_t kMaxHttpHeadBytes = 8192;

class THttpMessage {
 public:
  // Every setter stores a copy trimmed of blanks and control bytes at both ends; null clears
  // the header. A value still holding CR or LF after trimming is refused (false) and the
  // header keeps its old value.
  bool setContentType(const char* v) { return set(kContentType, v); }
  bool setAgent(const char* v) { return set(kAgent, v); }
  bool setUserAgent(const char* v) { return set(kUserAgent, v); }
  bool setServer(const char* v) { return set(kServer, v); }
  bool setHost(const char* v) { return set(kHost, v); }
  bool setWwwAuthenticate(const char* v) { return set(kWwwAuthenticate, v); }
  bool setAuthorization(const char* v) { return set(kAuthorization, v); }
  bool setCallingLineId(const char* v) { return set(kCallingLineId, v); }
  bool setTransferEncoding(const char* v) { return set(kTransferEncoding, v); }
  bool setAccept(const char* v) { return set(kAccept, v); }
  bool setRange(const char* v) { return set(kRange, v); }
  bool setContentRange(const char* v) { return set(kContentRange, v); }
  bool setAcceptRanges(const char* v) { return set(kAcceptRanges, v); }
  bool setXuwParams(const char* v) { return set(kXuwParams, v); }
  bool setXuwVersion(const char* v) { return set(kXuwVersion, v); }
  bool setXuwRandom(const char* v) { return set(kXuwRandom, v); }
  bool setConnection(const char* v) { return set(kConnection, v); }

  // Null when the header is not set.
  const char* getContentType() const { return get(kContentType); }
  const char* getAgent() const { return get(kAgent); }
  const char* getUserAgent() const { return get(kUserAgent); }
  const char* getAuthorization() const { return get(kAuthorization); }
  const char* getCallingLineId() const { return get(kCallingLineId); }
  const char* getTransferEncoding() const { return get(kTransferEncoding); }
  const char* getRange() const { return get(kRange); }
  const char* getContentRange() const { return get(kContentRange); }
  const char* getAcceptRanges() const { return get(kAcceptRanges); }
  const char* getXuwParams() const { return get(kXuwParams); }
  const char* getXuwVersion() const { return get(kXuwVersion); }
  const char* getXuwRandom() const { return get(kXuwRandom); }
  const char* getConnection() const { return get(kConnection); }

  // `length` -1 takes `data` as text up to its first zero byte. A length of 0 or less leaves no
  // body. `kLengthOnlyBody` (the pointer, or a text equal to it) keeps only the length.
  void setBody(const char* data, int64_t length);
  // The stored body, zero-terminated (binary bodies may hold zero bytes: see bodySize); null
  // when there is none.
  const char* getBody() const { return body_ ? body_->c_str() : nullptr; }
  size_t bodySize() const { return body_ ? body_->size() : 0; }
  // -1 when the message has no length.
  int64_t getContentLength() const { return contentLength_; }
  bool isLengthOnly() const;

  // Appends "Date:", the set headers in their fixed order, Connection, Content-Type,
  // Content-Length, the blank line and the body (not for a length-only body).
  void buildHeaders(std::string* out) const;
  // Reads the known headers and the body from a received head and what follows it. A chunked
  // body is decoded. 0, or -1 for no blank line, a head over kMaxHttpHeadBytes, a bad
  // Content-Length or a broken chunked body.
  int parseHeaders(const char* text, size_t len);

 protected:
  enum Header {
    kContentType, kAgent, kUserAgent, kServer, kHost, kWwwAuthenticate, kAuthorization,
    kCallingLineId, kTransferEncoding, kAccept, kRange, kContentRange, kAcceptRanges,
    kXuwParams, kXuwVersion, kXuwRandom, kConnection, kHeaderCount
  };
  bool set(Header h, const char* value);
  void setReceivedBody(std::string_view data);
  const char* get(Header h) const { return headers_[h] ? headers_[h]->c_str() : nullptr; }

 private:
  std::array<std::optional<std::string>, kHeaderCount> headers_;
  std::optional<std::string> body_;
  int64_t contentLength_ = -1;
};

enum class THttpMethod { kUnset = -1, kGet = 0, kPut = 1, kDelete = 2, kPost = 3 };

class THttpRequest : public THttpMessage {
 public:
  void setMethod(THttpMethod m) { method_ = m; }
  THttpMethod getMethod() const { return method_; }
  // Stored as given (not trimmed); a URI holding CR, LF, a blank or a control byte is refused.
  bool setUri(const char* uri);
  const char* getUri() const { return uri_ ? uri_->c_str() : nullptr; }

  // Replaces `out` with the request line, the head and the body: 0, -1 method unset, -2 URI unset.
  int buildRequest(std::string* out) const;
  // 0; -1 null text or a first line of 512 bytes or more; -3 a method other than GET, PUT,
  // DELETE, POST; -5 the head failed to parse.
  int parseRequest(const char* text, size_t len);

 private:
  THttpMethod method_ = THttpMethod::kUnset;
  std::optional<std::string> uri_;
};

class THttpResponse : public THttpMessage {
 public:
  void setStatus(int status) { status_ = status; }
  int getStatus() const { return status_; }

  // Replaces `out` with the status line, the head and the body: 0, or -1 when the status has no
  // reason phrase.
  int buildStatusLine(std::string* out) const;
  // 0; -1 null text; -3 no status from 100 to 599; -5 no blank line; -6 the head failed to parse.
  int parseResponse(const char* text, size_t len);

 private:
  int status_ = 0;
};

// The reason phrase of a status code, or null.
const char* GetReasonPhrase(int status);
const char* MethodName(THttpMethod m);  // null for kUnset

// Splits key=value pairs joined by "&" (no percent-decoding; a repeated key keeps its last value).
void ParseQueryString(std::string_view text, std::map<std::string, std::string>* out);

// How the body after `head` (status line to blank line) is delimited: its Content-Length (-1
// when absent) and whether it is chunked. False for a bad or conflicting Content-Length, and
// for a transfer coding other than chunked alone: a body in a coding we do not undo would be
// handed on as if it were the data.
bool HttpHeadFraming(std::string_view head, int64_t* contentLength, bool* chunked);

// Decodes a chunked body. Returns the bytes of `in` it used (through the last chunk, its
// trailers and their blank line) and appends the data to `out`; 0 while incomplete; -1 when
// malformed or when the data would pass `max_size`.
int64_t DecodeChunked(std::string_view in, std::string* out, size_t max_size);

// The same decoding fed piece by piece, as a download receives its body: each piece may end
// anywhere, inside a size line, a chunk or its CR LF. Size lines (with their extensions) and
// trailers are bounded, and so is the data in all.
class ChunkedDecoder {
 public:
  enum class Status { kMore, kDone, kBad };
  static constexpr size_t kMaxSizeLine = 1024;

  explicit ChunkedDecoder(uint64_t maxTotal) : maxTotal_(maxTotal) {}
  // Appends the data of `in` to `out`; *used tells how much of `in` was taken (all of it
  // unless the body ended inside it). Once kDone or kBad, it stays so.
  Status Feed(std::string_view in, std::string* out, size_t* used);
  Status status() const { return status_; }
  uint64_t total() const { return total_; }

 private:
  enum class State { kSize, kData, kDataEnd, kTrailer };
  Status Fail() { return status_ = Status::kBad; }
  bool SizeLine(std::string_view line);

  uint64_t maxTotal_;
  uint64_t total_ = 0;
  uint64_t left_ = 0;  // bytes of the current chunk still to come
  State state_ = State::kSize;
  Status status_ = Status::kMore;
  std::string line_;        // the size or trailer line so far
  size_t trailerBytes_ = 0;
};

}  // namespace qx
