#include "foundation/scrambler.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/base64.h"

namespace qx {
namespace scrambler {
namespace {

constexpr Tables kProduction = {
    {0x9, 0xE, 0x5, 0xC, 0xB, 0x2, 0xF, 0xA, 0xD, 0x0, 0x7, 0x4, 0x3, 0x8, 0x1, 0x6},
    {0x11, 0x22, 0x44, 0x88, 0x12, 0x24, 0x48, 0x81},
    {0x5A, 0xC3, 0x96, 0x3C, 0xA5, 0x69, 0xF0, 0x0F},
};

inline uint8_t SwapSubstitute(const Tables& t, uint8_t x) {
  return uint8_t(t.substitution[x & 15] << 4 | t.substitution[x >> 4]);
}

}  // namespace

bool TablesValid(const Tables& tables) {
  for (int i = 0; i < 16; ++i) {
    uint8_t s = tables.substitution[i];
    if (s > 15 || tables.substitution[s] != i) return false;
  }
  return true;
}

namespace {
// Checked when the library loads: a substitution that is not its own inverse would make every
// scrambled body unreadable, so better no start at all.
const bool kProductionChecked = [] {
  if (!TablesValid(kProduction)) abort();
  return true;
}();
}  // namespace

const Tables& ProductionTables() { return kProduction; }

void KeySetup(const Tables& tables, ScramblerKeyState* state, const char* key, int key_length) {
  memset(state, 0, sizeof *state);
  uint8_t fold[8] = {};
  for (int n = 0; key && n < key_length; ++n) fold[n % 8] ^= static_cast<uint8_t>(key[n]);
  uint8_t k = 0;
  for (int p = 0; p < 8; ++p) k |= uint8_t(fold[p] & tables.key_masks[p]);
  memset(state->key, k, sizeof state->key);
}

void EncryptBlocks(const Tables& tables, ScramblerKeyState* state, unsigned char* out,
                   const unsigned char* in, size_t length) {
  for (size_t off = 0; off + 8 <= length; off += 8) {
    unsigned char block[8];
    memcpy(block, in + off, 8);  // out may be in
    for (int i = 0; i < 8; ++i) {
      uint8_t x = block[7 - i] ^ state->chain[i];
      uint8_t y = SwapSubstitute(tables, x) ^ state->key[i] ^ tables.whitening[i];
      out[off + size_t(i)] = y;
      state->chain[i] = y;
    }
  }
}

void DecryptBlocks(const Tables& tables, ScramblerKeyState* state, unsigned char* out,
                   const unsigned char* in, size_t length) {
  for (size_t off = 0; off + 8 <= length; off += 8) {
    unsigned char block[8];
    memcpy(block, in + off, 8);
    for (int i = 0; i < 8; ++i) {
      uint8_t t = block[i] ^ state->key[i] ^ tables.whitening[i];
      out[off + size_t(7 - i)] = SwapSubstitute(tables, t) ^ state->chain[i];
      state->chain[i] = block[i];
    }
  }
}

}  // namespace scrambler

namespace {

constexpr size_t kKeyLength = 32;
constexpr char kDefaultMessageKey[] = "3F2A9C7D41E85B06D7C1A4F0925E6B38";
constexpr char kDefaultMeetingKey[] = "8B1D5E0C6A9F2374E5B08C1D7F3A6942";

struct Store {
  std::mutex lock;
  ScramblerSettings settings = DefaultScramblerSettings();
};

Store& SettingsStore() {
  static Store* store = new Store;
  return *store;
}

scrambler::Tables CurrentTables() {
  std::lock_guard<std::mutex> lock(SettingsStore().lock);
  return SettingsStore().settings.tables;
}

bool IsHexKey(const std::string& key) {
  if (key.size() != kKeyLength) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 2 * n hex digits into n bytes.
bool HexBytes(const std::string& text, uint8_t* out, size_t n) {
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

int KeyLength(const char* key) { return key ? int(strnlen(key, kKeyLength)) : 0; }

// A last partial block is decrypted from a zero-padded copy; only its own bytes are written.
void DecryptWithTail(const scrambler::Tables& tables, ScramblerKeyState* state, unsigned char* out,
                     const unsigned char* in, size_t length) {
  const size_t whole = length / 8 * 8;
  scrambler::DecryptBlocks(tables, state, out, in, whole);
  if (const size_t rest = length - whole) {
    unsigned char block[8] = {}, plain[8];
    memcpy(block, in + whole, rest);
    scrambler::DecryptBlocks(tables, state, plain, block, 8);
    memcpy(out + whole, plain, rest);
  }
}

}  // namespace

ScramblerSettings DefaultScramblerSettings() {
  return ScramblerSettings{kDefaultMessageKey, kDefaultMeetingKey, scrambler::ProductionTables()};
}

bool ApplyScramblerSetting(ScramblerSettings* settings, const std::string& name,
                           const std::string& value) {
  if (name == "messageKey" || name == "meetingKey") {
    if (!IsHexKey(value)) return false;
    (name == "messageKey" ? settings->message_key : settings->meeting_key) = value;
    return true;
  }
  scrambler::Tables tables = settings->tables;
  if (name == "substitution") {
    if (value.size() != sizeof tables.substitution) return false;
    for (size_t i = 0; i < value.size(); ++i) {
      int d = HexDigit(value[i]);
      if (d < 0) return false;
      tables.substitution[i] = uint8_t(d);
    }
    if (!scrambler::TablesValid(tables)) return false;
  } else if (name == "keyMasks") {
    uint8_t masks[8];
    if (!HexBytes(value, masks, sizeof masks)) return false;
    for (size_t i = 0; i < sizeof masks; ++i) tables.key_masks[i] = masks[i];
  } else if (name == "whitening") {
    if (!HexBytes(value, tables.whitening, sizeof tables.whitening)) return false;
  } else {
    return false;
  }
  settings->tables = tables;
  return true;
}

ScramblerSettings CurrentScramblerSettings() {
  std::lock_guard<std::mutex> lock(SettingsStore().lock);
  return SettingsStore().settings;
}

bool SetScramblerSetting(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(SettingsStore().lock);
  return ApplyScramblerSetting(&SettingsStore().settings, name, value);
}

void ResetScramblerSettings() {
  std::lock_guard<std::mutex> lock(SettingsStore().lock);
  SettingsStore().settings = DefaultScramblerSettings();
}

bool SetMessageScramblerKey(const std::string& key) { return SetScramblerSetting("messageKey", key); }

std::string MessageScramblerKey() {
  std::lock_guard<std::mutex> lock(SettingsStore().lock);
  return SettingsStore().settings.message_key;
}

bool SetMeetingPasswordKey(const std::string& key) { return SetScramblerSetting("meetingKey", key); }

std::string MeetingPasswordKey() {
  std::lock_guard<std::mutex> lock(SettingsStore().lock);
  return SettingsStore().settings.meeting_key;
}

std::string ScrambleMessageBody(const std::string& plain) {
  return ScrambleMessageBody(plain, CurrentScramblerSettings());
}

std::string ScrambleMessageBody(const std::string& plain, const ScramblerSettings& settings) {
  std::string padded(ScramblerPaddedLength(plain.size()), '\0');
  memcpy(&padded[0], plain.data(), plain.size());
  auto* p = reinterpret_cast<unsigned char*>(&padded[0]);
  ScramblerKeyState state;
  const char* key = settings.message_key.c_str();
  scrambler::KeySetup(settings.tables, &state, key, KeyLength(key));
  scrambler::EncryptBlocks(settings.tables, &state, p, p, padded.size());
  return padded;
}

std::string UnscrambleMessageBody(const std::string& scrambled, size_t plain_length) {
  return UnscrambleMessageBody(scrambled, plain_length, CurrentScramblerSettings());
}

std::string UnscrambleMessageBody(const std::string& scrambled, size_t plain_length,
                                  const ScramblerSettings& settings) {
  std::string plain(scrambled.size(), '\0');
  ScramblerKeyState state;
  const char* key = settings.message_key.c_str();
  scrambler::KeySetup(settings.tables, &state, key, KeyLength(key));
  DecryptWithTail(settings.tables, &state, reinterpret_cast<unsigned char*>(&plain[0]),
                  reinterpret_cast<const unsigned char*>(scrambled.data()), scrambled.size());
  if (plain_length <= plain.size()) plain.resize(plain_length);
  return plain;
}

std::string ScrambleMeetingPassword(const std::string& password) {
  unsigned char buffer[256] = {};
  size_t length = strnlen(password.c_str(), 255);
  if (length == 0) return {};
  memcpy(buffer, password.data(), length);
  size_t padded = ScramblerPaddedLength(length);
  unsigned char scrambled[256];
  std::string key = MeetingPasswordKey();
  PasswordScramblerEncrypt(buffer, int(padded), scrambled, key.c_str(), int(kKeyLength));
  return Base64EncodeString(std::string_view(reinterpret_cast<char*>(scrambled), padded));
}

}  // namespace qx

using qx::CurrentTables;

int MessageScramblerKeySetup(ScramblerKeyState* state, const char* key, int key_length) {
  qx::scrambler::KeySetup(CurrentTables(), state, key, key_length);
  return 0;
}

int MessageScramblerEncryptBlocks(ScramblerKeyState* state, unsigned char* out,
                                  const unsigned char* in, int length) {
  if (length <= 0) return 0;
  size_t whole = size_t(length) / 8 * 8;
  qx::scrambler::EncryptBlocks(CurrentTables(), state, out, in, whole);
  return int(whole);
}

int MessageScramblerDecryptBlocks(ScramblerKeyState* state, unsigned char* out,
                                  const unsigned char* in, int length) {
  if (length <= 0) return 0;
  qx::DecryptWithTail(CurrentTables(), state, out, in, size_t(length));
  return length;
}

int MessageScramblerEncrypt(const unsigned char* in, int length, unsigned char* out,
                            const char* key) {
  ScramblerKeyState state;
  MessageScramblerKeySetup(&state, key, qx::KeyLength(key));
  return MessageScramblerEncryptBlocks(&state, out, in, length);
}

int MessageScramblerDecrypt(const unsigned char* in, int length, unsigned char* out,
                            const char* key) {
  ScramblerKeyState state;
  MessageScramblerKeySetup(&state, key, qx::KeyLength(key));
  return MessageScramblerDecryptBlocks(&state, out, in, length);
}

int PasswordScramblerKeySetup(ScramblerKeyState* state, const char* key, int key_length) {
  return MessageScramblerKeySetup(state, key, key_length);
}

int PasswordScramblerEncryptBlocks(ScramblerKeyState* state, unsigned char* out,
                                   const unsigned char* in, int length) {
  return MessageScramblerEncryptBlocks(state, out, in, length);
}

int PasswordScramblerEncrypt(const unsigned char* in, int length, unsigned char* out,
                             const char* key, int key_length) {
  ScramblerKeyState state;
  int usable = key ? int(strnlen(key, size_t(key_length > 0 ? key_length : 0))) : 0;
  PasswordScramblerKeySetup(&state, key, usable);
  return PasswordScramblerEncryptBlocks(&state, out, in, length);
}
