// The inner client interface as the exports see it. Every function is declared weak: a family
// whose core side is not linked into this build resolves to null, and its exports answer
// 171003, as they do without a running core.
#pragma once

#include <cstdint>

#include "api/client_callback_interface.h"

#if __has_include("core/voq_client.h")
#include "core/voq_client.h"
#endif
#if __has_include("core/voq_client_messages.h")
#include "core/voq_client_messages.h"
#endif

// Hidden: never resolved against whatever else the host process happens to export.
#define QX_INNER __attribute__((weak, visibility("hidden")))

extern "C" {

// Life cycle, connection and settings.
QX_INNER int servicecoreInitialize(const ClientCallBackInterface* block);
QX_INNER int unInitialize();
QX_INNER int connectToVOQ(uint32_t* serial, const char* userName, const char* token,
                          const char* appId, int device, const char* imei, int networkType,
                          int mode, int authType, const char* timestamp, const char* localApp,
                          const char* localLang, const char* subDevice, const char* atmId);
QX_INNER int disConnectToVOQ(uint32_t* serial);
QX_INNER int setNetworkProxy(const char* host, int port, int authType, const char* userName,
                             const char* userPass);
QX_INNER int setServerArr(const char* serverXmlFileName, int version, int type);
QX_INNER int setServerAddress(int version, const char* connectorHost, int connectorPort,
                              const char* fileHost, int filePort, const char* lvsHost,
                              int lvsPort);
QX_INNER int setInternalDNS(int enable, const char* dns, int port);
QX_INNER int setHttpsPort(int fileServerPort, int lvsPort, int connectorPort);
QX_INNER int enableSecureTansport(bool fileServerHttps, bool lvsHttps, bool connectorTls);
QX_INNER int setTraceFlag(bool enable, const char* logFile, int level, const char* sdkLogFile,
                          const char* thirdLogFile, int policy, int64_t timeOutStamp, int mode,
                          int maxSize);
QX_INNER void setServerManageTraceFlag(bool enable);
QX_INNER int setEncryptEnabled(bool enable);
QX_INNER uint32_t getSerialNumber();
QX_INNER int setConfirmMsgVersionFrequency(int count);
QX_INNER int queryErrorDescribe(const char** describe, int errCode);

// Presence, profile, contacts, messages.
QX_INNER int publishPresence(uint32_t* serial, int type, int subtype, const char* data);
QX_INNER int publishPresence_QJ(uint32_t* serial, int type, int subtype, const char* data);
QX_INNER int getUserState(uint32_t* serial, const char* const* members, int memberCount);
QX_INNER int getOnlineMultiDevice(uint32_t* serial);
QX_INNER int setPersonInfo(uint32_t* serial, const char* nickName, int sex, const char* birth,
                           const char* sign);
QX_INNER int getPersonInfo(uint32_t* serial, const char* userName);
QX_INNER int setTopContact(uint32_t* serial, const char* contact, bool isTop);
QX_INNER int getTopContact(uint32_t* serial);
QX_INNER int sendCmdToRest(uint32_t* serial, int cmdId, const char* cmdData, int flag);
QX_INNER int sendTextMessage(uint32_t* serial, int msgType, const char* receiver,
                             const char* message, const char* domain, bool anonymous,
                             const char* extOpts);
QX_INNER int sendDZRMessage(uint32_t* serial, int event, const char* osUnityAccount,
                            const char* msgContent, const char* msgUserdata,
                            const char* msgJsonData, const char* parameterJsonData,
                            const char* voqCustomData);
// operation 0 deletes the message named by deleteMsgId, 1 withdraws withdrawMsgId.
QX_INNER int operateMessage(uint32_t* serial, const char* deleteMsgId, const char* withdrawMsgId,
                            int operation);
QX_INNER int confirmPushMessageVersion(uint64_t version);
QX_INNER int syncMessage(uint32_t* serial, const char* versions);
QX_INNER int uploadUserDeviceDetail(uint32_t* serial, const char* companyId,
                                    const char* companyPwd, const char* deviceAgent,
                                    const char* macAddr, const char* imsi, const char* phoneNum,
                                    const char* deviceToken, int latitude, int longitude);

}  // extern "C"

#undef QX_INNER

namespace qxsdk {

constexpr int kNoCore = 171003;

// Calls an inner function when this build links it; answers 171003 otherwise.
template <class F, class... A>
int CallInner(F* fn, A... args) {
  return fn != nullptr ? fn(args...) : kNoCore;
}

}  // namespace qxsdk
