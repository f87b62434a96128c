// The readers of file-service replies over good, truncated, oversized and garbage input.
#include "http/file_codes.h"
#include "http/file_client_internal.h"
#include "http/file_replies.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileReplies, MembersAreReadByNameWithoutCaseAndOnlyAsTexts) {
  const std::string body =
      "{\"STATUSCODE\":\"000000\",\"Offset\":\"25000\",\"fileurl\":\"http://h/f\",\"statusCode\":\"7\",\"token\":5}";
  qx::ReplyFields r = qx::ParseReplyFields(body.data(), body.size());
  EXPECT_TRUE(r.json);
  EXPECT_TRUE(r.hasStatus);
  // The body holds the status twice in different case, "000000" and then "7". Both are kept: the
  // first in firstStatus, the last in lastStatus.
  EXPECT_EQ(r.firstStatus, 0);
  EXPECT_EQ(r.lastStatus, 7);
  EXPECT_EQ(r.offset, 25000u);
  EXPECT_EQ(r.fileUrl, "http://h/f");
  EXPECT_EQ(r.token, "");  // a number where a text belongs is passed over

  // The flags separate a body that is no JSON object from one whose member is unusable. A status
  // given as a number, beyond the range of int or with trailing letters leaves json true and
  // hasStatus false. For offsets the largest 64-bit value, 18446744073709551615, still counts,
  // while a sign or more digits do not. The 100000 open braces must come back as a plain refusal.
  struct Case {
    std::string body;
    bool json, hasStatus, hasOffset;
  } cases[] = {
      {"", false, false, false},
      {"{", false, false, false},
      {"{\"statusCode\":\"00", false, false, false},
      {"[\"statusCode\"]", false, false, false},
      {"{\"statusCode\":0}", true, false, false},
      {"{\"statusCode\":\"99999999999999\"}", true, false, false},
      {"{\"statusCode\":\"12a\"}", true, false, false},
      {"{\"offset\":\"-1\"}", true, false, false},
      {"{\"offset\":\"99999999999999999999999\"}", true, false, false},
      {"{\"offset\":\"18446744073709551615\"}", true, false, true},
      {std::string(100000, '{'), false, false, false},
  };
  for (const Case& c : cases) {
    qx::ReplyFields f = qx::ParseReplyFields(c.body.data(), c.body.size());
    EXPECT_EQ(f.json, c.json) << c.body.substr(0, 40);
    EXPECT_EQ(f.hasStatus, c.hasStatus) << c.body.substr(0, 40);
    EXPECT_EQ(f.hasOffset, c.hasOffset) << c.body.substr(0, 40);
  }
  // A null pointer with size 0 is accepted as input and read as no JSON.
  EXPECT_FALSE(qx::ParseReplyFields(nullptr, 0).json);
}

TEST(FileReplies, DownloadHeadsGiveStatusLengthAndRange) {
  qx::DownloadHead h;
  // The header names come in mixed case, and the text after the blank line is not part of the
  // head. The numbers fit together: 5000 to 29999 inclusive is 25000 bytes.
  ASSERT_EQ(qx::ParseDownloadHead("HTTP/1.1 206 Partial Content\r\ncontent-length: 25000\r\n"
                                  "Content-Range: bytes 5000-29999/30000\r\nConnection: close\r\n\r\nbody",
                                  &h),
            0);
  EXPECT_EQ(h.status, 206);
  EXPECT_TRUE(h.hasLength);
  EXPECT_EQ(h.contentLength, 25000u);
  EXPECT_TRUE(h.hasRangeStart);
  EXPECT_EQ(h.rangeStart, 5000u);
  EXPECT_TRUE(h.hasRangeEnd);
  EXPECT_EQ(h.rangeEnd, 29999u);
  EXPECT_EQ(h.rangeTotal, 30000u);
  EXPECT_TRUE(h.connectionClose);

  // An odd status line is not an error by itself: it gives rc 0 with status 0. A body length that
  // cannot be relied on gives kFileRead, also when two Content-Length lines disagree; hasLength is
  // then still true from the first. Content-Range values without a usable start and end in bytes
  // are passed over and leave rc at 0.
  struct Case {
    std::string head;
    int rc, status;
    bool hasLength, hasRange;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5", qx::kFileHeadNoBlank, 200, false, false},
      {"", qx::kFileHeadNoBlank, 0, false, false},
      {"HTTP/1.1 -20 X\r\n\r\n", 0, 0, false, false},
      {"HTTP/1.1 2000 X\r\n\r\n", 0, 0, false, false},
      {"garbage\r\n\r\n", 0, 0, false, false},
      // A length that is no number leaves the body's end unknown: the reply is not read.
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", qx::kFileRead, 200, false, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", qx::kFileRead, 200, false, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", qx::kFileRead, 200, true, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", qx::kFileRead, 200, false, false},
      {"HTTP/1.1 206 P\r\nContent-Range: bytes 5000\r\n\r\n", 0, 206, false, false},
      {"HTTP/1.1 206 P\r\nContent-Range: items 1-2/3\r\n\r\n", 0, 206, false, false},
      {"HTTP/1.1 206 P\r\nContent-Range: bytes */30000\r\n\r\n", 0, 206, false, false},
  };
  for (const Case& c : cases) {
    // The same h serves the whole table, after a head that set its fields, so the parser has to
    // reset it on each call.
    EXPECT_EQ(qx::ParseDownloadHead(c.head, &h), c.rc) << c.head;
    // Without the blank line the head is incomplete, and its status is not compared.
    if (c.rc != qx::kFileHeadNoBlank) {
      EXPECT_EQ(h.status, c.status) << c.head;
    }
    EXPECT_EQ(h.hasLength, c.hasLength) << c.head;
    EXPECT_EQ(h.hasRangeStart, c.hasRange) << c.head;
  }
}

}  // namespace

namespace {

TEST(FileUrls, AbsoluteTargetsAndTheirHostTexts) {
  // needPort refuses an http URL without a port, while https without one still gets 443. With
  // needPort off, http falls back to 80.
  struct Case {
    const char* url;
    bool needPort, ok;
    const char* host;
    int port;
    bool tls;
    const char* hostHeader;
  } cases[] = {
      {"http://files.example:8090/up", true, true, "files.example", 8090, false, "files.example:8090"},
      {"HTTPS://Files.Example:28090/up?x=1", true, true, "Files.Example", 28090, true, "Files.Example:28090"},
      {"https://files.example/up", true, true, "files.example", 443, true, "files.example"},
      {"http://files.example/up", true, false, "", 0, false, ""},
      {"http://files.example/up", false, true, "files.example", 80, false, "files.example"},
      {"http://[::1]:8090/up", true, true, "::1", 8090, false, "[::1]:8090"},
      {"http://user@files.example:1/", true, false, "", 0, false, ""},
      {"http://:8090/up", true, false, "", 0, false, ""},
      {"http://files.example:99999/", true, false, "", 0, false, ""},
      {"/2015-03-26/Corp/x/Upload/Attach", false, false, "", 0, false, ""},
  };
  for (const Case& c : cases) {
    qx::Target t;
    ASSERT_EQ(qx::TargetOfUrl(c.url, c.needPort, &t), c.ok) << c.url;
    if (!c.ok) continue;
    // The host keeps its letter case and loses the IPv6 brackets, as a connect call needs it. The
    // hostHeader keeps the brackets and leaves out a port that was not written in the URL: "::1"
    // against "[::1]:8090".
    EXPECT_EQ(t.host, c.host) << c.url;
    EXPECT_EQ(t.port, c.port) << c.url;
    EXPECT_EQ(t.tls, c.tls) << c.url;
    EXPECT_EQ(t.hostHeader, c.hostHeader) << c.url;
  }
  EXPECT_TRUE(qx::IsAbsoluteUrl("HtTp://x"));
  // The scheme counts at the very start, not further inside a path.
  EXPECT_FALSE(qx::IsAbsoluteUrl("/files/http://x"));
  EXPECT_FALSE(qx::IsAbsoluteUrl(nullptr));
  // Escaping works on UTF-8 bytes, so é becomes the two escapes %C3%A9. A space turns into %20
  // rather than a plus, and the marks ~._- stay as they are.
  EXPECT_EQ(qx::QueryValue("a b&c=d/é~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
  // Backslash and slash both separate folders, whatever the platform of the test.
  EXPECT_EQ(qx::FileNameOf("C:\\logs\\trace.zip"), "trace.zip");
  EXPECT_EQ(qx::FileNameOf("/var/log/qx/trace.gz"), "trace.gz");
}

}  // namespace
