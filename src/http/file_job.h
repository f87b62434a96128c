// The job record of the file client and what the client needs of the service core above it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/fixed_field.h"

class ServiceCore;
struct ServiceCoreCallbacks;

namespace qx {

// Message types of a file job (`msgType`).
enum FileMsgType : int32_t {
  kFileMsgCompressed = 6,    // gzipped before upload
  kFileMsgUncompressed = 7,  // a type-6 file whose compression failed
  kFileMsgBigFile = 15,      // block upload
};
// Types 1 to 4 and 8 are interactive: their uploads run one at a time, as do their downloads.
bool IsInteractiveMsgType(int32_t msgType);

// One job of the file client. Fixed-size texts are always zero-terminated. The record is
// copied into and out of the job map; workers change only their own copy, which is the one
// their result callback gets.
struct MediaThreadInfo {
  int32_t dzrType = 0;      // attachment uploads: `type` of the upload URL (1 to 3)
  int32_t msgType = 0;      // FileMsgType or an interactive kind; configuration: its type
  int32_t version = 0;      // configuration: the version asked for; buffer upload: its length
  uint64_t offset = 0;      // bytes already on the server (upload) or in the local file (download)
  // Upload: a resume of the server's copy named by `uuid`, which the server is asked about
  // before any byte goes (also with offset 0: a break leaves what it holds unknown).
  bool askServerFirst = false;
  int32_t callerValue = 0;  // configuration: passed through to the result handler
  char fileUrl[512] = {};   // upload: optional target; download: the source
  char companyId[256] = {};
  char companyPwd[256] = {};  // input of `sig` only; never sent, never logged
  char uuid[256] = {};        // upload token, sent as `token`; never logged
  char fileName[512] = {};    // local path
  std::string msgDomain;      // user data of the message (REST jobs: their own use)
  char receiver[128] = {};
  char linkId[64] = {};
  int32_t isAnonymity = 0;
  char originalFileName[256] = {};  // the name the receiver sees (local code page)
  int32_t rotate = 0;
  std::string extOpts;                          // base64 of the caller's extension text
  std::shared_ptr<const std::string> fileBuf;   // buffer upload: a copy of the caller's bytes
  std::string offsetJson;                       // big-file resume text
  char checkHost[32] = {};  // network check
  char clientIp[32] = {};
  int32_t checkPort = 0;
  int32_t checkProtocol = 0;
  int32_t count = 0;
  int32_t timeOut = 0;        // ms
  int32_t sendIntervals = 0;  // ms
  uint64_t createTime = 0;    // ms, the time origin of the probes
  int32_t uploadPolicy = 0;
  int32_t processStatus = 0;  // 1 run, 0 cancel
};

// Who a request speaks for: the identity texts of the request manager.
struct FileIdentity {
  std::string appId;
  std::string userName;
  std::string deviceNo;
  int deviceType = 1;
  std::string sdkVersion = "5.3.1r";  // "%d.%d.%dr"
};

// The secure-transport switches of the service core, as the server-balance body reports them.
struct SecureSwitches {
  bool connectorTls = false;
  bool fileServerHttps = false;
  bool lvsHttps = false;
};

// The service core as the file client sees it. Every call may come from any job thread.
class FileClientOwner {
 public:
  virtual ~FileClientOwner() = default;
  // The core every callback slot is given, and the table; results are reported only when both
  // are there and the slot is set.
  virtual ServiceCore* callbackCore() = 0;
  virtual const ServiceCoreCallbacks* callbackTable() = 0;
  // A new request number of the request manager: file ids and serial numbers share one counter.
  virtual uint32_t nextFileId() = 0;
  virtual FileIdentity identity() = 0;
  virtual SecureSwitches secureSwitches() = 0;
  // The TLS flag given with the load balancer's address.
  virtual bool lvsUsesTls() = 0;
  // Gzips `in` into `out` at the core's file compression level: 0 or a negative code.
  virtual int compressFile(const std::string& in, const std::string& out) = 0;
  // A pseudo-random number from 1 to count.
  virtual int randomIndex(int count) = 0;
  // Applies a server-address list: mode 0 only reselects, mode 1 also reconnects.
  virtual int applyServerJson(const char* json, int mode) = 0;
  // The queued server-balance job `fileId` has ended (the core clears its pending marker).
  virtual void serverBalanceFinished(uint32_t fileId) = 0;
  // Just before an upload's result (slot 66): the text a resume of it is started with (the
  // big-file resume text, or the offset and token of an attachment), for the host.
  virtual void uploadResumeText(uint32_t fileId, const std::string& text) {
    (void)fileId;
    (void)text;
  }
};

// The resume text of an attachment upload: "offset":"N","token":"T" (members without braces,
// as hosts have always been handed the offset). N is what the server confirmed it holds.
std::string AttachmentResumeText(uint64_t offset, const std::string& token);
// Reads such a text (or its members inside braces): the string members "offset" (decimal; 0
// when absent) and "token" (empty when absent). False when it names a token that is no plain
// token (letters, digits and -._~, under 256 bytes); a text that is no JSON names neither.
bool ReadAttachmentResumeText(const std::string& text, uint64_t* offset, std::string* token);

}  // namespace qx
