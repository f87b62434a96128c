// Big-file block uploads: the resume text, and uploads against the devserver's file service
// through the six shared workers, resumed, refused by a busy server, and cancelled.
#include "devserver/http/file_service.h"
#include "file_fixture.h"
#include "foundation/md5.h"
#include "http/big_file_client.h"
#include "http/file_client.h"
#include "http/http_client.h"
#include "http/http_message.h"
#include "platform/tls_client.h"
#include "support/pki.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

using qx::TFILEClient;
using qx::devserver::DevFileService;
using qxtest::FileEvent;

constexpr uint64_t kBlock = 4194304;

TEST(ResumeText, FreshTextHasTheStoredLayout) {
  EXPECT_EQ(qx::BuildResumeText("tok", kBlock, 2),
            "{\n\t\"serverToken\":\t\"tok\",\n\t\"blockCutSize\":\t4194304,\n\t\"blocks\":\t[{\n"
            "\t\t\t\"blockIndex\":\t1,\n\t\t\t\"bUpload\":\t0\n\t\t}, {\n"
            "\t\t\t\"blockIndex\":\t2,\n\t\t\t\"bUpload\":\t0\n\t\t}],\n\t\"offset\":\t\"0\"\n}");
}

TEST(ResumeText, MarkingChangesOneFlagAndFinishingRewritesTheTail) {
  std::string text = qx::BuildResumeText("tok", kBlock, 12);
  const std::string before = text;
  ASSERT_TRUE(qx::MarkResumeBlock(&text, 3));
  size_t diffs = 0, at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != before[i]) {
      ++diffs;
      at = i;
    }
  }
  EXPECT_EQ(diffs, 1u);
  EXPECT_EQ(text.substr(at - 11, 12), "\"bUpload\":\t1");
  EXPECT_EQ(before.substr(at - 30, 15), "blockIndex\":\t3,");
  EXPECT_FALSE(qx::MarkResumeBlock(&text, 13));
  qx::FinishResumeText(&text, 4194304);
  EXPECT_EQ(text.substr(text.size() - 24), "}],\n\t\"offset\":\"4194304\"}");
  qx::ResumeInfo info;
  ASSERT_TRUE(qx::ParseResumeText(text, 12 * kBlock, &info));
  EXPECT_EQ(info.token, "tok");
  EXPECT_EQ(info.offset, 4194304u);
  ASSERT_EQ(info.held.size(), 12u);
  EXPECT_TRUE(info.held[2]);
  EXPECT_FALSE(info.held[1]);
}

TEST(ResumeText, HostTextsThatDoNotFitTheFileAreRefused) {
  const uint64_t length = kBlock + 1;  // two blocks, the second one byte
  const std::string good = qx::BuildResumeText("tok", kBlock, 2);
  qx::ResumeInfo info;
  ASSERT_TRUE(qx::ParseResumeText(good, length, &info));
  EXPECT_EQ(info.held.size(), 2u);
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      qx::BuildResumeText("", kBlock, 2),                         // no token
      qx::BuildResumeText("tok", kBlock, 1),                      // blocks short of the file
      qx::BuildResumeText("tok", kBlock, 3),                      // blocks past it
      qx::BuildResumeText("tok", 0, 2),                           // no block size
      qx::BuildResumeText("tok", 64ULL * 1024 * 1024 + 1, 1),     // a block over 64 MiB
      good.substr(0, good.size() / 2),                            // cut short
      good.substr(0, good.find("\"0\"")) + "\"99999999\"\n}",     // offset beyond the file
      good.substr(0, good.find("\"0\"")) + "7\n}",                // offset not a text
  };
  for (const std::string& text : cases) EXPECT_FALSE(qx::ParseResumeText(text, length, &info)) << text;
  EXPECT_FALSE(qx::ParseResumeText(good, 0, &info));
}

class BigFileTest : public qxtest::FileServiceTest {
 protected:
  void MakeFile(uint64_t size) {
    data_ = qxtest::Pattern(size, 3);
    qxtest::WriteFile(dir_.file("big.bin"), data_);
  }

  uint32_t Queue(const std::string& resume = "") {
    uint32_t id = 0;
    EXPECT_EQ(client_->AsynUploadFile(&id, nullptr, "big-uuid", "qxcorp", "qxcorp-secret", dir_.file("big.bin").c_str(),
                                      "big.bin", "bob", "", qx::kFileMsgBigFile, 0, 1, "link", false, 0, "",
                                      resume.c_str()),
              0);
    return id;
  }

  FileEvent Upload(const std::string& resume = "") {
    FileEvent e;
    EXPECT_TRUE(owner_.WaitFor(Queue(resume), 66, &e, 120000));
    return e;
  }

  // The token the service gave the upload (the last Init).
  std::string StoredSha() {
    int n = service_->CountRequests("/Upload/Init");
    return qxtest::Sha256(qxtest::ReadFile(service_->StoredBigFilePath("bigtoken" + std::to_string(n))));
  }

  std::string data_;
};

TEST_F(BigFileTest, FortyMebibytesArriveIntactThroughSixWorkers) {
  MakeFile(40ULL * 1024 * 1024);
  FileEvent e = Upload();
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.offset, data_.size());
  EXPECT_EQ(StoredSha(), qxtest::Sha256(data_));
  auto posts = service_->BlockPosts();
  EXPECT_EQ(posts.size(), 10u);
  for (auto& [block, count] : posts) EXPECT_EQ(count, 1) << block;
  // Blocks went over kept-alive connections: one per worker at most, plus Init and Complete.
  EXPECT_LE(service_->connections(), 2 + qx::kBigFileWorkers);
  EXPECT_EQ(service_->CountRequests("/Upload/Complete"), 1);
  const auto requests = service_->requests();
  EXPECT_EQ(requests.back().body, "{\"token\":\"bigtoken1\",\"blocks\":\"1,2,3,4,5,6,7,8,9,10\"}");
  // The resume text records every block as held.
  qx::ResumeInfo info;
  ASSERT_TRUE(qx::ParseResumeText(e.job.offsetJson, data_.size(), &info));
  for (bool held : info.held) EXPECT_TRUE(held);
  EXPECT_EQ(info.offset, data_.size());
  EXPECT_EQ(owner_.Events(e.fileId, 70).back().offset, data_.size());
}

// Blocks of the service's cut (the client's) go straight to their places in the file, others
// are kept apart and joined by copying (another cut); either way the service keeps only the
// whole file once it is complete. A Complete repeated (its answer lost, say) finds the file whole and gets the
// same answer, and one naming blocks the service never had is refused and leaves no file.
TEST_F(BigFileTest, CompletedFileKeepsNoBlocksAndAnswersARepeatedComplete) {
  MakeFile(3 * kBlock + 5);
  for (uint64_t cut : {kBlock, kBlock / 4}) {
    SCOPED_TRACE(cut);
    DevFileService::Options o;
    o.root = dir_.file("served-" + std::to_string(cut));
    o.bigFileBlockSize = cut;
    mkdir(o.root.c_str(), 0755);
    service_ = std::make_unique<DevFileService>(o);
    ASSERT_TRUE(service_->Start());
    client_->SetFileServerAddress("127.0.0.1", service_->port());
    auto held = [&] {
      std::set<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(o.root + "/big"))
        names.insert(entry.path().filename().string());
      return names;
    };
    // Two blocks taken, the other two held at the service once their bytes are in: blocks of
    // the client's cut lie in the whole at their places (the taken ones marked), any others in
    // files of their own.
    auto count = [&](bool marks) {
      size_t n = 0;
      for (const std::string& name : held()) {
        const bool mark = name.size() > 3 && name.compare(name.size() - 3, 3, ".in") == 0;
        const bool apart =
            name.rfind("bigtoken1.", 0) == 0 && name.find_first_not_of("0123456789", 10) == std::string::npos;
        n += marks ? mark : apart;
      }
      return n;
    };
    service_->HoldBlocksAfter(2);
    const uint32_t id = Queue();
    if (cut == kBlock) {
      EXPECT_TRUE(qxtest::WaitUntil([&] { return count(true) == 2; }, std::chrono::seconds(30)));
      EXPECT_EQ(count(false), 0u);
      EXPECT_EQ(held().count("bigtoken1.whole"), 1u);
    } else {
      EXPECT_TRUE(qxtest::WaitUntil([&] { return count(false) >= 2; }, std::chrono::seconds(30)));
      EXPECT_EQ(count(true), 0u);
      EXPECT_EQ(held().count("bigtoken1.whole"), 0u);
    }
    service_->ReleaseBlocks();
    FileEvent e;
    ASSERT_TRUE(owner_.WaitFor(id, 66, &e, 120000));
    ASSERT_EQ(e.reason, 0);
    EXPECT_EQ(StoredSha(), qxtest::Sha256(data_));
    const std::set<std::string> whole = {"bigtoken1", "bigtoken1.size"};
    // The blocks go just after the answer.
    EXPECT_TRUE(qxtest::WaitUntil([&] { return held() == whole; }, std::chrono::seconds(10)));
    auto complete = [&](const std::string& token, const std::string& blocks) {
      qx::HVK_THttpClient conn("127.0.0.1", service_->port(), false);
      EXPECT_TRUE(conn.SynHttpSetup(5, -1, true));
      const std::string body = "{\"token\":\"" + token + "\",\"blocks\":\"" + blocks + "\"}";
      const std::string request = "POST /2015-03-26/Corp/qxcorp/Upload/Complete?sig=" +
                                  Md5HexDigest("qxcorpqxcorp-secret", true) +
                                  " HTTP/1.1\r\nHost:127.0.0.1\r\nConnection:close\r\nContent-Length:" +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
      EXPECT_EQ(conn.sendHttpRequestData(request.data(), static_cast<int64_t>(request.size())), 0);
      qx::THttpResponse response;
      EXPECT_EQ(conn.recvHttpResponse(&response, 5), 0);
      return std::string(response.getBody() ? response.getBody() : "", response.bodySize());
    };
    EXPECT_EQ(complete("bigtoken1", "1,2,3,4"), "{\"statusCode\":\"000000\"}");
    EXPECT_EQ(StoredSha(), qxtest::Sha256(data_));
    EXPECT_EQ(complete("bigtoken9", "1,2"), "{\"statusCode\":\"560005\"}");
    EXPECT_EQ(held(), whole);
  }
}

TEST_F(BigFileTest, CancelledUploadResumesWithOnlyTheMissingBlocks) {
  MakeFile(40ULL * 1024 * 1024);
  service_->HoldBlocksAfter(4);
  const uint32_t id = Queue();
  // Four blocks confirmed, the rest held at the server: the upload is cut there.
  ASSERT_FALSE(owner_.WaitForCount(id, 70, 1).empty());
  for (int i = 0; i < 2000 && owner_.Events(id, 70).back().offset < 4 * kBlock; ++i) {
    owner_.WaitForCount(id, 70, owner_.Events(id, 70).size() + 1, 50);
  }
  ASSERT_EQ(owner_.Events(id, 70).back().offset, 4 * kBlock);
  ASSERT_EQ(client_->CancelUploadOrDownload(id), 0);
  FileEvent cut;
  ASSERT_TRUE(owner_.WaitFor(id, 66, &cut));
  EXPECT_EQ(cut.reason, qx::kFileCancelled);
  EXPECT_EQ(cut.offset, 4 * kBlock);
  qx::ResumeInfo info;
  ASSERT_TRUE(qx::ParseResumeText(cut.job.offsetJson, data_.size(), &info));
  EXPECT_EQ(info.offset, 4 * kBlock);
  service_->ReleaseBlocks();
  // Blocks the cut upload still had on the way count as its own.
  for (int i = 0; i < 3000 && client_->bigFileClient()->workerCount() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(client_->bigFileClient()->workerCount(), 0);
  auto before = service_->BlockPosts();
  FileEvent e = Upload(cut.job.offsetJson);
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.offset, data_.size());
  EXPECT_EQ(service_->CountRequests("/Upload/Init"), 1);
  EXPECT_EQ(StoredSha(), qxtest::Sha256(data_));
  auto after = service_->BlockPosts();
  int held = 0;
  for (uint32_t b = 1; b <= 10; ++b) {
    if (info.held[b - 1]) {
      ++held;
      EXPECT_EQ(after[b], before[b]) << "held block " << b << " sent again";
    } else {
      EXPECT_EQ(after[b], before[b] + 1) << b;
    }
  }
  EXPECT_EQ(held, 4);
  // The resumed upload reported progress from what the server held.
  EXPECT_GE(owner_.Events(e.fileId, 70).front().offset, 4 * kBlock);
}

TEST_F(BigFileTest, BusyServerGetsABlockTwentyTimesMoreAndNoMore) {
  MakeFile(kBlock);
  service_->SetBusyBlocks(20);
  EXPECT_EQ(Upload().reason, 0);
  EXPECT_EQ(service_->BlockPosts()[1], 21);

  service_->SetBusyBlocks(21);
  FileEvent e = Upload();
  EXPECT_EQ(e.reason, qx::kFileServerBusy);
  EXPECT_EQ(service_->BlockPosts()[1], 42);
  // The upload that failed still hands back its resume text.
  qx::ResumeInfo info;
  EXPECT_TRUE(qx::ParseResumeText(e.job.offsetJson, data_.size(), &info));
}

TEST_F(BigFileTest, BlockRepliesThatAreNoJsonFailTheUploadWithinTheirBound) {
  MakeFile(kBlock);
  service_->SetBlockReplyBody("<html>busy</html>");
  FileEvent e = Upload();
  EXPECT_EQ(e.reason, qx::kFileNotJson);
  // Each worker takes up to ten such replies; the eleventh on one of them ends the upload.
  EXPECT_GE(service_->BlockPosts()[1], qx::kBigFileConnRetries + 1);
  EXPECT_LE(service_->BlockPosts()[1], qx::kBigFileWorkers * qx::kBigFileConnRetries + 1);
}

TEST_F(BigFileTest, TwoUploadsAtOnceShareTheWorkers) {
  MakeFile(3 * kBlock);
  const uint32_t a = Queue(), b = Queue();
  FileEvent ea, eb;
  ASSERT_TRUE(owner_.WaitFor(a, 66, &ea, 120000));
  ASSERT_TRUE(owner_.WaitFor(b, 66, &eb, 120000));
  EXPECT_EQ(ea.reason, 0);
  EXPECT_EQ(eb.reason, 0);
  EXPECT_EQ(qxtest::Sha256(qxtest::ReadFile(service_->StoredBigFilePath("bigtoken1"))), qxtest::Sha256(data_));
  EXPECT_EQ(qxtest::Sha256(qxtest::ReadFile(service_->StoredBigFilePath("bigtoken2"))), qxtest::Sha256(data_));
  EXPECT_LE(client_->bigFileClient()->workerCount(), qx::kBigFileWorkers);
}

TEST_F(BigFileTest, WaitingOnASlowServerCostsAlmostNoCpu) {
  MakeFile(2 * kBlock);
  service_->SetBlockDelayMs(1500);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Upload().reason, 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  auto seconds = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  EXPECT_GE(wall, 1.5);
  // Reading, hashing and sending 8 MiB costs a little; waiting 1.5 s must not.
  EXPECT_LT(seconds(after) - seconds(before), 0.25 * wall);
}

TEST(BigFileTls, BlocksGoOverHttpsWithATestCa) {
  qxtest::TempDir dir;
  qxtest::TestPki pki(dir.path(), "big-file");
  const qxtest::CertFiles cert = pki.IssueServer("server");
  ASSERT_TRUE(qx::platform::SetTlsCaFile(pki.ca().cert));
  DevFileService::Options o;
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
  const std::string data = qxtest::Pattern(2 * kBlock + 5, 8);
  qxtest::WriteFile(dir.file("big.bin"), data);
  uint32_t id = 0;
  ASSERT_EQ(client.AsynUploadFile(&id, nullptr, "u", "qxcorp", "qxcorp-secret", dir.file("big.bin").c_str(), "big.bin",
                                  "bob", "", qx::kFileMsgBigFile, 0, 1, "l", false, 0, "", ""),
            0);
  FileEvent e;
  ASSERT_TRUE(owner.WaitFor(id, 66, &e, 120000));
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(qxtest::Sha256(qxtest::ReadFile(service.StoredBigFilePath("bigtoken1"))), qxtest::Sha256(data));
  qx::platform::SetTlsCaFile("");
}

TEST_F(BigFileTest, EmptyFileFailsBeforeInit) {
  MakeFile(0);
  EXPECT_EQ(Upload().reason, qx::kFileEmpty);
  EXPECT_EQ(service_->CountRequests("/Upload/Init"), 0);
}

TEST_F(BigFileTest, ResumeTextThatDoesNotFitIsRefused) {
  MakeFile(kBlock + 1);
  EXPECT_EQ(Upload(qx::BuildResumeText("bigtoken9", kBlock, 5)).reason, qx::kFileInternal);
  EXPECT_TRUE(service_->requests().empty());
}

}  // namespace
