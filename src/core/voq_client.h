// The inner client interface: the flat functions the exported C interface calls. Each checks
// that the core exists (171003 otherwise) and hands its arguments to one core operation.
#pragma once

#include <cstdint>

#include "core/client_callback_interface.h"
#include "foundation/error_codes.h"

extern "C" {

// Life cycle and connection.
int servicecoreInitialize(const ClientCallBackInterface* block);
// beginUnInitialize then finishUnInitialize.
int unInitialize();
// The stop in two steps. The first takes the core out of reach at once (every later call
// answers 171003; 171003 also when none runs); the second, on a thread it may join, stops it:
// calls into the core still under way finish, every call is released and reported, the
// session logs out, every request still unanswered gets its answer, and every thread of the
// core is joined.
int beginUnInitialize();
void finishUnInitialize();
int connectToVOQ(uint32_t* serial, const char* userName, const char* token, const char* appId, int device,
                 const char* imei, int networkType, int mode, int authType, const char* timestamp,
                 const char* localApp, const char* localLang, const char* subDevice, const char* atmId);
int disConnectToVOQ(uint32_t* serial);
// 171143 while a login is under way (a further one would cut it off), 171006 while a session
// is live (a login under way, logged in, or logging in again); else 0 (171003 without a core).
int loginFree();
int sessionIdle();
int setNetworkProxy(const char* host, int port, int authType, const char* userName, const char* userPass);

// Settings and trace.
int setSdkVersion(int version);
int setServerArr(const char* serverXmlFileName, int version, int type);
int setServerAddress(int version, const char* connectorHost, int connectorPort, const char* fileHost, int filePort,
                     const char* lvsHost, int lvsPort);
int setInternalDNS(int enable, const char* dns, int port);
int setHttpsPort(int fileServerPort, int lvsPort, int connectorPort);
int enableSecureTansport(bool fileServerHttps, bool lvsHttps, bool connectorTls);
int setTraceFlag(bool enable, const char* logFile, int level, const char* sdkLogFile, const char* thirdLogFile,
                 int policy, int64_t timeOutStamp, int mode, int maxSize);
void setServerManageTraceFlag(bool enable);
int setRequestTimeOut(int seconds);
int setCycleKeepAlive(bool enable);
void sendKeepAlive();
void sendAlarmAlive();
void reinitNetwork();
void frontToBack();
void setKeepAliveTimeout(int networkType, int seconds);
void setTcpConnectTimeout(int networkType, int ms);
void setNetworkType(int networkType, int subType, const char* ip, const char* netId, bool forceReconnect);
void setGeographical(float latitude, float longitude);
void setPrivateCloud(const char* companyID, const char* companyPwd);
int setEncryptEnabled(bool enable);
const char* makeVersionString();

// Tools.
// The next request serial; 0 when there is no core (never a value that looks like a serial).
uint32_t getSerialNumber();
int setConfirmMsgVersionFrequency(int count);
// Media messages and file jobs. Paths are UTF-8.
int sendMediaMessage(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* companyId,
                     const char* companyPwd, const char* fileName, const char* receiver, const char* userData,
                     int msgType, uint64_t offset, int dzrType, const char* linkId, bool isAnonymity, int rotate,
                     const char* extOpts, const char* originalFileName, const char* offsetJson);
int downloadFileMessage(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* fileName,
                        uint64_t offset, int msgType);
// 0 also without a core.
int cancelUploadOrDownloadNOW(uint32_t fileId);
int uploadVTMFile(uint32_t* serial, const char* companyId, const char* companyPwd, const char* fileName,
                  const char* callbackUrl);
int uploadVTMBuf(uint32_t* serial, const char* companyId, const char* companyPwd, const char* fileName,
                 const void* buffer, uint32_t size, const char* callbackUrl);
// The device's details to the file server (latitude and longitude in thousandths of a degree);
// the result arrives as the client's onReportDevice.
int uploadUserDeviceDetail(uint32_t* serial, const char* companyId, const char* companyPwd, const char* deviceAgent,
                           const char* macAddr, const char* imsi, const char* phoneNum, const char* deviceToken,
                           int latitude, int longitude);
// A log file to `url` under this process's company id (no password); slot 67 answers.
int uploadLogFile(uint32_t* jobId, const char* url, const char* path);
// The server configuration file to `localPath`, on the first connection; slot 69 answers.
int downloadConfigFile(uint32_t* jobId, const char* url, const char* companyPwd, const char* companyId,
                       const char* localPath, uint32_t version);
// Moves away from the load balancer at host:port, or from the file server in use, to the next
// of the server book.
int switchLvsServer(const char* host, int port);
int switchFileServer();
// The readable text of an error code; valid until this thread's next lookup. 171038 when none.
int queryErrorDescribe(const char** describe, int errCode);

}  // extern "C"
