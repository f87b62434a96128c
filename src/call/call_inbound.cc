// What reaches call control from the network: received call signals (on the transport thread)
// and the server's media commands for a conference call's shared screen.
#include <cJSON.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "call/call_codes.h"
#include "call/call_inbound.h"
#include "call/call_layer.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"
#include "foundation/user_data.h"
#include "platform/socket_resolve.h"

namespace qx::call {

namespace {

// Names match without regard to case, and the last string member of that name wins. A member that
// is a number or an object counts as absent, so the result is then empty.
std::string Member(const cJSON* root, const char* name) {
  std::string out;
  for (const cJSON* c = root ? root->child : nullptr; c; c = c->next)
    if (c->string && strcasecmp(c->string, name) == 0 && cJSON_IsString(c) && c->valuestring) out = c->valuestring;
  return out;
}

}  // namespace

// Works on a parsed copy, so the command itself stays as it is. Text that can't be parsed is
// replaced by a fixed phrase, since a key inside it could not be located and masked.
std::string RedactCommandForLog(const char* json) {
  if (!json) return std::string();
  cJSON* root = cJSON_Parse(json);
  if (!root) return "<unparsable command>";
  for (cJSON* c = root->child; c; c = c->next)
    if (c->string && strcasecmp(c->string, "cryptokey") == 0) cJSON_SetValuestring(c, "***");
  char* printed = cJSON_PrintUnformatted(root);
  std::string out = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(root);
  return out;
}

// The output is filled step by step, so after a false result it may hold some of the fields and
// must not be used.
bool ParseMediaCommand(const char* json, MediaCommand* out) {
  cJSON* root = json ? cJSON_Parse(json) : nullptr;
  if (!root) return false;
  out->roomId = Member(root, "roomid");
  out->dataSource = Member(root, "datasource");
  out->who = Member(root, "who");
  const std::string ssrc = Member(root, "shareSSRC");
  cJSON_Delete(root);
  // Base 0 lets the text choose its radix: "0x10" and "16" both give 16. A missing member gives 0.
  out->shareSsrc = ssrc.empty() ? 0 : static_cast<uint32_t>(std::strtoul(ssrc.c_str(), nullptr, 0));
  if (out->roomId.empty() || out->dataSource.empty()) return false;
  // The destination must be an IP literal and a port of 1 to 65534 (RTCP goes to port + 1).
  const size_t colon = out->dataSource.rfind(':');
  // The last colon separates the port, because an IPv6 literal has colons of its own; the brackets
  // around such a literal are stripped before the check below.
  if (colon == std::string::npos) return false;
  std::string host = out->dataSource.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = out->dataSource.substr(colon + 1);
  // Digits only and at most five of them: signs and spaces are refused, and strtol can't overflow.
  // 99999 passes here and fails the range check.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long p = std::strtol(port.c_str(), nullptr, 10);
  if (p < 1 || p > 65534) return false;
  if (!platform::IsIpLiteral(host)) return false;
  out->address = host;
  out->port = static_cast<int>(p);
  return true;
}

// Three forms are told apart: "nconf123" gives "123"; 30 or more characters give the 16 from
// offset 14; 22 to 29 give the 8 from offset 14. The length limits are 14 + 16 and 14 + 8, so the
// cut is full length. Other numbers give an empty id.
std::string ShareConferenceId(const std::string& confNumber) {
  if (confNumber.size() >= 5 && strncasecmp(confNumber.c_str(), "nconf", 5) == 0) return confNumber.substr(5);
  if (confNumber.size() >= 30) return confNumber.substr(14, 16);
  if (confNumber.size() >= 22) return confNumber.substr(14, 8);
  return std::string();
}

std::string ConferencePassword(const std::string& userData) {
  std::string password;
  UserDataValue(userData, "confpwd", &password);
  return password;
}

bool BuildShareRegistration(const std::string& who, const std::string& confNumber, const std::string& userData,
                            std::string* out) {
  std::string text = "quorvellanzq[client_id:" + who + ",conf_id:" + ShareConferenceId(confNumber) +
                     ",member_id:" + who + ",conf_pass:" + ConferencePassword(userData) + ",req_type:3]";
  // A text that is too long is refused whole rather than cut, and the output is left untouched.
  if (text.size() > kMaxShareRegistration) return false;
  *out = std::move(text);
  return true;
}

// Decodes a frame, queues its message for the call-event thread, and starts that thread if it is
// over and the host still wants to be connected. No call state is changed by the signal here; that
// is left to the queue's consumer.
void QXCallStateMachine::TcpProtolBufEventReport(const uint8_t* bytes, int length) {
  if (destroying_) return;
  WakeToWatch();
  QXProtolBufCallLayer layer;
  bool mapped = false;
  const int rc = layer.ReceiveDataProcess(bytes, length, &mapped);
  // A signal whose session description failed to convert is still queued: its event, call id and
  // parties were read before the description.
  if (rc != 0 && rc != ERR_CALL_SIGNAL_SDP) return;
  // A frame that carried no signal of ours, or a signal without call id, starts nothing.
  if (!mapped || layer.m_CallMsg.m_callId.empty()) {
    QX_TRACE_ERR("TcpProtolBufEventReport,ret=%d,unmapped or without call id", ERR_CALL_SIGNAL_CODING);
    return;
  }
  {
    std::lock_guard<std::mutex> g(queueLock_);
    QX_TRACE_INFO("TcpProtolBufEventReport,msgid=%d,[%s]\r\n", static_cast<int>(layer.m_CallMsg.id),
                  GetMsgName(layer.m_CallMsg.id).c_str());
    PushLocked(QueuedWork{std::move(layer.m_CallMsg), nullptr}, false);
  }
  WakeForQueued();
  // Most signals end in a host event within microseconds: the notifier starts watching now.
  notifier_.Expect();
  if (m_IsProcessing == kProcessOver && host_ && host_->WantConnected()) {
    std::lock_guard<std::mutex> g(startLock_);
    // The state is read again under the start lock, because another caller may have started the
    // thread since the unlocked test. Setting it to running before the start keeps a second caller
    // from starting another.
    if (!destroying_ && m_IsProcessing == kProcessOver) {
      QX_TRACE_INFO("TcpProtolBufEventReport, CreateWQThread\n");
      m_IsProcessing = kProcessRun;
      StartEventThreadLocked();
    }
  }
}

// Queues the command as a message instead of running it. The text goes into the message, and the
// log gets the redacted form.
void QXCallStateMachine::SipMessageCmdData(int, const char* data) {
  if (!data) {
    QX_TRACE_ERR("SipMessageCmdData,NULL==data");
    return;
  }
  QX_TRACE_INFO("SipMessageCmdData,data=%s", RedactCommandForLog(data).c_str());
  CallMsg m(CallMsg_User_SipMessageCmdData);
  m.m_VoqCustomData = data;
  PostCallMsg(m);
}

void QXCallStateMachine::SipMessageCmdDataProcess(int, const char* data) {
  if (!data) {
    QX_TRACE_ERR("SipMessageCmdDataProcess,NULL==data");
    return;
  }
  QX_TRACE_INFO("SipMessageCmdDataProcess,data=%s", RedactCommandForLog(data).c_str());
  // The session it changes belongs to the call-event thread: the command runs there.
  if (m_IsProcessing == kProcessRun && eventThread_.joinable() && !OnEventThread()) {
    // The task owns a copy of the text, because the caller's pointer need not be valid by the time
    // the task runs. On the event thread itself, or when that thread isn't running, the command
    // runs directly below.
    PostEventTask([this, command = std::string(data)] {
      RunMediaCommand(command);
      return 0;
    });
    return;
  }
  RunMediaCommand(data);
}

// Finds the session by room, points its share at the commanded address, then registers there. Each
// refusal ends the command; only a share that started and has no SSRC in the session goes on to
// registration.
void QXCallStateMachine::RunMediaCommand(const std::string& data) {
  MediaCommand cmd;
  if (!ParseMediaCommand(data.c_str(), &cmd)) {
    QX_TRACE_ERR("SipMessageCmdDataProcess,refused: no room, or a data source that is not an address and port");
    return;
  }
  QXcallsession* s = nullptr;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    for (auto& [id, x] : m_sessionMap) {
      // The room id need only occur somewhere in the conference number, and the first match in map
      // order is taken. Sessions without a conference number are passed over.
      if (!x->m_ConfNumber.empty() && x->m_ConfNumber.find(cmd.roomId) != std::string::npos) {
        s = x.get();
        break;
      }
    }
  }
  if (!s) {
    QX_TRACE_ERR("tmpcall id NULL,datasoure=%s,roomid=%s\n", cmd.dataSource.c_str(), cmd.roomId.c_str());
    return;
  }
  if (s->m_CallType != 5) return;
  const int channel = s->m_share.channel;
  if (!s->StartConferenceShare(cmd.address, cmd.port, cmd.shareSsrc)) return;
  if (s->m_ShareSsrc != 0) return;
  std::string text;
  if (!BuildShareRegistration(cmd.who, s->m_ConfNumber, m_settings.userDataForInvite(), &text)) {
    QX_TRACE_ERR("SipMessageCmdDataProcess,registration text too long, not sent");
    return;
  }
  QX_TRACE_INFO("data=%s,ip=%s,port=%d\n", BuildShareRegistrationForLog(cmd.who, s->m_ConfNumber).c_str(),
                cmd.address.c_str(), cmd.port + 1);
  // Ten registrations 100 ms apart, on a thread of their own so that no call waits for them.
  CallMedia* media = media_.get();
  // The thread holds copies of the channel, text and command and no pointer to the session, which
  // may end meanwhile. The media pointer is raw, so the media object has to outlive this tracked
  // thread.
  RunTracked("qx-call-register", [media, channel, text, cmd] {
    for (int i = 0; i < 10; ++i) {
      // No pause precedes the first packet, so ten packets span about 900 ms. They go to the port
      // after the media port, which is why parsing stops at 65534.
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      media->SendUdpPacket(channel, text, cmd.port + 1, cmd.address);
    }
  });
}

// Must keep the same layout as BuildShareRegistration, or the log no longer shows what was sent.
std::string BuildShareRegistrationForLog(const std::string& who, const std::string& confNumber) {
  return "quorvellanzq[client_id:" + who + ",conf_id:" + ShareConferenceId(confNumber) + ",member_id:" + who +
         ",conf_pass:***,req_type:3]";
}

}  // namespace qx::call
