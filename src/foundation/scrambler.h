// The two 8-byte block scramblers the server expects: one hides message bodies, the other
// meeting passwords. They obscure; they are not encryption. Lengths are multiples of 8 and
// the output receives exactly as many bytes as the input holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ScramblerKeyState {
  unsigned char chain[8];  // zero at the start of every call
  unsigned char key[8];    // eight equal bytes made from the folded key
};

int MessageScramblerKeySetup(ScramblerKeyState* state, const char* key, int key_length);
int MessageScramblerEncryptBlocks(ScramblerKeyState* state, unsigned char* out,
                                  const unsigned char* in, int length);
int MessageScramblerDecryptBlocks(ScramblerKeyState* state, unsigned char* out,
                                  const unsigned char* in, int length);
// Key setup over the first 32 characters of `key`, then the blocks. Return the bytes written.
// A last partial block is decrypted from a zero-padded copy; only its own bytes are written.
int MessageScramblerEncrypt(const unsigned char* in, int length, unsigned char* out,
                            const char* key);
int MessageScramblerDecrypt(const unsigned char* in, int length, unsigned char* out,
                            const char* key);

int PasswordScramblerKeySetup(ScramblerKeyState* state, const char* key, int key_length);
int PasswordScramblerEncryptBlocks(ScramblerKeyState* state, unsigned char* out,
                                   const unsigned char* in, int length);
int PasswordScramblerEncrypt(const unsigned char* in, int length, unsigned char* out,
                             const char* key, int key_length);

namespace qx {

namespace scrambler {

struct Tables {
  uint8_t substitution[16];  // a nibble map that is its own inverse
  uint32_t key_masks[8];     // low byte used
  uint8_t whitening[8];
};

}  // namespace scrambler

// Everything the server must share for a scrambled body or meeting password to read back: the
// two keys and the three tables. They are settings (the defaults are the service's values),
// set by name with a hexadecimal text:
//   messageKey, meetingKey  32 hex digits
//   substitution            16 hex digits, one per nibble; the map must be its own inverse
//   keyMasks, whitening     16 hex digits, one byte per two
// Never log them.
struct ScramblerSettings {
  std::string message_key;
  std::string meeting_key;
  scrambler::Tables tables;
};

ScramblerSettings DefaultScramblerSettings();
// Applies one named setting; false (and `settings` unchanged) for an unknown name or a value
// out of shape.
bool ApplyScramblerSetting(ScramblerSettings* settings, const std::string& name,
                           const std::string& value);
// The process-wide settings every scrambling function below uses unless given others.
ScramblerSettings CurrentScramblerSettings();
bool SetScramblerSetting(const std::string& name, const std::string& value);
void ResetScramblerSettings();

// The keys alone, for callers that pass a key text on.
bool SetMessageScramblerKey(const std::string& key);
std::string MessageScramblerKey();
bool SetMeetingPasswordKey(const std::string& key);
std::string MeetingPasswordKey();

// n rounded up to a multiple of 8.
inline size_t ScramblerPaddedLength(size_t n) { return (n + 7) / 8 * 8; }
// The body zero-padded to a multiple of 8 and scrambled with the message key.
std::string ScrambleMessageBody(const std::string& plain);
std::string ScrambleMessageBody(const std::string& plain, const ScramblerSettings& settings);
// The inverse; `plain_length` (the length before padding) cuts the padding off, when it is
// not larger than the data.
std::string UnscrambleMessageBody(const std::string& scrambled, size_t plain_length);
std::string UnscrambleMessageBody(const std::string& scrambled, size_t plain_length,
                                  const ScramblerSettings& settings);
// The meeting-password framing: at most 255 characters, zero-padded, scrambled with the
// meeting key, base64. Empty for an empty password.
std::string ScrambleMeetingPassword(const std::string& password);

namespace scrambler {

// The service's tables, the defaults of the settings.
const Tables& ProductionTables();
// True when the substitution is its own inverse.
bool TablesValid(const Tables& tables);
void KeySetup(const Tables& tables, ScramblerKeyState* state, const char* key, int key_length);
void EncryptBlocks(const Tables& tables, ScramblerKeyState* state, unsigned char* out,
                   const unsigned char* in, size_t length);
void DecryptBlocks(const Tables& tables, ScramblerKeyState* state, unsigned char* out,
                   const unsigned char* in, size_t length);

}  // namespace scrambler
}  // namespace qx
