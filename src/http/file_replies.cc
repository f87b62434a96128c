/*
 * Turns server replies into plain structs: a JSON body becomes ReplyFields, the head of a download
 * reply becomes DownloadHead. Each parser starts from a default struct and fills in what it can
 * read, with flags beside most numbers so that an absent value differs from a zero. Numbers go
 * through two strict decimal parsers that leave their output untouched on failure. Nothing is
 * shared between calls.
 */
#include "http/file_replies.h"

#include "http/file_codes.h"
#include "http/http_message.h"

#include <cjson/cJSON.h>
#include <strings.h>

#include <limits>
#include <memory>

namespace qx {
namespace {

bool NameIs(const cJSON* item, const char* name) {
  return item->string && strcasecmp(item->string, name) == 0;
}

const char* TextOf(const cJSON* item) { return cJSON_IsString(item) ? item->valuestring : nullptr; }

// The size test comes first because a view has no terminator: strncasecmp could otherwise read
// past its end.
bool StartsNoCase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// Strips control bytes as well as blanks. The casts keep bytes from 0x80 up from counting as
// negative and being stripped where char is signed.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

}  // namespace

// Digits only, apart from blanks around them. Leading zeros count towards the 20 characters, the
// length of the largest 64-bit value.
bool ParseDecimalU64(std::string_view text, uint64_t* value) {
  text = Trim(text);
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v cannot wrap: at v = 1844674407370955161 a next digit 5 still
    // fits, a 6 is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

// The magnitude is held to INT_MAX, so the negation cannot overflow; -2147483648 is therefore
// refused. A leading "+" is refused too.
bool ParseDecimalInt(std::string_view text, int* value) {
  text = Trim(text);
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  uint64_t v = 0;
  if (!ParseDecimalU64(text, &v) || v > static_cast<uint64_t>(std::numeric_limits<int>::max())) return false;
  *value = negative ? -static_cast<int>(v) : static_cast<int>(v);
  return true;
}

// Walks the members instead of looking them up, so duplicates are seen: statusCode keeps its first
// and last value, other fields the last readable one. A null body, broken JSON or a root that is
// no object leaves `json` unset.
ReplyFields ParseReplyFields(const char* body, size_t length) {
  ReplyFields out;
  if (!body) return out;
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_ParseWithLength(body, length), cJSON_Delete);
  if (!root || !cJSON_IsObject(root.get())) return out;
  out.json = true;
  for (const cJSON* m = root->child; m; m = m->next) {
    // Null unless the value is a JSON string: "statusCode":"200" is read, while a bare 200 marks
    // the reply malformed.
    const char* text = TextOf(m);
    if (NameIs(m, "statusCode")) {
      int v = 0;
      if (text && ParseDecimalInt(text, &v)) {
        if (!out.hasStatus) out.firstStatus = v;
        out.lastStatus = v;
        out.hasStatus = true;
      } else {
        out.malformed = true;
      }
    } else if (NameIs(m, "offset")) {
      uint64_t v = 0;
      if (text && ParseDecimalU64(text, &v)) {
        out.offset = v;
        out.hasOffset = true;
      } else {
        out.malformed = true;
      }
    } else if (NameIs(m, "fileUrl")) {
      if (text) {
        out.fileUrl = text;
      } else {
        out.malformed = true;
      }
    } else if (NameIs(m, "token")) {
      // Unlike the fields above, a token or downloadurl of another type is ignored without marking
      // the reply malformed.
      if (text) out.token = text;
    } else if (NameIs(m, "downloadurl")) {
      if (text) out.downloadUrl = text;
    } else if (NameIs(m, "result") && cJSON_IsArray(m)) {
      out.hasResult = true;
      for (const cJSON* e = m->child; e; e = e->next) {
        ReplyFields::Describe d;
        // An element that is no object skips this loop but is still pushed empty, so entries keep
        // their array positions.
        for (const cJSON* f = e->child; cJSON_IsObject(e) && f; f = f->next) {
          const char* ft = TextOf(f);
          if (NameIs(f, "code") && ft) {
            d.hasCode = ParseDecimalInt(ft, &d.code) || d.hasCode;
          } else if (NameIs(f, "describe") && ft) {
            d.hasDescribe = true;
            d.describe = ft;
          }
        }
        out.result.push_back(std::move(d));
      }
    }
  }
  return out;
}

// Status and headers are filled in before a framing failure is returned, so the caller can still
// see the HTTP status then.
int ParseDownloadHead(std::string_view head, DownloadHead* out) {
  *out = DownloadHead{};
  const size_t end = head.find("\r\n\r\n");
  if (end == std::string_view::npos) return kFileHeadNoBlank;
  int64_t framedLength = -1;
  const bool framed = HttpHeadFraming(head.substr(0, end + 4), &framedLength, &out->chunked);
  // Keeps the CRLF of the last header and drops the blank line, so each line the loop meets has an
  // end to find.
  head = head.substr(0, end + 2);
  size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string_view::npos) break;
    std::string_view line = head.substr(pos, eol - pos);
    pos = eol + 2;
    if (first) {
      first = false;
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view code = line.substr(sp + 1);
        code = code.substr(0, code.find(' '));
        uint64_t status = 0;
        // The digit check is needed besides the parser, which would trim control bytes and accept
        // fewer than three digits.
        if (code.size() == 3 && code.find_first_not_of("0123456789") == std::string_view::npos &&
            ParseDecimalU64(code, &status)) {
          out->status = static_cast<int>(status);
        }
      }
      continue;
    }
    if (StartsNoCase(line, "content-length:")) {
      uint64_t v = 0;
      if (ParseDecimalU64(line.substr(15), &v)) {
        out->hasLength = true;
        out->contentLength = v;
      }
    } else if (StartsNoCase(line, "content-range:")) {
      std::string_view v = Trim(line.substr(14));
      if (StartsNoCase(v, "bytes")) {
        v = Trim(v.substr(5));
        size_t dash = v.find('-');
        uint64_t start = 0;
        if (dash != std::string_view::npos && ParseDecimalU64(v.substr(0, dash), &start)) {
          out->hasRangeStart = true;
          out->rangeStart = start;
        }
        const size_t slash = v.find('/');
        uint64_t end = 0;
        if (dash != std::string_view::npos && slash != std::string_view::npos && slash > dash &&
            ParseDecimalU64(v.substr(dash + 1, slash - dash - 1), &end)) {
          out->hasRangeEnd = true;
          out->rangeEnd = end;
        }
        uint64_t total = 0;
        if (slash != std::string_view::npos && ParseDecimalU64(v.substr(slash + 1), &total)) {
          out->hasRangeTotal = true;
          out->rangeTotal = total;
        }
      }
    } else if (StartsNoCase(line, "connection:")) {
      out->connectionClose = strcasecmp(std::string(Trim(line.substr(11))).c_str(), "close") == 0;
    }
  }
  if (!framed) return kFileRead;
  // Chunks carry their own lengths, so a Content-Length beside them is dropped; DownloadFile then
  // treats the body as open-ended.
  if (out->chunked) {
    out->hasLength = false;
    out->contentLength = 0;
  }
  return 0;
}

}  // namespace qx
