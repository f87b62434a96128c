// The inner client interface of the message, profile, presence and contact families and of the
// byte tools. Each function returns 171003 without a core and otherwise the result of the one
// service-core operation it forwards to; serial out-parameters are filled by the request.
#pragma once

#include <cstdint>

extern "C" {

int publishPresence(uint32_t* serial, int type, int subtype, const char* userdata);
int publishPresence_QJ(uint32_t* serial, int type, int subtype, const char* userdata);
int setPersonInfo(uint32_t* serial, const char* nickName, int sex, const char* birth, const char* sign);
int getPersonInfo(uint32_t* serial, const char* userName);
int getUserState(uint32_t* serial, const char* const* members, int memberCount);
int getOnlineMultiDevice(uint32_t* serial);
int setTopContact(uint32_t* serial, const char* contact, bool isTop);
int getTopContact(uint32_t* serial);
int queryMsgReceipt(uint32_t* serial, const char* messageId, const char* version);
int getRedpacketToken(uint32_t* serial);
int sendTextMessage(uint32_t* serial, int msgType, const char* receiver, const char* content, const char* domain,
                    bool anonymous, const char* extOpts);
int sendDZRMessage(uint32_t* serial, int event, const char* osUnityAccount, const char* msgContent,
                   const char* msgUserdata, const char* msgJsonData, const char* parameterJsonData,
                   const char* voqCustomData);
// versions: the wanted versions as decimal numbers separated by ",".
int syncMessage(uint32_t* serial, const char* versions);
// The serial of the confirmation is not handed back.
int confirmPushMessageVersion(uint64_t version);
// type 0 deletes the message of `version`, type 1 withdraws the message `msgId`.
int operateMessage(uint32_t* serial, const char* version, const char* msgId, int type);

// Byte tools.
int setCompressLevel(int textLevel, int fileLevel);
int compressFile2Gz(const char* inFile, const char* outFile);
int uncompressGz2File(const char* inGzFile, const char* outFile);
int compressFileDir2Zip(const char* folder, const char* zipFile);
int uncompressBase64Tool(char* out, int outSize, const char* in);
int encryptTool(char* out, int outSize, const char* in, const char* key);
int decryptTool(char* out, int outSize, const char* in, int inLen, const char* key);
int encryptBase64Tool(char* out, int outSize, const char* in, const char* key);
int decryptBase64Tool(char* out, int outSize, const char* in, const char* key);

}  // extern "C"
