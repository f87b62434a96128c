// Message type numbers (the msgType of a message) that change what the client does with it;
// every other number is handed over as a plain message.
#pragma once

namespace qx {
namespace msgtype {

enum : int {
  kText = 1,              // the default: sent as an absent field, read back as 1
  kGroupNotice = 9,       // its domain is handed over as it came, not base64-decoded
  kTextWithOptions = 11,  // sent with the option text; without one it goes as a text
  kUnrecordedText = 12,   // its send result is not matched to a record
  kCandidate = 13,        // a peer-to-peer candidate of the call layer
  kOperateNotice = 21,    // operation notices (21, 24, 25) carry a JSON object in their domain
  kOperateNotice24 = 24,
  kOperateNotice25 = 25,
  kOptionsNoVersion = 26,  // sent with the option text, delivered without a version
  kServerUndefined30 = 30,
  kServerUndefined31 = 31,
};

// Files: picture, voice, video and the other attachments.
constexpr bool IsFile(int t) { return t == 2 || t == 3 || t == 4 || t == 6 || t == 7 || t == 8; }
constexpr bool IsOperateNotice(int t) {
  return t == kOperateNotice || t == kOperateNotice24 || t == kOperateNotice25;
}
constexpr bool IsServerUndefined(int t) { return t == kServerUndefined30 || t == kServerUndefined31; }
constexpr bool IsNoVersion(int t) { return t == kUnrecordedText || t == kOptionsNoVersion; }

}  // namespace msgtype
}  // namespace qx
