#include "engine/srtp_context.h"

#include <nettle/aes.h>
#include <nettle/ctr.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/engine_codes.h"
#include "foundation/base64.h"
#include "foundation/library_api.h"

namespace qx::engine {

namespace {

constexpr size_t kSaltBytes = 14, kAuthKeyBytes = 20, kRtcpTag = 10;
// SRTCP's trailer: the E flag and 31-bit index, then the tag.
constexpr size_t kRtcpTrailer = 4 + kRtcpTag;
// Packets this far behind the newest still count (retransmissions answer NACKs late).
constexpr uint64_t kWindow = 1024;
// Streams a direction keeps, one per SSRC; the one used longest ago makes room.
constexpr size_t kMaxStreams = 32;

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Keys in SDP may come as "inline:KEY|lifetime|MKI"; only KEY is the base64 text.
std::string KeyText(const char* text) {
  std::string key(text);
  if (key.rfind("inline:", 0) == 0) key.erase(0, 7);
  size_t bar = key.find('|');
  if (bar != std::string::npos) key.resize(bar);
  return key;
}

// Nettle, GnuTLS's cryptographic library, is opened with the first SRTP stream: its AES (with
// AES-NI where the processor has it) and HMAC-SHA1 work on plain structures, without the
// allocations per packet or the 3.5 MiB of resident code that OpenSSL's providers cost.
struct NettleApi {
  decltype(&nettle_aes128_set_encrypt_key) aes128_key = nullptr;
  decltype(&nettle_aes128_encrypt) aes128 = nullptr;
  decltype(&nettle_aes256_set_encrypt_key) aes256_key = nullptr;
  decltype(&nettle_aes256_encrypt) aes256 = nullptr;
  decltype(&nettle_ctr_crypt) ctr = nullptr;
  decltype(&nettle_hmac_sha1_set_key) hmac_key = nullptr;
  decltype(&nettle_hmac_sha1_update) hmac_update = nullptr;
  decltype(&nettle_hmac_sha1_digest) hmac_digest = nullptr;
  decltype(&nettle_memeql_sec) equal = nullptr;
};

const NettleApi* Nettle() {
  return OpenLibraryOnce<NettleApi>("libnettle.so.8", "SRTP", [](LibraryTable& t, NettleApi& f) {
    t.Bind("nettle_aes128_set_encrypt_key", &f.aes128_key).Bind("nettle_aes128_encrypt", &f.aes128);
    t.Bind("nettle_aes256_set_encrypt_key", &f.aes256_key).Bind("nettle_aes256_encrypt", &f.aes256);
    t.Bind("nettle_ctr_crypt", &f.ctr).Bind("nettle_hmac_sha1_set_key", &f.hmac_key);
    t.Bind("nettle_hmac_sha1_update", &f.hmac_update).Bind("nettle_hmac_sha1_digest", &f.hmac_digest);
    t.Bind("nettle_memeql_sec", &f.equal);
  });
}

// AES in counter mode under one key; the counter block is set per packet.
class Cipher {
 public:
  ~Cipher() { explicit_bzero(&key_, sizeof key_); }
  bool Init(const uint8_t* key, size_t key_bytes) {
    lib_ = Nettle();
    if (!lib_) return false;
    wide_ = key_bytes == 32;
    if (wide_)
      lib_->aes256_key(&key_.aes256, key);
    else
      lib_->aes128_key(&key_.aes128, key);
    return true;
  }
  // XORs the key stream that starts at counter block `iv` into data.
  bool Apply(const uint8_t iv[16], uint8_t* data, size_t len) {
    uint8_t counter[AES_BLOCK_SIZE];
    std::memcpy(counter, iv, sizeof counter);
    const auto encrypt = wide_ ? reinterpret_cast<nettle_cipher_func*>(lib_->aes256)
                               : reinterpret_cast<nettle_cipher_func*>(lib_->aes128);
    lib_->ctr(&key_, encrypt, AES_BLOCK_SIZE, counter, len, data, data);
    return true;
  }

 private:
  const NettleApi* lib_ = nullptr;
  bool wide_ = false;
  union {
    aes128_ctx aes128;
    aes256_ctx aes256;
  } key_{};
};

// HMAC-SHA1 under one key; each digest leaves it ready for the next packet.
class Mac {
 public:
  ~Mac() { explicit_bzero(&ctx_, sizeof ctx_); }
  bool Init(const uint8_t* key, size_t key_bytes) {
    lib_ = Nettle();
    if (lib_) lib_->hmac_key(&ctx_, key_bytes, key);
    return lib_ != nullptr;
  }
  // The tag of data followed by the four bytes of `tail`, cut to `tag_bytes`.
  bool Tag(const uint8_t* data, size_t len, const uint8_t tail[4], uint8_t* tag, size_t tag_bytes) {
    lib_->hmac_update(&ctx_, len, data);
    lib_->hmac_update(&ctx_, 4, tail);
    lib_->hmac_digest(&ctx_, tag_bytes, tag);
    return true;
  }
  // Whether two tags are the same, in time that does not depend on where they differ.
  bool Equal(const uint8_t* a, const uint8_t* b, size_t len) const { return lib_->equal(a, b, len) != 0; }

 private:
  const NettleApi* lib_ = nullptr;
  hmac_sha1_ctx ctx_{};
};

// The counter block of a packet (RFC 3711 section 4.1.1): (salt * 2^16) XOR (SSRC * 2^64)
// XOR (index * 2^16), the index 48 bits for SRTP and 31 for SRTCP.
void CounterBlock(const uint8_t salt[kSaltBytes], uint32_t ssrc, uint64_t index, uint8_t iv[16]) {
  std::memcpy(iv, salt, kSaltBytes);
  iv[14] = iv[15] = 0;
  for (int i = 0; i < 4; ++i) iv[4 + i] ^= static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  for (int i = 0; i < 6; ++i) iv[8 + i] ^= static_cast<uint8_t>(index >> (40 - 8 * i));
}

// Which indexes of the last kWindow up to the newest have been accepted: a ring of bits.
struct ReplayWindow {
  bool any = false;
  uint64_t top = 0;
  std::array<uint64_t, kWindow / 64> bits{};

  bool Fresh(uint64_t index) const {
    if (!any || index > top) return true;
    return top - index < kWindow && !(bits[index % kWindow / 64] >> (index % 64) & 1);
  }
  void Accept(uint64_t index) {
    if (!any || index > top) {
      if (!any || index - top >= kWindow) {
        bits.fill(0);
      } else {
        for (uint64_t i = top + 1; i < index; ++i) bits[i % kWindow / 64] &= ~(uint64_t{1} << (i % 64));
      }
      any = true;
      top = index;
    }
    bits[index % kWindow / 64] |= uint64_t{1} << (index % 64);
  }
};

// The header's length (fixed part, CSRCs and extension), or 0 when it does not fit `len`.
size_t RtpHeaderLength(const uint8_t* data, size_t len) {
  if (len < 12 || (data[0] >> 6) != 2) return 0;
  size_t header = 12 + 4 * static_cast<size_t>(data[0] & 0x0F);
  if (data[0] & 0x10) {
    if (header + 4 > len) return 0;
    header += 4 + 4 * (static_cast<size_t>(data[header + 2]) << 8 | data[header + 3]);
  }
  return header <= len ? header : 0;
}

}  // namespace

struct SrtpContext::Keys {
  size_t rtp_tag = 10;
  Cipher rtp_cipher, rtcp_cipher;
  Mac rtp_mac, rtcp_mac;
  uint8_t rtp_salt[kSaltBytes] = {}, rtcp_salt[kSaltBytes] = {};
  ~Keys() {
    explicit_bzero(rtp_salt, sizeof rtp_salt);
    explicit_bzero(rtcp_salt, sizeof rtcp_salt);
  }
};

struct SrtpContext::Stream {
  uint32_t ssrc = 0;
  uint64_t used = 0;  // when it was last used, in packets of the direction
  // SRTP: the rollover counter and the highest sequence number (s_l) so far.
  bool started = false;
  uint32_t roc = 0;
  uint16_t highest = 0;
  ReplayWindow rtp;
  // SRTCP: the next index to send, or the window of those received.
  uint32_t rtcp_next = 0;
  ReplayWindow rtcp;

  // RFC 3711 appendix A: the index of `seq` nearest to the highest so far; false when it
  // would lie before the stream's first rollover.
  bool Index(uint16_t seq, uint64_t* index) const {
    if (!started) {
      *index = seq;
      return true;
    }
    int64_t v = roc;
    if (highest < 32768) {
      if (seq > highest && seq - highest > 32768) --v;
    } else if (highest - 32768 > seq) {
      ++v;
    }
    if (v < 0 || v > 0xFFFFFFFFLL) return false;
    *index = static_cast<uint64_t>(v) << 16 | seq;
    return true;
  }
  void Advance(uint64_t index) {
    const uint32_t v = static_cast<uint32_t>(index >> 16);
    const uint16_t seq = static_cast<uint16_t>(index);
    if (!started || v > roc || (v == roc && seq > highest)) {
      roc = v;
      highest = seq;
    }
    started = true;
  }
};

// RFC 3711 section 4.3 with a key derivation rate of 0: the key stream of AES-CM under the
// master key from the counter block (master salt XOR label at byte 7) * 2^16.
bool SrtpContext::DeriveKey(const uint8_t* master_key, size_t key_bytes, const uint8_t* master_salt, uint8_t label,
                            uint8_t* out, size_t len) {
  Cipher prf;
  uint8_t iv[16] = {};
  std::memcpy(iv, master_salt, kSaltBytes);
  iv[7] ^= label;
  std::memset(out, 0, len);
  const bool ok = prf.Init(master_key, key_bytes) && prf.Apply(iv, out, len);
  explicit_bzero(iv, sizeof iv);
  return ok;
}

SrtpContext::SrtpContext() = default;
SrtpContext::~SrtpContext() { Stop(); }

int SrtpContext::KeyLength(int suite) {
  switch (suite) {
    case 1: case 2: return 30;
    case 3: case 4: return 46;
    default: return 0;
  }
}

int SrtpContext::Start(int suite, const char* key_base64, bool /*outbound*/) {
  Stop();
  const int need = KeyLength(suite);
  if (need == 0 || key_base64 == nullptr) return kEngineBadKey;
  std::string master;
  if (!Base64DecodeBytes(KeyText(key_base64), &master) || static_cast<int>(master.size()) < need) {
    std::fill(master.begin(), master.end(), '\0');
    return kEngineBadKey;
  }
  const size_t key_bytes = static_cast<size_t>(need) - kSaltBytes;
  const auto* master_key = reinterpret_cast<const uint8_t*>(master.data());
  const uint8_t* master_salt = master_key + key_bytes;
  auto keys = std::make_unique<Keys>();
  keys->rtp_tag = suite % 2 ? 10 : 4;  // SRTCP keeps the 80-bit tag (RFC 4568 section 6.2.1)
  uint8_t rtp_key[32], rtp_auth[kAuthKeyBytes], rtcp_key[32], rtcp_auth[kAuthKeyBytes];
  const bool ok = DeriveKey(master_key, key_bytes, master_salt, 0, rtp_key, key_bytes) &&
                  DeriveKey(master_key, key_bytes, master_salt, 1, rtp_auth, kAuthKeyBytes) &&
                  DeriveKey(master_key, key_bytes, master_salt, 2, keys->rtp_salt, kSaltBytes) &&
                  DeriveKey(master_key, key_bytes, master_salt, 3, rtcp_key, key_bytes) &&
                  DeriveKey(master_key, key_bytes, master_salt, 4, rtcp_auth, kAuthKeyBytes) &&
                  DeriveKey(master_key, key_bytes, master_salt, 5, keys->rtcp_salt, kSaltBytes) &&
                  keys->rtp_cipher.Init(rtp_key, key_bytes) && keys->rtcp_cipher.Init(rtcp_key, key_bytes) &&
                  keys->rtp_mac.Init(rtp_auth, kAuthKeyBytes) && keys->rtcp_mac.Init(rtcp_auth, kAuthKeyBytes);
  explicit_bzero(rtp_key, sizeof rtp_key);
  explicit_bzero(rtp_auth, sizeof rtp_auth);
  explicit_bzero(rtcp_key, sizeof rtcp_key);
  explicit_bzero(rtcp_auth, sizeof rtcp_auth);
  explicit_bzero(master.data(), master.size());
  if (!ok) return kEngineNotSupported;  // no Nettle
  keys_ = std::move(keys);
  return kEngineOk;
}

void SrtpContext::Stop() {
  keys_.reset();
  streams_.clear();
}

SrtpContext::Stream* SrtpContext::Find(uint32_t ssrc, bool create) {
  ++clock_;
  for (Stream& s : streams_)
    if (s.ssrc == ssrc) {
      s.used = clock_;
      return &s;
    }
  if (!create) return nullptr;
  if (streams_.size() >= kMaxStreams)
    streams_.erase(std::min_element(streams_.begin(), streams_.end(),
                                    [](const Stream& a, const Stream& b) { return a.used < b.used; }));
  streams_.emplace_back();
  streams_.back().ssrc = ssrc;
  streams_.back().used = clock_;
  return &streams_.back();
}

bool SrtpContext::ProtectRtp(std::vector<uint8_t>* packet) {
  const size_t len = packet->size(), header = keys_ ? RtpHeaderLength(packet->data(), len) : 0;
  Stream* s = header ? Find(Be32(packet->data() + 8), true) : nullptr;
  uint64_t index = 0;
  // A retransmission is the same packet protected again: its index is found as a receiver
  // finds it, beside the newest sent.
  if (!s || !s->Index(static_cast<uint16_t>((*packet)[2] << 8 | (*packet)[3]), &index)) {
    packet->clear();
    return false;
  }
  uint8_t iv[16], roc[4];
  CounterBlock(keys_->rtp_salt, s->ssrc, index, iv);
  PutBe32(roc, static_cast<uint32_t>(index >> 16));
  packet->resize(len + keys_->rtp_tag);
  uint8_t* data = packet->data();
  if (!keys_->rtp_cipher.Apply(iv, data + header, len - header) ||
      !keys_->rtp_mac.Tag(data, len, roc, data + len, keys_->rtp_tag)) {
    packet->clear();
    return false;
  }
  s->Advance(index);
  return true;
}

int SrtpContext::UnprotectRtp(uint8_t* data, size_t len) {
  if (!keys_ || len < keys_->rtp_tag) return -1;
  const size_t body = len - keys_->rtp_tag, header = RtpHeaderLength(data, body);
  if (header == 0) return -1;
  const uint32_t ssrc = Be32(data + 8);
  // A stream is kept only once a packet of it has authenticated.
  Stream fresh;
  fresh.ssrc = ssrc;
  Stream* known = Find(ssrc, false);
  const Stream& s = known ? *known : fresh;
  uint64_t index = 0;
  if (!s.Index(static_cast<uint16_t>(data[2] << 8 | data[3]), &index) || !s.rtp.Fresh(index)) return -1;
  uint8_t iv[16], roc[4], tag[10];
  PutBe32(roc, static_cast<uint32_t>(index >> 16));
  if (!keys_->rtp_mac.Tag(data, body, roc, tag, keys_->rtp_tag) ||
      !keys_->rtp_mac.Equal(tag, data + body, keys_->rtp_tag))
    return -1;
  CounterBlock(keys_->rtp_salt, ssrc, index, iv);
  if (!keys_->rtp_cipher.Apply(iv, data + header, body - header)) return -1;
  Stream* kept = known ? known : Find(ssrc, true);
  kept->rtp.Accept(index);
  kept->Advance(index);
  return static_cast<int>(body);
}

bool SrtpContext::ProtectRtcp(std::vector<uint8_t>* packet) {
  const size_t len = packet->size();
  Stream* s = keys_ && len >= 8 ? Find(Be32(packet->data() + 4), true) : nullptr;
  // 2^31 packets exhaust a key (RFC 3711 section 9.2).
  if (!s || s->rtcp_next >= 0x80000000u) {
    packet->clear();
    return false;
  }
  const uint32_t index = s->rtcp_next;
  uint8_t iv[16];
  CounterBlock(keys_->rtcp_salt, s->ssrc, index, iv);
  packet->resize(len + kRtcpTrailer);
  uint8_t* data = packet->data();
  PutBe32(data + len, 0x80000000u | index);  // E: encrypted
  // The tag covers the E flag and index: they are the last four bytes of what is tagged.
  if (!keys_->rtcp_cipher.Apply(iv, data + 8, len - 8) ||
      !keys_->rtcp_mac.Tag(data, len, data + len, data + len + 4, kRtcpTag)) {
    packet->clear();
    return false;
  }
  ++s->rtcp_next;
  return true;
}

int SrtpContext::UnprotectRtcp(uint8_t* data, size_t len) {
  if (!keys_ || len < 8 + kRtcpTrailer) return -1;
  const size_t body = len - kRtcpTrailer;
  const uint32_t ssrc = Be32(data + 4), word = Be32(data + body), index = word & 0x7FFFFFFFu;
  Stream* known = Find(ssrc, false);
  if (known && !known->rtcp.Fresh(index)) return -1;
  uint8_t tag[kRtcpTag];
  if (!keys_->rtcp_mac.Tag(data, body, data + body, tag, kRtcpTag) ||
      !keys_->rtcp_mac.Equal(tag, data + body + 4, kRtcpTag))
    return -1;
  if (word & 0x80000000u) {
    uint8_t iv[16];
    CounterBlock(keys_->rtcp_salt, ssrc, index, iv);
    if (!keys_->rtcp_cipher.Apply(iv, data + 8, body - 8)) return -1;
  }
  (known ? known : Find(ssrc, true))->rtcp.Accept(index);
  return static_cast<int>(body);
}

}  // namespace qx::engine
