// Readers of what the file service answers: the JSON members of REST replies and the head of a
// download. They take untrusted bytes and never fail loudly: a missing or malformed item is
// reported as absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// A decimal text as REST replies write numbers ("000000" is 0). False when it is not one or
// does not fit.
bool ParseDecimalInt(std::string_view text, int* value);
bool ParseDecimalU64(std::string_view text, uint64_t* value);

// The members a REST reply may carry, names compared without regard to case, values taken
// only when they are texts.
struct ReplyFields {
  bool json = false;           // the body parsed as a JSON object
  bool hasStatus = false;
  int firstStatus = 0;         // the first statusCode member
  int lastStatus = 0;          // the last one
  bool hasOffset = false;
  uint64_t offset = 0;
  // A statusCode, offset or fileUrl member whose value is no text, or a statusCode or offset
  // text that is no number: such a reply says nothing that can be trusted.
  bool malformed = false;
  std::string fileUrl;
  std::string token;
  std::string downloadUrl;
  bool hasResult = false;      // error descriptions: the "result" array
  struct Describe {
    bool hasCode = false;
    int code = 0;
    bool hasDescribe = false;
    std::string describe;
  };
  std::vector<Describe> result;
};
ReplyFields ParseReplyFields(const char* body, size_t length);

// The head of a download reply.
struct DownloadHead {
  int status = 0;
  bool hasLength = false;
  uint64_t contentLength = 0;
  bool hasRangeStart = false;
  uint64_t rangeStart = 0;
  bool hasRangeEnd = false;    // "bytes a-b/..." with a number for b
  uint64_t rangeEnd = 0;
  bool hasRangeTotal = false;  // "bytes a-b/total" with a number for total
  uint64_t rangeTotal = 0;
  bool connectionClose = false;
  bool chunked = false;  // the body comes in chunks (whatever Content-Length says)
};
// 0, or 171261 when the head has no blank line, or 171263 when its framing cannot be trusted:
// two differing Content-Length lines, a length that is no number, a transfer coding other
// than chunked. A status line without a number gives status 0.
int ParseDownloadHead(std::string_view head, DownloadHead* out);

}  // namespace qx
