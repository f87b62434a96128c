// The inner client interface: the flat functions the exported C interface calls. Each checks
// that the core exists (171003 otherwise) and hands its arguments to one core operation.
#pragma once

#include <cstdint>

#include "core/client_callback_interface.h"
#include "foundation/error_codes.h"

extern "C" {

// Life cycle and connection.
int servicecoreInitialize(const ClientCallBackInterface* block);
int unInitialize();
int connectToVOQ(uint32_t* serial, const char* userName, const char* token, const char* appId, int device,
                 const char* imei, int networkType, int mode, int authType, const char* timestamp,
                 const char* localApp, const char* localLang, const char* subDevice, const char* atmId);
int disConnectToVOQ(uint32_t* serial);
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

}  // extern "C"
