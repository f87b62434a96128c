// Service-core operations of the message, profile, presence and contact families, and the
// byte tools (compression, gzip, zip, scrambled texts) that the core offers.
#include <cstring>

#include "core/cipher_utils.h"
#include "core/compress_utils.h"
#include "core/service_core.h"
#include "transport/service_manage_trace.h"

// Sends message, profile, presence and contact requests through m_pServiceManage and wraps the qx
// compression and cipher functions. The request methods write a trace line and then return the
// manager's own result, so m_pServiceManage must be set before they are called. The presence calls
// also add g_NetworkType, which the caller does not supply. The byte tools do not use the manager;
// the state they share is the pair of compression levels, set by tolvane_core_setCompressLevel, of
// which the gzip file method reads the file level.
int ServiceCore::tolvane_publishPresence(uint32_t* serial, int type, int subtype, const char* userdata) {
  SM_LOG(SM_INFO, "type=%d,subtype=%d", type, subtype);
  return m_pServiceManage->AsynPublishPresence(serial, type, subtype, g_NetworkType, userdata);
}

// Differs from tolvane_publishPresence only in the manager method it calls, so a change to one of
// the two probably belongs in both.
int ServiceCore::tolvane_publishPresence_QJ(uint32_t* serial, int type, int subtype, const char* userdata) {
  SM_LOG(SM_INFO, "type=%d,subtype=%d", type, subtype);
  return m_pServiceManage->AsynPublishPresence_QJ(serial, type, subtype, g_NetworkType, userdata);
}

// Only sex is written to the trace; the nickname, birth date and signature are left out of it.
int ServiceCore::tolvane_setPersonInfo(uint32_t* serial, const char* nickName, int sex, const char* birth,
                                       const char* sign) {
  SM_LOG(SM_INFO, "sex=%d", sex);
  return m_pServiceManage->AsynSetPersonInfo(serial, nickName, sex, birth, sign);
}

int ServiceCore::tolvane_getPersonInfo(uint32_t* serial, const char* userName) {
  SM_LOG(SM_INFO, "userName=%s", SmText(userName));
  return m_pServiceManage->AsynGetPersonInfo(serial, userName);
}

// Only the count is traced, not the names. It must match the length of members, as nothing here
// verifies it.
int ServiceCore::tolvane_getUserState(uint32_t* serial, const char* const* members, int memberCount) {
  SM_LOG(SM_INFO, "memberCount=%d", memberCount);
  return m_pServiceManage->AsynGetUserState(serial, members, memberCount);
}

int ServiceCore::tolvane_getOnlineMultiDevice(uint32_t* serial) {
  SM_LOG(SM_INFO, "\n");
  return m_pServiceManage->AsynMultiDeviceOnline(serial);
}

// The trace shows the byte as it came, while the request gets a bool: an isTop of 2 is logged as 2
// and sent as true.
int ServiceCore::tolvane_setTopContact(uint32_t* serial, const char* contact, uint8_t isTop) {
  SM_LOG(SM_INFO, "contact=%s,isTop=%d", SmText(contact), isTop);
  return m_pServiceManage->AsynSetTopContact(serial, contact, isTop != 0);
}

int ServiceCore::tolvane_getTopContact(uint32_t* serial) {
  SM_LOG(SM_INFO, "\n");
  return m_pServiceManage->AsynGetTopContact(serial);
}

// The cast makes the argument fit %llu on platforms where uint64_t is unsigned long.
int ServiceCore::tolvane_confirmPushMessageVersion(uint32_t* serial, uint64_t version) {
  SM_LOG(SM_INFO, "version=%llu", static_cast<unsigned long long>(version));
  return m_pServiceManage->AsynConfirmPushMessageVer(serial, version);
}

int ServiceCore::tolvane_queryMessageReceipt(uint32_t* serial, const char* messageId, const char* version) {
  SM_LOG(SM_INFO, "messageId=%s,version=%s", SmText(messageId), SmText(version));
  return m_pServiceManage->AsynQueryMsgReceipt(serial, messageId, version);
}

int ServiceCore::tolvane_getRedpacketToken(uint32_t* serial) {
  SM_LOG(SM_INFO, "\n");
  return m_pServiceManage->AsynGetRedpacketToken(serial);
}

// Of the eight arguments only the event number is traced; the account, the content and the
// attached data are not.
int ServiceCore::tolvane_sendDZRMessage(uint32_t* serial, int event, const char* osUnityAccount,
                                        const char* msgContent, const char* msgUserdata, const char* msgJsonData,
                                        const char* parameterJsonData, const char* voqCustomData) {
  SM_LOG(SM_INFO, "event=%d", event);
  return m_pServiceManage->AsynSendDzrMessage(serial, event, osUnityAccount, msgContent, msgUserdata, msgJsonData,
                                              parameterJsonData, voqCustomData);
}

// The message content is not traced, just its type and receiver. Content and receiver have the
// same pointer type, so putting them in this method's own order in the call below would compile
// and send them swapped.
int ServiceCore::tolvane_sendTextMessage(uint32_t* serial, int msgType, const char* receiver, const char* content,
                                         const char* domain, uint8_t anonymous, const char* extOpts) {
  SM_LOG(SM_INFO, "msgType=%d,receiver=%s", msgType, SmText(receiver));
  // The request manager takes the content before the receiver.
  return m_pServiceManage->AsyncSendMessage(serial, msgType, content, receiver, domain, anonymous != 0, extOpts);
}

int ServiceCore::tolvane_syncMessage(uint32_t* serial, const char* versions) {
  SM_LOG(SM_INFO, "versions=%s", SmText(versions));
  return m_pServiceManage->AsynSyncMessage(serial, versions);
}

int ServiceCore::tolvane_operateMessage(uint32_t* serial, const char* version, const char* msgId, int type) {
  SM_LOG(SM_INFO, "version=%s,msgId=%s,type=%d", SmText(version), SmText(msgId), type);
  return m_pServiceManage->AsynOperateMessage(serial, version, msgId, type);
}

// Returns -1 when the call machine accepts the result, that is, when OnP2PCandidateAnswer returns
// 0. It returns 0 when the machine does not know the serial as its own or when there is no call
// machine. The null test comes first, so the machine is not called when it is absent.
int ServiceCore::tolvane_filterCallMessageResult(uint32_t serial, int reason) {
  // The call machine takes the results of the candidate messages it sent itself.
  return m_pCallStateMachine && m_pCallStateMachine->OnP2PCandidateAnswer(serial, reason) == 0 ? -1 : 0;
}

// Both arguments are unnamed and ignored; every push gets kNotSupported.
int ServiceCore::tolvane_receive_chatroom_push(int, const std::string&) { return qx::err::kNotSupported; }

// ---- byte tools ----

int ServiceCore::tolvane_core_setCompressLevel(int textLevel, int fileLevel) {
  // Works on local copies that start with the current levels, so a level that
  // qx::SetCompressLevels does not write keeps its value. The copies are stored back whatever rc
  // says.
  int text = m_TextCompressLevel, file = m_FileCompressLevel;
  int rc = qx::SetCompressLevels(textLevel, fileLevel, &text, &file);
  m_TextCompressLevel = text;
  m_FileCompressLevel = file;
  // Puts the level now in force next to the one asked for, so the trace shows whether a request
  // was taken over.
  SM_LOG(rc == 0 ? SM_INFO : SM_ERR, "m_TextCompressLevel=%d,textLevel=%d,m_FileCompressLevel=%d,fileLevel=%d", text,
         textLevel, file, fileLevel);
  return rc;
}

// The level comes from the caller; the levels stored by tolvane_core_setCompressLevel are not
// applied here.
int ServiceCore::compressBuffer(uint8_t* dest, unsigned long* destLen, const uint8_t* source, unsigned long sourceLen,
                                int level) {
  return qx::CompressBuffer(dest, destLen, source, sourceLen, level);
}

int ServiceCore::uncompressBuffer(uint8_t* dest, unsigned long* destLen, const uint8_t* source,
                                  unsigned long sourceLen) {
  return qx::UncompressBuffer(dest, destLen, source, sourceLen);
}

unsigned long ServiceCore::compressBound(unsigned long sourceLen) { return qx::CompressBound(sourceLen); }

int ServiceCore::tolvane_compressFile2Gz(const char* inFile, const char* outFile) {
  // Null paths are turned away before the trace line, which prints both pointers with %s. They get
  // the same code as an input that cannot be opened.
  if (!inFile || !outFile) return qx::kGzInputNotOpened;
  SM_LOG(SM_INFO, "inFile=%s,outfile=%s", inFile, outFile);
  // Uses the file level as it stands at the time of the call, so tolvane_core_setCompressLevel
  // must run earlier to have an effect.
  int rc = qx::CompressFileToGz(inFile, outFile, m_FileCompressLevel);
  if (rc != 0) SM_LOG(SM_ERR, "gzip failed,ret=%d", rc);
  return rc;
}

int ServiceCore::tolvane_uncompressGz2File(const char* inGzFile, const char* outFile) {
  // The same null check as for compression, but with the gunzip code, so a caller can tell the two
  // directions apart.
  if (!inGzFile || !outFile) return qx::kGunzipInputNotOpened;
  SM_LOG(SM_INFO, "inGzFile=%s,outFile=%s", inGzFile, outFile);
  int rc = qx::UncompressGzToFile(inGzFile, outFile);
  if (rc != 0) SM_LOG(SM_ERR, "gunzip failed,ret=%d", rc);
  return rc;
}

int ServiceCore::tolvane_core_uncompress_base64(char* out, int outSize, const char* in) {
  return qx::UncompressBase64(out, outSize, in);
}

// Paths are not checked here; they go straight to qx::CompressFolderToZip. The trace line follows
// the work because it reports the result and picks its level from it.
int ServiceCore::tolvane_compressFileDir2Zip(const char* folder, const char* zipFile) {
  int rc = qx::CompressFolderToZip(folder, zipFile);
  SM_LOG(rc == 0 ? SM_INFO : SM_ERR, "inFile=%s,outfile=%s,ret=%d", SmText(folder), SmText(zipFile), rc);
  return rc;
}

// outSize gives the room in out, and the result of the cipher function is returned unchanged. None
// of the four cipher wrappers writes a trace line, so keys and plain texts do not reach the log
// from here.
int ServiceCore::tolvane_core_encrypt(char* out, int outSize, const char* in, const char* key) {
  return qx::CipherEncrypt(out, outSize, in, key);
}

// Takes the input length explicitly because raw encrypted bytes may contain zeros, so the end
// cannot be found by looking for a terminator.
int ServiceCore::tolvane_core_decrypt(char* out, int outSize, const char* in, int inLen, const char* key) {
  return qx::CipherDecrypt(out, outSize, in, inLen, key);
}

int ServiceCore::tolvane_core_encrypt_base64(char* out, int outSize, const char* in, const char* key) {
  return qx::CipherEncryptBase64(out, outSize, in, key);
}

// Needs no input length, unlike tolvane_core_decrypt, since Base64 text contains no zero bytes and
// can end with a terminator.
int ServiceCore::tolvane_core_decrypt_base64(char* out, int outSize, const char* in, const char* key) {
  return qx::CipherDecryptBase64(out, outSize, in, key);
}
