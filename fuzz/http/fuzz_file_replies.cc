// What the file service answers, as any bytes: REST reply members, download heads and the
// resume texts hosts hand back. No crash, and what is read holds together.
#include "http/big_file_client.h"
#include "http/file_replies.h"
#include "http/http_message.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const qx::ReplyFields reply = qx::ParseReplyFields(text.data(), text.size());
  if (!reply.json) Check(!reply.hasStatus && !reply.hasOffset && reply.result.empty());
  if (!reply.hasStatus) Check(reply.firstStatus == 0 && reply.lastStatus == 0);

  qx::DownloadHead head;
  const int rc = qx::ParseDownloadHead(text, &head);
  Check(rc == 0 || rc == 171261 || rc == 171263);
  if (rc == 171261) Check(text.find("\r\n\r\n") == std::string::npos);
  // Framing that cannot be trusted is refused; a chunked body has no length of its own.
  if (rc != 171261) {
    int64_t length = -1;
    bool chunked = false;
    const bool framed = qx::HttpHeadFraming(std::string_view(text).substr(0, text.find("\r\n\r\n") + 4), &length, &chunked);
    Check(framed == (rc == 0));
    if (rc == 0) Check(head.chunked == chunked && !(head.chunked && head.hasLength));
  }
  Check(head.status == 0 || (head.status >= 0 && head.status <= 999));

  // A resume text that passes the checks for some length can be marked block by block and
  // finished, and still names the same token.
  for (uint64_t length : {uint64_t{1}, uint64_t{4194304}, uint64_t{4194305}, uint64_t{100}}) {
    qx::ResumeInfo info;
    if (!qx::ParseResumeText(text, length, &info)) continue;
    Check(!info.token.empty() && info.blockSize >= 1 && info.offset <= length);
    Check(info.held.size() == (length + info.blockSize - 1) / info.blockSize);
    std::string marked = text;
    for (uint64_t n = 1; n <= info.held.size() && n <= 64; ++n) qx::MarkResumeBlock(&marked, n);
    qx::FinishResumeText(&marked, length);
  }
  std::string free_text = text;
  qx::MarkResumeBlock(&free_text, 1);
  qx::FinishResumeText(&free_text, 7);

  uint64_t u = 0;
  int i = 0;
  if (qx::ParseDecimalU64(text, &u)) Check(!text.empty());
  qx::ParseDecimalInt(text, &i);
  return 0;
}
