// Any received text: no crash, and a response that parses writes a text that parses back to the
// same status, headers and body. The chunk decoder and the request parser get the same input.
#include "http/http_message.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Body(const qx::THttpMessage& m) {
  return m.getBody() ? std::string(m.getBody(), m.bodySize()) : std::string();
}

bool Same(const char* a, const char* b) { return (!a && !b) || (a && b && std::string(a) == b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);

  qx::THttpResponse first;
  if (first.parseResponse(text, size) == 0) {
    Check(first.getStatus() >= 100 && first.getStatus() <= 599);
    Check(first.bodySize() <= size);
    if (!first.isLengthOnly()) Check(first.getContentLength() == static_cast<int64_t>(first.bodySize()));
    std::string written;
    if (!first.isLengthOnly() && first.buildStatusLine(&written) == 0 &&
        written.find("\r\n\r\n") + 4 <= qx::kMaxHttpHeadBytes) {
      qx::THttpResponse second;
      Check(second.parseResponse(written.data(), written.size()) == 0);
      Check(second.getStatus() == first.getStatus());
      Check(Body(second) == Body(first));
      // Unset, these two are written with their defaults.
      Check(Same(second.getContentType(), first.getContentType() ? first.getContentType() : "text/plain"));
      Check(Same(second.getConnection(), first.getConnection() ? first.getConnection() : "close"));
      Check(Same(second.getRange(), first.getRange()));
      Check(Same(second.getXuwVersion(), first.getXuwVersion()));
    }
  }

  // The framing the client reads from a head agrees with what the parser stored.
  std::string_view all(text, size);
  size_t head_end = all.find("\r\n\r\n");
  qx::THttpResponse framed;
  if (head_end != std::string_view::npos && framed.parseResponse(text, size) == 0) {
    int64_t length = -1;
    bool chunked = false;
    Check(qx::HttpHeadFraming(all.substr(0, head_end + 4), &length, &chunked));
    const size_t rest = size - head_end - 4;
    if (!chunked && length >= 0) Check(framed.bodySize() == std::min<size_t>(static_cast<size_t>(length), rest));
    if (!chunked && length < 0) Check(framed.bodySize() == rest);
  }

  std::string decoded;
  int64_t used = qx::DecodeChunked(std::string_view(text, size), &decoded, 1 << 20);
  Check(used <= static_cast<int64_t>(size));
  if (used > 0) {
    Check(decoded.size() <= static_cast<size_t>(used));
    // One chunk holding everything decodes to the same bytes.
    char head[32];
    std::snprintf(head, sizeof(head), "%zx\r\n", decoded.size());
    std::string again = decoded.empty() ? "0\r\n\r\n" : head + decoded + "\r\n0\r\n\r\n";
    std::string twice;
    Check(qx::DecodeChunked(again, &twice, 1 << 20) == static_cast<int64_t>(again.size()));
    Check(twice == decoded);
  }

  // Fed in pieces, as a download receives its body, the decoder reaches the same end with the
  // same bytes wherever the pieces are cut (the cuts come from the input's first byte).
  {
    const size_t step = size > 0 ? 1 + static_cast<unsigned char>(text[0]) % 17 : 1;
    qx::ChunkedDecoder pieces(1 << 20);
    std::string fed;
    size_t at = 0;
    qx::ChunkedDecoder::Status st = qx::ChunkedDecoder::Status::kMore;
    while (at < size && st == qx::ChunkedDecoder::Status::kMore) {
      const size_t n = std::min(step, size - at);
      size_t took = 0;
      st = pieces.Feed(std::string_view(text + at, n), &fed, &took);
      Check(took <= n);
      Check(st != qx::ChunkedDecoder::Status::kMore || took == n);
      at += took;
    }
    Check(pieces.total() == fed.size() && fed.size() <= (1u << 20));
    if (used > 0) {
      Check(st == qx::ChunkedDecoder::Status::kDone);
      Check(at == static_cast<size_t>(used));
      Check(fed == decoded);
    }
    if (used < 0) Check(st == qx::ChunkedDecoder::Status::kBad);
    if (st == qx::ChunkedDecoder::Status::kDone) Check(used == static_cast<int64_t>(at));
  }

  qx::THttpRequest request;
  if (request.parseRequest(text, size) == 0) Check(request.getMethod() != qx::THttpMethod::kUnset);
  return 0;
}
