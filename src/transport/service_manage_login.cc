// Login, relogin with the simple-login token, logout, and their replies.
#include <cjson/cJSON.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "login/Logout.pb.h"
#include "login/MsgLite.pb.h"
#include "login/UserAuth.pb.h"
#include "login/UserAuthResp.pb.h"
#include "schema/coder.h"
#include "transport/service_manage.h"
#include "transport/service_manage_envelope.h"
#include "transport/service_manage_login_sig.h"
#include "transport/service_manage_trace.h"

namespace {

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// Kept login texts are cut where their fixed buffers used to end, so a relogin sends what the
// first login kept.
std::string Cut(const char* s, size_t max) {
  std::string v(s ? s : "");
  if (v.size() > max) v.resize(max);
  return v;
}

int EncodeInner(const google::protobuf::MessageLite& msg, std::string* out) {
  TProtobufCoder coder;
  if (coder.EncodeMessage(&msg) != 0) return ERR_QX_SERVICE_MANAGE_ENCODE;
  out->assign(coder.Encoded());
  return 0;
}

void AddU64(cJSON* obj, const char* key, uint64_t v) {
  // Exact digits: a double would round versions above 2^53.
  cJSON_AddRawToObject(obj, key, std::to_string(v).c_str());
}

struct JsonText {
  char* text = nullptr;
  ~JsonText() { cJSON_free(text); }
};

// The credential fields by auth type; type 4 (host-signed) goes out as 1. keepEmptyTimestamp
// sends the kept time text even when empty (relogin).
int SetCredential(UserAuthInner* auth, int* authType, const char* userName, const char* token, const char* appId,
                  const char* timestamp, bool keepEmptyTimestamp) {
  switch (*authType) {
    case 1: {
      std::string stamp, sig;
      if (QXserviceManage::MakeLoginSig(userName, token, appId, &stamp, &sig) != 0) return -1;
      auth->set_timestamp(stamp);
      auth->set_sig(sig);
      break;
    }
    case 3:
    case 5:
      auth->set_token(token);
      break;
    case 4:
      if (keepEmptyTimestamp || !Empty(timestamp)) auth->set_timestamp(timestamp);
      auth->set_sig(token);
      *authType = 1;
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

int QXserviceManage::MakeLoginSig(const char* userName, const char* token, const char* appId, std::string* timestamp,
                                  std::string* sig) {
  if (Empty(userName) || Empty(token) || Empty(appId)) return ERR_QX_SERVICE_MANAGE_LOGIN_ARGS;
  *timestamp = LoginLocalTimeStamp();
  *sig = LoginSignature(appId, userName, *timestamp, token);
  return sig->empty() ? ERR_QX_SERVICE_MANAGE_LOGIN_SIG : 0;
}

int QXserviceManage::QueueFront(int type, uint32_t* clientNo, const std::string& inner, const std::string* simplyToken,
                                const char* logLine) {
  uint32_t serial = (clientNo && *clientNo != 0) ? *clientNo : GetNextClientNo();
  if (clientNo) *clientNo = serial;
  std::string frame;
  if (EncodeEnvelopeFrame(type, serial, reinterpret_cast<const uint8_t*>(inner.data()), static_cast<int>(inner.size()),
                          simplyToken, &frame) != 0)
    return ERR_QX_SERVICE_MANAGE_ENCODE;
  ProtoMessageItem item;
  item.setData(frame.data(), static_cast<int32_t>(frame.size()));
  item.clientNo = static_cast<int32_t>(serial);
  item.type = type;
  SM_LOG(SM_INFO, logLine, serial);
  return PutReqMessageFront(item);
}

int QXserviceManage::Asynlogin(uint32_t* clientNo, const char* userName, const char* token, const char* appId,
                               int authType, int device, bool save, const char* imei, int networkType, int mode,
                               const char* timestamp, const char* localApp, const char* localLang,
                               const char* subDevice, const char* atmId) {
  SM_LOG(SM_INFO,
         "tcpMsgIdOut=%d,userName=%s,appId=%s,authType=%d,device=%d,save=%d,imei=%s,networkType=%d,mode=%d,"
         "timestamp=%s,localApp=%s,atmId=%s",
         clientNo ? static_cast<int>(*clientNo) : -1, SmText(userName), SmText(appId), authType, device, save ? 1 : 0,
         SmText(imei), networkType, mode, SmText(timestamp), SmText(localApp), SmText(atmId));
  if (Empty(userName) || Empty(token) || Empty(appId) || Empty(imei)) return ERR_QX_SERVICE_MANAGE_LOGIN_ARGS;
  if (mode == 1) {
    int logins = 0;
    if (GetPendingCount(QX_MSG_TYPE_LOGIN, &logins) > 0 && logins > 0) return ERR_QX_SERVICE_MANAGE_LOGIN_PENDING;
  }
  std::string keptAtmId;
  std::string sdkVersion;
  {
    std::lock_guard<std::mutex> g(loginLock_);
    if (save) {
      m_userName = Cut(userName, 127);
      m_token = Cut(token, 127);
      m_timestamp = Cut(timestamp, 15);
      m_appId = Cut(appId, 32);
      m_localApp = Cut(localApp, 127);
      m_imei = imei;
      m_localLang = Cut(localLang, 9);
      m_subDevice = Cut(subDevice, 127);
      if (!Empty(atmId)) m_atmId = atmId;
      m_device = device;
      m_authType = authType;
      m_mode = mode;
    }
    keptAtmId = m_atmId;
    sdkVersion = m_sdkVersion;
  }
  if (save) owner_->callSetLocalUserId(userName);

  UserAuthInner auth;
  auth.set_authtype(static_cast<uint32_t>(authType));
  if (SetCredential(&auth, &authType, userName, token, appId, timestamp, false) != 0)
    return ERR_QX_SERVICE_MANAGE_LOGIN_SIG;
  auth.set_authtype(static_cast<uint32_t>(authType));
  auth.set_imei(imei);
  auth.set_sdkversion(sdkVersion);
  auth.set_appid(appId);
  auth.set_device(static_cast<uint32_t>(device));
  auth.set_username(userName);
  auth.set_mode(static_cast<uint32_t>(mode));
  if (!Empty(localLang)) auth.set_locallang(localLang);
  if (!Empty(localApp)) auth.set_localapp(localApp);
  if (!Empty(subDevice)) auth.set_subdevice(subDevice);
  auth.set_networktype(static_cast<uint32_t>(networkType == 0 ? 6 : networkType));
  if (!keptAtmId.empty()) auth.set_atmid(keptAtmId);

  std::string inner;
  if (EncodeInner(auth, &inner) != 0) return ERR_QX_SERVICE_MANAGE_ENCODE;
  return QueueFront(QX_MSG_TYPE_LOGIN, clientNo, inner, nullptr, "Asynlogin,protoclientno=%u \n");
}

int QXserviceManage::AsynRelogin(uint32_t* clientNo, int networkType) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,networkType=%d", clientNo ? static_cast<int>(*clientNo) : -1, networkType);
  std::lock_guard<std::mutex> g(loginLock_);
  int authType = m_simplyLoginToken.empty() ? m_authType : 2;
  UserAuthInner auth;
  const bool common = authType == 1 || authType == 3 || authType == 4 || authType == 5;
  if (SetCredential(&auth, &authType, m_userName.c_str(), m_token.c_str(), m_appId.c_str(), m_timestamp.c_str(),
                    true) != 0)
    return ERR_QX_SERVICE_MANAGE_LOGIN_SIG;
  if (common) {
    auth.set_imei(m_imei);
    auth.set_sdkversion(m_sdkVersion);
    auth.set_appid(m_appId);
    auth.set_device(static_cast<uint32_t>(m_device));
    auth.set_username(m_userName);
    auth.set_mode(static_cast<uint32_t>(m_mode));
    auth.set_localapp(m_localApp);
  }
  auth.set_authtype(static_cast<uint32_t>(authType));
  if (!m_localLang.empty()) auth.set_locallang(m_localLang);
  if (!m_subDevice.empty()) auth.set_subdevice(m_subDevice);
  auth.set_networktype(static_cast<uint32_t>(networkType == 0 ? 6 : networkType));
  if (!m_atmId.empty()) auth.set_atmid(m_atmId);

  std::string inner;
  if (EncodeInner(auth, &inner) != 0) return ERR_QX_SERVICE_MANAGE_ENCODE;
  const std::string token = m_simplyLoginToken;
  uint32_t serial = (clientNo && *clientNo != 0) ? *clientNo : GetNextClientNo();
  if (clientNo) *clientNo = serial;
  SM_LOG(SM_INFO, "AsynRelogin,protoclientno=%u,authtype=%d,prototype=%d \n", serial, authType, QX_MSG_TYPE_LOGIN);
  return QueueFront(QX_MSG_TYPE_LOGIN, &serial, inner, authType == 2 ? &token : nullptr,
                    "AsynRelogin queued,protoclientno=%u \n");
}

int QXserviceManage::Asynlogout(uint32_t* clientNo) {
  LogoutInner logout;
  {
    std::lock_guard<std::mutex> g(loginLock_);
    logout.set_imei(m_imei);
  }
  std::string inner;
  if (EncodeInner(logout, &inner) != 0) return ERR_QX_SERVICE_MANAGE_ENCODE;
  return QueueFront(QX_MSG_TYPE_LOGOUT, clientNo, inner, nullptr, "Asynlogout,protoclientno=%u \n");
}

int QXserviceManage::onAsynlogin(const MsgLiteInner& env) {
  const uint32_t serial = EnvelopeClientNo(env);
  int reason = static_cast<int>(EnvelopeErrorCode(env));
  int authState = 0;
  SM_LOG(SM_INFO, "errcode=%d,protoclientno=%u \n", reason, serial);
  JsonText json;
  JsonText logJson;
  if (reason == QX_SERVICE_MANAGE_OK && !EnvelopeData(env).empty()) {
    {
      std::lock_guard<std::mutex> g(loginLock_);
      if (m_mode == 1) m_mode = 2;
    }
    UserAuthRespInner resp;
    if (TProtobufCoder::DecodeMessage(&resp, EnvelopeData(env)) != 0) {
      reason = ERR_QX_SERVICE_MANAGE_ENCODE;
    } else {
      std::unique_ptr<cJSON, decltype(&cJSON_Delete)> obj(cJSON_CreateObject(), cJSON_Delete);
      cJSON* o = obj.get();
      if (resp.has_authstate()) {
        cJSON_AddNumberToObject(o, "authState", resp.authstate());
        authState = static_cast<int>(resp.authstate());
      }
      if (resp.has_kickofftext()) cJSON_AddStringToObject(o, "kickoffText", resp.kickofftext().c_str());
      if (resp.has_connectorid()) {
        cJSON_AddStringToObject(o, "connectorId", resp.connectorid().c_str());
        std::lock_guard<std::mutex> g(loginLock_);
        m_connectorId = resp.connectorid();
      }
      if (resp.has_version()) AddU64(o, "version", resp.version());
      if (resp.has_collect()) cJSON_AddNumberToObject(o, "collect", resp.collect());
      if (resp.has_apple()) cJSON_AddNumberToObject(o, "apple", resp.apple());
      if (resp.has_pversion()) AddU64(o, "pversion", resp.pversion());
      if (resp.has_softversion()) cJSON_AddStringToObject(o, "softVersion", resp.softversion().c_str());
      if (resp.has_updatemode()) cJSON_AddNumberToObject(o, "updateMode", resp.updatemode());
      if (resp.has_updatedesc()) cJSON_AddStringToObject(o, "updatedesc", resp.updatedesc().c_str());
      if (resp.has_historyver()) AddU64(o, "historyver", resp.historyver());
      if (resp.has_offlinecall()) cJSON_AddNumberToObject(o, "offlinecall", resp.offlinecall());
      if (resp.has_redpackettoken()) cJSON_AddStringToObject(o, "redPacketToken", resp.redpackettoken().c_str());
      if (resp.has_timestamp()) AddU64(o, "timestamp", resp.timestamp());
      if (resp.has_linkid()) {
        cJSON_AddStringToObject(o, "linkid", resp.linkid().c_str());
        std::lock_guard<std::mutex> g(loginLock_);
        m_simplyLoginToken = resp.linkid();
      }
      if (resp.has_transferpolicy()) {
        const auto& tp = resp.transferpolicy();
        authState = (tp.has_policy() && tp.policy() == 1) ? 3 : 2;
        if (tp.servers_size() > 0) {
          for (const auto& server : tp.servers()) {
            if (!server.has_ip()) continue;
            owner_->changeAuthIp(server.ip().c_str(), static_cast<int>(server.port()),
                                 server.has_type() ? static_cast<int>(server.type()) : 1);
          }
          owner_->saveServerXml();
        }
      }
      if (resp.has_ipspeedtestpolicy()) {
        const auto& p = resp.ipspeedtestpolicy();
        int uploadPolicy = p.has_uploadpolicy() ? static_cast<int>(p.uploadpolicy()) : 2;
        std::string clientIp = p.has_clientip() ? p.clientip() : "";
        int count = p.has_count() ? static_cast<int>(p.count()) : 10;
        int timeOut = p.has_timeout() ? static_cast<int>(p.timeout()) : -1;
        int interval = p.has_sendintervals() ? static_cast<int>(p.sendintervals()) : 1000;
        if (p.servers_size() > 0) {
          for (const auto& server : p.servers()) {
            if (!server.has_ip()) continue;
            owner_->pingServer(2, uploadPolicy, clientIp.c_str(), server.ip().c_str(), static_cast<int>(server.port()),
                               1, count, timeOut, interval);
          }
        } else {
          owner_->pingServer(1, uploadPolicy, clientIp.c_str(), "", 0, 1, count, timeOut, interval);
        }
      }
      if (resp.has_loguploadpolicy()) {
        const auto& p = resp.loguploadpolicy();
        int enable = p.has_enablelog() ? static_cast<int>(p.enablelog()) : -1;
        int level = (p.has_level() && p.level() != 0) ? static_cast<int>(p.level()) : -1;
        int uploadPolicy = (p.has_uploadpolicy() && p.uploadpolicy() != 0) ? static_cast<int>(p.uploadpolicy()) : -1;
        int timeout = p.has_timeout() ? static_cast<int>(p.timeout()) : -1;
        int64_t deadline = timeout > 0 ? static_cast<int64_t>(std::time(nullptr)) + int64_t{timeout} * 60 : -1;
        SM_LOG(SM_INFO, "onAsynlogin,nEnablelog=%d,logUploadPolicy=%d,level=%d,timeout=%d", enable, uploadPolicy,
               level, timeout);
        const auto& cb = owner_->callbacks();
        if (enable > 0 && owner_->serverManageTrace() && cb.receive_server_enable_trace)
          cb.receive_server_enable_trace(owner_->callbackCore(), enable == 1, level, uploadPolicy, deadline);
      }
      if (resp.has_configparams() && resp.configparams().has_confirmpushmsgverfrequency()) {
        int f = static_cast<int>(resp.configparams().confirmpushmsgverfrequency());
        owner_->setConfirmPushFrequency(f);
        SM_LOG(SM_INFO, "m_ConfirmPushMegVerFrequency=%d", f);
      }
      if (resp.has_mediadatauploadpolicy()) {
        const auto& p = resp.mediadatauploadpolicy();
        int a = p.has_summaryrule() ? static_cast<int>(p.summaryrule()) : -1;
        int b = p.has_summarytime() ? static_cast<int>(p.summarytime()) : -1;
        int c = p.has_detailrule() ? static_cast<int>(p.detailrule()) : -1;
        int d = p.has_detailtime() ? static_cast<int>(p.detailtime()) : -1;
        SM_LOG(SM_INFO, "summaryRule=%d,summaryTime=%d,detailRule=%d,detailTime=%d", a, b, c, d);
        owner_->setReportMediaStatisticsPolicy(a, b, c, d);
      }
      json.text = cJSON_Print(o);
      // The logged copy leaves out the members that carry tokens.
      cJSON_DeleteItemFromObject(o, "linkid");
      cJSON_DeleteItemFromObject(o, "redPacketToken");
      logJson.text = cJSON_PrintUnformatted(o);
    }
  }
  SM_LOG(SM_INFO, "jsonString=%s", logJson.text ? logJson.text : "");
  const auto& cb = owner_->callbacks();
  if (cb.registrationStateChanged) {
    if (authState == 1) reason = ERR_QX_SERVICE_MANAGE_AUTH_STATE_1;
    cb.registrationStateChanged(owner_->callbackCore(), serial, reason, authState, json.text);
  }
  return reason;
}

int QXserviceManage::onAsynlogout(const MsgLiteInner& env) {
  const uint32_t serial = EnvelopeClientNo(env);
  const int code = static_cast<int>(EnvelopeErrorCode(env));
  SM_LOG(SM_INFO, "onAsynloginout,errcode=%d,protoclientno=%u \n", code, serial);
  const auto& cb = owner_->callbacks();
  if (cb.logout_StateCb) cb.logout_StateCb(owner_->callbackCore(), serial, code);
  return code;
}

int QXserviceManage::onPushKickedOff(const MsgLiteInner& env) {
  if (EnvelopeErrorCode(env) != QX_SERVICE_MANAGE_OK || EnvelopeData(env).empty()) return 0;
  int authState = 0;
  JsonText json;
  UserAuthRespInner resp;
  if (TProtobufCoder::DecodeMessage(&resp, EnvelopeData(env)) == 0 && resp.has_authstate()) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> obj(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddNumberToObject(obj.get(), "authState", resp.authstate());
    if (resp.has_kickofftext()) cJSON_AddStringToObject(obj.get(), "kickoffText", resp.kickofftext().c_str());
    authState = static_cast<int>(resp.authstate());
    json.text = cJSON_Print(obj.get());
  }
  SM_LOG(SM_INFO, "onPushKickedOff,authState=%d,jsonString=%s", authState, json.text ? json.text : "");
  const auto& cb = owner_->callbacks();
  if (cb.registrationStateChanged)
    cb.registrationStateChanged(owner_->callbackCore(), 0, ERR_QX_SERVICE_MANAGE_KICKED_OFF, authState, json.text);
  return ERR_QX_SERVICE_MANAGE_KICKED_OFF;
}
