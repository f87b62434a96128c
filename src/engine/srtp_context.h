// One direction of SRTP and SRTCP (RFC 3711; AES-256 keys by RFC 6188) for a channel: the
// suite numbers 1..4 and the base64 key form the call machine hands over. The keys are derived
// and the packets ciphered and authenticated by Nettle (AES in counter mode, HMAC-SHA1), which
// the library opens with the first SRTP stream; the framing, the packet index with its rollover
// counter and the replay windows are ours. Not thread-safe: the channel locks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qx::engine {

class SrtpContext {
 public:
  SrtpContext();
  ~SrtpContext();
  SrtpContext(const SrtpContext&) = delete;
  SrtpContext& operator=(const SrtpContext&) = delete;

  // Sets up the direction; kEngineBadKey for an unknown suite or a key that is too short,
  // kEngineNotSupported without Nettle.
  int Start(int suite, const char* key_base64, bool outbound);
  void Stop();
  bool active() const { return keys_ != nullptr; }

  // In place, the packet growing by its trailer. False on failure (the packet is then emptied).
  bool ProtectRtp(std::vector<uint8_t>* packet);
  bool ProtectRtcp(std::vector<uint8_t>* packet);
  // In place; returns the new length or -1 (malformed, failed authentication or a replay).
  int UnprotectRtp(uint8_t* data, size_t len);
  int UnprotectRtcp(uint8_t* data, size_t len);

  // Master key plus salt length of a suite (30 or 46), or 0 for an unknown suite.
  static int KeyLength(int suite);
  // RFC 3711 section 4.3's key derivation (rate 0): `len` bytes of the session key, salt or
  // authentication key that `label` names, from a master key of 16 or 32 bytes and its
  // 14-byte salt. False without Nettle.
  static bool DeriveKey(const uint8_t* master_key, size_t key_bytes, const uint8_t* master_salt, uint8_t label,
                        uint8_t* out, size_t len);

  // What one SSRC's stream keeps (RFC 3711 section 3.2.3): the rollover counter and highest
  // sequence number of SRTP, the SRTCP index, and a replay window for each.
  struct Stream;
  // The session keys of one direction.
  struct Keys;

 private:
  Stream* Find(uint32_t ssrc, bool create);

  std::unique_ptr<Keys> keys_;
  std::vector<Stream> streams_;
  uint64_t clock_ = 0;  // packets looked up, for the streams' last use
};

}  // namespace qx::engine
