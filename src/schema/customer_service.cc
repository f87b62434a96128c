/*
 * Builds customer-service requests (envelope type 126) from an event number, direct arguments and
 * a parameter JSON, and reads replies and pushes carrying the same inner message back into JSON.
 * The event number decides which arguments are required, which account field is filled and which
 * layout a push is printed in. The agent id is the one piece of lasting state, held in the
 * caller's SessionKeep: some events store it when the host gives one, and later requests can take
 * it from there. The readers do not touch it.
 */
#include "schema/customer_service.h"

#include <cjson/cJSON.h>

#include <memory>

#include "login/DZREventData.pb.h"
#include "schema/json_out.h"

namespace qx {

namespace {

// The parameter JSON: keys matched without regard to case.
class Parameters {
 public:
  // Text that is empty or fails to parse leaves root_ null, and every lookup then reports its key
  // as absent. The deleter frees the whole tree with this object.
  explicit Parameters(const std::string& text)
      : root_(text.empty() ? nullptr : cJSON_Parse(text.c_str()), cJSON_Delete) {
    // An array or bare value at the top is dropped as well, so parsed() is true only for a JSON
    // object.
    if (root_ && !cJSON_IsObject(root_.get())) root_.reset();
  }
  bool parsed() const { return root_ != nullptr; }
  bool Has(const char* key) const { return Item(key) != nullptr; }
  // A text value; a value of another JSON type counts as absent.
  bool Text(const char* key, std::string* out) const {
    const cJSON* item = Item(key);
    if (item == nullptr || !cJSON_IsString(item) || item->valuestring == nullptr) return false;
    *out = item->valuestring;
    return true;
  }
  // A number value: numbers truncated toward zero, true as 1, anything else 0.
  bool Number(const char* key, uint32_t* out) const {
    const cJSON* item = Item(key);
    if (item == nullptr) return false;
    // A present key returns true whatever its type, so only a missing key keeps the caller's
    // default. 2.9 gives 2, -1 gives 4294967295 after the cast, and the string "5" gives 0.
    int32_t value = 0;
    if (cJSON_IsNumber(item)) {
      value = item->valueint;  // cJSON truncates and saturates to the int range
    } else if (cJSON_IsTrue(item)) {
      value = 1;
    }
    *out = static_cast<uint32_t>(value);
    return true;
  }

 private:
  const cJSON* Item(const char* key) const {
    return root_ ? cJSON_GetObjectItem(root_.get(), key) : nullptr;
  }
  std::unique_ptr<cJSON, void (*)(cJSON*)> root_;
};

bool OneOf(int32_t event, std::initializer_list<int32_t> events) {
  for (int32_t e : events) {
    if (e == event) return true;
  }
  return false;
}

// Calls set only when the key holds a text, so a missing parameter leaves the protobuf field
// absent rather than empty.
template <typename Setter>
void TextInto(const Parameters& p, const char* key, Setter set) {
  std::string value;
  if (p.Text(key, &value)) set(value);
}

template <typename Setter>
void NumberInto(const Parameters& p, const char* key, Setter set) {
  uint32_t value = 0;
  if (p.Number(key, &value)) set(value);
}

// Serves event 47 alone. queueType is read as text here, while the other events read the same key
// as a number into the outer message.
void FillAgentInfo(const Parameters& p, AgentInfoInner* info) {
  TextInto(p, "agentId", [&](const std::string& v) { info->set_agentid(v); });
  NumberInto(p, "imState", [&](uint32_t v) { info->set_imstate(v); });
  NumberInto(p, "telState", [&](uint32_t v) { info->set_telstate(v); });
  TextInto(p, "number", [&](const std::string& v) { info->set_number(v); });
  TextInto(p, "pushVoipacc", [&](const std::string& v) { info->set_pushvoipacc(v); });
  TextInto(p, "queueType", [&](const std::string& v) { info->set_queuetype(v); });
  TextInto(p, "userInfoCallbackurl", [&](const std::string& v) { info->set_userinfocallbackurl(v); });
  NumberInto(p, "delayCall", [&](uint32_t v) { info->set_delaycall(v); });
  NumberInto(p, "answerTimeout", [&](uint32_t v) { info->set_answertimeout(v); });
  TextInto(p, "queuePriority", [&](const std::string& v) { info->set_queuepriority(v); });
  NumberInto(p, "maxImUser", [&](uint32_t v) { info->set_maximuser(v); });
  NumberInto(p, "agentServerMode", [&](uint32_t v) { info->set_agentservermode(v); });
}

}  // namespace

// Works in stages: the event's own demands, the event check, the remembered agent id, then the
// parameters. *out is written only by MakeBody at the end, so a refusal before that leaves it as
// it was. An agent id stored in keep on the way stays there even when a later check refuses the
// request.
int BuildCustomerServiceRequest(SessionKeep& keep, const CustomerServiceArgs& args, bool scramble,
                                OutgoingBody* out) {
  const Parameters params(args.parameter_json);
  const int32_t event = args.event;
  DZRDataInner m;

  // Event-dependent start.
  if (event == 3 || event == 53) {
    if (args.msg_content.empty() || args.account.empty()) return err::kMissingArgument;
    MSGDataInner* item = m.add_messages();
    // 1 is sent unless the parameters hold msgType, since Number does not write to it when the key
    // is missing.
    uint32_t msg_type = 1;
    params.Number("msgType", &msg_type);
    item->set_msgtype(msg_type);
    item->set_msgcontent(args.msg_content);
    if (event == 3) {
      m.set_osunityaccount(args.account);
    } else {
      m.set_useraccount(args.account);
    }
  } else if (event == 1) {
    if (args.account.empty()) return err::kMissingArgument;
    m.set_osunityaccount(args.account);
  } else if (OneOf(event, {55, 57, 67, 68, 69, 70, 71, 72, 73, 75, 87, 92, 105, 114, 118, 123})) {
    if (args.account.empty()) return err::kMissingArgument;
    m.set_useraccount(args.account);
  } else if (event == 133) {
    uint32_t reply_type = 0;
    std::string reply_language;
    if (!params.Number("replyType", &reply_type) ||
        !params.Text("replyLanguage", &reply_language)) {
      return err::kMissingArgument;
    }
    m.mutable_replylanguage()->set_replytype(reply_type);
    m.mutable_replylanguage()->set_replylanguage(reply_language);
  }

  // Comes before the first write to keep, so an unknown event cannot change the remembered agent
  // id.
  if (!DZREventType_IsValid(event)) return err::kUnknownCustomerServiceEvent;
  m.set_dzrevent(static_cast<uint32_t>(event));
  if (!args.msg_userdata.empty()) m.set_userdata(args.msg_userdata);
  if (!args.msg_json_data.empty()) {
    m.set_msgjsondata(args.msg_json_data);
  } else if (event == 21) {
    return err::kMissingArgument;
  }
  if (!args.voq_custom_data.empty()) m.set_voqcustomdata(args.voq_custom_data);

  // The remembered agent id.
  if (OneOf(event, {49, 65, 66, 67, 75, 87, 92, 100, 102, 114, 123})) {
    std::string agent;
    // An agentId in the parameters is stored first and then read back, so a request that gives
    // none reuses the one already kept, and is refused when there is none.
    if (params.Text("agentId", &agent)) keep.SetAgentId(agent);
    const std::string remembered = keep.AgentId();
    if (remembered.empty()) return err::kMissingArgument;
    // For event 92 the agentid field is filled from the agentId parameter further down, so the
    // remembered id goes to ownagentid.
    if (event == 92) {
      m.set_ownagentid(remembered);
    } else {
      m.set_agentid(remembered);
    }
  }

  bool host_ccs_type = false;
  uint32_t ccs_type = 0;
  // Without this check the required keys inside would refuse a request that has no parameters;
  // with it, event 55 can go out when parameter_json is empty.
  if (params.parsed()) {
    TextInto(params, "userPhone", [&](const std::string& v) { m.set_userphone(v); });
    TextInto(params, "nickName", [&](const std::string& v) { m.set_nickname(v); });
    host_ccs_type = params.Number("CCSType", &ccs_type);
    NumberInto(params, "serviceCap", [&](uint32_t v) { m.set_servicecap(v); });
    TextInto(params, "chanType", [&](const std::string& v) { m.set_chantype(v); });
    if (event == 47) {
      FillAgentInfo(params, m.mutable_agentinfo());
      // Kept for later events such as 49 or 65, which fall back on it when they bring no agentId.
      TextInto(params, "agentId", [&](const std::string& v) { keep.SetAgentId(v); });
    } else {
      NumberInto(params, "queueType", [&](uint32_t v) { m.set_queuetype(v); });
      // Once parameters were parsed, a remembered id is not enough for 92 and 114. For 70 and 118
      // this is the only source of agentid, and keep is neither read nor changed.
      if (OneOf(event, {70, 92, 114, 118})) {
        std::string agent;
        if (!params.Text("agentId", &agent)) return err::kMissingArgument;
        m.set_agentid(agent);
      }
      if (event == 55 || event == 92) {
        std::string agent;
        if (!params.Text("transAgentId", &agent)) return err::kMissingArgument;
        m.set_transagentid(agent);
      }
      if (event == 1) {
        uint32_t queue = 0;
        if (!params.Number("serviceUpgradeQueueType", &queue)) return err::kMissingArgument;
        m.set_serviceupgradequeuetype(queue);
      }
    }
  }
  // Always present: the host's value when it gave one, else 0.
  m.set_ccstype(host_ccs_type ? ccs_type : 0);
  return MakeBody(126, m, scramble, out);
}

// result is the envelope's code, so a good reply carries 200 rather than 0; it becomes the coding
// error only when a body is present but does not decode.
CustomerServiceReply ReadCustomerServiceReply(const MsgLiteInner& envelope) {
  CustomerServiceReply reply;
  reply.client_no = envelope.clientno();
  reply.result = static_cast<int>(envelope.errorcode());
  if (!HasReadableBody(envelope)) return reply;
  DZRDataInner m;
  if (DecodeBody(envelope, true, &m) != kOk) {
    reply.result = err::kCodingFailed;
    return reply;
  }
  // Only event 98 yields JSON. has_json is set even when both counts are absent, and the text is
  // then an empty object.
  if (m.dzrevent() == 98) {
    JsonObject json;
    if (m.has_queuecount()) json.AddUnsigned("queuecount", m.queuecount());
    if (m.has_idlecount()) json.AddUnsigned("idlecount", m.idlecount());
    reply.has_json = true;
    reply.json = json.Print();
  }
  return reply;
}

namespace {

// msgSender repeats one of the two accounts, picked by sender_is_service, and is left out when
// that account is absent even if the other is there.
void AddSenderKeys(const DZRDataInner& m, bool sender_is_service, JsonObject* json) {
  if (m.has_msgdatecreated()) json->AddString("msgDateCreated", m.msgdatecreated());
  if (m.has_osunityaccount()) json->AddString("osUnityAccount", m.osunityaccount());
  if (m.has_useraccount()) json->AddString("userAccount", m.useraccount());
  if (sender_is_service ? m.has_osunityaccount() : m.has_useraccount()) {
    json->AddString("msgSender", sender_is_service ? m.osunityaccount() : m.useraccount());
  }
  if (m.has_chantype()) json->AddString("chanType", m.chantype());
  if (m.has_agentaccount()) json->AddString("agentAccount", m.agentaccount());
  if (m.has_agentid()) json->AddString("agentId", m.agentid());
  if (m.has_transagentid()) json->AddString("transAgentId", m.transagentid());
  if (m.has_userphone()) json->AddString("userPhone", m.userphone());
}

}  // namespace

// An unreadable body, a failed decode or a message event without messages gives back push as
// constructed. Otherwise message events set version and the rest set event, so kind tells which of
// the two to read.
CustomerServicePush ReadCustomerServicePush(const MsgLiteInner& envelope) {
  CustomerServicePush push;
  if (!HasReadableBody(envelope)) return push;
  DZRDataInner m;
  if (DecodeBody(envelope, true, &m) != kOk) return push;

  const uint32_t event = m.dzrevent();
  JsonObject json;
  if (event == 3 || event == 4 || event == 5 || event == 53 || event == 124) {
    if (m.messages().empty()) return push;
    const MSGDataInner& item = m.messages(0);
    json.AddUnsigned("version", m.version());
    // Written as base64, like optUserData and msgjsondata below, so the host must decode these
    // three.
    if (item.has_msgcontent()) json.AddBase64("msgContent", item.msgcontent());
    json.AddUnsigned("msgType", item.msgtype());
    if (item.has_msgfilename()) json.AddString("msgFileName", item.msgfilename());
    if (item.has_msgfileurl()) json.AddString("msgFileUrl", item.msgfileurl());
    if (item.has_mailtitle()) json.AddString("mailTitle", item.mailtitle());
    // Event 53 names osunityaccount as the sender; 3, 4, 5 and 124 name useraccount.
    AddSenderKeys(m, event == 53, &json);
    json.AddUnsigned("dzrEvent", event);
    push.kind = CustomerServicePush::kMessage;
    push.version = m.version();
  } else {
    json.AddUnsigned("event", event);
    if (m.has_agentstateopt()) {
      const AgentStateOptInner& opt = m.agentstateopt();
      JsonObject state;
      if (opt.has_optresult()) state.AddUnsigned("optResult", opt.optresult());
      if (opt.has_optretdes()) state.AddString("optRetDes", opt.optretdes());
      if (opt.has_optuserdata()) state.AddBase64("optUserData", opt.optuserdata());
      json.AddObject("agentStateOpt", std::move(state));
    }
    // Here the split is by number: events up to 46 name osunityaccount as msgSender, 47 and above
    // useraccount.
    AddSenderKeys(m, event < 47, &json);
    if (m.has_ccstype()) json.AddUnsigned("CCSType", m.ccstype());
    if (m.has_nickname()) json.AddString("nickName", m.nickname());
    if (m.has_voqcustomdata()) json.AddString("voqCustomData", m.voqcustomdata());
    if (m.has_userdata()) json.AddString("userdata", m.userdata());
    if (m.has_queuetype()) json.AddUnsigned("queueType", m.queuetype());
    if (m.has_serviceupgradequeuetype()) {
      json.AddUnsigned("serviceUpgradeQueueType", m.serviceupgradequeuetype());
    }
    if (m.has_servicecap()) json.AddUnsigned("serviceCap", m.servicecap());
    if (m.has_msgjsondata()) json.AddBase64("msgjsondata", m.msgjsondata());
    if (m.has_queuecount()) json.AddUnsigned("queuecount", m.queuecount());
    if (m.has_idlecount()) json.AddUnsigned("idlecount", m.idlecount());
    push.kind = CustomerServicePush::kCommand;
    push.event = event;
  }
  push.json = json.Print();
  return push;
}

}  // namespace qx
