// One direction of SRTP (RFC 3711) for a channel, through libsrtp2: the suite numbers 1..4 and
// the base64 key form the call machine hands over. Not thread-safe: the channel locks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct srtp_ctx_t_ srtp_ctx_t;

namespace qx::engine {

class SrtpContext {
 public:
  SrtpContext() = default;
  ~SrtpContext();
  SrtpContext(const SrtpContext&) = delete;
  SrtpContext& operator=(const SrtpContext&) = delete;

  // Sets up the direction; kEngineBadKey for an unknown suite or a key that is too short.
  int Start(int suite, const char* key_base64, bool outbound);
  void Stop();
  bool active() const { return session_ != nullptr; }

  // In place; `packet` must have room for the tag (kMaxTrailer bytes). False on failure.
  bool ProtectRtp(std::vector<uint8_t>* packet);
  bool ProtectRtcp(std::vector<uint8_t>* packet);
  // In place; returns the new length or -1 (authentication or replay failure).
  int UnprotectRtp(uint8_t* data, size_t len);
  int UnprotectRtcp(uint8_t* data, size_t len);

  // Master key plus salt length of a suite (30 or 46), or 0 for an unknown suite.
  static int KeyLength(int suite);

 private:
  srtp_ctx_t* session_ = nullptr;
};

}  // namespace qx::engine
