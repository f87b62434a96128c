// The HTTP message objects: exact request and response texts (with an injected clock for the
// Date line), and tables of parsed heads, bodies and their failures.
#include "http/http_message.h"

#include "http/http_client.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

using qx::THttpMethod;
using qx::THttpRequest;
using qx::THttpResponse;

// The two instants lie exactly ten days apart (864000000 ms), so a Date line built from them
// differs in weekday and day of month but not in the time. The second has a one-digit day and
// shows the padding.
constexpr int64_t kSatDec19 = 1797671673000;  // Sat Dec 19 09:14:33 2026 UTC
constexpr int64_t kWedDec9 = 1796807673000;   // Wed Dec  9 09:14:33 2026 UTC

// A null body and an empty one both come back as "". The string is built from pointer and size,
// not as a C string, so NUL bytes inside a body take part in the comparison.
std::string Body(const qx::THttpMessage& m) {
  return m.getBody() ? std::string(m.getBody(), m.bodySize()) : std::string();
}

// Each row fills a fresh request and compares the whole text, so the order of the headers, the
// missing blank after each colon and the final empty line are all fixed here. A change to the
// builder's output shows up as a changed string.
TEST(THttpRequestBuild, ExactTexts) {
  struct Case {
    const char* name;
    int64_t now_ms;
    std::function<void(THttpRequest&)> fill;
    std::string text;
  };
  // The length is given because the literal holds a NUL after the "a", where the plain constructor
  // would stop. The six bytes are a, NUL, b, CR, LF and c. The string is declared before the table
  // because a lambda there captures it by reference and the expected text appends it.
  const std::string binary("a\0b\r\nc", 6);
  const Case cases[] = {
      {"nothing set", kSatDec19, [](THttpRequest& r) { r.setMethod(THttpMethod::kGet); r.setUri("/a"); },
       "GET /a HTTP/1.1\r\nDate:Sat Dec 19 09:14:33 2026\r\nConnection:close\r\n"
       "Content-Type:text/plain\r\nContent-Length:0\r\n\r\n"},
      {"day padded with a blank", kWedDec9, [](THttpRequest& r) { r.setMethod(THttpMethod::kDelete); r.setUri("/f?id=1"); },
       "DELETE /f?id=1 HTTP/1.1\r\nDate:Wed Dec  9 09:14:33 2026\r\nConnection:close\r\n"
       "Content-Type:text/plain\r\nContent-Length:0\r\n\r\n"},
      {"every header, set in reverse order", kSatDec19,
       [](THttpRequest& r) {
         // The order of the calls doesn't decide the order of the text: setAccept comes late here,
         // yet Accept is the first line after Date.
         r.setMethod(THttpMethod::kPost);
         r.setUri("http://files.example.test:8080/up");
         r.setContentType("application/json");
         r.setConnection("keep-alive");
         r.setXuwRandom("r1");
         r.setXuwVersion("3");
         r.setXuwParams("p=1");
         r.setAcceptRanges("bytes");
         r.setContentRange("bytes 0-1/2");
         r.setRange("bytes=0-");
         r.setServer("srv");
         r.setAgent("agent");
         r.setHost("files.example.test");
         r.setAuthorization("Basic eA==");
         r.setWwwAuthenticate("Basic");
         r.setAccept("*/*");
         // Read by the parser, never written.
         r.setUserAgent("ua");
         r.setCallingLineId("line");
         r.setTransferEncoding("chunked");
         // With -1 the size is taken from the terminated text, so "{}" gives Content-Length:2.
         // That length is what frames the body, as the chunked setting above doesn't reach the
         // output.
         r.setBody("{}", -1);
       },
       "POST http://files.example.test:8080/up HTTP/1.1\r\nDate:Sat Dec 19 09:14:33 2026\r\n"
       "Accept:*/*\r\nWWW-Authenticate:Basic\r\nAuthorization:Basic eA==\r\nHost:files.example.test\r\n"
       "Agent:agent\r\nServer:srv\r\nRange:bytes=0-\r\nContent-Range:bytes 0-1/2\r\n"
       "Accept-Ranges:bytes\r\nxuw_params:p=1\r\nxuw-version:3\r\nxuw-random:r1\r\n"
       "Connection:keep-alive\r\nContent-Type:application/json\r\nContent-Length:2\r\n\r\n{}"},
      {"binary body copied whole", kSatDec19,
       [&](THttpRequest& r) { r.setMethod(THttpMethod::kPut); r.setUri("/b"); r.setBody(binary.data(), 6); },
       "PUT /b HTTP/1.1\r\nDate:Sat Dec 19 09:14:33 2026\r\nConnection:close\r\n"
       "Content-Type:text/plain\r\nContent-Length:6\r\n\r\n" + binary},
      {"length-only body", kSatDec19,
       [](THttpRequest& r) { r.setMethod(THttpMethod::kPost); r.setUri("/u"); r.setBody(qx::kLengthOnlyBody, 4194304); },
       "POST /u HTTP/1.1\r\nDate:Sat Dec 19 09:14:33 2026\r\nConnection:close\r\n"
       "Content-Type:text/plain\r\nContent-Length:4194304\r\n\r\n"},
      {"length-only marker in another case", kSatDec19,
       [](THttpRequest& r) { r.setMethod(THttpMethod::kPost); r.setUri("/u"); r.setBody("trestclient(nodataonlylenth)", 100); },
       "POST /u HTTP/1.1\r\nDate:Sat Dec 19 09:14:33 2026\r\nConnection:close\r\n"
       "Content-Type:text/plain\r\nContent-Length:100\r\n\r\n"},
      {"empty body", kSatDec19,
       [](THttpRequest& r) { r.setMethod(THttpMethod::kPost); r.setUri("/e"); r.setBody("", -1); },
       "POST /e HTTP/1.1\r\nDate:Sat Dec 19 09:14:33 2026\r\nConnection:close\r\n"
       "Content-Type:text/plain\r\nContent-Length:0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manual clock has to be in force when buildRequest writes the Date line. It lives for one
    // pass of the loop, so the next row can install its own time.
    qx::ScopedManualClock clock(c.now_ms);
    THttpRequest request;
    c.fill(request);
    // The text starts non-empty to prove that buildRequest replaces what the string held instead
    // of appending to it.
    std::string text = "stale";
    ASSERT_EQ(request.buildRequest(&text), 0);
    // Both sides are std::string, so the row with the NUL byte is compared over its full length.
    EXPECT_EQ(text, c.text);
  }
}

// One request object goes through the whole test and later steps build on earlier ones, so the
// order matters. The first build has neither method nor URI and returns -1, which shows that the
// method is checked first.
TEST(THttpRequestBuild, RefusalsAndStoredValues) {
  THttpRequest r;
  std::string text;
  EXPECT_EQ(r.buildRequest(&text), -1) << "method unset";
  r.setMethod(THttpMethod::kGet);
  EXPECT_EQ(r.buildRequest(&text), -2) << "URI unset";

  // Setters trim blanks and control bytes at both ends; CR or LF inside is refused.
  EXPECT_TRUE(r.setHost(" \t files.example.test \r"));
  // A line break inside a value would start a header line of its own in the built text, so the
  // setter returns false instead of cutting or cleaning the value.
  EXPECT_FALSE(r.setRange("bytes=0-\r\nX-Injected: 1"));
  EXPECT_TRUE(r.setRange("bytes=1-"));
  EXPECT_FALSE(r.setRange("a\nb"));
  EXPECT_STREQ(r.getRange(), "bytes=1-") << "a refused value leaves the old one";
  // Null is accepted and clears the field: the getter returns null again, not an empty string.
  EXPECT_TRUE(r.setRange(nullptr));
  EXPECT_EQ(r.getRange(), nullptr);
  // The URI is stricter than the header values: a blank at the front is refused, not trimmed. A
  // blank or line break inside would split the request line into more parts than method, URI and
  // version.
  for (const char* bad : {" /a", "/a b", "/a\r\nHost: x", "/a\tb"}) {
    EXPECT_FALSE(r.setUri(bad)) << bad;
  }
  // All four attempts were refused, so nothing has been stored yet.
  EXPECT_EQ(r.getUri(), nullptr);
  // Percent escapes are kept as given, neither decoded nor encoded a second time.
  EXPECT_TRUE(r.setUri("/ok?a=1&b=%20"));
  EXPECT_STREQ(r.getUri(), "/ok?a=1&b=%20");
}

// Despite its name, buildStatusLine produces the complete message: status line, headers and body.
TEST(THttpResponseBuild, StatusLine) {
  qx::ScopedManualClock clock(kSatDec19);
  THttpResponse r;
  r.setStatus(206);
  r.setContentRange("bytes 0-4/10");
  r.setBody("hello", 5);
  std::string text;
  ASSERT_EQ(r.buildStatusLine(&text), 0);
  EXPECT_EQ(text,
            "HTTP/1.1 206 Partial Content\r\nDate:Sat Dec 19 09:14:33 2026\r\nContent-Range:bytes 0-4/10\r\n"
            "Connection:close\r\nContent-Type:text/plain\r\nContent-Length:5\r\n\r\nhello");
  // The object still holds its headers and body, so the status alone causes the refusal. 418 has
  // no reason phrase in the table, and without a phrase no status line is built. The parser, in
  // contrast, accepts 418 from a peer.
  r.setStatus(418);
  EXPECT_EQ(r.buildStatusLine(&text), -1);
}

// The result codes fall into groups: -3 for a bad first line, -5 for a head without its blank
// line, and -6 for a head that is too long or whose lengths or chunks can't be used. In the
// failing rows, status 0, length -1 and an empty body are what the getters must still report.
TEST(THttpResponseParse, Table) {
  // The padding fills the head to the limit: 17 bytes of status line with its CR LF, 7 for "X-Pad:
  // " and 4 for the closing CR LF pairs leave 8164 letters. This head must pass, and the next one,
  // a single byte longer, must fail with -6.
  const std::string head8192 = "HTTP/1.1 200 OK\r\nX-Pad: " +
                               std::string(8192 - 17 - 7 - 4, 'p') + "\r\n\r\n";
  const std::string head8193 = "HTTP/1.1 200 OK\r\nX-Pad: " +
                               std::string(8193 - 17 - 7 - 4, 'p') + "\r\n\r\n";
  // Guards the sum above: if someone edits the status line or the header name, this stops the test
  // before the limit rows check a wrong size.
  ASSERT_EQ(head8192.size(), 8192u);
  struct Case {
    const char* name;
    std::string text;
    int rc;
    int status;
    // The expected getContentLength value, which is the number of body bytes taken and not the
    // number announced: a header of 30 with three bytes behind it gives 3.
    int64_t length;
    std::string body;
  };
  // In the chunked row, the sizes 5 and A (hexadecimal, so 10) add up to 15 bytes. The extension
  // after the semicolon and the trailer line leave no trace in the body. The row spelling the
  // marker proves that received bytes are never mistaken for a length-only body.
  const Case cases[] = {
      {"lower-case content-length", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", 0, 200, 5, "hello"},
      {"no length: the rest", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nall of it", 0, 200, 9, "all of it"},
      {"length shorter than the rest", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 0, 200, 3, "abc"},
      {"length longer than the rest", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nabc", 0, 200, 3, "abc"},
      {"binary body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n" + std::string("a\0b", 3), 0, 200, 3, std::string("a\0b", 3)},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", 0, 204, 0, ""},
      {"body spelling the length-only marker", "HTTP/1.1 200 OK\r\n\r\nTRestClient(NoDataOnlyLenth)\n", 0, 200, 29, "TRestClient(NoDataOnlyLenth)\n"},
      {"status outside the table", "HTTP/1.1 418 I'm a teapot\r\nContent-Length: 0\r\n\r\n", 0, 418, 0, ""},
      {"status 599", "HTTP/1.1 599 Whatever\r\n\r\n", 0, 599, 0, ""},
      {"no reason phrase", "HTTP/1.1 200\r\n\r\n", 0, 200, 0, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nA;x=y\r\n, chunked!\r\n0\r\nX-Trailer: 1\r\n\r\n", 0, 200, 15, "hello, chunked!"},
      {"chunked, empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0, 200, 0, ""},
      {"head of exactly 8192 bytes", head8192, 0, 200, 0, ""},
      {"status 99", "HTTP/1.1 099 Low\r\n\r\n", -3, 0, -1, ""},
      {"status 600", "HTTP/1.1 600 High\r\n\r\n", -3, 0, -1, ""},
      {"status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", -3, 0, -1, ""},
      {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", -3, 0, -1, ""},
      {"garbage", "garbage", -3, 0, -1, ""},
      {"empty", "", -3, 0, -1, ""},
      {"no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", -5, 0, -1, ""},
      {"head of 8193 bytes", head8193, -6, 0, -1, ""},
      {"content-length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", -6, 0, -1, ""},
      {"content-length negative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", -6, 0, -1, ""},
      {"content-length overflowing", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", -6, 0, -1, ""},
      {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", -6, 0, -1, ""},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\nhello\r\n0\r\n\r\n", -6, 0, -1, ""},
      {"chunk without its CR LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX0\r\n\r\n", -6, 0, -1, ""},
      {"chunked, cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", -6, 0, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THttpResponse r;
    EXPECT_EQ(r.parseResponse(c.text.data(), c.text.size()), c.rc);
    EXPECT_EQ(r.getStatus(), c.status) << "the status is stored only on success";
    EXPECT_EQ(r.getContentLength(), c.length);
    EXPECT_EQ(Body(r), c.body);
  }
  THttpResponse r;
  // A null pointer has its own code, -1, while an empty text is a bad first line, -3.
  EXPECT_EQ(r.parseResponse(nullptr, 0), -1);
}

// Covers what the table above leaves out: names match in another case, as with CONTENT-TYPE, and
// blanks around a value are dropped.
TEST(THttpResponseParse, KnownHeadersAndTheirValues) {
  const std::string text =
      "HTTP/1.1 206 Partial Content\r\n"
      "CONTENT-TYPE:  application/json \r\n"
      "Agent: a1\r\nUser-Agent: ua1\r\nAuthorization: Basic eA==\r\n"
      "X-Up-Calling-Line-ID: 1234\r\nRange: bytes=1-\r\nContent-Range: bytes 1-1/2\r\n"
      "Accept-Ranges: bytes\r\nxuw_params: a=1\r\nxuw-version: 3\r\nxuw-random:  77\r\n"
      "Connection: keep-alive\r\nHost: ignored\r\nX-Other: ignored\r\nContent-Length: 1\r\n\r\nx";
  THttpResponse r;
  ASSERT_EQ(r.parseResponse(text.data(), text.size()), 0);
  EXPECT_EQ(r.getStatus(), 206);
  // The raw pointers are kept, so that null, meaning the header was absent, stays distinct from an
  // empty value.
  const std::map<std::string, const char*> got = {
      {"content-type", r.getContentType()}, {"agent", r.getAgent()}, {"user-agent", r.getUserAgent()},
      {"authorization", r.getAuthorization()}, {"calling-line", r.getCallingLineId()},
      {"range", r.getRange()}, {"content-range", r.getContentRange()},
      {"accept-ranges", r.getAcceptRanges()}, {"xuw_params", r.getXuwParams()},
      {"xuw-version", r.getXuwVersion()}, {"xuw-random", r.getXuwRandom()},
      {"connection", r.getConnection()}, {"transfer-encoding", r.getTransferEncoding()},
  };
  // The key transfer-encoding is left out on purpose, because the message doesn't carry that
  // header. The loop takes a missing key to mean that the getter must return null.
  const std::map<std::string, std::string> want = {
      {"content-type", "application/json"}, {"agent", "a1"}, {"user-agent", "ua1"},
      {"authorization", "Basic eA=="}, {"calling-line", "1234"}, {"range", "bytes=1-"},
      {"content-range", "bytes 1-1/2"}, {"accept-ranges", "bytes"}, {"xuw_params", "a=1"},
      {"xuw-version", "3"}, {"xuw-random", "77"}, {"connection", "keep-alive"},
  };
  // The loop runs over the getters' map, so a new header needs an entry there; a name added to the
  // expected map alone would never be looked at.
  for (const auto& [name, value] : got) {
    SCOPED_TRACE(name);
    auto it = want.find(name);
    if (it == want.end()) {
      EXPECT_EQ(value, nullptr);
    } else {
      // Must be an ASSERT: building a std::string from null in the next step is undefined
      // behaviour.
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(std::string(value), it->second);
    }
  }
}

TEST(THttpRequestParse, Table) {
  // That leaves 498 letters. One more in the 512-byte row crosses the limit and gives -1, the same
  // code as a null pointer.
  const std::string uri511(511 - 4 - 9, 'u');  // "GET " + uri + " HTTP/1.1" is 511 bytes
  struct Case {
    const char* name;
    std::string text;
    int rc;
    THttpMethod method;
    std::string uri;
    std::string body;
  };
  // Method names are matched with their case, so "get" is as unknown as PATCH and both give -3.
  const Case cases[] = {
      {"get", "GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n", 0, THttpMethod::kGet, "/a?b=1", ""},
      {"post with body", "POST /up HTTP/1.1\r\nContent-Length: 4\r\n\r\ndata", 0, THttpMethod::kPost, "/up", "data"},
      {"put", "PUT /p HTTP/1.1\r\n\r\n", 0, THttpMethod::kPut, "/p", ""},
      {"delete", "DELETE /d HTTP/1.1\r\n\r\n", 0, THttpMethod::kDelete, "/d", ""},
      {"first line of 511 bytes", "GET " + uri511 + " HTTP/1.1\r\n\r\n", 0, THttpMethod::kGet, uri511, ""},
      {"first line of 512 bytes", "GET " + uri511 + "u HTTP/1.1\r\n\r\n", -1, THttpMethod::kUnset, "", ""},
      {"patch", "PATCH /p HTTP/1.1\r\n\r\n", -3, THttpMethod::kUnset, "", ""},
      {"lower-case method", "get /p HTTP/1.1\r\n\r\n", -3, THttpMethod::kUnset, "", ""},
      {"no uri", "GET\r\n\r\n", -3, THttpMethod::kUnset, "", ""},
      {"no blank line", "GET /p HTTP/1.1\r\nHost: x\r\n", -5, THttpMethod::kUnset, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THttpRequest r;
    EXPECT_EQ(r.parseRequest(c.text.data(), c.text.size()), c.rc);
    // A failed parse must leave the request unset. The row without a blank line has a perfectly
    // good first line, yet neither its method nor its URI may be stored.
    EXPECT_EQ(r.getMethod(), c.method);
    // The getter returns null when no URI is stored, and null can't be compared with a
    // std::string, so it is mapped to "".
    EXPECT_EQ(r.getUri() ? r.getUri() : "", c.uri);
    EXPECT_EQ(Body(r), c.body);
  }
  THttpRequest r;
  EXPECT_EQ(r.parseRequest(nullptr, 0), -1);
}

// The null rows are gaps in the table. Some phrases are not those of the HTTP standard, such as
// 501, so they can't be replaced by a standard list.
TEST(ReasonPhrases, TableRows) {
  const std::map<int, const char*> rows = {
      {100, "Continue"}, {200, "OK"}, {206, "Partial Content"}, {307, "Temporary Redirect"},
      {416, "Requested Range Not Satisfiable"}, {501, "Billing Failed"},
      {511, "Illegal User Status"}, {513, "Exceed Max Billing Money this Period"},
      {306, nullptr}, {418, nullptr}, {499, nullptr}, {506, nullptr}, {510, nullptr}, {0, nullptr},
  };
  for (const auto& [status, text] : rows) {
    SCOPED_TRACE(status);
    if (text) {
      ASSERT_NE(qx::GetReasonPhrase(status), nullptr);
      EXPECT_STREQ(qx::GetReasonPhrase(status), text);
    } else {
      EXPECT_EQ(qx::GetReasonPhrase(status), nullptr);
    }
  }
  // The count catches rows added or removed that the map above doesn't name. Whoever changes the
  // phrase table has to change 43 as well.
  int count = 0;
  for (int s = 0; s < 1000; ++s) count += qx::GetReasonPhrase(s) != nullptr;
  EXPECT_EQ(count, 43);
}

// A pair is split at its first "=", so "k=v=w" gives the value "v=w". The last of several equal
// names wins, a piece without "=" adds nothing, and percent escapes stay as they are.
TEST(ParseQueryString, Table) {
  using Map = std::map<std::string, std::string>;
  const std::pair<const char*, Map> cases[] = {
      {"a=1&b=2&a=3", {{"a", "3"}, {"b", "2"}}},
      {"no pairs", {}},
      {"", {}},
      {"k=v=w", {{"k", "v=w"}}},
      {"a=&b=2", {{"a", ""}, {"b", "2"}}},
      {"a=1&", {{"a", "1"}}},
      {"a%20b=c%20d", {{"a%20b", "c%20d"}}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Map got;
    qx::ParseQueryString(text, &got);
    EXPECT_EQ(got, want);
  }
}

// A positive result is the number of input bytes used, 0 means that more input is needed, and -1
// means that the data can't be decoded or is too large.
TEST(DecodeChunked, StopsAtTheEndOfTheLastChunkAndBoundsTheSize) {
  std::string out;
  const std::string body = "3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK";  // the next response follows
  EXPECT_EQ(qx::DecodeChunked(body, &out, 100), 13);
  EXPECT_EQ(out, "abc");
  out.clear();
  EXPECT_EQ(qx::DecodeChunked("3\r\nab", &out, 100), 0) << "incomplete";
  // The size is hexadecimal: 10 means 16 and exceeds the limit of 15, while read as decimal it
  // would have passed. The refusal comes from the size line, before any chunk data is there.
  EXPECT_EQ(qx::DecodeChunked("10\r\n", &out, 15), -1) << "over the size limit";
  // This size fills all 64 bits, so adding to it could wrap round to a small number. It must be
  // refused and not slip under the limit.
  EXPECT_EQ(qx::DecodeChunked("ffffffffffffffff\r\n", &out, 100), -1);
  // Answering "incomplete" here would make a reader collect digits for as long as the peer sends
  // them, so an overlong size line is an error.
  EXPECT_EQ(qx::DecodeChunked(std::string(2000, '1'), &out, 100), -1) << "a size line without end";
}

TEST(ParseHttpUrl, Table) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* path;
  };
  // The port defaults to 443 or 80 by scheme, and an empty path becomes "/". Brackets around an
  // IPv6 address are removed from the host. A port that is written out must be a number from 1 to
  // 65535, and user data before the host is refused.
  const Case cases[] = {
      {"https://files.example.test/up?x=1", true, true, "files.example.test", 443, "/up?x=1"},
      {"http://files.example.test", true, false, "files.example.test", 80, "/"},
      {"HTTPS://h:8443/a", true, true, "h", 8443, "/a"},
      {"http://[::1]:8080/v6", true, false, "::1", 8080, "/v6"},
      {"https://[::1]/v6", true, true, "::1", 443, "/v6"},
      {"ftp://h/", false, false, "", 0, ""},
      {"http://h:0/", false, false, "", 0, ""},
      {"http://h:65536/", false, false, "", 0, ""},
      {"http://h:/", false, false, "", 0, ""},
      {"http://h:8x/", false, false, "", 0, ""},
      {"http:///path", false, false, "", 0, ""},
      {"http://user:pw@h/", false, false, "", 0, ""},
      {"http://h/a b", false, false, "", 0, ""},
      {"http://h/a\r\nHost: x", false, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    qx::HttpUrl u;
    ASSERT_EQ(qx::ParseHttpUrl(c.url, &u), c.ok);
    // In refused rows the remaining columns are fillers, so they aren't compared.
    if (!c.ok) continue;
    EXPECT_EQ(u.tls, c.tls);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.path, c.path);
  }
}

}  // namespace
