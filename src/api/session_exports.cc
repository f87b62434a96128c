// Login, presence, profile and settings exports. Request exports take their serial first and
// write it to *out before they check anything else, so a refused call still uses a serial.
#include <cstring>
#include <mutex>
#include <string>

#include "api/export_common.h"
#include "api/inner.h"
#include "api/lifecycle.h"
#include "events/client_voq.h"
#include "events/db/sqlite_db.h"
#include "foundation/qxlog.h"
#include "foundation/sysfacts.h"
#include "foundation/text.h"
#include "qxsdk/qxsdk.h"

using namespace qxsdk;

namespace {

// The module directory is joined without a separator, so it has to end in one. The result is
// UTF-8, while the directory itself is ANSI.
std::string DefaultConfigPath() { return ANSIToUTF8(GetModuleDir() + "sdk_server_config.xml"); }

// One Login at a time: a login refused as under way must not have changed the account and
// its versions before the core refused it.
std::mutex g_login_mu;

}  // namespace

extern "C" {

// Checks the arguments, then, under the login lock, makes sure no login is pending, switches the
// client layer to the account and asks the core to connect. The account has to be in place before
// connectToVOQ, since the login it starts relies on the user and versions set here.
QXSDK_API int Login(const LoginInfo* info) {
  static const char kName[] = "Login";
  CClientVOQ& client = CClientVOQ::GetInstance();
  client.SetLoggedOut(false);
  if (info == nullptr || info->userName == nullptr) return qx::err::kNullArgument;
  // The length is counted in bytes, and a name of exactly QXSDK_MAX_USERNAME bytes is accepted.
  if (strlen(info->userName) > QXSDK_MAX_USERNAME) return qx::err::kTooLong;
  std::lock_guard<std::mutex> one(g_login_mu);
  // The lock is held from this test until connectToVOQ has returned, so two threads cannot both
  // pass and overwrite each other's account. Only the pending answer stops the login here; with
  // any other, the result is that of connectToVOQ.
  if (CallInner(loginFree) == qx::err::kLoginPending) {
    QX_SDKLOG("      %s refused: a login is under way", kName);
    return qx::err::kLoginPending;
  }
  std::string device = ::DeviceId();
  std::string user = info->userName;
  client.SetUserName(user);
  // The database user is selected before LoadVersions, so that the versions are loaded for this
  // account and not for the one used before.
  client.InitDbUserId(TextOrEmpty(info->appId), user);
  client.LoadVersions();
  // The secret depends on authType: 3 and 5 use the password, 4 the access token, and other values
  // the token. With authType 4, for instance, password and token are ignored. A null secret is
  // sent as an empty string.
  const char* secret = info->token;
  if (info->authType == 3 || info->authType == 5) {
    secret = info->password;
  } else if (info->authType == 4) {
    secret = info->accessToken;
  }
  // Login has no output for a serial, so null is passed and the number is used only for the core
  // call.
  uint32_t serial = TakeSerial(nullptr);
  int ret = CallInner(connectToVOQ, &serial, user.c_str(), TextOrEmpty(secret), TextOrEmpty(info->appId), 20,
                      device.c_str(), 5, 1, static_cast<int>(info->authType), TextOrEmpty(info->timestamp),
                      static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                      static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
  client.SetLoginAccount(user);
  QX_SDKLOG("      %s", kName);
  return ret;
}

// The last fetched version is confirmed before the disconnect, while the session can still carry
// it, and versions are committed before ForgetMessageState drops the message state. Only the
// result of the disconnect is returned; the confirmation's is ignored.
QXSDK_API int Logout(void) {
  CClientVOQ& client = CClientVOQ::GetInstance();
  CallInner(confirmPushMessageVersion, client.GetLastFetchedVersion());
  client.SetLoggedOut(true);
  client.CommitVersions();
  client.ForgetMessageState();
  g_nLoginReason.store(0);
  uint32_t serial = TakeSerial(nullptr);
  QX_SDKLOG("      %s", "Logout");
  return CallInner(disConnectToVOQ, &serial);
}

// The serial written to *out is also the one handed to the core and logged as clientNo, so the
// host can match all three. Null data is sent as an empty string.
QXSDK_API int PublishPresence(int* out, int type, int subtype, const char* data) {
  uint32_t serial = TakeSerial(out);
  int ret = CallInner(publishPresence, &serial, type, subtype, TextOrEmpty(data));
  QX_SDKLOG("      %s clientNo:%u, type:%d, subtype:%d, ret:%d", "PublishPresence", serial, type,
            subtype, ret);
  return ret;
}

QXSDK_API int PublishPresence_QJ(int* out, int type, int subtype, const char* data) {
  uint32_t serial = TakeSerial(out);
  int ret = CallInner(publishPresence_QJ, &serial, type, subtype, TextOrEmpty(data));
  QX_SDKLOG("      %s clientNo:%u, type:%d, subtype:%d, ret:%d", "PublishPresence_QJ", serial,
            type, subtype, ret);
  return ret;
}

QXSDK_API int GetUserState(int* out, const char** members, int membercount) {
  uint32_t serial = TakeSerial(out);
  // A null list is refused only with a positive count: null with 3 gives kNullArgument, null with
  // 0 goes on to the core.
  if (members == nullptr && membercount > 0) return qx::err::kNullArgument;
  int ret = CallInner(getUserState, &serial, members, membercount);
  QX_SDKLOG("      %s clientNo:%d  membercount:%d, ret:%d", "GetUserState",
            static_cast<int>(serial), membercount, ret);
  return ret;
}

QXSDK_API int GetOnlineMultiDevice(int* out) {
  uint32_t serial = TakeSerial(out);
  int ret = CallInner(getOnlineMultiDevice, &serial);
  QX_SDKLOG("      %s clientNo:%u, ret:%d", "GetOnlineMultiDevice", serial, ret);
  return ret;
}

QXSDK_API int SetPersonInfo(int* out, const PersonInfoRecord* info) {
  uint32_t serial = TakeSerial(out);
  if (info == nullptr) return qx::err::kNullArgument;
  // Bounded copies: the host's arrays need not be terminated.
  PersonInfoRecord copy;
  memcpy(&copy, info, sizeof copy);
  // The last byte is overwritten whether or not the text was terminated, so an array filled to the
  // end loses its final character. The three texts go to the core as C strings, which would
  // otherwise run on into the next field. The host's own record is not changed.
  copy.nickName[sizeof copy.nickName - 1] = '\0';
  copy.birth[sizeof copy.birth - 1] = '\0';
  copy.sign[sizeof copy.sign - 1] = '\0';
  int ret = CallInner(setPersonInfo, &serial, static_cast<const char*>(copy.nickName),
                      static_cast<int>(copy.sex), static_cast<const char*>(copy.birth),
                      static_cast<const char*>(copy.sign));
  QX_SDKLOG("      %s clientNo:%u, nickName:%s, ret:%d", "SetPersonInfo", serial, copy.nickName,
            ret);
  return ret;
}

// A null name becomes an empty string for both the core and the log.
QXSDK_API int GetPersonInfo(int* out, const char* userName) {
  uint32_t serial = TakeSerial(out);
  int ret = CallInner(getPersonInfo, &serial, TextOrEmpty(userName));
  QX_SDKLOG("      %s clientNo:%u, userName:%s, ret:%d", "GetPersonInfo", serial, TextOrEmpty(userName),
            ret);
  return ret;
}

// One export serves both ways: isTop true sets the contact on top, false takes it off, and the log
// shows 1 or 0.
QXSDK_API int SetTopContact(int* out, const char* contact, bool isTop) {
  uint32_t serial = TakeSerial(out);
  int ret = CallInner(setTopContact, &serial, TextOrEmpty(contact), isTop);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,contact:%s, isTop:%d", "SetTopContact", ret,
            static_cast<int>(serial), TextOrEmpty(contact), isTop ? 1 : 0);
  return ret;
}

QXSDK_API int GetTopContact(int* out) {
  uint32_t serial = TakeSerial(out);
  int ret = CallInner(getTopContact, &serial);
  QX_SDKLOG("      %s clientNo:%u, ret:%d", "GetTopContact", serial, ret);
  return ret;
}

QXSDK_API int SendCmdToRest(int* out, int cmdid, const char* cmdData) {
  uint32_t serial = TakeSerial(out);
  int ret = CallInner(sendCmdToRest, &serial, cmdid, TextOrEmpty(cmdData), static_cast<const char*>(nullptr));
  QX_SDKLOG("      %s nRet:%d,clientno:%d,cmdid:%d,cmdData:%s", "SendCmdToRest", ret,
            static_cast<int>(serial), cmdid, TextOrEmpty(cmdData));
  return ret;
}

// Calls the core directly, not through CallInner, so it needs its own CoreRunning test. Serial and
// error share the return value: kNoCore comes back in place of a number. The request register
// draws its serials from the same core function.
QXSDK_API int GetSerialNunber(void) {
  if (!CoreRunning()) return qx::err::kNoCore;
  return static_cast<int>(getSerialNumber());
}

QXSDK_API int QueryErrorDescribe(const char** describe, int errCode) {
  // The core delivers its text through this pointer, so null is turned away first.
  if (describe == nullptr) return qx::err::kNullArgument;
  return CallInner(queryErrorDescribe, describe, errCode);
}

QXSDK_API int SetNetworkProxy(const char* proxyHost, int proxyPort, int authType,
                              const char* userName, const char* userPass) {
  // Host, user and password go to the core as given, null included; only the log replaces null
  // with an empty string. The password is not part of the log line.
  int ret = CallInner(setNetworkProxy, proxyHost, proxyPort, authType, userName, userPass);
  QX_SDKLOG("      %s, nRet:%d, host:%s, port:%d, authType:%d, user:%s", "SetNetworkProxy", ret,
            TextOrEmpty(proxyHost), proxyPort, authType, TextOrEmpty(userName));
  return ret;
}

QXSDK_API int SetHttpsPort(int fileServerPort, int lvsPort, int connectorPort) {
  int ret = CallInner(setHttpsPort, fileServerPort, lvsPort, connectorPort);
  QX_SDKLOG("      %s, nRet:%d, FilServerPort:%d, LvsPort:%d, ConnectorPort:%d", "SetHttpsPort",
            ret, fileServerPort, lvsPort, connectorPort);
  return ret;
}

QXSDK_API int EnableSecureTansport(bool fileServerHttps, bool lvsServerHttps,
                                   bool connectorServerTLS) {
  int ret = CallInner(enableSecureTansport, fileServerHttps, lvsServerHttps, connectorServerTLS);
  QX_SDKLOG("     %s, nRet:%d, bFileServerHttps:%d, bLvsServerHttps:%d, bConnectorServerTLS:%d",
            "EnableSecureTansport", ret, fileServerHttps, lvsServerHttps, connectorServerTLS);
  return ret;
}

// Sends the SDK version along with the two addresses, and null and -1 for the last two parameters,
// which the host cannot set here. No log line is written.
QXSDK_API int SetServerAddress(const char* protobufAddr, int protobufPort,
                               const char* fileHttpAddr, int fileHttpPort) {
  return CallInner(setServerAddress, qx::kSdkVersionNumber, protobufAddr, protobufPort, fileHttpAddr,
                   fileHttpPort, static_cast<const char*>(nullptr), -1);
}

// Refuses during a live session, then records the environment. Without a config file it loads the
// default one and leaves the database and application path alone. With one, it also moves the
// database and the application path to that file's folder before the core loads the servers.
QXSDK_API int SetServerEnvType(int envType, const char* configFile) {
  static const char kName[] = "SetServerEnvType";
  // The database and the servers of a live session stay as they are.
  if (CallInner(sessionIdle) == qx::err::kSessionLive) {
    QX_SDKLOG("      %s refused: a session is live", kName);
    return qx::err::kSessionLive;
  }
  CClientVOQ& client = CClientVOQ::GetInstance();
  client.SetServerEnv(envType);
  // Null and an empty string both mean the default file.
  if (configFile == nullptr || configFile[0] == '\0') {
    return CallInner(setServerArr, DefaultConfigPath().c_str(), qx::kSdkVersionNumber, envType);
  }
  // The path arrives as UTF-8 and is cut up as ANSI, matching GetModuleDir; the database path is
  // converted back to UTF-8 for Open.
  std::string path = UTF8ToANSI(configFile);
  // A forward slash is looked for only when there is no backslash. In C:\conf\sdk.xml the last
  // backslash is at index 7, so the folder is the first 8 characters, C:\conf\, with its separator
  // kept for appending the database name.
  size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos) cut = path.find_last_of('/');
  std::string folder = cut == std::string::npos ? path : path.substr(0, cut + 1);
  // Closing and reopening share the database lock with the handlers' table operations.
  SQLiteManager& db = SQLiteManager::GetInstance();
  db.Close();
  // Without a folder in the path the database stays beside the executable.
  db.Open(ANSIToUTF8((cut == std::string::npos ? GetModuleDir() : folder) + "qxsystem.db"));
  client.SetAppPath(folder);
  QX_SDKLOG("      %s m_AppPath:%s", kName, folder.c_str());
  // The core gets the host's original UTF-8 string, not the ANSI copy.
  return CallInner(setServerArr, configFile, qx::kSdkVersionNumber, envType);
}

// Answers the same error on each call, without reaching the core.
QXSDK_API int SetInternalDNS(void) { return qx::err::kNoInternalDns; }

QXSDK_API int SetConfirmMsgVersionFrequency(int frequency) {
  int ret = CallInner(setConfirmMsgVersionFrequency, frequency);
  QX_SDKLOG("      %s  nRet:%d, num:%d", "SetConfirmMsgVersionFrequency", ret, frequency);
  return ret;
}

// Stores the name in the client layer without asking the core, so it also works while the core is
// down. Null keeps the former name and still returns 0; an empty string is passed on and is not
// treated as null.
QXSDK_API int SetSelfName(const char* name) {
  if (name != nullptr) CClientVOQ::GetInstance().SetSelfName(name);
  return 0;
}

// Follows the same rule as SetSelfName: null changes nothing and the result is 0.
QXSDK_API int SetSelfPhoneNumber(const char* phone) {
  if (phone != nullptr) CClientVOQ::GetInstance().SetSelfPhone(phone);
  return 0;
}

}  // extern "C"
