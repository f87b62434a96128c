/*
 * Turns HTTP/1.1 requests and responses into text and parses such text back. The first line is
 * handled per kind of message, while headers and body go through the shared buildHeaders and
 * parseHeaders, which work on headers_, body_ and contentLength_. A parse checks the first line,
 * then passes the whole text to parseHeaders; HttpHeadFraming decides there how the body is
 * delimited, and a chunked one goes through ChunkedDecoder. The method, URI or status is stored
 * only after the rest has parsed. ChunkedDecoder keeps its position between calls, so a body may
 * also be fed to it in pieces.
 */
#include "http/http_message.h"

#include "platform/clock.h"

#include <strings.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace qx {

// Marks a body whose length is announced but whose bytes are not held. setBody recognises it by
// address or by text, and buildHeaders then writes the Content-Length without any body.
const char kLengthOnlyBody[] = "TRestClient(NoDataOnlyLenth)";

namespace {

// The line is counted without its CR LF and must stay below this, so 511 characters is the longest
// accepted.
constexpr size_t kMaxRequestLine = 512;

struct PhraseRow {
  int status;
  const char* text;
};

// Only statuses in this table can be sent: for another one, such as 429, buildStatusLine returns
// -1. parseResponse does not consult it and accepts any code from 100 to 599.
constexpr PhraseRow kPhrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
    {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
    {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
    {305, "Use Proxy"}, {307, "Temporary Redirect"}, {400, "Bad Request"},
    {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
    {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
    {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"}, {417, "Expectation Failed"},
    {500, "Internal Server Error"}, {501, "Billing Failed"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {511, "Illegal User Status"}, {512, "Exceed Max Downloads Limit"},
    {513, "Exceed Max Billing Money this Period"},
};

// Indexed by the numeric value of THttpMethod, in both directions (MethodName and parseRequest),
// so the order here must follow the enum.
constexpr const char* kMethodNames[] = {"GET", "PUT", "DELETE", "POST"};

// Written in this order, after Date and before Connection and Content-Type.
struct WrittenHeader {
  int header;
  const char* name;
};

// The cast matters where char is signed: bytes from 128 up would otherwise be negative and count
// as blanks, and Trim would eat the ends of UTF-8 text.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return v;
}

// The size test comes first because a string_view has no terminator that would stop strncasecmp at
// its end.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The asctime form without its newline, as in "Sat Dec  9 09:14:33 2026": the day is padded
// with a blank, and the names do not depend on the locale.
void AppendAsctime(int64_t seconds, std::string* out) {
  static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  // A time that gmtime_r cannot convert falls back to zeroed fields, so the Date line still has
  // its usual shape.
  if (!gmtime_r(&t, &tm)) tm = std::tm{};
  char text[96];
  // The remainders keep both indexes inside the name tables. The time is UTC, though no zone is
  // written.
  std::snprintf(text, sizeof(text), "%.3s %.3s %2d %02d:%02d:%02d %d", kDays[tm.tm_wday % 7],
                kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  out->append(text);
}

// Parses a decimal number of at most 18 digits (so it fits a signed 64-bit value).
bool ParseDecimal(std::string_view text, int64_t* value) {
  text = Trim(text);
  // Eighteen nines are below the signed 64-bit limit of about 9.22e18, so the loop needs no
  // overflow test. Leading zeros count towards the 18.
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    // Signs are refused too, so a parsed value is never negative and -1 stays free to mean that no
    // length was given.
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// The codings of a Transfer-Encoding value: chunked alone is the one we decode.
bool IsChunkedAlone(std::string_view v) {
  v = Trim(v);
  return v.size() == 7 && strncasecmp(v.data(), "chunked", 7) == 0;
}

}  // namespace

// A null value removes the header, while an empty or blank one stores an empty value that is still
// written out. On false the previous value stays.
bool THttpMessage::set(Header h, const char* value) {
  if (!value) {
    headers_[h].reset();
    return true;
  }
  // CR or LF left inside after trimming would start a header line of the caller's making.
  std::string_view v = Trim(value);
  if (v.find_first_of("\r\n") != std::string_view::npos) return false;
  headers_[h] = std::string(v);
  return true;
}

bool THttpMessage::isLengthOnly() const {
  return body_ && strcasecmp(body_->c_str(), kLengthOnlyBody) == 0;
}

// A length of -1 means that data is zero-terminated text to be measured. With null data or a
// length of zero or less no body is kept, and buildHeaders then writes Content-Length:0 whatever
// contentLength_ holds.
void THttpMessage::setBody(const char* data, int64_t length) {
  if (length == -1) length = data ? static_cast<int64_t>(std::strlen(data)) : 0;
  body_.reset();
  contentLength_ = length;
  if (length <= 0 || !data) return;
  // The marker is compared as text only where reading it cannot pass the caller's data.
  const bool marker = data == kLengthOnlyBody ||
                      (length >= static_cast<int64_t>(sizeof(kLengthOnlyBody)) &&
                       strcasecmp(data, kLengthOnlyBody) == 0);
  // Only the marker goes into body_, while contentLength_ keeps the caller's number: the marker
  // with length 5000 yields Content-Length:5000 followed by no body bytes.
  if (marker) {
    body_ = std::string(kLengthOnlyBody);
  } else {
    body_ = std::string(data, static_cast<size_t>(length));
  }
}

void THttpMessage::setReceivedBody(std::string_view data) {
  // Received bytes are kept as they came, even when they happen to spell the marker.
  body_.reset();
  // The length is the count of bytes actually held, not the one the peer announced.
  contentLength_ = static_cast<int64_t>(data.size());
  if (!data.empty()) body_ = std::string(data);
}

// Appends to `out` without clearing it, since the caller has already put the first line there.
// User-Agent, X-Up-Calling-Line-ID and Transfer-Encoding are parsed but not written.
void THttpMessage::buildHeaders(std::string* out) const {
  static const WrittenHeader kOrder[] = {
      {kAccept, "Accept"}, {kWwwAuthenticate, "WWW-Authenticate"},
      {kAuthorization, "Authorization"}, {kHost, "Host"}, {kAgent, "Agent"},
      {kServer, "Server"}, {kRange, "Range"}, {kContentRange, "Content-Range"},
      {kAcceptRanges, "Accept-Ranges"}, {kXuwParams, "xuw_params"},
      {kXuwVersion, "xuw-version"}, {kXuwRandom, "xuw-random"},
  };
  out->append("Date:");
  AppendAsctime(WallNow().seconds, out);
  out->append("\r\n");
  for (const WrittenHeader& w : kOrder) {
    const auto& value = headers_[w.header];
    if (!value) continue;
    out->append(w.name).append(":").append(*value).append("\r\n");
  }
  out->append("Connection:").append(headers_[kConnection] ? *headers_[kConnection] : "close");
  out->append("\r\n");
  out->append("Content-Type:")
      .append(headers_[kContentType] ? *headers_[kContentType] : "text/plain");
  out->append("\r\n");
  // Content-Length comes last because its line also carries the blank line that ends the head; a
  // header appended after it would land in the body.
  out->append("Content-Length:")
      .append(std::to_string(body_ ? contentLength_ : 0))
      .append("\r\n\r\n");
  if (body_ && !isLengthOnly()) out->append(*body_);
}

// Takes the whole message, first line included. Returns 0, or -1 when the head is incomplete or
// too long, its framing is contradictory, or a chunked body is broken or unfinished.
int THttpMessage::parseHeaders(const char* text, size_t len) {
  static const struct {
    const char* name;
    Header header;
  } kParsed[] = {
      {"content-type:", kContentType}, {"Agent:", kAgent}, {"User-Agent:", kUserAgent},
      {"Authorization:", kAuthorization}, {"X-Up-Calling-Line-ID:", kCallingLineId},
      {"Transfer-Encoding:", kTransferEncoding}, {"Range:", kRange},
      {"Content-Range:", kContentRange}, {"Accept-Ranges:", kAcceptRanges},
      {"xuw_params:", kXuwParams}, {"xuw-version:", kXuwVersion}, {"xuw-random:", kXuwRandom},
      {"Connection:", kConnection},
  };
  if (!text) return -1;
  std::string_view all(text, len);
  size_t end = all.find("\r\n\r\n");
  if (end == std::string_view::npos || end + 4 > kMaxHttpHeadBytes) return -1;
  const size_t head_len = end + 4;

  int64_t length = -1;
  bool chunked = false;
  // Runs before anything is stored, so a head with contradictory lengths leaves the headers and
  // body as they were.
  if (!HttpHeadFraming(all.substr(0, head_len), &length, &chunked)) return -1;
  for (size_t pos = 0; pos < end;) {
    size_t eol = all.find("\r\n", pos);
    std::string_view line = all.substr(pos, eol - pos);
    pos = eol + 2;
    // Names include their colon and match only at the start of the line, so "Agent:" does not
    // catch a User-Agent line. When a header repeats, the later value that set accepts replaces
    // the earlier one.
    for (const auto& p : kParsed) {
      if (!StartsWithNoCase(line, p.name)) continue;
      set(p.header, std::string(line.substr(std::strlen(p.name))).c_str());
      break;
    }
  }

  std::string_view rest = all.substr(head_len);
  // Chunked framing wins over a Content-Length in the same head.
  if (chunked) {
    std::string decoded;
    // Decoded data cannot be longer than its encoded form, so rest.size() is a sufficient bound.
    // Zero means the last chunk or the closing blank line has not arrived, which is a failure here
    // because the text is expected to be whole.
    if (DecodeChunked(rest, &decoded, rest.size()) <= 0) return -1;
    setReceivedBody(decoded);
    return 0;
  }
  // Bytes beyond Content-Length are dropped. A shorter body is accepted as it is: with a length of
  // 10 and 4 bytes present, the body and contentLength_ both become 4. Without a length everything
  // after the head is body.
  if (length >= 0 && static_cast<uint64_t>(length) < rest.size()) rest = rest.substr(0, static_cast<size_t>(length));
  setReceivedBody(rest);
  return 0;
}

bool THttpRequest::setUri(const char* uri) {
  if (!uri) {
    uri_.reset();
    return true;
  }
  for (const char* p = uri; *p; ++p) {
    // A blank would end the URI early in the request line, and CR or LF would start a line of its
    // own. Bytes from 128 up pass.
    if (static_cast<unsigned char>(*p) <= 32 || *p == 127) return false;
  }
  uri_ = std::string(uri);
  return true;
}

const char* MethodName(THttpMethod m) {
  int i = static_cast<int>(m);
  return i >= 0 && i < 4 ? kMethodNames[i] : nullptr;
}

// Returns 0, -1 without a valid method, or -2 without a URI. Both checks come before `out` is
// cleared, so a failure leaves it alone.
int THttpRequest::buildRequest(std::string* out) const {
  const char* method = MethodName(method_);
  if (!method) return -1;
  if (!uri_) return -2;
  out->clear();
  out->append(method).append(" ").append(*uri_).append(" HTTP/1.1\r\n");
  buildHeaders(out);
  return 0;
}

// Returns 0, -1 for null text or an overlong line, -3 for an unknown method or a missing second
// blank, and -5 when parseHeaders fails. The version after the second blank is not examined.
int THttpRequest::parseRequest(const char* text, size_t len) {
  if (!text) return -1;
  std::string_view all(text, len);
  size_t eol = all.find("\r\n");
  std::string_view line = all.substr(0, eol);
  if (line.size() >= kMaxRequestLine) return -1;
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  std::string_view method = line.substr(0, sp1);
  THttpMethod m = THttpMethod::kUnset;
  for (int i = 0; i < 4; ++i) {
    // The comparison is case-sensitive, as HTTP methods are: "get" ends in -3.
    if (method == kMethodNames[i]) m = static_cast<THttpMethod>(i);
  }
  if (m == THttpMethod::kUnset || sp2 == std::string_view::npos) return -3;
  std::string uri(line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (parseHeaders(text, len) != 0) return -5;
  method_ = m;
  uri_ = uri;
  return 0;
}

int THttpResponse::buildStatusLine(std::string* out) const {
  const char* phrase = GetReasonPhrase(status_);
  if (!phrase) return -1;
  out->clear();
  out->append("HTTP/1.1 ").append(std::to_string(status_)).append(" ").append(phrase).append("\r\n");
  buildHeaders(out);
  return 0;
}

int THttpResponse::parseResponse(const char* text, size_t len) {
  if (!text) return -1;
  std::string_view all(text, len);
  // "HTTP/1.1 200 OK": the version and the reason are not examined, the code must be 3 digits.
  std::string_view line = all.substr(0, all.find("\r\n"));
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return -3;
  // Four characters are taken to see what follows the code: "200 " and a bare "200" at the end of
  // the line pass, "2000" does not.
  std::string_view code = line.substr(sp + 1, 4);
  if (code.size() < 3 || (code.size() == 4 && code[3] != ' ')) return -3;
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    if (code[i] < '0' || code[i] > '9') return -3;
    status = status * 10 + (code[i] - '0');
  }
  if (status < 100 || status > 599) return -3;
  // Checked apart from parseHeaders so that an unfinished head gives -5 and any other fault in the
  // headers or body gives -6.
  if (all.find("\r\n\r\n") == std::string_view::npos) return -5;
  if (parseHeaders(text, len) != 0) return -6;
  status_ = status;
  return 0;
}

const char* GetReasonPhrase(int status) {
  for (const PhraseRow& row : kPhrases) {
    if (row.status == status) return row.text;
  }
  return nullptr;
}

// Splits "a=1&b=2" into a=1 and b=2, without percent-decoding. `out` is not cleared, a repeated
// key keeps its last value, and a tail without "=" is dropped.
void ParseQueryString(std::string_view text, std::map<std::string, std::string>* out) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) return;
    std::string key(text.substr(pos, eq - pos));
    size_t amp = text.find('&', eq + 1);
    if (amp == std::string_view::npos) {
      (*out)[key] = std::string(text.substr(eq + 1));
      return;
    }
    (*out)[key] = std::string(text.substr(eq + 1, amp - eq - 1));
    pos = amp + 1;
  }
}

// Reports how the body is delimited: contentLength stays -1 without such a line, and both results
// may be set at once, leaving the choice to the caller. False means the body's end cannot be
// determined.
bool HttpHeadFraming(std::string_view head, int64_t* contentLength, bool* chunked) {
  *contentLength = -1;
  *chunked = false;
  size_t pos = head.find("\r\n");  // the first line is the status or request line
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    pos += 2;
    size_t eol = head.find("\r\n", pos);
    // A last line without CR LF is still read to its end; pos then becomes npos and the loop
    // stops.
    std::string_view line = head.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    pos = eol;
    if (StartsWithNoCase(line, "content-length:")) {
      int64_t v = 0;
      // Repeated Content-Length lines are tolerated while they agree: 5 and 5 pass, 5 and 6 fail.
      if (!ParseDecimal(line.substr(15), &v) || (*contentLength >= 0 && *contentLength != v)) {
        return false;
      }
      *contentLength = v;
    } else if (StartsWithNoCase(line, "transfer-encoding:")) {
      // A second line would stack codings ("chunked" twice is not a body we can read).
      if (*chunked || !IsChunkedAlone(line.substr(18))) return false;
      *chunked = true;
    }
  }
  return true;
}

// Returns the input bytes used up to the closing blank line, 0 when more input is needed, or -1
// when the coding is bad. For "3", "abc" and "0", each ended by CR LF, plus the blank line, it
// returns 13 and `out` gains "abc". Data decoded before a failure stays in `out`.
int64_t DecodeChunked(std::string_view in, std::string* out, size_t max_size) {
  ChunkedDecoder decoder(max_size);
  size_t used = 0;
  switch (decoder.Feed(in, out, &used)) {
    case ChunkedDecoder::Status::kDone: return static_cast<int64_t>(used);
    case ChunkedDecoder::Status::kMore: return 0;
    case ChunkedDecoder::Status::kBad: break;
  }
  return -1;
}

bool ChunkedDecoder::SizeLine(std::string_view line) {
  // chunk-size [ ";" extensions ]: the extensions are ignored, blanks before them allowed.
  std::string_view digits = line.substr(0, line.find(';'));
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
  // Fifteen hex digits stay below 2^60, so the sum cannot overflow; "1A" gives 1 * 16 + 10 = 26.
  if (digits.empty() || digits.size() > 15) return false;
  uint64_t size = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return false;
    size = size * 16 + static_cast<uint64_t>(d);
  }
  // Refuses an oversized chunk before any of its data is copied. Subtracting avoids the overflow
  // that total_ + size could have, and total_ never passes maxTotal_ because each chunk was
  // admitted here.
  if (size > maxTotal_ - total_) return false;
  left_ = size;
  state_ = size == 0 ? State::kTrailer : State::kData;
  return true;
}

// Input may be split anywhere, even between CR and LF, since state_, line_ and left_ carry over to
// the next call. `used` tells how much was consumed; after kDone the bytes beyond it belong to
// whatever follows the body.
ChunkedDecoder::Status ChunkedDecoder::Feed(std::string_view in, std::string* out, size_t* used) {
  size_t pos = 0;
  while (status_ == Status::kMore && pos < in.size()) {
    switch (state_) {
      case State::kSize:
      case State::kTrailer: {
        // Lines end with CR LF; a CR is kept until its LF shows up.
        const char c = in[pos++];
        if (c != '\n') {
          line_ += c;
          const size_t limit = state_ == State::kSize ? kMaxSizeLine : kMaxHttpHeadBytes;
          // The comma expression sets `used` before Fail supplies the return value.
          if (line_.size() > limit) return *used = pos, Fail();
          // line_ is emptied after each trailer line, so this separate count is what bounds many
          // short trailers together.
          if (state_ == State::kTrailer && ++trailerBytes_ > kMaxHttpHeadBytes) return *used = pos, Fail();
          break;
        }
        // A bare LF is refused, so a line has one possible end.
        if (line_.empty() || line_.back() != '\r') return *used = pos, Fail();
        line_.pop_back();
        if (state_ == State::kSize) {
          if (!SizeLine(line_)) return *used = pos, Fail();
        } else if (line_.empty()) {
          status_ = Status::kDone;  // the blank line after the trailers
        }
        line_.clear();
        break;
      }
      case State::kData: {
        // A chunk may span several calls: with 10 bytes left and 4 available, 4 are copied and
        // left_ becomes 6.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, in.size() - pos));
        out->append(in.data() + pos, n);
        pos += n;
        left_ -= n;
        total_ += n;
        if (left_ == 0) state_ = State::kDataEnd;
        break;
      }
      case State::kDataEnd:
        // Exactly CR LF after the data of a chunk.
        line_ += in[pos++];
        // Compares with as much of CR LF as has arrived: one byte must be CR, two must be CR LF.
        // line_ is empty on entry because the size line was cleared.
        if (line_ != std::string_view("\r\n").substr(0, line_.size())) return *used = pos, Fail();
        if (line_.size() == 2) {
          // The next size line is collected in the same string, so the CR LF must not stay in it.
          line_.clear();
          state_ = State::kSize;
        }
        break;
    }
  }
  *used = pos;
  return status_;
}

}  // namespace qx
