// Attachment uploads against the devserver's file service: fresh and resumed after a cut,
// compressed types, cancel, absolute URLs, the status mapping and the idle-connection pool;
// and the client core: job map, file ids, signatures and the parameter header.
#include "devserver/http/file_service.h"
#include "devserver/http/http_server.h"
#include "file_fixture.h"
#include "foundation/base64.h"
#include "foundation/md5.h"
#include "http/file_client.h"
#include "http/http_client.h"
#include "http/http_message.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "platform/tls_client.h"
#include "support/pki.h"
#include "support/trace_capture.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>

namespace {

using qx::TFILEClient;
using qx::devserver::DevFileService;
using qxtest::FileEvent;

constexpr const char* kCorp = "qxcorp";
constexpr const char* kPwd = "qxcorp-secret";

std::string Gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// A server that takes every request and never answers.
bool StartSilent(qx::devserver::HttpFileServer* server) {
  server->SetHandler([](const qx::devserver::HttpRequestSeen&) {
    qx::devserver::HttpScript s;
    s.after = qx::devserver::HttpScript::After::kSilence;
    return s;
  });
  return server->Start();
}

std::string Reply200(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class FileUploadTest : public qxtest::FileServiceTest {
 protected:
  void SetUp() override {
    FileServiceTest::SetUp();
    data_ = qxtest::Pattern(25000, 7);
    qxtest::WriteFile(dir_.file("photo.jpg"), data_);
  }

  // Queues an upload of photo.jpg and waits for its result.
  FileEvent Upload(const std::string& token, uint64_t offset = 0, int msgType = 5, const char* fileUrl = nullptr,
                   int expectQueue = 0) {
    uint32_t id = 0;
    EXPECT_EQ(client_->AsynUploadFile(&id, fileUrl, token.c_str(), kCorp, kPwd, dir_.file("photo.jpg").c_str(),
                                      "photo.jpg", "bob", "", msgType, offset, 1, "link-1", false, 0, "", ""),
              expectQueue);
    FileEvent e;
    if (expectQueue == 0) {
      EXPECT_TRUE(owner_.WaitFor(id, 66, &e));
    }
    last_id_ = id;
    return e;
  }

  std::string data_;
  uint32_t last_id_ = 0;
};

TEST_F(FileUploadTest, FreshUploadSendsTheWholeFileSignedAndReportsEachPiece) {
  FileEvent e = Upload("tok-fresh");
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.offset, 25000u);
  EXPECT_EQ(e.text, "http://127.0.0.1:" + std::to_string(service_->port()) + "/files/attach/tok-fresh");
  EXPECT_EQ(qxtest::Sha256(service_->StoredAttachment("tok-fresh")), qxtest::Sha256(data_));

  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/2015-03-26/Corp/qxcorp/Upload/Attach");
  EXPECT_EQ(requests[0].query.at("sig"), Md5HexDigest("qxcorpqxcorp-secret", true));
  EXPECT_EQ(requests[0].query.at("token"), "tok-fresh");
  EXPECT_EQ(requests[0].query.at("type"), "1");
  EXPECT_NE(requests[0].head.find("Content-Length:25000\r\n"), std::string::npos);
  EXPECT_EQ(requests[0].head.find("Range:"), std::string::npos);
  EXPECT_NE(requests[0].head.find("Connection:keep-alive\r\n"), std::string::npos);

  std::vector<uint64_t> done;
  for (const FileEvent& p : owner_.Events(last_id_, 70)) {
    EXPECT_EQ(p.total, 25000u);
    done.push_back(p.offset);
  }
  EXPECT_EQ(done, (std::vector<uint64_t>{10240, 20480, 25000}));
}

TEST_F(FileUploadTest, UploadCutHalfWayResumesFromWhatTheServerHolds) {
  service_->CutNextUploadAfter(12500);
  FileEvent cut = Upload("tok-cut");
  EXPECT_NE(cut.reason, 0);
  EXPECT_EQ(cut.offset, 0u) << "nothing was confirmed";
  ASSERT_EQ(service_->StoredAttachmentSize("tok-cut"), 12500);

  FileEvent e = Upload("tok-cut", 12500);
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.offset, 25000u);
  EXPECT_EQ(qxtest::Sha256(service_->StoredAttachment("tok-cut")), qxtest::Sha256(data_));
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 3u);
  // First the question: an empty POST at the end of the file. The server names 12500.
  EXPECT_NE(requests[1].head.find("Range:bytes=25000-25000/25000\r\n"), std::string::npos);
  EXPECT_NE(requests[1].head.find("Content-Length:0\r\n"), std::string::npos);
  EXPECT_NE(requests[2].head.find("Range:bytes=12500-25000/25000\r\n"), std::string::npos);
  EXPECT_NE(requests[2].head.find("Content-Length:12500\r\n"), std::string::npos);
  auto progress = owner_.Events(last_id_, 70);
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.front().offset, 12500u);
}

// The devserver takes a ranged POST only from where its copy of the token reaches: a start
// beyond it is refused with 560010 naming what it holds, and the copy stays as it was; at
// its end the bytes go on. (The scripted server below, which writes at any start, is the
// one that shows the client never asks for such a start.)
TEST_F(FileUploadTest, DevserverRefusesAStartBeyondItsCopy) {
  service_->CutNextUploadAfter(12500);
  ASSERT_NE(Upload("tok-held").reason, 0);
  ASSERT_EQ(service_->StoredAttachmentSize("tok-held"), 12500);
  auto post = [&](uint64_t from, uint64_t to) {
    qx::HVK_THttpClient conn("127.0.0.1", service_->port(), false);
    EXPECT_TRUE(conn.SynHttpSetup(5, -1, true));
    const std::string body = data_.substr(from, to - from);
    const std::string request =
        "POST /2015-03-26/Corp/qxcorp/Upload/Attach?sig=" + Md5HexDigest("qxcorpqxcorp-secret", true) +
        "&token=tok-held&type=1 HTTP/1.1\r\nHost:127.0.0.1\r\nConnection:close\r\nRange:bytes=" +
        std::to_string(from) + "-25000/25000\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(conn.sendHttpRequestData(request.data(), static_cast<int64_t>(request.size())), 0);
    qx::THttpResponse response;
    EXPECT_EQ(conn.recvHttpResponse(&response, 5), 0);
    return std::string(response.getBody() ? response.getBody() : "", response.bodySize());
  };
  struct Row {
    uint64_t from, to;
    const char* statusCode;
    const char* offset;
    int64_t held;  // the copy's length afterwards
  } rows[] = {
      {12501, 25000, "560010", "12500", 12500},
      {25000, 25000, "560010", "12500", 12500},
      {20000, 25000, "560010", "12500", 12500},
      {12500, 20000, "000000", "20000", 20000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.from);
    const std::string reply = post(r.from, r.to);
    EXPECT_NE(reply.find(std::string("\"statusCode\":\"") + r.statusCode + "\""), std::string::npos) << reply;
    EXPECT_NE(reply.find(std::string("\"offset\":\"") + r.offset + "\""), std::string::npos) << reply;
    EXPECT_EQ(service_->StoredAttachmentSize("tok-held"), r.held);
  }
  EXPECT_EQ(service_->StoredAttachment("tok-held"), data_.substr(0, 20000));
}

// An attachment server in the test's hand. It keeps one copy per token and writes each POST's
// body at the start its Range names: bytes past the end of its copy (kAny) leave a hole, as a
// plain positioned write does; kRefuseBeyond refuses such a start with 560010, as the
// devserver does. Its replies name what its copy holds, or (kSaysNothing) never a count.
class ScriptedAttachServer {
 public:
  enum class Starts { kAny, kRefuseBeyond };
  enum class Says { kHolds, kNothing };

  ScriptedAttachServer(const std::string& root, Starts start, Says says)
      : server_(root), start_(start), says_(says) {
    server_.SetHandler([this](const qx::devserver::HttpRequestSeen& seen) { return Serve(seen); });
  }
  bool Start() { return server_.Start(); }
  uint16_t port() const { return server_.port(); }
  // The next POST with a body keeps its first `bytes` and is answered with a reset.
  void ResetNextAfter(size_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    reset_after_ = static_cast<int64_t>(bytes);
  }
  // The next POST with a body is stored whole and the connection closed without a reply.
  void DropNextReply() {
    std::lock_guard<std::mutex> lock(mu_);
    drop_reply_ = true;
  }
  std::string Copy(const std::string& token) {
    std::lock_guard<std::mutex> lock(mu_);
    return copies_[token];
  }
  // Body bytes taken into copies, over every POST.
  uint64_t stored() {
    std::lock_guard<std::mutex> lock(mu_);
    return stored_;
  }
  std::vector<qx::devserver::HttpRequestSeen> requests() const { return server_.requests(); }

 private:
  std::optional<qx::devserver::HttpScript> Serve(const qx::devserver::HttpRequestSeen& seen) {
    qx::devserver::HttpScript s;
    s.after = qx::devserver::HttpScript::After::kKeepOpen;
    const size_t t = seen.uri.find("token=");
    const std::string token = t == std::string::npos ? "" : seen.uri.substr(t + 6, seen.uri.find('&', t) - t - 6);
    const size_t r = seen.head.find("\r\nRange:bytes=");
    std::lock_guard<std::mutex> lock(mu_);
    std::string& copy = copies_[token];
    size_t start = 0;
    if (r == std::string::npos) {
      copy.clear();  // a fresh upload
    } else {
      start = std::strtoull(seen.head.c_str() + r + 14, nullptr, 10);
    }
    auto reply = [&](const char* status) {
      std::string body = std::string("{\"statusCode\":\"") + status + "\"";
      if (says_ == Says::kHolds) body += ",\"offset\":\"" + std::to_string(copy.size()) + "\"";
      body += ",\"fileUrl\":\"http://files.test/" + token + "\"}";
      s.bytes = Reply200(body);
      return s;
    };
    if (start_ == Starts::kRefuseBeyond && start > copy.size()) return reply("560010");
    std::string keep = seen.body;
    if (reset_after_ >= 0 && !keep.empty()) {
      keep.resize(std::min(keep.size(), static_cast<size_t>(reset_after_)));
      reset_after_ = -1;
      s.after = qx::devserver::HttpScript::After::kAbort;
    }
    if (!keep.empty()) {  // a write of nothing writes nothing, also past the end
      if (copy.size() < start) copy.resize(start, '\0');
      copy.replace(start, std::min(keep.size(), copy.size() - start), keep);
    }
    stored_ += keep.size();
    if (s.after == qx::devserver::HttpScript::After::kAbort) return s;
    if (drop_reply_ && !keep.empty()) {
      drop_reply_ = false;
      s.after = qx::devserver::HttpScript::After::kClose;
      return s;
    }
    return reply("000000");
  }

  qx::devserver::HttpFileServer server_;
  const Starts start_;
  const Says says_;
  std::mutex mu_;
  std::map<std::string, std::string> copies_;
  int64_t reset_after_ = -1;
  bool drop_reply_ = false;
  uint64_t stored_ = 0;
};

// An upload breaks; the host resumes with the text its result handed on (or, in one row, a
// stale text that counts bytes written to the socket, as hosts were once handed). The bytes go
// on from what the server names, so its copy is the file exactly: no hole, nothing skipped.
TEST_F(FileUploadTest, ResumeStartsOnlyFromWhatTheServerConfirms) {
  constexpr size_t kSize = 3000000, kHeld = 1500000;
  const std::string data = qxtest::Pattern(kSize, 11);
  qxtest::WriteFile(dir_.file("video.bin"), data);
  using Starts = ScriptedAttachServer::Starts;
  using Says = ScriptedAttachServer::Says;
  enum class Break { kResetAfterHeld, kClosedAfterAll };
  struct Row {
    const char* name;
    Starts start;
    Says says;
    Break cut;
    const char* staleText;       // the host's text instead of the one handed on; null: that one
    uint64_t resumedFrom;        // the Range start of the resumed bytes (0: sent without a range)
    uint64_t storedTotal;        // body bytes the server took over both jobs
  } rows[] = {
      {"reset after 1500000 bytes", Starts::kRefuseBeyond, Says::kHolds, Break::kResetAfterHeld, nullptr, kHeld, kSize},
      {"all bytes read, then closed without a reply", Starts::kRefuseBeyond, Says::kHolds, Break::kClosedAfterAll,
       nullptr, kSize, kSize},
      {"a server that writes at any start", Starts::kAny, Says::kHolds, Break::kResetAfterHeld, nullptr, kHeld, kSize},
      {"a server that writes at any start, a stale socket count", Starts::kAny, Says::kHolds, Break::kResetAfterHeld,
       "\"offset\":\"1542144\",\"token\":\"tok-row\"", kHeld, kSize},
      {"a server that cannot say what it holds", Starts::kAny, Says::kNothing, Break::kResetAfterHeld, nullptr, 0,
       kHeld + kSize},
  };
  for (int interactive = 0; interactive < 2; ++interactive) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (interactive ? ", interactive" : ", plain"));
      ScriptedAttachServer server(dir_.path(), r.start, r.says);
      ASSERT_TRUE(server.Start());
      client_->SetFileServerAddress("127.0.0.1", server.port());
      const int msgType = interactive ? 1 : 7;
      if (r.cut == Break::kResetAfterHeld) {
        server.ResetNextAfter(kHeld);
      } else {
        server.DropNextReply();
      }
      auto upload = [&](uint64_t offset, const std::string& text) {
        uint32_t id = 0;
        EXPECT_EQ(client_->AsynUploadFile(&id, nullptr, "tok-row", kCorp, kPwd, dir_.file("video.bin").c_str(),
                                          "video.bin", "bob", "", msgType, offset, 1, "link-1", false, 0, "",
                                          text.c_str()),
                  0);
        FileEvent e;
        EXPECT_TRUE(owner_.WaitFor(id, 66, &e));
        last_id_ = id;
        return e;
      };
      const FileEvent broken = upload(0, "");
      ASSERT_NE(broken.reason, 0);
      // Nothing was confirmed before the break: the text says so, and keeps the copy's token.
      const std::string handed = owner_.ResumeText(broken.fileId);
      EXPECT_EQ(broken.offset, 0u);
      EXPECT_EQ(handed, "\"offset\":\"0\",\"token\":\"tok-row\"");

      const std::string text = r.staleText ? r.staleText : handed;
      uint64_t offset = 0;
      std::string token;
      ASSERT_TRUE(qx::ReadAttachmentResumeText(text, &offset, &token));
      ASSERT_EQ(token, "tok-row");
      const size_t before = server.requests().size();
      const FileEvent done = upload(offset, text);
      EXPECT_EQ(done.reason, 0);
      EXPECT_EQ(done.offset, kSize);
      EXPECT_EQ(done.text, "http://files.test/tok-row");
      EXPECT_EQ(qxtest::Sha256(server.Copy("tok-row")), qxtest::Sha256(data)) << "the server's copy differs";
      EXPECT_EQ(server.stored(), r.storedTotal);
      const auto seen = server.requests();
      ASSERT_GE(seen.size(), before + 1);
      // The question comes first: an empty POST at the end of the file.
      EXPECT_NE(seen[before].head.find("Range:bytes=3000000-3000000/3000000\r\n"), std::string::npos);
      EXPECT_NE(seen[before].head.find("Content-Length:0\r\n"), std::string::npos);
      if (r.resumedFrom == kSize) {
        EXPECT_EQ(seen.size(), before + 1) << "the server held it all: nothing goes again";
        EXPECT_TRUE(owner_.Events(done.fileId, 70).empty());
      } else {
        ASSERT_EQ(seen.size(), before + 2);
        const std::string& resumed = seen[before + 1].head;
        EXPECT_NE(resumed.find("Content-Length:" + std::to_string(kSize - r.resumedFrom) + "\r\n"), std::string::npos);
        if (r.resumedFrom == 0) {
          EXPECT_EQ(resumed.find("Range:"), std::string::npos) << resumed;
        } else {
          EXPECT_NE(resumed.find("Range:bytes=" + std::to_string(r.resumedFrom) + "-3000000/3000000\r\n"),
                    std::string::npos)
              << resumed;
        }
      }
    }
  }
}

TEST_F(FileUploadTest, EmptyFileSendsAnEmptyBodyAndReportsTheReply) {
  qxtest::WriteFile(dir_.file("photo.jpg"), "");
  FileEvent e = Upload("tok-empty");
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(service_->StoredAttachmentSize("tok-empty"), 0);
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].head.find("Content-Length:0\r\n"), std::string::npos);
  EXPECT_TRUE(owner_.Events(last_id_, 70).empty());
}

TEST_F(FileUploadTest, ResumeOffsetPastTheEndIsRefusedWithoutSending) {
  FileEvent e = Upload("tok-end", 25001);
  EXPECT_EQ(e.reason, qx::kFileResumeOffset);
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(FileUploadTest, TypeSixIsSentGzippedAndTheCopyRemoved) {
  FileEvent e = Upload("tok-gz", 0, qx::kFileMsgCompressed);
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.job.msgType, qx::kFileMsgCompressed);
  EXPECT_EQ(std::string(e.job.fileName), dir_.file("photo.jpg") + ".qxgz");
  EXPECT_EQ(Gunzip(service_->StoredAttachment("tok-gz")), data_);
  EXPECT_FALSE(qx::fs::Exists(dir_.file("photo.jpg") + ".qxgz"));
  // The parameter header announces the type that was sent.
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string head = requests[0].head;
  const size_t at = head.find("xuw_params:") + 11;
  const std::string params = Base64DecodeString(head.substr(at, head.find("\r\n", at) - at));
  EXPECT_EQ(params.rfind("{ 'msgType':'6',", 0), 0u) << params;
}

TEST_F(FileUploadTest, TypeSixWhoseCompressionFailsGoesPlainAsTypeSeven) {
  owner_.compressFails = true;
  FileEvent e = Upload("tok-plain", 0, qx::kFileMsgCompressed);
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.job.msgType, qx::kFileMsgUncompressed);
  EXPECT_EQ(service_->StoredAttachment("tok-plain"), data_);
}

TEST_F(FileUploadTest, CancelDuringTheBodyEndsWithoutReadingAReply) {
  owner_.onProgress = [this](const FileEvent& p) { client_->CancelUploadOrDownload(p.fileId); };
  FileEvent e = Upload("tok-cancel");
  EXPECT_EQ(e.reason, qx::kFileCancelled);
  EXPECT_EQ(owner_.Events(last_id_, 70).size(), 1u);
  // The thread erases the job once the callback has returned.
  for (int i = 0; i < 2000 && client_->MediaThreadInfoMapFind(last_id_) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(client_->MediaThreadInfoMapFind(last_id_), qx::kFileJobAbsent);
}

TEST_F(FileUploadTest, AbsoluteUrlOnAnotherPortGoesThereWithItsHostText) {
  auto started = StartService("other");
  ASSERT_TRUE(started);
  DevFileService& other = *started;
  const std::string url = "http://127.0.0.1:" + std::to_string(other.port()) + "/2015-03-26/Corp/qxcorp/Upload/Attach";
  FileEvent e = Upload("tok-abs", 0, 5, url.c_str());
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(other.StoredAttachment("tok-abs"), data_);
  EXPECT_TRUE(service_->requests().empty());
  auto requests = other.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].head.find("Host:127.0.0.1:" + std::to_string(other.port()) + "\r\n"), std::string::npos);
}

TEST_F(FileUploadTest, PathUrlIsAskedOfTheFileServer) {
  FileEvent e = Upload("tok-path", 0, 5, "/2015-03-26/Corp/qxcorp/Upload/Attach");
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(service_->StoredAttachment("tok-path"), data_);
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query.at("token"), "tok-path");
  EXPECT_EQ(requests[0].head.rfind("POST http://127.0.0.1:" + std::to_string(service_->port()) +
                                       "/2015-03-26/Corp/qxcorp/Upload/Attach?sig=",
                                   0),
            0u);
}

TEST_F(FileUploadTest, SignedUploadsGoOnlyToTheFileServerOrOverHttps) {
  // Neither a plain URL to a stranger nor a URL without a port is signed and sent.
  for (const char* url : {"http://files.example.invalid:8090/up", "http://127.0.0.1/2015-03-26/Corp/qxcorp/Upload/Attach",
                          "http://"}) {
    FileEvent e = Upload("tok-x", 0, 5, url);
    EXPECT_EQ(e.reason, qx::kFileInternal) << url;
  }
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(FileUploadTest, ReplyStatusesMapToResults) {
  qx::devserver::HttpFileServer scripted(dir_.path());
  ASSERT_TRUE(scripted.Start());
  client_->SetFileServerAddress("127.0.0.1", scripted.port());
  // The offset of a result is what the server confirmed it holds: every byte was written to
  // the socket each time, but only a reply that names a count confirms any.
  struct Case {
    std::string reply;
    int result;
    uint64_t offset;
  } cases[] = {
      {Reply200("{\"statusCode\":\"000000\",\"offset\":\"25000\",\"fileUrl\":\"http://u/1\"}"), 0, 25000},
      {Reply200("{\"statusCode\":\"112233\"}"), 112233, 0},
      {Reply200("{\"statusCode\":\"112233\",\"offset\":\"20480\"}"), 112233, 20480},
      {Reply200("{\"statusCode\":\"000000\",\"offset\":\"20480\",\"fileUrl\":\"http://u/1\"}"), qx::kFileNotJson,
       20480},
      {"HTTP/1.1 404 Not Found\r\nContent-Length:0\r\n\r\n", 404, 0},
      {"HTTP/1.1 000 Zero\r\nContent-Length:0\r\n\r\n", qx::kFileStatus, 0},
      {Reply200("not json"), qx::kFileNotJson, 0},
      {"", qx::kFileServerClosed, 0},
  };
  for (const Case& c : cases) {
    scripted.SetHandler([&](const qx::devserver::HttpRequestSeen&) {
      qx::devserver::HttpScript s;
      s.bytes = c.reply;
      return s;
    });
    FileEvent e = Upload("tok-status");
    EXPECT_EQ(e.reason, c.result) << c.reply;
    EXPECT_EQ(e.offset, c.offset);
    if (c.result == 0) {
      EXPECT_EQ(e.text, "http://u/1");
    }
  }
}

// A server may close a kept-alive connection just as the next request arrives: that request
// never reached it, so the upload goes once more on a new connection and succeeds.
TEST_F(FileUploadTest, AKeptConnectionClosedByTheServerIsReplacedOnce) {
  qx::devserver::HttpFileServer scripted(dir_.path());
  ASSERT_TRUE(scripted.Start());
  client_->SetFileServerAddress("127.0.0.1", scripted.port());
  std::atomic<int> onFirst{0};
  scripted.SetHandler([&](const qx::devserver::HttpRequestSeen& seen) {
    qx::devserver::HttpScript s;
    if (seen.connection == 1 && onFirst++ == 1) {
      s.after = qx::devserver::HttpScript::After::kClose;  // no answer at all
      return s;
    }
    s.bytes = Reply200("{\"statusCode\":\"000000\",\"offset\":\"25000\",\"fileUrl\":\"http://u/1\"}");
    s.after = qx::devserver::HttpScript::After::kKeepOpen;
    return s;
  });
  EXPECT_EQ(Upload("tok-keep-1").reason, 0);
  EXPECT_EQ(Upload("tok-keep-2").reason, 0);
  EXPECT_EQ(scripted.connections(), 2);
  EXPECT_EQ(scripted.requests().size(), 3u);
}

TEST_F(FileUploadTest, ServerThatNeverAnswersEndsTheUploadAsAStall) {
  qx::devserver::HttpFileServer silent(dir_.path());
  ASSERT_TRUE(StartSilent(&silent));
  qx::FileClientTimeouts t;
  t.recvTimeoutSec = 1;
  client_->SetTimeouts(t);
  client_->SetFileServerAddress("127.0.0.1", silent.port());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Upload("tok-silent").reason, qx::kFileStalled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(FileUploadTest, KeptAliveConnectionIsReusedByTheNextUpload) {
  EXPECT_EQ(Upload("tok-a").reason, 0);
  EXPECT_EQ(Upload("tok-b").reason, 0);
  EXPECT_EQ(service_->connections(), 1);
  int idle = 0;
  client_->IdleConnCount(0, &idle);
  EXPECT_EQ(idle, 1);
  // Another file server does not inherit the idle connection.
  auto other = StartService("other");
  ASSERT_TRUE(other);
  client_->SetFileServerAddress("127.0.0.1", other->port());
  client_->IdleConnCount(0, &idle);
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(Upload("tok-o").reason, 0);
  EXPECT_EQ(other->StoredAttachment("tok-o"), data_);
  // A pooled connection the server has dropped is noticed without sending and replaced.
  client_->SetFileServerAddress("127.0.0.1", service_->port());
  EXPECT_EQ(Upload("tok-d").reason, 0);
  service_->Stop();
  ASSERT_TRUE(service_->Start());
  client_->SetFileServerAddress("127.0.0.1", service_->port());
  EXPECT_EQ(Upload("tok-c").reason, 0);
}

TEST_F(FileUploadTest, StopAllEndsRunningJobsAtOnceAndJoinsThem) {
  qx::devserver::HttpFileServer silent(dir_.path());
  ASSERT_TRUE(StartSilent(&silent));
  client_->SetLvsServerAddress("127.0.0.1", silent.port(), false);
  uint32_t id = 0;
  ASSERT_EQ(client_->AsynDownloadFile(&id, "/never", "", dir_.file("never.bin").c_str(), 0, 5), 0);
  for (int i = 0; i < 1000 && silent.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(silent.requests().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client_->StopAll(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Joined: the result is in and the job is gone when StopAll returns.
  auto results = owner_.Events(id, 68);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].reason, qx::kFileCancelled);
  EXPECT_EQ(client_->MediaThreadInfoMapSize(), 0u);
}

TEST_F(FileUploadTest, SecretsNeverReachTheTrace) {
  qxtest::TraceCapture trace;
  EXPECT_EQ(Upload("secret-upload-token").reason, 0);
  uint32_t id = 0;
  ASSERT_EQ(client_->AsynUploadUserDeviceDetail(&id, kCorp, kPwd, nullptr, nullptr, nullptr, "+15550100",
                                                "secret-device-token", 1, 2),
            0);
  ASSERT_TRUE(owner_.WaitFor(id, 13, nullptr));
  client_->synGetServerBalance("127.0.0.1", service_->port(), kCorp, kPwd, "qxapp", "alice", true);
  const std::string all = trace.All();
  EXPECT_NE(all.find("onAsynUploadFile"), std::string::npos);
  for (const std::string& secret : {std::string(kPwd), Md5HexDigest("qxcorpqxcorp-secret", true),
                                    std::string("secret-upload-token"), std::string("secret-device-token"),
                                    std::string("+15550100")}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

TEST_F(FileUploadTest, InteractiveUploadsRunOneAfterAnother) {
  // While the first is held in its progress callback, the second has not started.
  std::atomic<int> inside{0}, most{0};
  owner_.onProgress = [&](const FileEvent&) {
    const int now = ++inside;
    most.store(std::max(most.load(), now));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inside;
  };
  uint32_t a = 0, b = 0;
  for (uint32_t* id : {&a, &b}) {
    ASSERT_EQ(client_->AsynUploadFile(id, nullptr, id == &a ? "tok-i1" : "tok-i2", kCorp, kPwd,
                                      dir_.file("photo.jpg").c_str(), "photo.jpg", "bob", "", 1, 0, 1, "l", false, 0, "",
                                      ""),
              0);
  }
  FileEvent ea, eb;
  ASSERT_TRUE(owner_.WaitFor(a, 66, &ea));
  ASSERT_TRUE(owner_.WaitFor(b, 66, &eb));
  EXPECT_EQ(ea.reason, 0);
  EXPECT_EQ(eb.reason, 0);
  EXPECT_EQ(most.load(), 1);
}

TEST(FileServiceTls, UploadAndDownloadOverHttpsWithATestCa) {
  qxtest::TempDir dir;
  qxtest::TestPki pki(dir.path(), "file-service");
  const qxtest::CertFiles cert = pki.IssueServer("server");
  ASSERT_TRUE(qx::platform::SetTlsCaFile(pki.ca().cert));
  qx::devserver::DevFileService::Options o;
  o.root = dir.file("served");
  mkdir(o.root.c_str(), 0755);
  o.certFile = cert.cert;
  o.keyFile = cert.key;
  DevFileService service(o);
  ASSERT_TRUE(service.Start());
  qxtest::FileOwner owner;
  TFILEClient client(&owner);
  client.SetFileServerAddress("localhost", service.tls_port());
  client.SetFileServerUseTls(true);
  const std::string data = qxtest::Pattern(25000, 4);
  qxtest::WriteFile(dir.file("a.bin"), data);
  uint32_t up = 0;
  ASSERT_EQ(client.AsynUploadFile(&up, nullptr, "tok-tls", kCorp, kPwd, dir.file("a.bin").c_str(), "a.bin", "bob", "", 5,
                                  0, 1, "l", false, 0, "", ""),
            0);
  FileEvent sent;
  ASSERT_TRUE(owner.WaitFor(up, 66, &sent));
  EXPECT_EQ(sent.reason, 0);
  EXPECT_EQ(sent.text.rfind("https://", 0), 0u);
  EXPECT_EQ(service.StoredAttachment("tok-tls"), data);
  // The kept-alive TLS connection serves the next upload as well.
  uint32_t again = 0;
  ASSERT_EQ(client.AsynUploadFile(&again, nullptr, "tok-tls2", kCorp, kPwd, dir.file("a.bin").c_str(), "a.bin", "bob",
                                  "", 5, 0, 1, "l", false, 0, "", ""),
            0);
  ASSERT_TRUE(owner.WaitFor(again, 66, &sent));
  EXPECT_EQ(sent.reason, 0);
  EXPECT_EQ(service.StoredAttachment("tok-tls2"), data);
  EXPECT_EQ(service.connections(), 1);
  uint32_t down = 0;
  ASSERT_EQ(client.AsynDownloadFile(&down, sent.text.c_str(), "", dir.file("b.bin").c_str(), 0, 5), 0);
  FileEvent got;
  ASSERT_TRUE(owner.WaitFor(down, 68, &got));
  EXPECT_EQ(got.reason, 0);
  EXPECT_EQ(qxtest::ReadFile(dir.file("b.bin")), data);
  qx::platform::SetTlsCaFile("");
}

// ---- the client core ----

TEST(FileClientCore, SignatureIsUpperHexMd5OfTheJoinedTexts) {
  EXPECT_EQ(TFILEClient::BuildSig("a", "bc"), Md5HexDigest("abc", true));
  EXPECT_EQ(TFILEClient::BuildSig("a", "bc"), TFILEClient::BuildSig("ab", "c"));
  EXPECT_EQ(TFILEClient::BuildSig("a", "bc"), "900150983CD24FB0D6963F7D28E17F72");
  std::string stamp;
  const std::string timed = TFILEClient::BuildSigWithTime("a", "bc", &stamp);
  ASSERT_EQ(stamp.size(), 14u);
  EXPECT_EQ(timed, Md5HexDigest("abc" + stamp, true));
}

TEST(FileClientCore, ParameterHeaderCarriesTheJobAndRefusesForgedTexts) {
  qxtest::FileOwner owner;
  TFILEClient client(&owner);
  qx::MediaThreadInfo job;
  job.msgType = 5;
  qx::CopyIfFits(job.receiver, "bob");
  qx::CopyIfFits(job.originalFileName, "photo.jpg");
  qx::CopyIfFits(job.linkId, "link");
  job.extOpts = "ZXh0";
  std::string header;
  ASSERT_EQ(client.BuildXuwParams(job, 77, &header), 0);
  EXPECT_EQ(Base64DecodeString(header),
            "{ 'msgType':'5','msgSender':'alice','msgReceiver':'bob','msgDomain':'','msgFileName':'photo.jpg',"
            "'appId':'qxapp','deviceNo':'dev-1', 'deviceType':'1','msgId':'link|77','anonymity':'0',"
            "'softVersion':'5.3.2r','rotate':'0','extOpts':'ZXh0'}");
  for (const char* bad : {"bob','msgType':'15", "bo\\b", "bo\nb"}) {
    qx::CopyIfFits(job.receiver, bad);
    EXPECT_EQ(client.BuildXuwParams(job, 77, &header), qx::kFileInternal) << bad;
  }
}

TEST(FileClientCore, FileIdsDuplicatesCancelAndFailedThreads) {
  qxtest::FileOwner owner;
  TFILEClient client(&owner);
  EXPECT_EQ(client.CancelUploadOrDownload(42), qx::kFileJobAbsent);
  EXPECT_EQ(client.StopAll(), 0);
  // A zero holder gets a new id before the job is filed.
  qxtest::TempDir dir;
  uint32_t id = 0;
  ASSERT_EQ(client.AsynDownloadFile(&id, "/nowhere", "", dir.file("x").c_str(), 0, 5), 0);
  EXPECT_EQ(id, 1001u);
  // The same id twice: the second is refused and the first still reports.
  qx::MediaThreadInfo held;
  held.processStatus = 1;
  ASSERT_EQ(client.MediaThreadInfoMapInsert(500, held), 0);
  uint32_t same = 500;
  EXPECT_EQ(client.AsynDownloadFile(&same, "/x", "", "/tmp/x", 0, 5), qx::kFileJobExists);
  EXPECT_EQ(client.MediaThreadInfoMapErase(500), 0);
  EXPECT_EQ(client.MediaThreadInfoMapErase(500), 0);
  EXPECT_TRUE(owner.WaitFor(id, 68, nullptr));
  // A job whose thread cannot start is erased and refused.
  qx::FailThreadStartsForTesting(1);
  uint32_t refused = 0;
  EXPECT_EQ(client.AsynDownloadFile(&refused, "/x", "", "/tmp/x", 0, 5), qx::kFileInternal);
  EXPECT_EQ(client.MediaThreadInfoMapFind(refused), qx::kFileJobAbsent);
  // Arguments.
  uint32_t none = 0;
  EXPECT_EQ(client.AsynDownloadFile(&none, "", "", "/tmp/x", 0, 5), qx::kFileInternal);
  EXPECT_EQ(client.AsynUploadFile(&none, nullptr, "t", "c", "p", "/f", "f", "r", "", 5, 0, 4, "l", false, 0, "", ""),
            qx::kFileInternal);
}

}  // namespace
