// Hostile file servers, scripted byte by byte: every row is a reply a broken or malicious
// server may send (framing, lengths, chunking, heads, status lines, slow senders) to a
// download or an upload, and the exact bytes that must land in the local file, or the code
// the job must end with, within a bound of time. A job never reports success on wrong bytes
// and never waits without end. Also: a cancel wakes a job blocked before the head, the rate
// floor on an injected clock, and the limits on the lengths and the charset of URLs and paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/http/http_server.h"
#include "file_fixture.h"
#include "http/file_client.h"
#include "http/http_client.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "support/testsupport.h"

namespace {

using qx::devserver::HttpRequestSeen;
using qx::devserver::HttpScript;
using qxtest::FileEvent;
using After = HttpScript::After;
using Clock = std::chrono::steady_clock;

constexpr int kAbsent = -1;  // the local file must not exist

// Encodes data as an HTTP/1.1 chunked body: a hex size line, the bytes and a CR LF per piece, then
// the zero-size chunk that ends the body. Chunked("hello, hostile world", 6) cuts its 20 bytes
// into pieces of 6, 6, 6 and 2. Empty data gives only the last chunk. A piece of 0 would loop
// forever, since the position never moves on.
std::string Chunked(const std::string& data, size_t piece) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < data.size(); at += piece) {
    const size_t n = std::min(piece, data.size() - at);
    // Chunk sizes are hexadecimal: 7000 goes out as 1b58, and the last 6000 bytes of a 300000-byte
    // body as 1770.
    std::snprintf(size, sizeof(size), "%zx\r\n", n);
    out += size;
    out += data.substr(at, n);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Builds one scripted reply. By default it goes out in one go and the connection closes after it,
// so a row that needs the server to stay connected and mute has to pass After::kSilence.
HttpScript S(std::string bytes, std::vector<size_t> splits = {}, int pause_ms = 0, After after = After::kClose) {
  HttpScript s;
  s.bytes = std::move(bytes);
  s.splits = std::move(splits);
  s.pause_ms = pause_ms;
  s.after = after;
  return s;
}

// Splits every `step` bytes: a body cut at any offset, sizes and CR LFs included.
std::vector<size_t> Every(size_t step, size_t size) {
  // Offsets run from `step` up to but not including `size`: Every(1, 60) gives 1 to 59. Callers
  // may pass a round bound above the script's real length, as the 400000 for a body of some 300000
  // bytes. The step must not be 0, or the loop never ends.
  std::vector<size_t> at;
  for (size_t i = step; i < size; i += step) at.push_back(i);
  return at;
}

class HostileRepliesTest : public ::testing::Test {
 protected:
  // The server has to run before the client is set up, because its port is known only once it has
  // started. The timeouts are cut to a few seconds so that a hostile row ends within its own
  // bound.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    client_ = std::make_unique<qx::TFILEClient>(&owner_);
    client_->SetFileServerAddress("127.0.0.1", server_.port());
    qx::FileClientTimeouts t;
    // Slow senders pause 200 ms between bytes, well inside this one second, so no single receive
    // runs out on them and the rate floor has to end the job.
    t.recvTimeoutSec = 1;
    t.downloadRecvTimeoutSec = 1;
    t.stallMs = 3000;
    // 200 bytes a second over every 2 s spent waiting: a trickle ends in about 2 s.
    t.minRateBytesPerSec = 100;
    // Together with the rate, a window asks for 100 * 2 = 200 bytes. A server that sends 5 bytes a
    // second delivers about 10 in that time and falls far below it.
    t.minRateWindowSec = 2;
    // 1048576 bytes. The good bodies, 300000 bytes at most, fit under it; the rows that announce
    // 2000000 bytes or stream more than a megabyte must hit it.
    t.maxDownloadBytes = 1 << 20;
    client_->SetTimeouts(t);
  }

  // The handler holds its own copy of the script and ignores the request, so each request gets the
  // same reply until the next call. Exchanges of several requests, such as the big file's Init,
  // Block and Complete, rely on that.
  void Script(HttpScript script) {
    server_.SetHandler([script](const HttpRequestSeen&) { return std::optional<HttpScript>(script); });
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.port()) + path; }

  // Queues a fresh download (offset 0) and blocks until its result arrives in slot 68. It returns
  // a value, so it can't use gtest's ASSERT macros, which need a void function: after a timeout it
  // goes on and returns the event as it stands, with the failure already recorded.
  FileEvent Download(const std::string& local, int timeout_ms) {
    uint32_t id = 0;
    EXPECT_EQ(client_->AsynDownloadFile(&id, Url("/f").c_str(), "", local.c_str(), 0, 5), 0);
    FileEvent e;
    EXPECT_TRUE(owner_.WaitFor(id, 68, &e, timeout_ms)) << "no result within " << timeout_ms << " ms";
    return e;
  }

  // Queues an interactive upload and waits for its result in slot 66. The file is written anew on
  // each call and is 5000 bytes long, which is what puts the offset 99999 in one of the replies
  // beyond its end.
  FileEvent Upload(int timeout_ms) {
    const std::string path = dir_.file("up.bin");
    qxtest::WriteFile(path, qxtest::Pattern(5000, 3));
    uint32_t id = 0;
    EXPECT_EQ(client_->AsynUploadFile(&id, "", "tok-1", "corp", "pwd", path.c_str(), "up.bin", "bob", "", 1, 0, 1,
                                      "link", false, 0, "", ""),
              0);
    FileEvent e;
    EXPECT_TRUE(owner_.WaitFor(id, 66, &e, timeout_ms)) << "no result within " << timeout_ms << " ms";
    return e;
  }

  // The order of these members matters. The server takes the folder's path when it is constructed,
  // and the client holds a pointer to the owner. Members are destroyed in reverse, so the client
  // goes first, while the owner, the server and the folder still exist.
  qxtest::TempDir dir_;
  qx::devserver::HttpFileServer server_{dir_.path()};
  qxtest::FileOwner owner_;
  std::unique_ptr<qx::TFILEClient> client_;
};

// Runs the table row by row against one client and one server. Several broken rows keep the
// connection open with After::kSilence: there the client has to give up on the framing by itself,
// as merely waiting would end in kFileStalled, the code of the row that goes silent in its head.
TEST_F(HostileRepliesTest, DownloadsGetTheExactBytesOrANamedCodeInTime) {
  const std::string data = qxtest::Pattern(300000, 1);
  // Exactly 20 bytes. The rows with Content-Length: 20 and the range 0-19/20 depend on that, so a
  // change of this text means changing their heads too.
  const std::string small = "hello, hostile world";
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct Row {
    const char* name;
    HttpScript script;
    // Either one of the client's own codes or, for a reply with an unwanted status, the HTTP
    // status itself, such as 404 or 204.
    int reason;         // 0: success
    std::string bytes;  // the local file afterwards (when `file` is 0)
    int file;           // 0: holds `bytes`; kAbsent: no file at all
    // Upper bound for the whole job, from the call to the result, in real time.
    int within_ms;
  };
  const std::string chunkedHead = ok + "Transfer-Encoding: chunked\r\n\r\n";
  // The two size limit rows attack from different sides. The chunk of hex 200000 is 2097152 bytes,
  // over the limit of 1048576 by its size line alone. In the endless row each chunk of 60000 bytes
  // is small enough, but 17 of them make 1020000 and the 18th brings the sum to 1080000, so the
  // limit has to count across chunks.
  Row rows[] = {
      // Chunked bodies are decoded, wherever the pieces end.
      {"chunked, 300000 bytes in pieces of 7 KiB", S(chunkedHead + Chunked(data, 7000), Every(4093, 400000)), 0, data,
       0, 10000},
      {"chunked, split at every byte of its framing",
       S(chunkedHead + "5;ext=1\r\nhello\r\n" + "F\r\n, hostile world\r\n" + "0\r\nX-Trailer: y\r\n\r\n", Every(1, 80)),
       0, "hello, hostile world", 0, 10000},
      {"chunked with a Content-Length as well: the chunks decide",
       S(ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(small, 6)), 0, small, 0, 10000},
      {"chunked, empty", S(chunkedHead + "0\r\n\r\n"), 0, "", 0, 10000},
      // Chunked bodies that break never take the target's place.
      {"chunked, closed before the last chunk", S(chunkedHead + "5\r\nhello\r\n"), qx::kFileServerClosed, "", kAbsent,
       10000},
      {"chunked, a size that is no hex", S(chunkedHead + "5\r\nhello\r\nzz\r\nab\r\n0\r\n\r\n"), qx::kFileServerClosed,
       "", kAbsent, 10000},
      {"chunked, data not followed by CR LF", S(chunkedHead + "5\r\nhelloXY0\r\n\r\n"), qx::kFileServerClosed, "",
       kAbsent, 10000},
      {"chunked, a size line without end", S(chunkedHead + std::string(3000, '0'), {}, 0, After::kSilence),
       qx::kFileServerClosed, "", kAbsent, 10000},
      {"chunked, a chunk beyond the size limit", S(chunkedHead + "200000\r\n" + std::string(1000, 'x')),
       qx::kFileServerClosed, "", kAbsent, 10000},
      {"chunked, endless: more chunks than the limit",
       S(chunkedHead + Chunked(std::string(1200000, 'e'), 60000).substr(0, 1150000), {}, 0, After::kSilence),
       qx::kFileServerClosed, "", kAbsent, 10000},
      {"chunked, bare LF line ends", S(chunkedHead + "5\nhello\n0\n\n"), qx::kFileServerClosed, "", kAbsent, 10000},
      // Lengths that cannot be trusted.
      {"two differing Content-Length lines", S(ok + "Content-Length: 5\r\nContent-Length: 20\r\n\r\n" + small),
       qx::kFileRead, "", kAbsent, 10000},
      {"a Content-Length that is no number", S(ok + "Content-Length: 2O\r\n\r\n" + small), qx::kFileRead, "", kAbsent,
       10000},
      {"a transfer coding we do not undo", S(ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + Chunked(small, 5)),
       qx::kFileRead, "", kAbsent, 10000},
      {"a length longer than the download limit", S(ok + "Content-Length: 2000000\r\n\r\n" + small),
       qx::kFileServerClosed, "", kAbsent, 10000},
      {"206 whose range and length disagree",
       S("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/20\r\nContent-Length: 20\r\n\r\n" + small),
       qx::kFileRead, "", kAbsent, 10000},
      {"206 whose range passes its total",
       S("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-19/10\r\nContent-Length: 20\r\n\r\n" + small),
       qx::kFileRead, "", kAbsent, 10000},
      {"206 of the whole file",
       S("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-19/20\r\nContent-Length: 20\r\n\r\n" + small), 0,
       small, 0, 10000},
      // A fresh download cut short leaves nothing; a close-delimited body is whole.
      {"closed half-way through a Content-Length body", S(ok + "Content-Length: 100\r\n\r\n" + small),
       qx::kFileServerClosed, "", kAbsent, 10000},
      {"no length: the body ends at the close", S(ok + "\r\n" + small), 0, small, 0, 10000},
      {"equal Content-Length lines", S(ok + "Content-Length: 20\r\ncontent-length: 20\r\n\r\n" + small), 0, small, 0,
       10000},
      // Heads and status lines.
      {"a status with letters", S("HTTP/1.1 2x0 OK\r\nContent-Length: 20\r\n\r\n" + small), qx::kFileStatus, "",
       kAbsent, 10000},
      {"no status line at all", S("garbage\r\n\r\n" + small), qx::kFileStatus, "", kAbsent, 10000},
      {"a head that never ends within 10240 bytes", S(ok + "X-Pad: " + std::string(12000, 'p')), qx::kFileHeadTooLong,
       "", kAbsent, 10000},
      {"404", S("HTTP/1.1 404 Not Found\r\nContent-Length: 20\r\n\r\n" + small), 404, "", kAbsent, 10000},
      {"204 without a body", S("HTTP/1.1 204 No Content\r\n\r\n"), 204, "", kAbsent, 10000},
      {"closed before any byte", S(""), qx::kFileServerClosed, "", kAbsent, 10000},
      {"half a head, then silence", S("HTTP/1.1 200 OK\r\nContent-Le", {}, 0, After::kSilence), qx::kFileStalled, "",
       kAbsent, 8000},
      // Slow senders: the rate floor ends them long before the bytes would have come.
      {"a head at 5 bytes a second (8 s for the whole head)",
       S(ok + "Content-Length: 20\r\n\r\n" + small, Every(1, 60), 200), qx::kFileStalled, "", kAbsent, 5000},
      {"a body at 5 bytes a second (40 s for 200 bytes)",
       S(ok + "Content-Length: 200\r\n\r\n" + std::string(200, 's'), Every(1, 300), 200), qx::kFileStalled, "",
       kAbsent, 5000},
  };
  int n = 0;
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    Script(r.script);
    // A new name for each row, so a file left by an earlier row can't pass for this row's result
    // or break the check that there is none.
    const std::string local = dir_.file("dl" + std::to_string(++n));
    const auto start = Clock::now();
    // Waits 2 s longer than the row allows, so a late result is still received and shows up as a
    // failed time check with its code, rather than as no result.
    FileEvent e = Download(local, r.within_ms + 2000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(e.reason, r.reason);
    EXPECT_LE(took, r.within_ms);
    // The target must be missing altogether: an empty or partial file in its place would look like
    // a finished download to the host.
    if (r.file == kAbsent) {
      EXPECT_NE(::access(local.c_str(), F_OK), 0) << "a file was left in the target's place";
      EXPECT_EQ(e.offset, 0u) << "nothing is kept, so nothing is reported held";
    } else if (r.file == 0) {
      EXPECT_EQ(qxtest::ReadFile(local), r.bytes);
      EXPECT_EQ(e.offset, r.bytes.size());
    }
    // Nothing staged beside the target stays behind.
    EXPECT_NE(::access((local + "." + std::to_string(e.fileId) + ".part").c_str(), F_OK), 0);
  }
}

// An upload counts as done only when the reply is framed properly, parses as JSON and carries a
// usable fileUrl. The same code, kFileNotJson, stands for no JSON at all and for JSON whose fields
// are missing, empty, too long or of the wrong type.
TEST_F(HostileRepliesTest, UploadRepliesWithoutAUsableUrlAreFailures) {
  // Computes the Content-Length from the body, so these rows are well framed and fail only for
  // what the body says. Rows that test the framing write their heads out by hand.
  auto reply = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string url = "http://files.test/a/1";
  struct Row {
    const char* name;
    std::string bytes;
    int reason;
    std::string url;  // handed to the result on success
  } rows[] = {
      {"a good reply", reply("{\"statusCode\":\"000000\",\"fileUrl\":\"" + url + "\"}"), 0, url},
      {"a chunked good reply",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunked("{\"statusCode\":\"000000\",\"fileUrl\":\"" + url + "\"}", 9),
       0, url},
      {"no fileUrl", reply("{\"statusCode\":\"000000\"}"), qx::kFileNotJson, ""},
      {"a fileUrl that is no text", reply("{\"statusCode\":\"000000\",\"fileUrl\":12}"), qx::kFileNotJson, ""},
      {"an empty fileUrl", reply("{\"statusCode\":\"000000\",\"fileUrl\":\"\"}"), qx::kFileNotJson, ""},
      {"a fileUrl longer than the record",
       reply("{\"statusCode\":\"000000\",\"fileUrl\":\"http://f.test/" + std::string(600, 'u') + "\"}"),
       qx::kFileNotJson, ""},
      {"a statusCode that is no number", reply("{\"statusCode\":\"ok\",\"fileUrl\":\"" + url + "\"}"), qx::kFileNotJson,
       ""},
      {"a statusCode that is no text", reply("{\"statusCode\":0,\"fileUrl\":\"" + url + "\"}"), qx::kFileNotJson, ""},
      {"an offset beyond the file", reply("{\"offset\":\"99999\",\"fileUrl\":\"" + url + "\"}"), qx::kFileNotJson, ""},
      {"no JSON", reply("<html>ok</html>"), qx::kFileNotJson, ""},
      {"a refusal keeps its code", reply("{\"statusCode\":\"112233\"}"), 112233, ""},
      {"a broken chunked reply",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       qx::kFileRead, ""},
      {"two differing Content-Length lines", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       qx::kFileRead, ""},
      {"a reply cut short of its length",
       "HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n{\"fileUrl\":", qx::kFileServerClosed, ""},
      {"a reply at 5 bytes a second", "", qx::kFileStalled, ""},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    HttpScript s = S(r.bytes);
    // Empty bytes mark the slow row, whose cuts depend on the length of the finished reply. It is
    // a good reply of 96 bytes, so with a pause of 200 ms after each byte it would take about 19 s
    // to arrive, and only the rate floor can end it within the 6 s below.
    if (r.bytes.empty()) {
      s.bytes = reply("{\"statusCode\":\"000000\",\"fileUrl\":\"" + url + "\"}");
      s.splits = Every(1, s.bytes.size());
      s.pause_ms = 200;
    }
    Script(s);
    const auto start = Clock::now();
    FileEvent e = Upload(8000);
    EXPECT_LE(Clock::now() - start, std::chrono::seconds(6));
    EXPECT_EQ(e.reason, r.reason);
    // Rows that fail expect an empty text, so a failed upload never hands a URL to the host.
    EXPECT_EQ(e.text, r.url);
  }
}

// RFC 9110, 15.2: a client reads past interim responses to the final one. Every kind of
// exchange (a download head, an upload reply, a REST reply, a configuration head) gets them,
// and a server that sends nothing but them is ended within the bound.
TEST_F(HostileRepliesTest, InterimResponsesAreReadPastInEveryKindOfExchange) {
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
  std::string tooMany;
  // The <= is meant: it adds one response more than the client allows, the smallest number that
  // has to fail.
  for (int i = 0; i <= qx::HVK_THttpClient::kMaxInterimResponses; ++i) tooMany += cont;
  // One final reply that every kind below takes as success: the big file's Init reads its
  // token, its Complete and the uploads their URL, the VTM upload its download URL.
  const std::string json =
      "{\"statusCode\":\"000000\",\"token\":\"big-1\",\"fileUrl\":\"http://files.test/a/1\","
      "\"downloadUrl\":\"http://files.test/a/1\"}";
  // The length is taken from the JSON text, so fields can be added to it without touching the
  // head.
  const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
  struct Prefix {
    const char* name;
    std::string bytes;
    bool ok;
  } prefixes[] = {
      {"100 Continue", cont, true},
      {"103 Early Hints", hints, true},
      {"100 and 103, split inside each", cont + hints, true},
      {"one 1xx more than allowed", tooMany, false},
  };
  // The value of a kind also goes into the name of its local file, so the kinds don't share a
  // target, while the prefixes of one kind reuse it.
  enum Kind { kDownload, kUpload, kPlainUpload, kBigFile, kLogUpload, kConfig, kDeviceDetail, kVtm };
  struct Job {
    const char* name;
    Kind kind;
    // The slot in which the owner receives this kind's result. A wrong number here shows up as a
    // timeout, not as a wrong code.
    int slot;
    // Device details report the HTTP status 200 as their success, while the other kinds report 0.
    int success;  // the reason of a success
    // The REST exchanges end with kFileStatus, the others with kFileRead.
    int failure;  // the code when the 1xx never end
  } jobs[] = {
      {"download", kDownload, 68, 0, qx::kFileRead},
      {"interactive upload", kUpload, 66, 0, qx::kFileRead},
      {"plain upload, pooled connection", kPlainUpload, 66, 0, qx::kFileRead},
      {"big file: Init, Block and Complete", kBigFile, 66, 0, qx::kFileRead},
      {"log upload (REST)", kLogUpload, 67, 0, qx::kFileStatus},
      {"configuration download", kConfig, 69, 0, qx::kFileRead},
      {"device details (REST)", kDeviceDetail, 13, 200, qx::kFileStatus},
      {"VTM upload (REST)", kVtm, 76, 0, qx::kFileStatus},
  };
  qxtest::WriteFile(dir_.file("log.zip"), "log");
  for (const Job& j : jobs) {
    for (const Prefix& p : prefixes) {
      SCOPED_TRACE(std::string(j.name) + ", " + p.name);
      HttpScript s = S(p.bytes + final);
      // Cuts the stream inside the first status line and again 5 bytes before the end of the last
      // interim head. The 25 bytes of a single 100 Continue are cut at 10 and 20, so the client
      // has to piece an interim head together over several reads. The guard keeps the second cut
      // behind the first.
      if (p.bytes.size() > 20) s.splits = {10, p.bytes.size() - 5};
      Script(s);
      const std::string local = dir_.file(std::string("interim-") + std::to_string(j.kind));
      uint32_t id = 0;
      switch (j.kind) {
        case kDownload:
          ASSERT_EQ(client_->AsynDownloadFile(&id, Url("/f").c_str(), "", local.c_str(), 0, 5), 0);
          break;
        // These three share one call and differ only in the type argument: 1, 7 or 15 selects the
        // interactive, the plain or the big file upload. The file is always the 7 bytes of
        // "payload", the number the offset check further down expects.
        case kUpload:
        case kPlainUpload:
        case kBigFile:
          qxtest::WriteFile(dir_.file("up.bin"), "payload");
          ASSERT_EQ(client_->AsynUploadFile(&id, "", "tok-1", "corp", "pwd", dir_.file("up.bin").c_str(), "up.bin",
                                            "bob", "", j.kind == kUpload ? 1 : j.kind == kPlainUpload ? 7 : 15, 0, 1,
                                            "link", false, 0, "", ""),
                    0);
          break;
        case kDeviceDetail:
          ASSERT_EQ(client_->AsynUploadUserDeviceDetail(&id, "corp", "pwd", nullptr, "", nullptr, nullptr, nullptr, 0, 0),
                    0);
          break;
        case kVtm:
          ASSERT_EQ(client_->AsynUploadVTMBuf(&id, "corp", "pwd", "note.txt", "vtm", 3, nullptr), 0);
          break;
        case kLogUpload:
          ASSERT_EQ(client_->AsynUploadLogFile(&id, nullptr, dir_.file("log.zip").c_str(), "corp", "pwd"), 0);
          break;
        case kConfig:
          ASSERT_EQ(client_->AsynDownloadConfigFile(&id, Url("/c").c_str(), "pwd", "corp", local.c_str(), 0, 9, 1, 0), 0);
          break;
      }
      const auto start = Clock::now();
      FileEvent e;
      ASSERT_TRUE(owner_.WaitFor(id, j.slot, &e, 8000));
      EXPECT_LE(Clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(e.reason, p.ok ? j.success : j.failure);
      if (p.ok && (j.kind == kDownload || j.kind == kConfig)) {
        // The final reply's JSON doubles as the content of the file here, so any byte of an
        // interim head that leaked into the body would show.
        EXPECT_EQ(qxtest::ReadFile(local), json) << "the interim heads are no part of the file";
      }
      if (p.ok && (j.kind == kUpload || j.kind == kPlainUpload || j.kind == kVtm)) {
        EXPECT_EQ(e.text, "http://files.test/a/1");
      }
      if (p.ok && (j.kind == kUpload || j.kind == kPlainUpload || j.kind == kBigFile)) {
        EXPECT_EQ(e.offset, 7u) << "every byte of the file stored";
      }
    }
  }
}

TEST_F(HostileRepliesTest, ServerThatStopsReadingEndsAnUploadBelowTheRateFloor) {
  // Connections stand in the backlog of a listener that never accepts: once the socket
  // buffers are full, nothing moves, while each wait alone stays within its 30 s bound.
  qx::FileClientTimeouts t;
  // Far above the 10 s this test allows, so a receive that runs out can't be what ends the job in
  // time.
  t.recvTimeoutSec = 30;
  t.minRateBytesPerSec = 100;
  t.minRateWindowSec = 2;
  client_->SetTimeouts(t);
  uint16_t port = 0;
  // Has to stay open until the test ends: closing the listener would break the connections in its
  // backlog, and the upload would fail for that reason instead of stalling.
  qx::platform::UniqueFd mute = qx::devserver::ListenLoopback(&port);
  ASSERT_TRUE(mute);
  client_->SetFileServerAddress("127.0.0.1", port);
  const std::string path = dir_.file("big-up.bin");
  // 64 MiB, much more than the socket buffers on both ends take in, so the sender is sure to get
  // stuck with most of the file still to go.
  qxtest::WriteFile(path, qxtest::Pattern(64u << 20, 5));
  uint32_t id = 0;
  ASSERT_EQ(client_->AsynUploadFile(&id, "", "tok-2", "corp", "pwd", path.c_str(), "big-up.bin", "bob", "", 1, 0, 1,
                                    "link", false, 0, "", ""),
            0);
  const auto start = Clock::now();
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 66, &e, 20000));
  EXPECT_EQ(e.reason, qx::kFileStalled);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HostileRepliesTest, CancelEndsADownloadWaitingForItsHeadAtOnce) {
  // Replaces the short bounds of SetUp. With its 1 s receive the job could end by itself about as
  // soon as the cancel, and the test could not tell which of the two woke it.
  qx::FileClientTimeouts t;  // the long bounds of a real client
  client_->SetTimeouts(t);
  // No bytes and no close: the client has sent its request and waits for the first byte of the
  // head.
  Script(S("", {}, 0, After::kSilence));
  uint32_t id = 0;
  ASSERT_EQ(client_->AsynDownloadFile(&id, Url("/f").c_str(), "", dir_.file("c.bin").c_str(), 0, 5), 0);
  // Waits up to 1000 * 5 ms = 5 s for the request to reach the server. A cancel before that could
  // catch the job while still queued or connecting, which is not the case under test.
  for (int i = 0; i < 1000 && server_.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(server_.requests().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well inside its receive
  // The clock starts just before the cancel, so the 1 s below measures only how long the blocked
  // job takes to wake and report.
  const auto start = Clock::now();
  ASSERT_EQ(client_->CancelUploadOrDownload(id), 0);
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 68, &e, 5000));
  EXPECT_EQ(e.reason, qx::kFileCancelled);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_NE(::access(dir_.file("c.bin").c_str(), F_OK), 0);
  EXPECT_NE(::access(dir_.file("c.bin." + std::to_string(id) + ".part").c_str(), F_OK), 0);
}

// A fresh download that is cancelled or fails half-way leaves no staged file and no target (a
// host cannot resume it); a resumed one keeps the true prefix it holds in the target and says
// in its result how many bytes that is.
TEST_F(HostileRepliesTest, OnlyAResumedDownloadKeepsWhatItHolds) {
  const std::string data = qxtest::Pattern(40000, 9);
  const std::string half = "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n" + data.substr(0, 20000);
  // The range 10000-39999 covers 30000 bytes, but only 10000 of them are sent. With the 10000
  // already in the target that makes 20000 held.
  const std::string resumedHalf =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10000-39999/40000\r\nContent-Length: 30000\r\n\r\n" +
      data.substr(10000, 10000);
  // How the transfer ends after its last byte. A cancel and a stall get the same silent server;
  // they differ only in whether the test calls the cancel.
  enum class End { kCancel, kClose, kStall };
  struct Row {
    const char* name;
    uint64_t offset;  // 0: fresh
    std::string reply;
    End end;
    int reason;
    uint64_t held;  // the result's offset, and the target's length afterwards (fresh: no target)
  } rows[] = {
      {"fresh, cancelled half-way", 0, half, End::kCancel, qx::kFileCancelled, 0},
      {"fresh, closed half-way", 0, half, End::kClose, qx::kFileServerClosed, 0},
      {"fresh, stalled half-way", 0, half, End::kStall, qx::kFileStalled, 0},
      {"resumed, cancelled half-way", 10000, resumedHalf, End::kCancel, qx::kFileCancelled, 20000},
      {"resumed, closed half-way", 10000, resumedHalf, End::kClose, qx::kFileServerClosed, 20000},
      {"resumed, stalled half-way", 10000, resumedHalf, End::kStall, qx::kFileStalled, 20000},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string local = dir_.file("keep" + std::to_string(++n));
    // A resumed row needs its true prefix in the target beforehand: the first `offset` bytes of
    // the same data, so the file can be compared with one continuous prefix afterwards.
    if (r.offset) qxtest::WriteFile(local, data.substr(0, r.offset));
    Script(S(r.reply, {}, 0, r.end == End::kClose ? After::kClose : After::kSilence));
    if (r.end == End::kCancel) {
      // Cancels from the progress callback as soon as 20000 bytes are reported, the point where
      // both half replies run dry. An earlier cancel would make the number of bytes held depend on
      // timing.
      owner_.onProgress = [this](const FileEvent& p) {
        if (p.offset >= 20000) client_->CancelUploadOrDownload(p.fileId);
      };
    }
    uint32_t id = 0;
    ASSERT_EQ(client_->AsynDownloadFile(&id, Url("/f").c_str(), "", local.c_str(), r.offset, 5), 0);
    FileEvent e;
    ASSERT_TRUE(owner_.WaitFor(id, 68, &e, 10000));
    // Cleared before the next row, or the callback would go on to cancel the close and stall rows
    // when they reach 20000 bytes.
    owner_.onProgress = nullptr;
    EXPECT_EQ(e.reason, r.reason);
    EXPECT_EQ(e.offset, r.held);
    EXPECT_NE(::access((local + "." + std::to_string(id) + ".part").c_str(), F_OK), 0) << "a staged file stayed";
    if (r.offset == 0) {
      EXPECT_NE(::access(local.c_str(), F_OK), 0) << "a fresh download left a file";
    } else {
      // Compares the content as well as the length: the old prefix has to be intact and the new
      // bytes have to follow it directly.
      EXPECT_EQ(qxtest::ReadFile(local), data.substr(0, r.held));
    }
  }
}

// Drives the connection class itself, without the file client, and moves a manual clock by hand,
// so a window of 60 s is tested in a few real seconds.
TEST_F(HostileRepliesTest, RateFloorCountsOnTheInjectedClock) {
  // Silent after the head: without the floor the receive would wait out its 600 s.
  Script(S("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", {}, 0, After::kSilence));
  qx::HVK_THttpClient conn("127.0.0.1", server_.port(), false);
  ASSERT_TRUE(conn.SynHttpSetup(600, -1, true));
  // The window is 60 s, and no byte of the body ever comes, so the first full window of waiting is
  // bound to miss the floor.
  conn.setRateFloor(1024, 60);
  const std::string request = "GET /f HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(conn.sendHttpRequestData(request.data(), static_cast<int64_t>(request.size())), 0);
  // Installed after the connection is set up and the request sent, so only the waiting in the
  // receive runs on manual time.
  qx::ScopedManualClock clock;
  // 1 means the receive has not returned yet. It is atomic because the reader thread writes it
  // while the test reads it.
  std::atomic<int> result{1};
  std::thread reader([&] {
    qx::THttpResponse r;
    result = conn.recvHttpResponse(&r, -1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside its receive
  // 59 s of waiting keep it going; the 61st ends it.
  for (int i = 0; i < 59; ++i) clock->AdvanceMs(1000);
  // Real time, in which the reader can notice the 59 s that have passed on the manual clock.
  // Without this pause, a floor that trips too early might not have shown yet when the result is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Has to stay an EXPECT: an ASSERT would leave the function with the reader still joinable, and
  // destroying such a std::thread terminates the whole test program.
  EXPECT_EQ(result.load(), 1) << "ended before a whole window had passed";
  const auto start = Clock::now();
  // 59 + 2 = 61 s, just past the window of 60.
  clock->AdvanceMs(2000);
  // Joined before the checks, so the result is final and the connection is no longer in use by the
  // other thread when its state is read.
  reader.join();
  EXPECT_EQ(result.load(), qx::kHttpRecvStalled);
  EXPECT_TRUE(conn.rateFloorTripped());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// Whatever can be known before the network is refused at the call, with one code and no
// result callback: only what the network does comes through the callback.
TEST_F(HostileRepliesTest, DownloadsThatCannotBeginAreRefusedAtTheCall) {
  // A good reply stands ready for every row, so a bad one that got through would succeed and be
  // noticed, not fail for some other reason.
  Script(S("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  ::mkdir(dir_.file("sub").c_str(), 0755);
  struct Row {
    const char* name;
    std::string url, target;
    // What the call itself returns: 0 means the job was accepted and its result follows in the
    // callback.
    int rc;
  } rows[] = {
      {"a URL with CR LF", Url("/f\r\nX-Injected: 1"), dir_.file("a"), qx::kFileInternal},
      {"a URL with a LF", Url("/f\nX-Injected: 1"), dir_.file("a"), qx::kFileInternal},
      {"a URL with a blank", Url("/f g"), dir_.file("a"), qx::kFileInternal},
      {"a file URL", "file:///etc/passwd", dir_.file("a"), qx::kFileInternal},
      {"an ftp URL", "ftp://127.0.0.1/f", dir_.file("a"), qx::kFileInternal},
      {"a relative path", "f/g", dir_.file("a"), qx::kFileInternal},
      {"a path with CR LF", "/f\r\nX: y", dir_.file("a"), qx::kFileInternal},
      {"an http URL without a host", "http:///f", dir_.file("a"), qx::kFileInternal},
      {"a target in a folder that does not exist", Url("/f"), dir_.file("none/a"), qx::kFileInternal},
      {"a target that is a folder", Url("/f"), dir_.file("sub"), qx::kFileInternal},
      {"a target ending in a slash", Url("/f"), dir_.file("sub") + "/", qx::kFileInternal},
      {"a target named ..", Url("/f"), dir_.file("sub") + "/..", qx::kFileInternal},
      {"a target name of 256 bytes", Url("/f"), dir_.file(std::string(256, 'n')), qx::kFileInternal},
      {"a target name of 255 bytes", Url("/f"), dir_.file(std::string(255, 'n')), 0},
      {"a target in a subfolder", Url("/f"), dir_.file("sub/a"), 0},
      {"a path on the load balancer", "/f", dir_.file("lb"), 0},
  };
  // Needed by the last row, whose "/f" names no host. The address points to the same test server,
  // so that download can be checked like the others.
  client_->SetLvsServerAddress("127.0.0.1", server_.port(), false);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The server's list of requests grows over the whole test, so a refused row is judged by the
    // count not changing, not by an empty list.
    const size_t before = server_.requests().size();
    uint32_t id = 0;
    EXPECT_EQ(client_->AsynDownloadFile(&id, r.url.c_str(), "", r.target.c_str(), 0, 5), r.rc);
    if (r.rc != 0) {
      // A refusal has to leave no trace: no queued job under this id, no event in the owner's slot
      // and no request at the server.
      EXPECT_EQ(client_->MediaThreadInfoMapFind(id), qx::kFileJobAbsent) << "a refused job was queued";
      EXPECT_TRUE(owner_.Events(id, 68).empty());
      EXPECT_EQ(server_.requests().size(), before);
      continue;
    }
    FileEvent e;
    ASSERT_TRUE(owner_.WaitFor(id, 68, &e, 10000));
    EXPECT_EQ(e.reason, 0);
    EXPECT_EQ(qxtest::ReadFile(r.target), "ok");
  }
}

// Tests the limit from both sides, for URLs and for local paths, in downloads and in uploads: 511
// bytes are accepted, 512 are refused.
TEST_F(HostileRepliesTest, UrlsAndPathsThatDoNotFitAreRefusedBeforeAnyNetworkStep) {
  Script(S("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  const std::string base = Url("/");
  // Pads the base with 'u' to the exact length. With a port of five digits the base has 23 bytes,
  // so 511 takes 488 more. The length must not be below that of the base, or the unsigned
  // subtraction wraps around.
  auto urlOf = [&](size_t length) { return base + std::string(length - base.size(), 'u'); };
  // Folders of at most 200 bytes a name, down to the length asked for.
  auto pathOf = [&](size_t length) {
    // The top folder is named after the length, so the trees built for different rows stay apart.
    std::string d = dir_.path() + "/" + std::to_string(length);
    ::mkdir(d.c_str(), 0755);
    // Each round adds a slash and a name of 200 bytes. From a top folder of 40 bytes, a length of
    // 511 leaves 471, then 270, then 69, where the loop stops; a slash and 68 times 'p' fill the
    // rest. A single long name would not do, as file systems commonly allow 255 bytes for one.
    while (length - d.size() > 201) {
      d += "/" + std::string(200, 'd');
      ::mkdir(d.c_str(), 0755);
    }
    return d + "/" + std::string(length - d.size() - 1, 'p');
  };
  struct Row {
    const char* name;
    std::string url, path;
    int rc;
  } rows[] = {
      {"URL of 511 bytes", urlOf(511), dir_.file("a"), 0},
      {"URL of 512 bytes", urlOf(512), dir_.file("b"), qx::kFileInternal},
      {"URL of 600 bytes", urlOf(600), dir_.file("c"), qx::kFileInternal},
      {"path of 511 bytes", Url("/ok"), pathOf(511), 0},
      {"path of 512 bytes", Url("/ok"), pathOf(512), qx::kFileInternal},
      {"path of 600 bytes", Url("/ok"), pathOf(600), qx::kFileInternal},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t before = server_.requests().size();
    uint32_t id = 0;
    EXPECT_EQ(client_->AsynDownloadFile(&id, r.url.c_str(), "", r.path.c_str(), 0, 5), r.rc);
    if (r.rc == 0) {
      FileEvent e;
      ASSERT_TRUE(owner_.WaitFor(id, 68, &e, 10000));
      EXPECT_EQ(e.reason, 0);
      // An ASSERT, because the next check takes the last request and needs the list not to be
      // empty.
      ASSERT_GT(server_.requests().size(), before);
      // Asked for as it stands, never a cut copy, and written where it was told.
      EXPECT_EQ(server_.requests().back().uri, r.url);
      EXPECT_EQ(qxtest::ReadFile(r.path), "ok");
    } else {
      EXPECT_EQ(server_.requests().size(), before) << "a refused job reached the network";
    }
    // Upload: the local path and the target URL have the same records.
    const std::string up = dir_.file("u.bin");
    qxtest::WriteFile(up, "data");
    // Tells the path rows from the URL rows, whose targets in the temporary folder are short. A
    // path row uploads from the long path with no URL given; a URL row uploads a short file to the
    // long URL.
    const bool pathRow = r.path.size() >= 511;
    const std::string local = pathRow ? r.path : up;
    // Puts a known file at the accepted path, over the "ok" that the download has just written
    // there.
    if (pathRow && r.rc == 0) qxtest::WriteFile(local, "data");
    id = 0;
    const int want = r.rc;
    EXPECT_EQ(client_->AsynUploadFile(&id, pathRow ? "" : r.url.c_str(), "tok", "corp", "pwd", local.c_str(), "u.bin",
                                      "bob", "", 1, 0, 1, "link", false, 0, "", ""),
              want);
    if (want == 0) {
      FileEvent e;
      // Only the arrival of a result counts here. The scripted reply "ok" is no JSON, so the
      // upload can't succeed, but the call has taken the job.
      ASSERT_TRUE(owner_.WaitFor(id, 66, &e, 10000));
    }
  }
  // A name that is no UTF-8 would reach the receiver changed (U+FFFD): refused.
  EXPECT_FALSE(qx::IsValidUtf8("caf\xE9.txt"));
  std::string converted;
  EXPECT_FALSE(qx::Utf8ToAnsiExact("caf\xE9.txt", &converted));
  EXPECT_TRUE(qx::Utf8ToAnsiExact("caf\xC3\xA9.txt", &converted));
  EXPECT_EQ(converted, "caf\xC3\xA9.txt");
  const std::string up = dir_.file("v.bin");
  qxtest::WriteFile(up, "data");
  const size_t before = server_.requests().size();
  uint32_t id = 0;
  EXPECT_EQ(client_->AsynUploadFile(&id, "", "tok", "corp", "pwd", up.c_str(), "caf\xE9.txt", "bob", "", 1, 0, 1,
                                    "link", false, 0, "", ""),
            qx::kFileInternal);
  // The file itself exists and its path is fine, so the name alone is what gets the upload
  // refused, before any request goes out.
  EXPECT_EQ(server_.requests().size(), before);
}

}  // namespace
