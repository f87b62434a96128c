/*
 * Forwards presence, profile, contact and message requests to the current service core, together
 * with its compression and encryption helpers. Each function makes one core call inside WithCore,
 * which keeps the core alive until that call returns and gives its int back. Requests answered
 * later hand on the caller's serial pointer, while the helpers have no serial and report through
 * their result and their output buffer or file. The helpers depend on the core too, so they return
 * 171003 when none is running.
 */
#include "core/voq_client_messages.h"

#include "core/voq_client.h"
#include "core/voq_client_internal.h"

extern "C" {

int publishPresence(uint32_t* serial, int type, int subtype, const char* userdata) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_publishPresence(serial, type, subtype, userdata); });
}

// Has the same parameters as publishPresence but reaches a separate core operation, so a change to
// one does not carry over to the other.
int publishPresence_QJ(uint32_t* serial, int type, int subtype, const char* userdata) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_publishPresence_QJ(serial, type, subtype, userdata); });
}

int setPersonInfo(uint32_t* serial, const char* nickName, int sex, const char* birth, const char* sign) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_setPersonInfo(serial, nickName, sex, birth, sign); });
}

int getPersonInfo(uint32_t* serial, const char* userName) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_getPersonInfo(serial, userName); });
}

// members must hold at least memberCount pointers, as the count is passed on unchecked and the
// array has no end mark that this layer looks for.
int getUserState(uint32_t* serial, const char* const* members, int memberCount) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_getUserState(serial, members, memberCount); });
}

int getOnlineMultiDevice(uint32_t* serial) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_getOnlineMultiDevice(serial); });
}

// Pinning and unpinning are one request: isTop true goes to the core as 1, false as 0.
int setTopContact(uint32_t* serial, const char* contact, bool isTop) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_setTopContact(serial, contact, isTop ? 1 : 0); });
}

int getTopContact(uint32_t* serial) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_getTopContact(serial); });
}

int queryMsgReceipt(uint32_t* serial, const char* messageId, const char* version) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_queryMessageReceipt(serial, messageId, version); });
}

int getRedpacketToken(uint32_t* serial) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_getRedpacketToken(serial); });
}

// anonymous becomes 1 or 0 and sits between domain and extOpts in the core call. The text pointers
// are forwarded without a copy, so they need to stay valid until the function returns.
int sendTextMessage(uint32_t* serial, int msgType, const char* receiver, const char* content, const char* domain,
                    bool anonymous, const char* extOpts) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_sendTextMessage(serial, msgType, receiver, content, domain, anonymous ? 1 : 0, extOpts);
  });
}

int sendDZRMessage(uint32_t* serial, int event, const char* osUnityAccount, const char* msgContent,
                   const char* msgUserdata, const char* msgJsonData, const char* parameterJsonData,
                   const char* voqCustomData) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_sendDZRMessage(serial, event, osUnityAccount, msgContent, msgUserdata, msgJsonData,
                                    parameterJsonData, voqCustomData);
  });
}

// The versions are given as text here and in operateMessage, whereas confirmPushMessageVersion
// takes a 64-bit number.
int syncMessage(uint32_t* serial, const char* versions) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_syncMessage(serial, versions); });
}

// Offers no serial to the caller, so the returned int is the only thing a caller learns about the
// confirmation.
int confirmPushMessageVersion(uint64_t version) {
  // The core operation wants somewhere to put a serial. This local takes it and is dropped on
  // return.
  uint32_t serial = 0;
  return WithCore([&](ServiceCore& c) { return c.tolvane_confirmPushMessageVersion(&serial, version); });
}

int operateMessage(uint32_t* serial, const char* version, const char* msgId, int type) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_operateMessage(serial, version, msgId, type); });
}

// Passes two separate levels, text first and file second. Both are ints, so swapping them would
// compile.
int setCompressLevel(int textLevel, int fileLevel) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_core_setCompressLevel(textLevel, fileLevel); });
}

int compressFile2Gz(const char* inFile, const char* outFile) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_compressFile2Gz(inFile, outFile); });
}

int uncompressGz2File(const char* inGzFile, const char* outFile) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_uncompressGz2File(inGzFile, outFile); });
}

int compressFileDir2Zip(const char* folder, const char* zipFile) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_compressFileDir2Zip(folder, zipFile); });
}

// outSize has to be the real capacity of out, since it is the only limit the core is given for the
// buffer.
int uncompressBase64Tool(char* out, int outSize, const char* in) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_core_uncompress_base64(out, outSize, in); });
}

int encryptTool(char* out, int outSize, const char* in, const char* key) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_core_encrypt(out, outSize, in, key); });
}

// The one tool here that is told the input length. The other encryption and Base64 tools pass just
// the pointer, so inLen must describe the bytes in the buffer and not the size of out.
int decryptTool(char* out, int outSize, const char* in, int inLen, const char* key) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_core_decrypt(out, outSize, in, inLen, key); });
}

// Takes the same arguments as encryptTool, so it is the choice of function that decides whether
// the Base64 operation is used. Its output belongs with decryptBase64Tool, which needs no input
// length.
int encryptBase64Tool(char* out, int outSize, const char* in, const char* key) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_core_encrypt_base64(out, outSize, in, key); });
}

int decryptBase64Tool(char* out, int outSize, const char* in, const char* key) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_core_decrypt_base64(out, outSize, in, key); });
}

}  // extern "C"
